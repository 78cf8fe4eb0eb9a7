#include "archiverrun.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "archiver/directory/readarchive.h"
#include "archiver/directory/records.h"
#include "common/records.h"
#include "archiver/state.h"
#include "fuzzsupport.h"

namespace fuzzsupport {

namespace {

// A stream that only counts what is written to it.
std::FILE* countingstream(std::uint64_t& count) {
  cookie_io_functions_t io{};
  io.write = [](void* cookie, const char*, std::size_t n) -> ssize_t {
    *static_cast<std::uint64_t*>(cookie) += n;
    return static_cast<ssize_t>(n);
  };
  return ::fopencookie(&count, "wb", io);
}

}  // namespace

void readandcopy(std::span<const std::uint8_t> bytes, const ArchiverReading& how) {
  static std::FILE* null = std::fopen("/dev/null", "wb");
  if (null == nullptr) std::abort();
  static std::uint64_t copied = 0;
  static std::FILE* out = countingstream(copied);
  if (out == nullptr) std::abort();
  MemoryFile archive(bytes);
  auto st = std::make_unique<arvik::ArchiverState>();
  st->run.messagestream = null;
  st->options.archivename = archive.path();
  st->options.repairlevel = how.repairlevel;
  st->options.adjustoffsets = how.adjustoffsets;
  st->options.showprogress = how.showprogress;
  st->options.verbosity = how.verbose ? 1 : 0;
  if (arvik::readarchive(*st) != 0) return;

  std::FILE* in = std::fopen(archive.path().c_str(), "rb");
  if (in == nullptr) std::abort();
  for (arvik::ArchiveEntry* e = st->directory.entrylist; e != nullptr; e = e->next) {
    if (how.verbose) arvik::entrydiagnostics(*st, *e);
    // A copy reported as done has delivered the whole entry: header, data
    // and descriptor (4- or 8-byte sizes). Under -FF the local header is
    // written afresh, with the extra field the entry has now.
    const std::uint64_t header = how.repairlevel >= 2
                                     ? arvik::localheaderlength(*e)
                                     : LOCAL_SIZE + std::uint64_t{e->namelen} + e->locextralen;
    const std::uint64_t due = header + e->compsize + arvik::descriptorlength(*e);
    std::fflush(out);
    const std::uint64_t before = copied;
    if (arvik::copyentry(*st, *e, in, out) != 0) break;
    std::fflush(out);
    if (copied - before != due) {
      std::fprintf(stderr, "copyentry of %s delivered %llu of %llu bytes and reported success\n",
                   e->displayname.c_str(), static_cast<unsigned long long>(copied - before),
                   static_cast<unsigned long long>(due));
      std::abort();
    }
  }
  std::fclose(in);
}

}  // namespace fuzzsupport
