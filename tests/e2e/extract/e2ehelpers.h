// Shared pieces of the extraction end-to-end tests: archives with exactly
// the headers and extra fields a test needs, and running ravlin in a
// directory.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/support.h"

namespace extracte2e {

using testsupport::RunOptions;
using testsupport::RunResult;

struct Entry {
  std::string name;
  std::string content;
  std::uint32_t extattr = 0100644u << 16;
  std::uint16_t madeby = 0x0314;  // Unix
  std::uint32_t dostime = 0x5A210000;
  std::string localextra;
  std::string centralextra;
  std::uint16_t intattr = 0;
  std::uint16_t flags = 0;

  Entry(std::string n, std::string c, std::uint32_t attr = 0100644u << 16,
        std::uint16_t made = 0x0314, std::uint32_t dos = 0x5A210000, std::string lextra = "",
        std::string cextra = "", std::uint16_t iattr = 0, std::uint16_t fl = 0)
      : name(std::move(n)), content(std::move(c)), extattr(attr), madeby(made), dostime(dos),
        localextra(std::move(lextra)), centralextra(std::move(cextra)), intattr(iattr), flags(fl) {}
};

// Appends a stored entry with the given headers to z.
inline void add(testsupport::ZipBuilder& z, const Entry& e) {
  testsupport::LocalSpec l;
  l.name = e.name;
  l.crc = testsupport::refcrc32(e.content);
  l.compsize = l.size = static_cast<std::uint32_t>(e.content.size());
  l.dostime = e.dostime;
  l.extra = e.localextra;
  l.flags = e.flags;
  testsupport::CentralSpec c;
  c.name = e.name;
  c.crc = l.crc;
  c.compsize = c.size = l.size;
  c.extattr = e.extattr;
  c.madeby = e.madeby;
  c.dostime = e.dostime;
  c.extra = e.centralextra;
  c.intattr = e.intattr;
  c.flags = e.flags;
  c.offset = static_cast<std::uint32_t>(z.offset());
  z.local(l);
  z.raw(e.content);
  z.centrals().push_back(c);
}

// Appends a stored entry whose local and central headers both give a CRC
// one bit off that of its content.
inline void addbadcrc(testsupport::ZipBuilder& z, const std::string& name, const std::string& content) {
  testsupport::LocalSpec l;
  l.name = name;
  l.crc = testsupport::refcrc32(content) ^ 1;
  l.compsize = l.size = static_cast<std::uint32_t>(content.size());
  testsupport::CentralSpec c;
  c.name = name;
  c.crc = l.crc;
  c.compsize = c.size = l.size;
  c.offset = static_cast<std::uint32_t>(z.offset());
  z.local(l).raw(content);
  z.centrals().push_back(c);
}

inline std::string archive(const std::vector<Entry>& entries) {
  testsupport::ZipBuilder z;
  for (const auto& e : entries) add(z, e);
  return z.finish();
}

// A universal-time block with modification and access time (local form).
inline std::string utblock(std::int32_t mtime, std::int32_t atime) {
  std::string b;
  testsupport::put16(b, 0x5455);
  testsupport::put16(b, 9);
  b += '\x03';
  testsupport::put32(b, static_cast<std::uint32_t>(mtime));
  testsupport::put32(b, static_cast<std::uint32_t>(atime));
  return b;
}

// A Unix user and group block.
inline std::string uxblock(std::uint16_t uid, std::uint16_t gid) {
  std::string b;
  testsupport::put16(b, 0x7855);
  testsupport::put16(b, 4);
  testsupport::put16(b, uid);
  testsupport::put16(b, gid);
  return b;
}

inline RunResult ravlin(const std::vector<std::string>& args, const RunOptions& opts = {}) {
  return testsupport::run(testsupport::ravlinpath(), args, opts);
}

// Runs ravlin through the shell so that umask (and redirections) apply.
inline RunResult ravlinsh(const std::string& cwd, const std::string& prefix,
                          const std::vector<std::string>& args, RunOptions opts = {}) {
  std::string cmd = prefix + " exec '" + testsupport::ravlinpath() + "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  opts.cwd = cwd;
  return testsupport::run("/bin/sh", {"-c", cmd}, opts);
}

// The start of a progress line: verb, name padded to 22 columns, two blanks.
inline std::string progress(const std::string& verb, const std::string& name) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%8sing: %-22s  ", verb.c_str(), name.c_str());
  return buf;
}

inline struct stat lstatof(const std::string& path) {
  struct stat sb {};
  ::lstat(path.c_str(), &sb);
  return sb;
}

inline std::string readlinkof(const std::string& path) {
  char buf[4096];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

// Python for the tests that change the tree while an extraction runs: it
// defines data, 512 MiB of zeros deflated (slow to write), and its crc, and
// writezip(path, entries), which writes an archive of the entries (name,
// method, body, crc, size, mode) with their Unix modes.
constexpr const char* SLOWENTRYPY = R"(
import struct, sys, zlib
chunk = bytes(1 << 20)
c = zlib.compressobj(9, zlib.DEFLATED, -15)
head = c.compress(chunk) + c.flush(zlib.Z_FULL_FLUSH)
again = c.compress(chunk) + c.flush(zlib.Z_FULL_FLUSH)
data = head + again * 511 + c.flush()
crc = 0
for i in range(512):
    crc = zlib.crc32(chunk, crc)
def writezip(path, entries):
    out, central = b'', b''
    for name, method, body, crc, size, mode in entries:
        offset = len(out)
        out += struct.pack('<IHHHIIIIHH', 0x04034b50, 20, 0, method, 0x5A210000, crc, len(body), size,
                           len(name), 0) + name + body
        central += struct.pack('<IHHHHIIIIHHHHHII', 0x02014b50, 0x0314, 20, 0, method, 0x5A210000, crc,
                               len(body), size, len(name), 0, 0, 0, 0, mode << 16, offset) + name
    count = len(entries)
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, count, count, len(central), len(out), 0)
    open(path, 'wb').write(out + central + end)
)";

}  // namespace extracte2e
