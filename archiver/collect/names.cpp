// The forms of a name (disk, stored, shown), the include and exclude
// patterns, and the walk over the disk that finds the files to add.
#include "archiver/collect/names.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "archiver/directory/lock.h"
#include "archiver/directory/readarchive.h"
#include "archiver/errors/fatal.h"
#include "archiver/errors/messages.h"
#include "common/namelist.h"
#include "common/wildmatch.h"

namespace arvik {

namespace {

bool endsinslash(std::string_view s) { return !s.empty() && s.back() == '/'; }

// Characters MS-DOS does not allow in a name.
constexpr std::string_view dosdropped = " \"*+,:;<=>?[]|";

// The stored form with explicit path and MS-DOS settings.
std::string internalform(std::string_view name, bool keeppaths, bool msdosnames) {
  std::string_view s = name;
  if (s.size() > 2 && s[0] == '/' && s[1] == '/' && s[2] != '/') {
    // //host/share/path names a file on a server: the server and share are
    // no part of the stored name. Without a complete share component
    // (//host, //host/share) nothing of the name is left.
    std::size_t hostend = s.find('/', 2);
    std::size_t shareend = hostend == std::string_view::npos ? hostend : s.find('/', hostend + 1);
    s = shareend == std::string_view::npos ? std::string_view() : s.substr(shareend + 1);
  }
  // "/" and "./" may alternate (".//d", "/./d"): strip both until neither
  // leads, so that no stored name is absolute.
  for (;;) {
    if (!s.empty() && s.front() == '/')
      s.remove_prefix(1);
    else if (s.starts_with("./"))
      s.remove_prefix(2);
    else
      break;
  }
  if (!keeppaths) {
    std::size_t slash = s.rfind('/');
    if (slash != std::string_view::npos) s.remove_prefix(slash + 1);
  }
  std::string result(s);
  if (msdosnames) dosname(result);
  return result;
}

bool samefile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode &&
         a.st_uid == b.st_uid && a.st_gid == b.st_gid && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// A pattern's text as given: stored in the form names are compared in.
// The pattern array grows by doubling; its capacity follows from the count
// (the smallest power of two, at least 8, that holds it).
std::size_t patterncapacity(std::size_t count) {
  std::size_t capacity = 8;
  while (capacity < count) capacity *= 2;
  return capacity;
}

void addpattern(ArchiverState& st, std::string_view text, char kind) {
  CollectState& c = st.collect;
  if (c.patternlist == nullptr || c.patterncount == patterncapacity(c.patterncount)) {
    std::size_t capacity = c.patternlist == nullptr ? patterncapacity(0) : 2 * c.patterncount;
    std::unique_ptr<Pattern[]> grown(new (std::nothrow) Pattern[capacity]);
    if (!grown) fatal(st, AR_NOMEMORY, "was creating pattern list");
    for (std::size_t i = 0; i < c.patterncount; ++i) grown[i] = std::move(c.patternlist[i]);
    delete[] c.patternlist;
    c.patternlist = grown.release();
  }
  c.patternlist[c.patterncount].text = toexternal(tointernal(st, text));
  c.patternlist[c.patterncount].kind = kind;
  ++c.patterncount;
  if (kind != PK_EXCLUDE) ++c.includecount;
}

void addpatternfile(ArchiverState& st, const char* path, char kind) {
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) fatal(st, AR_CANTOPEN, path);
  char line[namebuffersize];
  while (readname(line, f) != nullptr) addpattern(st, line, kind);
  std::fclose(f);
}

bool ondirpath(const DirIdentity* path, const struct stat& s) {
  for (; path != nullptr; path = path->parent)
    if (path->device == s.st_dev && path->inode == s.st_ino) return true;
  return false;
}

// isnamelock, with the lock file looked at once for the whole search: it
// stays open, and the same file, while names are collected.
bool isnamelockfile(ArchiverState& st, const struct stat& file) {
  CollectState& c = st.collect;
  const int fd = st.write.namelockfd;
  if (fd < 0) return false;
  if (c.namelocklooked != fd) {
    if (::fstat(fd, &c.namelockstat) != 0) return isnamelock(st.write, file);
    c.namelocklooked = fd;
  }
  return c.namelockstat.st_dev == file.st_dev && c.namelockstat.st_ino == file.st_ino;
}

// Marks one old entry a name selects, as the patterns allow.
void markmatched(ArchiverState& st, ArchiveEntry* e) {
  e->mark = st.collect.patterncount == 0 ? 1 : selectname(st, e->displayname.c_str()) ? 1 : 0;
  if (st.options.verbosity > 0)
    std::fprintf(st.run.messagestream, "arvik diagnostic: %scluding %s\n", e->mark ? "in" : "ex",
                 e->diskname.c_str());
}

// The old entries a name without wildcards stands for, in list order.
std::vector<ArchiveEntry*> entriesnamed(ArchiverState& st, const std::string& pattern) {
  std::string name;
  if (!literalname(pattern, name)) return {};
  const DirectoryState& d = st.directory;
  std::unique_ptr<EntryIndex>& index = st.collect.entryindex;
  if (!index || !index->madefrom(d.entrylist, d.entrycount))
    index = std::make_unique<EntryIndex>(d.entrylist);
  return index->named(name);
}

// Marks the old entries a name that is not on disk matches as a wildcard.
int markmatching(ArchiverState& st, const char* name) {
  std::string pattern = tointernal(st, name);
  if (!haswild(pattern.c_str())) {
    std::vector<ArchiveEntry*> found = entriesnamed(st, pattern);
    for (ArchiveEntry* e : found) markmatched(st, e);
    return found.empty() ? -1 : 0;
  }
  bool matched = false;
  for (ArchiveEntry* e = st.directory.entrylist; e != nullptr; e = e->next) {
    if (!wildmatch(e->storedname.c_str(), pattern.c_str(), false)) continue;
    matched = true;
    markmatched(st, e);
  }
  return matched ? 0 : -1;
}

// A name in a directory being searched, and what looking at it found.
struct DirectoryName {
  std::string name;
  bool found = false;
  struct stat info {};
};

// Looks at a name as collectname does: lstat under -y, else stat.
bool lookat(const ArchiverState& st, const char* path, struct stat& info) {
  return (st.options.storesymlinks ? ::lstat(path, &info) : ::stat(path, &info)) == 0;
}

// The names in directory name but "." and "..", in the order the file
// system gives them, or sorted by their bytes (the same order on every
// file system), each looked at relative to the open directory: one short
// lookup instead of a walk down the whole path. The directory is closed
// before its names are searched, so a deep tree holds no descriptors.
// False when it cannot be read.
bool directorynames(const ArchiverState& st, const char* name, const std::string& prefix,
                    std::vector<DirectoryName>& names) {
  int fd = ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  while (struct dirent* d = ::readdir(dir)) {
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    names.emplace_back();
    names.back().name = d->d_name;
  }
  // std::string compares its characters as unsigned bytes.
  if (st.options.sourcedate.has_value())
    std::sort(names.begin(), names.end(),
              [](const DirectoryName& a, const DirectoryName& b) { return a.name < b.name; });
  const int flags = st.options.storesymlinks ? AT_SYMLINK_NOFOLLOW : 0;
  for (DirectoryName& n : names) {
    // A path too long for the system is looked at as a whole, so that it
    // fails as it would when named.
    if (prefix.size() + n.name.size() >= PATH_MAX)
      n.found = lookat(st, (prefix + n.name).c_str(), n.info);
    else
      n.found = ::fstatat(fd, n.name.c_str(), &n.info, flags) == 0;
  }
  ::closedir(dir);
  return true;
}

int collectfound(ArchiverState& st, const char* name, const struct stat& info);
// addcandidate for a name already looked at (known, or null to look now).
int addfound(ArchiverState& st, const char* name, const struct stat* known);

int collectdirectory(ArchiverState& st, const char* name, const struct stat& info) {
  std::string dirname(name);
  if (!endsinslash(dirname)) dirname += '/';
  bool isdot = std::strcmp(name, ".") == 0;

  if (st.options.recursemode != RECURSE_NONE && ondirpath(st.collect.recursionpath, info)) {
    // A symbolic link back to a directory that is being searched: following
    // it would repeat the search until the path no longer fits.
    warn(st, "directory loop, not searched again: ", name);
    return 0;
  }
  if (st.options.adddirentries && !isdot) {
    int r = addfound(st, dirname.c_str(), &info);
    if (r != 0) return r;
  }
  if (st.options.recursemode == RECURSE_NONE) return 0;

  std::vector<DirectoryName> names;
  if (!directorynames(st, name, isdot ? std::string() : dirname, names)) return 0;
  DirIdentity here{info.st_dev, info.st_ino, st.collect.recursionpath};
  st.collect.recursionpath = &here;
  for (const DirectoryName& entry : names) {
    std::string path = isdot ? entry.name : dirname + entry.name;
    int r = std::strcmp(path.c_str(), "-") == 0 ? addcandidate(st, "-", false)
            : entry.found                       ? collectfound(st, path.c_str(), entry.info)
                                                : markmatching(st, path.c_str());
    if (r == -1) {
      warn(st, "name not matched: ", path.c_str());
    } else if (r != 0) {
      st.collect.recursionpath = here.parent;
      fatal(st, r, path.c_str());
    }
  }
  st.collect.recursionpath = here.parent;
  return 0;
}

}  // namespace

std::string tointernal(const ArchiverState& st, std::string_view name) {
  return internalform(name, st.options.keeppaths, st.options.msdosnames);
}

std::string& dosname(std::string& name) {
  std::string out;
  out.reserve(name.size());
  int count = 0;  // 0-8 in the base name, 9-12 in the extension
  for (char c : name) {
    if (c == '/') {
      out += c;
      count = 0;
    } else if (dosdropped.find(c) != std::string_view::npos) {
      // dropped
    } else if (c == '.') {
      if (count >= 1 && count <= 8) {
        out += '.';
        count = 9;
      } else if (count >= 9) {
        count = 12;  // a second dot ends the extension
      }
    } else if (count < 8 || (count >= 9 && count < 12)) {
      out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      ++count;
    }
  }
  name = std::move(out);
  return name;
}

char* readname(char* buffer, std::FILE* stream) {
  int c;
  do c = std::getc(stream);
  while (c == '\r' || c == '\n');
  if (c == EOF) return nullptr;
  std::size_t n = 0;
  for (; c != EOF && c != '\r' && c != '\n'; c = std::getc(stream)) {
    if (n >= namebuffersize - 1) return nullptr;
    buffer[n++] = static_cast<char>(c);
  }
  buffer[n] = '\0';
  return buffer;
}

void buildpatterns(ArchiverState& st, int argc, char** argv) {
  char kind = 0;  // none
  bool pastfirst = false;
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    const char* patternfile = nullptr;
    if (word[0] == '-') {
      bool listletter = false;
      for (const char* p = word + 1; *p != '\0'; ++p) {
        if (*p == 'i' || *p == 'x') {
          kind = *p;
          if (p[1] == '@' && p[2] != '\0') patternfile = p + 2;
          listletter = true;
          break;
        }
      }
      if (!listletter) {
        if (std::strchr(word + 1, 'R') != nullptr)
          kind = PK_RECURSE;
        else if (kind != PK_RECURSE)
          kind = 0;
      }
    }
    if (kind == 0 || (!pastfirst && patternfile == nullptr)) {
      if (kind != PK_RECURSE) kind = 0;
      pastfirst = true;
      continue;
    }
    if (patternfile != nullptr) {
      addpatternfile(st, patternfile, kind);
      kind = 0;
    } else if (word[0] != '-') {
      addpattern(st, word, kind);
    }
  }
  st.collect.patternindex = PatternIndex(st.collect.patternlist, st.collect.patterncount);
}

bool selectname(const ArchiverState& st, const char* name) {
  const CollectState& c = st.collect;
  if (c.patterncount == 0) return true;
  // Any exclude pattern wins over every include pattern.
  if (c.patternindex.excluded(name)) return false;
  return c.includecount == 0 || c.patternindex.included(name);
}

namespace {

int collectfound(ArchiverState& st, const char* name, const struct stat& info) {
  if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) return addfound(st, name, &info);
  if (S_ISDIR(info.st_mode)) return collectdirectory(st, name, info);
  warn(st, "ignoring special file: ", name);
  return 0;
}

}  // namespace

int collectname(ArchiverState& st, const char* name) {
  if (std::strcmp(name, "-") == 0) return addcandidate(st, "-", false);

  struct stat info;
  if (!lookat(st, name, info)) return markmatching(st, name);
  return collectfound(st, name, info);
}

int addcandidate(ArchiverState& st, const char* name, bool) { return addfound(st, name, nullptr); }

namespace {

int addfound(ArchiverState& st, const char* name, const struct stat* known) {
  const OptionsState& o = st.options;
  CollectState& c = st.collect;
  std::string internal = tointernal(st, name);
  if (internal.empty()) {
    if (o.keeppaths && o.recursemode == RECURSE_NONE) error(st, "empty name without -j or -r");
    return 0;
  }
  std::string displayname = toexternal(internal);
  // Patterns are matched against the full path even when the stored name
  // is shortened or converted.
  std::string matchname = (o.msdosnames || !o.keeppaths)
                              ? toexternal(internalform(name, true, false))
                              : displayname;

  if (ArchiveEntry* old = findentry(st, displayname.c_str())) {
    if (c.patterncount == 0 || selectname(st, matchname.c_str())) {
      old->mark = 1;
      old->diskname = name;
    } else if (o.verbosity > 0) {
      std::fprintf(st.run.messagestream, "excluding %s\n", displayname.c_str());
    }
    return 0;
  }
  if (c.patterncount != 0 && !selectname(st, matchname.c_str())) return 0;

  if (!c.archivelooked) {
    c.archivelooked = true;
    c.archiveondisk = !o.archivename.empty() && o.archivename != "-" &&
                      ::stat(o.archivename.c_str(), &c.archivestat) == 0;
  }
  if ((c.archiveondisk || st.write.namelockfd >= 0) && std::strcmp(name, "-") != 0) {
    // With -y a link is stored as its text, so the link itself is what
    // has to differ from the archive, not the file it points at.
    struct stat info;
    int looked = known != nullptr ? 0 : o.storesymlinks ? ::lstat(name, &info) : ::stat(name, &info);
    if (known != nullptr) info = *known;
    if (looked == 0 && c.archiveondisk && samefile(info, c.archivestat)) {
      if (o.verbosity > 0)
        std::fprintf(st.run.messagestream, "file matches zip file -- skipping\n");
      return 0;
    }
    // The lock file standing for the archive not created yet is no input.
    if (looked == 0 && isnamelockfile(st, info)) return 0;
  }

  CandidateFile* f = new (std::nothrow) CandidateFile;
  if (f == nullptr) return AR_NOMEMORY;
  f->diskname = name;
  f->storedname = std::move(internal);
  f->displayname = std::move(displayname);
  if (known != nullptr) {
    f->found.known = true;
    f->found.mode = known->st_mode;
    f->found.size = known->st_size;
    f->found.mtime = known->st_mtime;
  }
  f->backlink = c.candidatetail;
  *c.candidatetail = f;
  c.candidatetail = &f->next;
  ++c.candidatecount;
  return 0;
}

}  // namespace

CandidateFile* dropcandidate(ArchiverState& st, CandidateFile* record) {
  CollectState& c = st.collect;
  CandidateFile* following = record->next;
  *record->backlink = following;
  if (following != nullptr)
    following->backlink = record->backlink;
  else
    c.candidatetail = record->backlink;
  delete record;
  --c.candidatecount;
  return following;
}

int checkduplicates(ArchiverState& st) {
  CollectState& c = st.collect;
  if (c.candidatecount == 0) return 0;
  std::unique_ptr<CandidateFile*[]> all(new (std::nothrow) CandidateFile*[c.candidatecount]);
  if (!all) return AR_NOMEMORY;
  std::size_t n = 0;
  for (CandidateFile* f = c.candidatelist; f != nullptr; f = f->next) all[n++] = f;

  auto bydisk = [](const CandidateFile* a, const CandidateFile* b) {
    return namecompare(a->diskname.c_str(), b->diskname.c_str()) < 0;
  };
  // Stable, so that of a file named twice the first one found stays.
  std::stable_sort(all.get(), all.get() + n, bydisk);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (kept > 0 && all[kept - 1]->diskname == all[i]->diskname) {
      dropcandidate(st, all[i]);
      continue;
    }
    all[kept++] = all[i];
  }

  std::stable_sort(all.get(), all.get() + kept, [](const CandidateFile* a, const CandidateFile* b) {
    return namecompare(a->storedname.c_str(), b->storedname.c_str()) < 0;
  });
  for (std::size_t i = 1; i < kept; ++i) {
    if (all[i - 1]->storedname != all[i]->storedname) continue;
    warn(st, "  first full name: ", all[i - 1]->diskname.c_str());
    warn(st, " second full name: ", all[i]->diskname.c_str());
    warn(st, "name in zip file repeated: ", all[i]->storedname.c_str());
    return AR_BADARGS;
  }
  return 0;
}

}  // namespace arvik
