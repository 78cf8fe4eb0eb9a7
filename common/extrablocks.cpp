// Decoding and encoding of the extra-field blocks that hold Unix times and
// owners.
#include "common/extrablocks.h"

#include "common/records.h"

namespace {

constexpr std::size_t TIME_SIZE = 4;
constexpr std::size_t OWNER_SIZE = 4;
constexpr std::size_t OLDUNIX_TIMES = 8;
constexpr std::size_t OLDUNIX_IDS = 12;

// Values with the top bit set are times before 1970: 0xFFFFFFFF becomes -1.
std::int32_t signed32(const unsigned char* p) { return static_cast<std::int32_t>(le32(p)); }

// Takes the next time when its flag is set and its bytes are there.
void taketime(std::span<const unsigned char> data, std::size_t& pos, bool flagged, bool& have,
              std::int32_t& value) {
  // A flagged time whose bytes are missing leaves pos where it is, so the later ones fail the same
  // test. With 5 bytes and all three flags set, the modification time takes bytes 1 to 4, then 5 +
  // 4 > 5 stops the others.
  if (!flagged || pos + TIME_SIZE > data.size()) return;
  value = signed32(data.data() + pos);
  have = true;
  pos += TIME_SIZE;
}

}  // namespace

bool decodeuniversaltime(std::span<const unsigned char> data, bool centralform,
                         UniversalTime& out) {
  // Cleared first, so a failed decode leaves no values from an earlier block.
  out = UniversalTime{};
  if (data.empty()) return false;
  out.flags = data[0];
  std::size_t pos = 1;
  taketime(data, pos, out.flags & UT_MTIME, out.havemtime, out.mtime);
  // out.flags keeps its access and creation bits here although those times are not read; the have*
  // members tell what was found.
  if (centralform) return true;
  taketime(data, pos, out.flags & UT_ATIME, out.haveatime, out.atime);
  taketime(data, pos, out.flags & UT_CTIME, out.havectime, out.ctime);
  return true;
}

std::size_t encodeuniversaltime(const UniversalTime& t, bool centralform,
                                std::span<unsigned char> out) {
  const bool withatime = t.haveatime && !centralform;
  const bool withctime = t.havectime && !centralform;
  // The stored size leaves out the block header. Each bool counts as 0 or 1, so three times give 1
  // + 4 * 3 = 13. The flags byte is not derived from the have* members, so the caller must keep
  // the two in step.
  const auto datasize =
      static_cast<std::uint16_t>(1 + TIME_SIZE * (t.havemtime + withatime + withctime));
  unsigned char* p = out.data();
  p = put16le(p, EXTRA_UNIVERSALTIME);
  p = put16le(p, datasize);
  *p++ = static_cast<unsigned char>(t.flags);
  if (t.havemtime) p = put32le(p, static_cast<std::uint32_t>(t.mtime));
  if (withatime) p = put32le(p, static_cast<std::uint32_t>(t.atime));
  if (withctime) put32le(p, static_cast<std::uint32_t>(t.ctime));
  return EXTRA_HEADER_SIZE + datasize;
}

std::size_t encodeunixowner(bool withids, std::uint16_t uid, std::uint16_t gid,
                            std::span<unsigned char> out) {
  unsigned char* p = out.data();
  p = put16le(p, EXTRA_UNIXOWNER);
  p = put16le(p, withids ? OWNER_SIZE : 0);
  if (!withids) return EXTRA_HEADER_SIZE;
  p = put16le(p, uid);
  put16le(p, gid);
  return EXTRA_HEADER_SIZE + OWNER_SIZE;
}

bool decodeunixowner(std::span<const unsigned char> data, std::uint16_t& uid, std::uint16_t& gid) {
  // A short block leaves uid and gid unchanged; bytes beyond the fourth are ignored.
  if (data.size() < OWNER_SIZE) return false;
  uid = le16(data.data());
  gid = le16(data.data() + 2);
  return true;
}

bool decodeoldunix(std::span<const unsigned char> data, OldUnixBlock& out) {
  out = OldUnixBlock{};
  if (data.size() < OLDUNIX_TIMES) return false;
  out.atime = signed32(data.data());
  out.mtime = signed32(data.data() + 4);
  // A block of 8 to 11 bytes yields its times only, with haveids false and both IDs 0.
  if (data.size() >= OLDUNIX_IDS) {
    out.haveids = true;
    out.uid = le16(data.data() + 8);
    out.gid = le16(data.data() + 10);
  }
  return true;
}
