// Directories the pass created, kept until the archive is done and then
// given their owner, times and mode, deepest first.
#include "extractor/extract/deferreddirs.h"

#include <algorithm>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "extractor/extract/answer.h"
#include "extractor/extract/entrytimes.h"
#include "extractor/extract/modes.h"
#include "extractor/extract/pathbuilder.h"
#include "extractor/messages/messages.h"

namespace ravlin {

namespace {

constexpr const char* NODIRMEMORY = "warning:  cannot alloc memory for dir times/permissions/UID/GID\n";

}  // namespace

int deferdir(ExtractorState& st, DeferredDirs& dirs) {
  DeferredDir d;
  try {
    d.name = st.headers.filename;
  } catch (const std::bad_alloc&) {
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "%s", NODIRMEMORY);
    return ES_WARN;
  }
  d.trusted = trustedprefix(st, d.name.c_str());
  EntryTimes t = entrytimes(st);
  d.modtime = t.modtime;
  d.accesstime = t.accesstime;
  d.haveowner = st.options.restoreowner && t.haveowner;
  d.uid = t.uid;
  d.gid = t.gid;
  d.mode = st.headers.current->mode;
  try {
    dirs.push_back(std::move(d));
  } catch (const std::bad_alloc&) {
    // Without room in the list the directory keeps what it has now.
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "%s", NODIRMEMORY);
  }
  return ES_OK;
}

void deepestfirst(DeferredDirs& dirs) {
  // Reversing a stable ascending sort leaves names descending and, of one
  // name, the later record first.
  std::stable_sort(dirs.begin(), dirs.end(),
                   [](const DeferredDir& a, const DeferredDir& b) { return a.name < b.name; });
  std::reverse(dirs.begin(), dirs.end());
}

int restoredir(ExtractorState& st, const DeferredDir& dir) {
  // Reached component by component without following a link and checked
  // to be a directory, then changed through the descriptor: a directory
  // swapped meanwhile for a link (or one above it) never passes the changes
  // on.
  int fd = opendirectory(dir.name.c_str(), dir.trusted);
  struct stat sb;
  if (fd >= 0 && (::fstat(fd, &sb) != 0 || !S_ISDIR(sb.st_mode))) {
    ::close(fd);
    fd = -1;
  }
  int result = 0;
  const bool ownerrestored = dir.haveowner && fd >= 0 && ::fchown(fd, dir.uid, dir.gid) == 0;
  if (dir.haveowner && !ownerrestored) {
    msgf(st.console, MSG_ERROR | MSG_WARNING,
         "warning:  cannot set UID %d and/or GID %d for %s\n", dir.uid, dir.gid,
         shown(st, dir.name.c_str()));
    result = 1;
  }
  struct timespec times[2];
  times[0].tv_sec = dir.accesstime;
  times[0].tv_nsec = 0;
  times[1].tv_sec = dir.modtime;
  times[1].tv_nsec = 0;
  if (fd < 0 || ::futimens(fd, times) != 0) {
    msgf(st.console, MSG_ERROR | MSG_WARNING, "warning:  cannot set modification, access times for %s\n",
         shown(st, dir.name.c_str()));
    result = 1;
  }
  if (fd < 0 || ::fchmod(fd, permissions(dir.mode, ownerrestored)) != 0) {
    msgf(st.console, MSG_ERROR | MSG_WARNING,
         "warning:  cannot set permissions for %s\n", shown(st, dir.name.c_str()));
    result = 1;
  }
  if (fd >= 0) ::close(fd);
  return result;
}

int restoredirs(ExtractorState& st, DeferredDirs& dirs) {
  int status = ES_OK;
  deepestfirst(dirs);
  for (const DeferredDir& d : dirs) {
    if (restoredir(st, d) != 0) {
      msgf(st.console, MSG_ERROR | MSG_WARNING,
           "warning:  set times/attribs failed for %s\n", shown(st, d.name.c_str()));
      status = ES_WARN;
    }
  }
  dirs.clear();
  return status;
}

}  // namespace ravlin
