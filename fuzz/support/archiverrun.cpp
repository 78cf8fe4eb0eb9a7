#include "archiverrun.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "archiver/directory/readarchive.h"
#include "archiver/directory/records.h"
#include "archiver/state.h"
#include "fuzzsupport.h"

namespace fuzzsupport {

void readandcopy(std::span<const std::uint8_t> bytes, const ArchiverReading& how) {
  static std::FILE* null = std::fopen("/dev/null", "wb");
  if (null == nullptr) std::abort();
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
    if (arvik::copyentry(*st, *e, in, null) != 0) break;
  }
  std::fclose(in);
}

}  // namespace fuzzsupport
