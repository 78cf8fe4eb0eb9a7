#include "extractor/decompress/lzma.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lzmatesting.h"
#include "support/support.h"

using lzmatest::alonetozip;
using lzmatest::decodelzma;
using lzmatest::xz;

namespace {

struct Sample {
  const char* name;
  std::string data;
};

const std::vector<Sample>& samples() {
  static const std::vector<Sample> all = {
      {"text", lzmatest::sampletext(300000)},      {"binary", lzmatest::samplebinary(200000)},
      {"random", lzmatest::samplerandom(70000, 1)}, {"repeat", lzmatest::samplerepeat(200000)},
      {"one", "A"},                                 {"empty", ""}};
  return all;
}

// xz --format=lzma writes the end marker; its header's size field is unknown.
TEST(Lzma, DecodesXzAloneStreamsWithEndMarker) {
  for (const Sample& s : samples()) {
    for (const char* preset : {"-0", "-6", "-9e"}) {
      const std::string alone = xz({"--format=lzma", preset, "-c"}, s.data);
      ASSERT_FALSE(alone.empty());
      const std::string zip = alonetozip(alone);
      for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{777}}) {
        const auto d = decodelzma(zip, s.data.size(), true, piece);
        EXPECT_EQ(d.result, ravlin::LZMA_OK) << s.name << preset << " piece " << piece;
        EXPECT_TRUE(d.out == s.data) << s.name << preset << " piece " << piece;
        EXPECT_EQ(d.leftover, 0u);
      }
    }
  }
}

// A local entry's data from an archive of one entry.
std::string firstentry(const std::string& zip, unsigned& flags, unsigned& method) {
  const auto u16 = [&](std::size_t at) {
    return unsigned(static_cast<unsigned char>(zip[at])) | unsigned(static_cast<unsigned char>(zip[at + 1])) << 8;
  };
  if (zip.size() < 30) return {};
  flags = u16(6);
  method = u16(8);
  const std::size_t csize = u16(18) | std::size_t(u16(20)) << 16;
  return zip.substr(30 + u16(26) + u16(28), csize);
}

// 7-Zip's method-14 entries, with and without :eos; bit 1 says which.
TEST(Lzma, DecodesSevenZipArchiveEntries) {
  if (!testsupport::havecommand("7zz")) GTEST_SKIP() << "7zz not installed";
  testsupport::TempDir dir;
  const std::string in = lzmatest::samplebinary(150000) + lzmatest::sampletext(200000);
  ASSERT_TRUE(testsupport::writefile(dir.file("data.bin"), in));
  testsupport::RunOptions opts;
  opts.cwd = dir.path();
  for (const char* method : {"-mm=LZMA", "-mm=LZMA:eos", "-mm=LZMA:d=12:lc=0:lp=2:pb=0"}) {
    testsupport::removetree(dir.file("a.zip"));
    ASSERT_EQ(testsupport::run("/usr/bin/7zz", {"a", "-tzip", method, "a.zip", "data.bin"}, opts).status, 0);
    unsigned flags = 0, m = 0;
    const std::string data = firstentry(testsupport::readfile(dir.file("a.zip")), flags, m);
    ASSERT_EQ(m, 14u) << method;
    const auto d = decodelzma(data, in.size(), (flags & 2) != 0);
    EXPECT_EQ(d.result, ravlin::LZMA_OK) << method;
    EXPECT_TRUE(d.out == in) << method;
  }
}

#ifdef HAVE_LIBLZMA
// liblzma's raw encoder over the properties' range, with and without the
// end marker; small dictionaries over long inputs make the window wrap.
TEST(Lzma, DecodesLiblzmaStreamsWithAndWithoutEndMarker) {
  struct Props {
    unsigned lc, lp, pb;
    std::uint32_t dict;
  };
  const Props props[] = {{3, 0, 2, 1 << 20}, {0, 0, 0, 1 << 16}, {4, 0, 4, 1 << 20}, {0, 4, 0, 1 << 20},
                         {1, 3, 2, 1 << 22}, {3, 0, 2, 4096}};
  const std::string long_ = lzmatest::samplerepeat(1 << 20) + lzmatest::sampletext(1 << 20) + lzmatest::samplebinary(600000);
  for (const Props& p : props) {
    for (const std::string* in : {&samples()[0].data, &samples()[1].data, &long_}) {
      for (bool marker : {true, false}) {
        const std::string z = lzmatest::liblzmazip(*in, p.lc, p.lp, p.pb, p.dict, marker);
        ASSERT_FALSE(z.empty());
        const auto d = decodelzma(z, in->size(), marker);
        EXPECT_EQ(d.result, ravlin::LZMA_OK) << p.lc << p.lp << p.pb << " " << p.dict << " " << marker;
        EXPECT_TRUE(d.out == *in) << p.lc << p.lp << p.pb << " " << p.dict << " " << marker << " " << d.out.size();
      }
    }
  }
}

// Without the end marker decoding stops at the declared size, whatever
// follows; with it, a declared size too small is an error.
TEST(Lzma, DeclaredSizeBoundsTheOutput) {
  const std::string& in = samples()[0].data;
  const std::string bare = lzmatest::liblzmazip(in, 3, 0, 2, 1 << 20, false);
  const std::string marked = lzmatest::liblzmazip(in, 3, 0, 2, 1 << 20, true);
  for (std::size_t size : {std::size_t{1}, std::size_t{1000}, in.size() - 1}) {
    // A match across the declared size would produce more than it.
    const auto cut = decodelzma(bare, size, false);
    EXPECT_TRUE(cut.result == ravlin::LZMA_OK || cut.result == ravlin::LZMA_TOOLONG) << size;
    if (cut.result == ravlin::LZMA_OK) {
      EXPECT_TRUE(cut.out == in.substr(0, size)) << size;
    }
    EXPECT_LE(cut.out.size(), size);
    const auto over = decodelzma(marked, size, true);
    EXPECT_EQ(over.result, ravlin::LZMA_TOOLONG) << size;
    EXPECT_LE(over.out.size(), size);
  }
  // The marker before the declared size: fewer bytes, for the caller to see.
  const auto early = decodelzma(marked, in.size() + 10, true);
  EXPECT_EQ(early.result, ravlin::LZMA_OK);
  EXPECT_EQ(lzmatest::lzmastate().produced, in.size());
}
#endif

// A header that claims a 4 GiB dictionary for a small entry costs what the
// entry needs; bad headers and bad first bytes are refused.
TEST(Lzma, HeaderFieldsAreBounded) {
  const std::string in = lzmatest::sampletext(3000);
  std::string z = alonetozip(xz({"--format=lzma", "-6", "-c"}, in));
  z.replace(5, 4, "\xff\xff\xff\xff", 4);
  auto d = decodelzma(z, in.size(), true);
  EXPECT_EQ(d.result, ravlin::LZMA_OK);
  EXPECT_TRUE(d.out == in);
  EXPECT_LE(lzmatest::lzmastate().windowsize, 8192u);
  struct Bad {
    std::size_t at;
    char value;
    int result;
  };
  for (const Bad& b : {Bad{2, 6, ravlin::LZMA_UNSUPPORTED}, Bad{4, char(225), ravlin::LZMA_BADDATA},
                       Bad{9, 1, ravlin::LZMA_BADDATA}}) {
    std::string bad = z;
    bad[b.at] = b.value;
    EXPECT_EQ(decodelzma(bad, in.size(), true).result, b.result) << b.at;
  }
}

// Every cut and every changed byte ends in a result, with no output past
// the declared size; cuts are never taken for a whole stream.
TEST(Lzma, DamagedStreamsEndInAResult) {
  const std::string in = lzmatest::sampletext(6000) + lzmatest::samplebinary(4000);
  const std::string z = alonetozip(xz({"--format=lzma", "-6", "-c"}, in));
  for (std::size_t cut = 0; cut < z.size(); ++cut) {
    const auto d = decodelzma(z.substr(0, cut), in.size(), true);
    EXPECT_TRUE(d.result == ravlin::LZMA_TRUNCATED || d.result == ravlin::LZMA_BADDATA) << cut << " " << d.result;
  }
  int caught = 0;
  for (std::size_t at = 0; at < z.size(); ++at) {
    // The version is not read, and a larger dictionary decodes the same.
    if (at < 2 || (at >= 5 && at < 9)) continue;
    std::string bad = z;
    bad[at] = static_cast<char>(bad[at] ^ 0x5A);
    const auto d = decodelzma(bad, in.size(), true);
    EXPECT_LE(d.out.size(), in.size());
    caught += d.result != ravlin::LZMA_OK || d.out != in;
  }
  EXPECT_EQ(caught, static_cast<int>(z.size()) - 6);
}

}  // namespace
