// Modes of what is made: the current entry's from its host's attributes
// (Unix modes as stored, DOS attributes turned into one, a mode for entries
// that carry none), and the permission bits set on what is made.
#include "extractor/extract/modes.h"

#include <cstring>
#include <span>
#include <sys/stat.h>

#include "common/records.h"

namespace ravlin {

namespace {

mode_t currentumask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

// Read for everyone, write unless read-only, search for directories.
unsigned dosmode(std::uint32_t attributes, unsigned startmode) {
  unsigned x = ((attributes & 0x10) ? 1u : 0u) + ((attributes & 0x01) ? 0u : 2u);
  if ((startmode & 0700) == ((x << 6) | 0400)) return startmode;
  unsigned mode = 0444 | (x << 6) | (x << 3) | x;
  return mode & ~static_cast<unsigned>(currentumask());
}

// Permission bits, and the set-user-ID and set-group-ID bits among them.
constexpr unsigned PERMISSIONBITS = 07777;
constexpr unsigned SETIDBITS = 06000;
// Modes asked for an entry that carries none (the umask narrows them).
constexpr unsigned NOMODEFILE = 0666;
constexpr unsigned NOMODEDIRECTORY = 0777;
// Read bits, and how far each lies above the search bit of its class.
constexpr unsigned READBITS = 0444;
constexpr unsigned READTOSEARCH = 2;

bool directoryentry(const ExtractorState& st) {
  const std::size_t length = std::strlen(st.headers.filename);
  return length > 0 && st.headers.filename[length - 1] == '/';
}

// The mode of a host that keeps a Unix one in the attributes, else in a
// Unix extra block; 0 when neither holds one.
unsigned unixhostmode(const ExtractorState& st, std::uint32_t attributes) {
  const unsigned upper = attributes >> 16;
  if (upper != 0) return upper;
  // No mode in the attributes: a Unix extra block may carry one, or the
  // entry came from a FAT-like side of the host.
  std::span<const unsigned char> field(st.headers.extrafield.get(),
                                       st.headers.extrafield ? st.headers.extrafieldlength : 0);
  ExtraBlock block;
  while (nextextrablock(field, block)) {
    // The ASi Unix block keeps the mode after its 4-byte CRC.
    if (block.blockid == EXTRA_ASIUNIX && block.blocksize > 5) return le16(block.data.data() + 4);
    if (block.blockid == EXTRA_PKWAREVMS || block.blockid == EXTRA_ASIUNIX)
      return dosmode(attributes, upper);
  }
  return 0;
}

unsigned hostmode(const ExtractorState& st, bool directory) {
  const EntryInfo& e = *st.headers.current;
  const std::uint32_t attributes = st.headers.centralheader.extattr;
  const unsigned umaskbits = static_cast<unsigned>(currentumask());
  switch (e.host) {
    case HOST_AMIGA:
      return (((attributes >> 17) & 7) * 0111) & ~umaskbits;
    case HOST_VMS:
    case HOST_UNIX:
    case HOST_ATARI:
    case HOST_QDOS:
    case HOST_ACORN:
    case HOST_BEOS:
    case HOST_TANDEM: {
      // An entry that carries no mode at all gets what a new file or
      // directory would get, not one nobody may open.
      const unsigned mode = unixhostmode(st, attributes);
      if (mode != 0) return mode;
      return (directory ? NOMODEDIRECTORY : NOMODEFILE) & ~umaskbits;
    }
    case HOST_FAT:
      return dosmode(attributes, attributes >> 16);
    default:
      return dosmode(attributes, 0);
  }
}

}  // namespace

mode_t permissions(unsigned mode, bool ownerrestored) {
  unsigned bits = mode & PERMISSIONBITS;
  if (!ownerrestored) bits &= ~SETIDBITS;
  return static_cast<mode_t>(bits);
}

int modefromhost(ExtractorState& st) {
  const bool directory = directoryentry(st);
  unsigned mode = hostmode(st, directory);
  // A directory that may be read may be searched too: hosts without a
  // search bit (and archivers that write none) would otherwise leave
  // directories that nothing inside can be reached through.
  if (directory) mode |= (mode & READBITS) >> READTOSEARCH;
  st.headers.current->mode = mode;
  return 0;
}

}  // namespace ravlin
