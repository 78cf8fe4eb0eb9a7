// Placeholder so the program links; replaced by the real routines.
#include "archiver/compress/packentry.h"

namespace arvik {

int packentry(ArchiverState&, ArchiveEntry&, std::FILE*) { return AR_INTERNAL; }
long readinput(ArchiverState&, std::span<unsigned char>) { return 0; }
void flushdeflated(ArchiverState&, const unsigned char*, std::size_t& count) { count = 0; }
bool outputseekable(ArchiverState&) { return false; }

}  // namespace arvik
