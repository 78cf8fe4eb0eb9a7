// Data that decode to more than their entry's declared size, seen from the
// command line: in every method, on one thread and on several, tested,
// extracted or piped, the entry is a data error and no more than the
// declared bytes come out.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "implode.h"
#include "support/support.h"

using testsupport::run;
using testsupport::TempDir;

namespace {

constexpr std::uint32_t DECLARED = 10;
constexpr std::size_t EXPANDED = 1u << 20;

struct Method {
  const char* what;
  std::uint16_t method;
  std::uint16_t flags;
  std::string data;     // compressed, decoding to the whole content
  const char* message;  // the data error reported
  bool descriptor = false;  // sizes only in the central header and a descriptor
};

// The entry under test, declaring DECLARED bytes (with the CRC of all the
// bytes its data decode to), followed by a good one.
std::string bomb(const Method& m, const std::string& content) {
  testsupport::ZipBuilder zb;
  testsupport::LocalSpec l;
  l.name = "bomb.bin";
  l.needed = 20;
  l.method = m.method;
  l.flags = static_cast<std::uint16_t>(m.flags | (m.descriptor ? 0x08 : 0));
  l.crc = m.descriptor ? 0 : testsupport::refcrc32(content);
  l.compsize = m.descriptor ? 0 : static_cast<std::uint32_t>(m.data.size());
  l.size = m.descriptor ? 0 : DECLARED;
  zb.local(l).raw(m.data);
  if (m.descriptor) zb.descriptor(testsupport::refcrc32(content), static_cast<std::uint32_t>(m.data.size()), DECLARED);
  testsupport::CentralSpec c;
  c.name = l.name;
  c.needed = l.needed;
  c.method = l.method;
  c.flags = l.flags;
  c.crc = testsupport::refcrc32(content);
  c.compsize = static_cast<std::uint32_t>(m.data.size());
  c.size = DECLARED;
  zb.centrals().push_back(c);
  zb.addstored("good.txt", "fine\n");
  return zb.finish();
}

std::optional<std::vector<Method>> methods(const std::string& content) {
  const auto deflated = testsupport::rawdeflate(content, 9);
  // Stored blocks only: a stream enhanced deflate reads alike.
  const auto blocks = testsupport::rawdeflate(content, 0);
  if (!deflated || !blocks) return std::nullopt;
  decomptest::ImplodeOptions o;
  return std::vector<Method>{
      {"stored", 0, 0, content, "invalid compressed data to extract"},
      {"deflate", 8, 0, *deflated, "invalid compressed data to inflate"},
      {"deflate, descriptor", 8, 0, *deflated, "invalid compressed data to inflate", true},
      {"Deflate64", 9, 0, *blocks, "invalid compressed data to inflate"},
      {"explode", 6, decomptest::implodeflags(o), decomptest::implode(content, o),
       "invalid compressed data to explode"},
  };
}

TEST(DeclaredSize, DataPastTheDeclaredSizeAreAnErrorInEveryMethod) {
  const std::string content(EXPANDED, 'x');
  const auto table = methods(content);
  if (!table) GTEST_SKIP() << "python3 not available";
  for (const Method& m : *table) {
    for (const char* workers : {"1", "8"}) {
      SCOPED_TRACE(std::string(m.what) + ", workers " + workers);
      TempDir dir;
      const std::string zip = dir.file("bomb.zip");
      ASSERT_TRUE(testsupport::writefile(zip, bomb(m, content)));
      testsupport::RunOptions opts;
      opts.setenv = {{"RAVLIN_WORKERS", workers}};
      opts.timeoutseconds = 30;

      const auto t = run(testsupport::ravlinpath(), {"-t", zip}, opts);
      EXPECT_EQ(t.status, 2) << t.out << t.err;
      EXPECT_NE((t.out + t.err).find(m.message), std::string::npos) << t.out << t.err;
      EXPECT_EQ(t.out.find("bomb.bin   OK"), std::string::npos) << t.out;
      EXPECT_NE(t.out.find("good.txt"), std::string::npos) << t.out;

      const auto x = run(testsupport::ravlinpath(), {"-o", "-d", dir.file("out"), zip}, opts);
      EXPECT_EQ(x.status, 2) << x.out << x.err;
      EXPECT_NE((x.out + x.err).find(m.message), std::string::npos) << x.out << x.err;
      struct stat sb {};
      ASSERT_EQ(::stat(dir.file("out/bomb.bin").c_str(), &sb), 0);
      EXPECT_EQ(sb.st_size, DECLARED);
      EXPECT_EQ(sb.st_mtime, 0) << "the cut-short file looks complete";
      EXPECT_EQ(testsupport::readfile(dir.file("out/good.txt")), "fine\n");

      const auto p = run(testsupport::ravlinpath(), {"-p", zip, "bomb.bin"}, opts);
      EXPECT_EQ(p.status, 2) << p.err;
      EXPECT_EQ(p.out.size(), DECLARED);
      EXPECT_TRUE(p.out == content.substr(0, DECLARED));
    }
  }
}

}  // namespace
