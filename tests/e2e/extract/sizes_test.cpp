// Zip64 compressed sizes near 2^64: added to the entry's offset they would
// wrap round to a small number. Such an entry runs past the end of the
// file like one whose size merely exceeds it, and is reported the same way.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "e2ehelpers.h"

using namespace extracte2e;
using testsupport::TempDir;

namespace {

std::string zip64sizes(std::uint64_t size, std::uint64_t compsize) {
  std::string block;
  testsupport::put16(block, 1);
  testsupport::put16(block, 16);
  for (std::uint64_t v : {size, compsize}) {
    testsupport::put32(block, static_cast<std::uint32_t>(v));
    testsupport::put32(block, static_cast<std::uint32_t>(v >> 32));
  }
  return block;
}

// "big" (method, data decoding to content, a Zip64 compressed size of
// compsize in both headers), then "good".
std::string archivewith(std::uint16_t method, const std::string& data, const std::string& content,
                        std::uint64_t compsize) {
  testsupport::ZipBuilder z;
  testsupport::LocalSpec l;
  l.needed = 45;
  l.method = method;
  l.crc = testsupport::refcrc32(content);
  l.compsize = l.size = 0xFFFFFFFF;
  l.name = "big";
  l.extra = zip64sizes(content.size(), compsize);
  testsupport::CentralSpec c;
  c.needed = l.needed;
  c.method = l.method;
  c.crc = l.crc;
  c.compsize = c.size = 0xFFFFFFFF;
  c.name = l.name;
  c.extra = l.extra;
  z.local(l).raw(data);
  z.centrals().push_back(c);
  z.addstored("good", "fine\n");
  return z.finish();
}

TEST(WrappingSizes, RunPastTheEndLikeSizesTooLargeForTheFile) {
  const std::string content = "hello, hello, hello\n";
  const auto deflated = testsupport::rawdeflate(content);
  if (!deflated) GTEST_SKIP() << "python3 not available";
  // "big" starts at 0; its header, name and Zip64 block take 53 bytes.
  constexpr std::uint64_t header = 30 + 3 + 20;
  const std::vector<std::uint64_t> wrapping = {0 - header + 10, 0 - header, ~std::uint64_t{0},
                                               (std::uint64_t{1} << 63) + 5};
  struct Method {
    std::uint16_t method;
    std::string data;
  };
  for (const Method& m : {Method{0, content}, Method{8, *deflated}}) {
    for (const char* workers : {"1", "8"}) {
      TempDir dir;
      RunOptions opts;
      opts.cwd = dir.path();
      opts.setenv = {{"RAVLIN_WORKERS", workers}};
      // The same entry declaring 4000 bytes, more than the file holds.
      testsupport::writefile(dir.file("x.zip"), archivewith(m.method, m.data, content, 4000));
      const RunResult expected = ravlin({"-t", "x.zip"}, opts);
      ASSERT_GE(expected.status, 1) << expected.out << expected.err;
      ASSERT_NE((expected.out + expected.err).find("skipping file #2 (good):  its data overlap those of file #1 (big)"),
                std::string::npos)
          << expected.out << expected.err;
      for (std::uint64_t compsize : wrapping) {
        SCOPED_TRACE("method " + std::to_string(m.method) + ", workers " + workers +
                     ", compressed size " + std::to_string(compsize));
        testsupport::writefile(dir.file("x.zip"), archivewith(m.method, m.data, content, compsize));
        const RunResult r = ravlin({"-t", "x.zip"}, opts);
        EXPECT_EQ(r.status, expected.status);
        EXPECT_EQ(r.out, expected.out);
        EXPECT_EQ(r.err, expected.err);
      }
    }
  }
}

}  // namespace
