// Whether a result made ahead still stands for the file.
#include "archiver/compress/packedfile.h"

#include <sys/stat.h>

namespace arvik {

bool packedfits(const PackedFile& out, const std::string& diskname, int method) {
  // Tested before the stat, so a partial result or one made with another method costs no file
  // lookup.
  if (!out.whole || out.askedmethod != method) return false;
  struct stat sb;
  return stat(diskname.c_str(), &sb) == 0 && packedfits(out, sb, method);
}

bool packedfits(const PackedFile& out, const struct stat& sb, int method) {
  if (!out.whole || out.askedmethod != method || !S_ISREG(sb.st_mode)) return false;
  // Device and inode tell apart another file renamed into place with equal size and time;
  // nanoseconds can reveal a same-size rewrite within one second.
  return sb.st_dev == out.device && sb.st_ino == out.inode && sb.st_size == out.filesize &&
         sb.st_mtim.tv_sec == out.modified.tv_sec && sb.st_mtim.tv_nsec == out.modified.tv_nsec;
}

}  // namespace arvik
