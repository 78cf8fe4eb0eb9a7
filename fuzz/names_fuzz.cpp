// Stored names turned into output paths (mapname, checkdir) and created
// (createoutput) below a scratch extraction root that holds a symbolic link
// to a directory outside it. Whatever the name, nothing may appear outside
// the root: not beside it, not through the link, not in the current
// directory. Byte 0 sets -j (bit 0), -V (bit 1) and -f (bit 2); the rest,
// up to a zero byte, is the name. The target changes into its scratch
// directory, so corpus and artifact paths must be absolute (run.sh gives
// them so).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <ftw.h>
#include <limits.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "extractor/extract/mapname.h"
#include "extractor/extract/outputfile.h"
#include "extractor/extract/pathbuilder.h"
#include "extractor/front/options.h"
#include "extractor/state.h"

namespace {

std::string scratch;  // the current directory of the run; holds root/ and outside/
std::string root;     // its real path

int quiet(ravlin::ConsoleState&, const char*, std::size_t, unsigned) { return 0; }

int removeone(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

void removetree(const std::string& path) { ::nftw(path.c_str(), removeone, 16, FTW_DEPTH | FTW_PHYS); }

// The names in a directory other than the allowed ones.
std::size_t strangers(const std::string& dir, std::initializer_list<const char*> allowed) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) std::abort();
  std::size_t n = 0;
  while (const dirent* e = ::readdir(d)) {
    bool ok = std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0;
    for (const char* a : allowed) ok = ok || std::strcmp(e->d_name, a) == 0;
    if (!ok) {
      std::fprintf(stderr, "stray %s/%s\n", dir.c_str(), e->d_name);
      ++n;
    }
  }
  ::closedir(d);
  return n;
}

void freshroot() {
  removetree(root);
  if (::mkdir(root.c_str(), 0700) != 0 || ::symlink("../outside", (root + "/link").c_str()) != 0 ||
      ::symlink("/nonexistent", (root + "/dangling").c_str()) != 0)
    std::abort();
}

bool setup() {
  char pattern[] = "/dev/shm/ravlin-names-XXXXXX";
  if (::mkdtemp(pattern) == nullptr || ::chdir(pattern) != 0) std::abort();
  scratch = pattern;
  root = scratch + "/root";
  if (::mkdir("outside", 0700) != 0) std::abort();
  std::atexit([] { removetree(scratch); });
  return true;
}

// The output path names a place inside the root: its directory resolves
// below the root and its last component is not ".." (a "." names the
// directory itself, where no file can be made).
void checkpath(const char* path) {
  std::string p = path;
  std::size_t slash = p.rfind('/');
  std::string dir = slash == std::string::npos ? "." : p.substr(0, slash);
  std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
  if (last == "..") {
    std::fprintf(stderr, "%s ends in ..\n", path);
    std::abort();
  }
  char resolved[PATH_MAX];
  if (::realpath(dir.c_str(), resolved) == nullptr) return;  // nothing was made there
  std::string r = resolved;
  if (r != root && r.compare(0, root.size() + 1, root + "/") != 0) {
    std::fprintf(stderr, "%s resolves to %s, outside %s\n", path, resolved, root.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool ready = setup();
  (void)ready;
  if (size < 1) return 0;
  freshroot();
  auto st = std::make_unique<ravlin::ExtractorState>();
  ravlin::initstate(*st);
  st->console.message = quiet;
  st->options.quiet = 2;
  st->options.junkpaths = data[0] & 1;
  st->options.keepversions = (data[0] >> 1) & 1;
  st->options.freshen = (data[0] >> 2) & 1;
  st->extract.createdirs = 1;
  if (ravlin::checkdir(*st, root.c_str(), ravlin::CD_SETROOT) != 0) std::abort();

  std::size_t n = std::min(size - 1, sizeof st->headers.filename - 1);
  std::memcpy(st->headers.filename, data + 1, n);
  st->headers.filename[n] = '\0';
  int r = ravlin::mapname(*st, 0);
  if (r == 0 || r == 1) {
    checkpath(st->headers.filename);
    if (ravlin::createoutput(*st) == 0) {
      std::fclose(st->extract.outfile);
      st->extract.outfile = nullptr;
    }
  } else if (r == ravlin::MN_CREATEDDIR) {
    checkpath(st->headers.filename);
  }
  ravlin::checkdir(*st, nullptr, ravlin::CD_END);
  if (strangers(scratch, {"root", "outside"}) + strangers(scratch + "/outside", {}) != 0) std::abort();
  return 0;
}
