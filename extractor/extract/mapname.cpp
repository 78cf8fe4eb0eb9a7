// Stored names mapped to output paths: directories junked or kept,
// components with ".." dropped, version suffixes cut, and the path built
// below the extraction directory; a directory entry's directory made with
// the owner's access until its own mode is set.
#include "extractor/extract/mapname.h"

#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/records.h"
#include "extractor/extract/answer.h"
#include "extractor/extract/modes.h"
#include "extractor/extract/pathbuilder.h"
#include "extractor/messages/messages.h"

namespace ravlin {

int mapname(ExtractorState& st, int typed) {
  auto& ex = st.extract;
  EntryInfo& e = *st.headers.current;
  char* name = st.headers.filename;
  if (e.flags & EI_VOLUME) return MN_VOLUMELABEL;

  ex.createdirs = !(st.options.freshen && !typed);
  ex.createddir = 0;
  ex.typedabsolute = typed && name[0] == '/';

  int r = checkdir(st, nullptr, CD_START);
  if (r == 10) return 10;

  const char* p = name;
  if (st.options.junkpaths) {
    const char* slash = std::strrchr(name, '/');
    if (slash != nullptr) p = slash + 1;
  }

  char component[PATHMAX];
  std::size_t length = 0;
  std::ptrdiff_t semicolon = -1;
  bool quoted = false;
  for (; *p != '\0'; ++p) {
    auto c = static_cast<unsigned char>(*p);
    // A quoted "/" still separates: a slash inside one component would
    // carry a path past the per-component checks below.
    if (quoted && c != '/') {
      quoted = false;
      if (length < sizeof component - 1) component[length++] = static_cast<char>(c);
      continue;
    }
    quoted = false;
    if (c == 0x16) {
      quoted = true;
      continue;
    }
    if (c == '/') {
      component[length] = '\0';
      if (std::strcmp(component, "..") != 0) {
        r = checkdir(st, component, CD_APPENDDIR);
        if (r > 1) return r;
      }
      length = 0;
      semicolon = -1;
      continue;
    }
    if (c == ';') semicolon = static_cast<std::ptrdiff_t>(length);
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0x80 && c <= 0xFE)) {
      if (length < sizeof component - 1) component[length++] = static_cast<char>(c);
    }
  }
  component[length] = '\0';

  if (!st.options.keepversions && semicolon >= 0) {
    const char* v = component + semicolon + 1;
    while (*v >= '0' && *v <= '9') ++v;
    if (*v == '\0') component[semicolon] = '\0';
  }

  std::size_t namelength = std::strlen(name);
  if (namelength > 0 && name[namelength - 1] == '/') {
    checkdir(st, name, CD_GETPATH);
    if (ex.createddir) {
      if (!st.options.quiet) msgf(st.console, 0, "   creating: %s\n", shown(st, name));
      // Through the descriptor it was created and reached by (the last one
      // held: a created directory is never on the previous entry's way), so
      // a link swapped in for it or one above it changes nothing.
      const int fd = ::openat(outputdirectory(st), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0 || ::fchmod(fd, permissions(e.mode, false) | OWNERACCESS) != 0)
        systemerror(st.console, "chmod (directory attributes) error");
      if (fd >= 0) ::close(fd);
      return MN_CREATEDDIR;
    }
    return 2;
  }

  // A last component of ".." would name the directory above the one the
  // path was built in: like an empty one, it names no file.
  if (component[0] == '\0' || std::strcmp(component, "..") == 0) {
    msgf(st.console, MSG_ERROR, "mapname:  conversion of %s failed\n", shown(st, name));
    dropbuildpath(st);
    return 3;
  }

  r = checkdir(st, component, CD_APPENDNAME);
  checkdir(st, name, CD_GETPATH);
  return r;
}

}  // namespace ravlin
