// Placeholder so the program links; replaced by the real routines.
#include "archiver/compress/deflate.h"

namespace arvik {

std::uint64_t deflatefile(ArchiverState&, ArchiveEntry&, std::FILE*, int&) { return 0; }

}  // namespace arvik
