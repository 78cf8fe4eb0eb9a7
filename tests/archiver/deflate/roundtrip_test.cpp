// Round trips of the compressor at every level over the sizes where its
// buffers and window change behaviour, checked by zlib's inflate in process
// and by Python's zlib.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef HAVE_ZLIB
#include <zlib.h>
#endif

#include "memdeflate.h"
#include "support/support.h"

namespace {

using namespace deflatetest;

struct Case {
  std::string name;
  std::string data;
};

std::vector<Case> sizecases() {
  std::vector<Case> v;
  v.push_back({"empty", ""});
  v.push_back({"1 byte", "A"});
  v.push_back({"2 bytes", "AB"});
  v.push_back({"run 258", std::string(258, 'z')});
  v.push_back({"run 259", std::string(259, 'z')});
  for (std::size_t n : {32767u, 32768u, 32769u, 65273u, 65274u, 65275u, 65535u, 65536u, 65537u}) {
    v.push_back({"text " + std::to_string(n), textbytes(n, static_cast<std::uint32_t>(n))});
  }
  v.push_back({"random 200k", randombytes(200000, 11)});
  v.push_back({"binary 1M", binarybytes(1 << 20, 12)});
  v.push_back({"text 2M", textbytes(2 << 20, 13)});
  v.push_back({"zeros 3M", std::string(3 << 20, '\0')});
  std::string period;
  for (int i = 0; i < 40000; ++i) period += "abcdefghijklmnopqrstuvwxyz0123456789"[i % 31];
  v.push_back({"period 31", period});
  // Far repeats: a random block seen again just within and just beyond
  // the longest distance.
  std::string block = randombytes(4000, 14);
  v.push_back({"far repeats", block + randombytes(28500, 15) + block + randombytes(32600, 16) + block});
  return v;
}

#ifdef HAVE_ZLIB
std::string zlibinflate(const std::string& deflated, std::size_t expect, bool& ok) {
  z_stream z{};
  ok = false;
  if (inflateInit2(&z, -15) != Z_OK) return {};
  std::string out(expect + 1, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  z.avail_in = static_cast<uInt>(deflated.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  ok = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return out;
}
#endif

TEST(RoundTrip, EveryLevelEverySizeThroughZlib) {
#ifndef HAVE_ZLIB
  GTEST_SKIP() << "zlib not available";
#else
  auto st = newstate();
  for (const Case& c : sizecases()) {
    for (int level = 1; level <= 9; ++level) {
      Deflated d = deflatememory(*st, c.data, level);
      ASSERT_EQ(d.method, 8) << c.name;
      EXPECT_EQ(d.result, d.data.size()) << c.name << " level " << level;
      bool ok = false;
      std::string back = zlibinflate(d.data, c.data.size(), ok);
      ASSERT_TRUE(ok) << c.name << " level " << level;
      ASSERT_TRUE(back == c.data) << c.name << " level " << level;
    }
  }
#endif
}

TEST(RoundTrip, EveryLevelThroughPythonZlib) {
  auto st = newstate();
  std::string all;
  std::vector<std::string> inputs = {"", "Q", std::string(258, 'r'), textbytes(65275, 3),
                                     binarybytes(70000, 4) + randombytes(5000, 5)};
  for (const auto& in : inputs) {
    for (int level = 1; level <= 9; ++level) {
      Deflated d = deflatememory(*st, in, level);
      Inflated back = pythoninflate(d.data);
      ASSERT_TRUE(back.ok) << back.data;
      ASSERT_TRUE(back.data == in) << "size " << in.size() << " level " << level;
    }
  }
}

// Short reads (as with line-end conversion or a pipe) reach the window at
// other moments but must not change a single output byte; neither may what
// an earlier file left in the window and the hash chains.
TEST(RoundTrip, OutputDependsOnlyOnInputAndLevel) {
  std::string in = textbytes(150000, 21) + binarybytes(100000, 22) + std::string(1000, 'x') + "end";
  auto fresh = newstate();
  auto used = newstate();
  for (int level : {1, 3, 4, 6, 9}) {
    Deflated reference = deflatememory(*fresh, in, level);
    deflatememory(*used, randombytes(90000, 23) + std::string(600, 'd'), level);
    EXPECT_TRUE(deflatememory(*used, in, level).data == reference.data) << "after another file, level " << level;
    for (std::size_t chunk : {1u, 7u, 300u, 4096u, 40000u}) {
      MemoryRun how;
      how.chunk = chunk;
      EXPECT_TRUE(deflatememory(*fresh, in, level, how).data == reference.data) << "chunk " << chunk << " level " << level;
    }
  }
}

// Small files follow files of every size and level (the heads of a file
// that left the window unslid are cleared by hashing its strings again,
// those of larger ones wholesale): each file's output is that of a fresh
// state, and an empty file finds every hash head cleared.
TEST(RoundTrip, HashHeadsAreClearAfterEveryFile) {
  const std::string smallfile = textbytes(3000, 31);
  auto fresh = newstate();
  auto used = newstate();
  const std::size_t sizes[] = {0, 1, 2, 100, 4000, 7929, 7930, 7931, 8192, 40000, 70000};
  const int levels[] = {9, 1, 6, 3, 4, 8};
  int round = 0;
  for (std::size_t size : sizes) {
    for (int level : levels) {
      const int next = levels[(round++) % 6];
      std::string earlier = size % 2 ? binarybytes(size, 32) : textbytes(size, 33);
      deflatememory(*used, earlier, level);
      EXPECT_TRUE(deflatememory(*used, smallfile, next).data ==
                  deflatememory(*fresh, smallfile, next).data)
          << "after " << size << " bytes at level " << level << ", level " << next;
      deflatememory(*used, earlier, level);
      deflatememory(*used, "", next);
      const arvik::MatcherState& m = used->deflate.match;
      auto clear = [](const auto& table) {
        for (auto head : table)
          if (head != 0) return false;
        return true;
      };
      EXPECT_TRUE(clear(m.hashhead) && clear(m.head4) && clear(m.head7) && clear(m.head16))
          << "after " << size << " bytes at level " << level;
      if (HasFailure()) return;
    }
  }
}

}  // namespace

namespace {

// A corpus-sized input (64 MiB of text, structured binary and random data)
// through zlib's inflate: many slides, many blocks of every kind.
TEST(RoundTripLarge, SixtyFourMebibytes) {
#ifndef HAVE_ZLIB
  GTEST_SKIP() << "zlib not available";
#else
  std::string in;
  in.reserve(64u << 20);
  for (unsigned part = 0; in.size() < (64u << 20); ++part) {
    switch (part % 3) {
      case 0: in += deflatetest::textbytes(3u << 20, part); break;
      case 1: in += deflatetest::binarybytes(2u << 20, part); break;
      default: in += deflatetest::randombytes(1u << 19, part); break;
    }
  }
  in.resize(64u << 20);
  auto st = deflatetest::newstate();
  for (int level : {1, 6}) {
    deflatetest::Deflated d = deflatetest::deflatememory(*st, in, level);
    EXPECT_EQ(d.result, d.data.size());
    bool ok = false;
    std::string back = zlibinflate(d.data, in.size(), ok);
    ASSERT_TRUE(ok) << "level " << level;
    EXPECT_TRUE(back == in) << "level " << level;
  }
#endif
}

}  // namespace
