// Helpers of the archiver's whole-program tests: running arvik in a
// directory, and having the peers (Python's zipfile, 7zz, bsdtar, ravlin)
// read what it wrote.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <utime.h>
#include <vector>

#include "support/support.h"

namespace archivertest {

using testsupport::RunOptions;
using testsupport::RunResult;

// The built extractor's directory first on PATH, so that -T finds it.
inline RunOptions inside(const testsupport::TempDir& dir, RunOptions opts = {}) {
  opts.cwd = dir.path();
  std::string ravlin = testsupport::ravlinpath();
  std::string bindir = ravlin.substr(0, ravlin.rfind('/'));
  const char* path = std::getenv("PATH");
  opts.setenv.emplace_back("PATH", bindir + ":" + (path ? path : "/usr/bin:/bin"));
  return opts;
}

inline RunResult arvik(const testsupport::TempDir& dir, const std::vector<std::string>& args,
                       RunOptions opts = {}) {
  return testsupport::run(testsupport::arvikpath(), args, inside(dir, std::move(opts)));
}

using testsupport::hex;

// Python's zipfile opens the archive, testzip() finds nothing, and the
// entries are exactly expect (name -> content, in order) with matching
// sizes and CRCs. Returns "" when all holds, else what did not.
inline std::string pycheck(const std::string& archive, const std::vector<std::pair<std::string, std::string>>& expect,
                           const std::string& password = "") {
  std::string spec;
  for (const auto& [name, content] : expect) spec += hex(name) + " " + hex(content) + "\n";
  RunOptions opts;
  opts.input = spec;
  static const char* script = R"(
import sys, zipfile, zlib
archive, password = sys.argv[1], sys.argv[2]
want = [tuple(bytes.fromhex(x) for x in line.split(' ')) if ' ' in line else (bytes.fromhex(line), b'')
        for line in sys.stdin.read().split('\n') if line]
z = zipfile.ZipFile(archive)
if password: z.setpassword(password.encode())
bad = z.testzip()
if bad is not None: print('testzip failed at', bad); sys.exit(1)
infos = z.infolist()
names = [i.filename.encode('cp437') if not (i.flag_bits & 0x800) else i.filename.encode() for i in infos]
if names != [n for n, _ in want]: print('names', names, [n for n, _ in want]); sys.exit(1)
for info, (name, content) in zip(infos, want):
    data = z.read(info)
    if data != content: print('content of', name, data[:40], content[:40]); sys.exit(1)
    if info.file_size != len(content) or info.CRC != zlib.crc32(content): print('size/crc of', name); sys.exit(1)
print('OK')
)";
  RunResult r = testsupport::python(script, {archive, password}, opts);
  if (r.status == 0 && r.out == "OK\n") return "";
  return r.out + r.err;
}

// 7zz and bsdtar, where installed, accept the archive; ravlin -t too.
inline void peersaccept(const std::string& archive, const std::string& password = "") {
  if (testsupport::havecommand("7zz")) {
    std::vector<std::string> args{"t", "-p" + password, archive};
    RunResult r = testsupport::run("/usr/bin/env", [&] {
      std::vector<std::string> a{"7zz"};
      a.insert(a.end(), args.begin(), args.end());
      return a;
    }());
    EXPECT_EQ(r.status, 0) << "7zz t " << archive << "\n" << r.out << r.err;
  }
  if (testsupport::havecommand("bsdtar")) {
    std::vector<std::string> a{"bsdtar", "-x", "-O", "-f", archive};
    if (!password.empty()) a.insert(a.begin() + 1, "--passphrase=" + password);
    RunResult r = testsupport::run("/usr/bin/env", a);
    EXPECT_EQ(r.status, 0) << "bsdtar " << archive << "\n" << r.err;
  }
  std::vector<std::string> a{"-t"};
  if (!password.empty()) {
    a.push_back("-P");
    a.push_back(password);
  }
  a.push_back(archive);
  RunResult r = testsupport::run(testsupport::ravlinpath(), a);
  EXPECT_EQ(r.status, 0) << "ravlin -t " << archive << "\n" << r.out << r.err;
}

// Sets a file's access and modification time (without following links).
inline void settime(const std::string& path, time_t t) {
  struct timespec ts[2] = {{t, 0}, {t, 0}};
  utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW);
}

inline time_t mtimeof(const std::string& path) {
  struct stat sb;
  return lstat(path.c_str(), &sb) == 0 ? sb.st_mtime : 0;
}

}  // namespace archivertest
