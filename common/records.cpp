// Decoding and encoding of the fixed parts of the records, the walk over
// an extra field's blocks, and the conversion of MS-DOS times.
#include "common/records.h"

#include <ctime>

LocalHeader decodelocal(std::span<const unsigned char, LOCAL_REST> rest) {
  const unsigned char* p = rest.data();
  LocalHeader h;
  h.needed = le16(p + 0);
  h.flags = le16(p + 2);
  h.method = le16(p + 4);
  h.dostime = le32(p + 6);
  h.crc = le32(p + 10);
  h.compsize = le32(p + 14);
  h.size = le32(p + 18);
  h.namelen = le16(p + 22);
  h.extralen = le16(p + 24);
  return h;
}

CentralHeader decodecentral(std::span<const unsigned char, CENTRAL_REST> rest) {
  const unsigned char* p = rest.data();
  CentralHeader h;
  h.madeby = le16(p + 0);
  h.needed = le16(p + 2);
  h.flags = le16(p + 4);
  h.method = le16(p + 6);
  h.dostime = le32(p + 8);
  h.crc = le32(p + 12);
  h.compsize = le32(p + 16);
  h.size = le32(p + 20);
  h.namelen = le16(p + 24);
  h.extralen = le16(p + 26);
  h.commentlen = le16(p + 28);
  h.disk = le16(p + 30);
  h.intattr = le16(p + 32);
  h.extattr = le32(p + 34);
  h.offset = le32(p + 38);
  return h;
}

EndRecord decodeend(std::span<const unsigned char, END_REST> rest) {
  const unsigned char* p = rest.data();
  EndRecord h;
  h.thisdisk = le16(p + 0);
  h.centraldisk = le16(p + 2);
  h.diskentries = le16(p + 4);
  h.totalentries = le16(p + 6);
  h.centralsize = le32(p + 8);
  h.centraloffset = le32(p + 12);
  h.commentlen = le16(p + 16);
  return h;
}

DataDescriptor decodedescriptor(std::span<const unsigned char, 12> rest) {
  const unsigned char* p = rest.data();
  return DataDescriptor{le32(p), le32(p + 4), le32(p + 8)};
}

void encodelocal(const LocalHeader& h, std::span<unsigned char, LOCAL_SIZE> out) {
  unsigned char* p = out.data();
  p = put32le(p, LOCAL_SIG);
  p = put16le(p, h.needed);
  p = put16le(p, h.flags);
  p = put16le(p, h.method);
  p = put32le(p, h.dostime);
  p = put32le(p, h.crc);
  p = put32le(p, h.compsize);
  p = put32le(p, h.size);
  p = put16le(p, h.namelen);
  put16le(p, h.extralen);
}

void encodecentral(const CentralHeader& h, std::span<unsigned char, CENTRAL_SIZE> out) {
  unsigned char* p = out.data();
  p = put32le(p, CENTRAL_SIG);
  p = put16le(p, h.madeby);
  p = put16le(p, h.needed);
  p = put16le(p, h.flags);
  p = put16le(p, h.method);
  p = put32le(p, h.dostime);
  p = put32le(p, h.crc);
  p = put32le(p, h.compsize);
  p = put32le(p, h.size);
  p = put16le(p, h.namelen);
  p = put16le(p, h.extralen);
  p = put16le(p, h.commentlen);
  p = put16le(p, h.disk);
  p = put16le(p, h.intattr);
  p = put32le(p, h.extattr);
  put32le(p, h.offset);
}

void encodeend(const EndRecord& h, std::span<unsigned char, END_SIZE> out) {
  unsigned char* p = out.data();
  p = put32le(p, END_SIG);
  p = put16le(p, h.thisdisk);
  p = put16le(p, h.centraldisk);
  p = put16le(p, h.diskentries);
  p = put16le(p, h.totalentries);
  p = put32le(p, h.centralsize);
  p = put32le(p, h.centraloffset);
  put16le(p, h.commentlen);
}

void encodedescriptor(const DataDescriptor& h, std::span<unsigned char, DESCRIPTOR_SIZE> out) {
  unsigned char* p = out.data();
  p = put32le(p, DESCRIPTOR_SIG);
  p = put32le(p, h.crc);
  p = put32le(p, h.compsize);
  put32le(p, h.size);
}

bool nextextrablock(std::span<const unsigned char>& field, ExtraBlock& block) {
  if (field.size() < EXTRA_HEADER_SIZE) return false;
  std::uint16_t id = le16(field.data());
  std::uint16_t size = le16(field.data() + 2);
  if (size > field.size() - EXTRA_HEADER_SIZE) return false;
  block.blockid = id;
  block.blocksize = size;
  block.data = field.subspan(EXTRA_HEADER_SIZE, size);
  field = field.subspan(EXTRA_HEADER_SIZE + size);
  return true;
}

bool cutextrablock(std::span<const unsigned char> rest, ExtraBlock& block) {
  if (rest.size() < EXTRA_HEADER_SIZE) return false;
  block.blockid = le16(rest.data());
  block.blocksize = le16(rest.data() + 2);
  block.data = rest.subspan(EXTRA_HEADER_SIZE);
  return true;
}

namespace {

// Days before each month of a common year; the 13th entry is the whole year.
constexpr int DAYS_BEFORE_MONTH[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

// The one year of the DOS range (1980-2107) divisible by four that has no
// leap day.
constexpr long long NOLEAPYEAR = 2100;

}  // namespace

std::time_t unixfromdos(DosDateTime d) {
  // The time zone is normally set up by the caller; make sure it is set at
  // least once so that `timezone` is meaningful.
  static const bool tzready = (tzset(), true);
  (void)tzready;

  long long y = d >> 25;
  // A month field of 0 reads as January and 13 to 15 as December: the
  // result stays within the stored year and the table is never left.
  unsigned month = (d >> 21) & 0x0F;
  int mo = month < 1 ? 0 : month > 12 ? 11 : static_cast<int>(month) - 1;
  long long day = static_cast<long long>((d >> 16) & 0x1F) - 1;
  long long h = (d >> 11) & 0x1F;
  long long mi = (d >> 5) & 0x3F;
  long long s = 2 * static_cast<long long>(d & 0x1F);

  // Leap days from 1972 on, every fourth year but 2100.
  long long days = (y + 10) * 365 + (y + 1979) / 4 - 492;
  if (1980 + y > NOLEAPYEAR) --days;
  days += DAYS_BEFORE_MONTH[mo];
  if (mo >= 2 && (1980 + y) % 4 == 0 && 1980 + y != NOLEAPYEAR) ++days;
  days += day;
  long long t = days * 86400 + h * 3600 + mi * 60 + s;

  // Local time of the writer: add the zone's offset west of UTC, then take
  // off an hour when daylight saving is in force at that instant. Every
  // DOS date, up to 2107, has its time (time_t holds 64 bits).
  t += timezone;
  std::time_t instant = static_cast<std::time_t>(t);
  struct tm local;
  if (localtime_r(&instant, &local) != nullptr && local.tm_isdst > 0) t -= 3600;
  return static_cast<std::time_t>(t);
}
