// What methodmemory foresees for an entry against what decodemethod then
// allocates: the state's record plus the buffers it holds afterwards. Each
// decoder sizes its buffers from the stream's header before it reads any
// symbol, so for bzip2, LZMA and PPMd a header followed by junk allocates
// the same as a real stream; xz and Zstandard come from their tools.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "common/records.h"
#include "extractor/decompress/bunzip.h"
#include "extractor/decompress/lzmastate.h"
#include "extractor/decompress/methods.h"
#include "extractor/decompress/ppmd.h"
#include "extractor/decompress/zstdstate.h"
#include "lzmatesting.h"
#include "support/support.h"

namespace {

using namespace ravlin;

std::span<const unsigned char> bytes(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

struct NullSink {
  static void write(ByteSink&, std::span<const unsigned char>) {}
};

// Decodes data as method with a fresh set of states; the bytes they hold.
std::size_t allocated(unsigned method, std::string_view data, std::uint64_t declared, unsigned flags = 0) {
  MethodDecoders d;
  ByteSource source = memorysource(bytes(data));
  ByteSink sink;
  sink.write = NullSink::write;
  decodemethod(d, method, source, sink, declared, flags);
  std::size_t records = 0;
  if (d.bunzip) records += sizeof(BunzipState);
  if (d.lzma) records += sizeof(LzmaState);
  if (d.xz) records += sizeof(XzState);
  if (d.zstd) records += sizeof(ZstdState);
  if (d.ppmd) records += sizeof(PpmdState);
  return records + methodretained(d);
}

const std::string junk(4096, '\x5a');

std::string lzmaheader(unsigned props, std::uint32_t dict) {
  std::string h = "\x10\x02\x05";
  h += '\0';
  h += static_cast<char>(props);
  for (int i = 0; i < 4; ++i) h += static_cast<char>(dict >> (8 * i));
  return h;
}

std::string ppmdheader(unsigned order, unsigned megabytes, unsigned restore) {
  const unsigned word = (order - 1) | (megabytes - 1) << 4 | restore << 12;
  return std::string{static_cast<char>(word & 0xFF), static_cast<char>(word >> 8)};
}

struct HeaderCase {
  const char* name;
  unsigned method;
  std::string head;
  std::uint64_t declared;
};

// Headers that size the buffers, capped by small and large declared sizes,
// and headers the decoder refuses before allocating anything.
TEST(MethodMemory, HeaderSizedBuffersMatchTheDecoders) {
  const HeaderCase cases[] = {
      {"bzip2 level 9, large entry", METHOD_BZIP2, "BZh9", 100u << 20},
      {"bzip2 level 9, 3 KB entry", METHOD_BZIP2, "BZh9", 3000},
      {"bzip2 level 1, just over a block", METHOD_BZIP2, "BZh1", 100001},
      {"bzip2 empty entry", METHOD_BZIP2, "BZh5", 0},
      {"bzip2 not a stream", METHOD_BZIP2, "BZx9", 1u << 20},
      {"lzma 32 MiB dictionary, 64 MiB entry", METHOD_LZMA, lzmaheader(93, 32u << 20), 64u << 20},
      {"lzma 4 GiB dictionary, 3 KB entry", METHOD_LZMA, lzmaheader(93, 0xFFFFFFFFu), 3000},
      {"lzma 64 KiB dictionary, 5 MiB entry", METHOD_LZMA, lzmaheader(93, 65536), 5u << 20},
      {"lzma tiny dictionary", METHOD_LZMA, lzmaheader(0, 1), 1u << 20},
      {"lzma widest literal coder", METHOD_LZMA, lzmaheader(8 + 9 * 4, 1u << 20), 10u << 20},
      {"lzma bad properties", METHOD_LZMA, lzmaheader(225, 1u << 20), 1u << 20},
      {"ppmd 16 MiB model", METHOD_PPMD, ppmdheader(8, 16, 0), 32u << 20},
      {"ppmd 256 MiB model, small entry", METHOD_PPMD, ppmdheader(6, 256, 1), 1000},
      {"ppmd empty entry", METHOD_PPMD, ppmdheader(6, 64, 0), 0},
      {"ppmd order 1 refused", METHOD_PPMD, ppmdheader(1, 64, 0), 1000},
      {"ppmd freeze refused", METHOD_PPMD, ppmdheader(4, 64, 2), 1000},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = c.head + junk;
    EXPECT_EQ(methodmemory(c.method, bytes(data), c.declared), allocated(c.method, data, c.declared));
  }
}

// A head too short to read still bounds the state: no less than any
// header could make the decoder take for that entry.
TEST(MethodMemory, ShortHeadGivesTheMostForTheEntry) {
  for (const std::uint64_t declared : {std::uint64_t{1000}, std::uint64_t{5} << 20, std::uint64_t{300} << 20}) {
    SCOPED_TRACE(declared);
    EXPECT_GE(methodmemory(METHOD_BZIP2, {}, declared), methodmemory(METHOD_BZIP2, bytes("BZh9"), declared));
    EXPECT_GE(methodmemory(METHOD_LZMA, {}, declared),
              methodmemory(METHOD_LZMA, bytes(lzmaheader(8 + 9 * 4, 0xFFFFFFFFu)), declared));
    EXPECT_GE(methodmemory(METHOD_PPMD, {}, declared), methodmemory(METHOD_PPMD, bytes(ppmdheader(8, 256, 0)), declared));
    // A 4 GiB dictionary on a small entry is capped as the decoder caps it.
    EXPECT_LT(methodmemory(METHOD_XZ, {}, 1000), std::size_t{1} << 20);
    EXPECT_LT(methodmemory(METHOD_ZSTD, {}, 1000), std::size_t{1} << 20);
  }
}

// xz from the tool: the first block's dictionary, with and without a branch
// filter (which stages its output). LZMA2 may switch lc + lp within the
// block, so the estimate holds the largest literal coder it allows.
TEST(MethodMemory, XzFromTheToolMatchesTheDecoder) {
  const std::string text = lzmatest::sampletext(1536u << 10);
  struct Case {
    std::vector<std::string> args;
    std::uint64_t declared;
  } cases[] = {
      {{"-c", "--format=xz", "--lzma2=dict=1MiB"}, text.size()},
      {{"-c", "--format=xz", "--lzma2=dict=32MiB"}, text.size()},
      {{"-c", "--format=xz", "--x86", "--lzma2=dict=2MiB"}, text.size()},
      {{"-c", "--format=xz", "--block-size=512KiB", "--lzma2=dict=8MiB"}, text.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const std::string packed = lzmatest::xz(c.args, text);
    ASSERT_FALSE(packed.empty());
    const std::size_t foreseen = methodmemory(METHOD_XZ, bytes(packed), c.declared);
    const std::size_t real = allocated(METHOD_XZ, packed, c.declared);
    EXPECT_GE(foreseen, real);
    EXPECT_LE(foreseen, real + (16u << 10));
  }
}

// Zstandard from the tool: the window grows with the output up to the
// limit foreseen, and reaches it once the output is larger.
TEST(MethodMemory, ZstdFromTheToolBoundsTheWindow) {
  const std::string text = lzmatest::sampletext(6u << 20);
  struct Case {
    const char* level;
    std::size_t size;
  } cases[] = {{"-1", 200000}, {"-3", 6u << 20}, {"--long=20", 6u << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    testsupport::RunOptions opts;
    opts.input = text.substr(0, c.size);
    const testsupport::RunResult r = testsupport::run("/usr/bin/zstd", {"-c", "-q", c.level}, opts);
    if (r.status != 0) GTEST_SKIP() << "no zstd tool";
    const std::size_t foreseen = methodmemory(METHOD_ZSTD, bytes(r.out), c.size);
    const std::size_t real = allocated(METHOD_ZSTD, r.out, c.size);
    EXPECT_GE(foreseen, real);
    EXPECT_LE(foreseen, real + real / 2);
  }
}

// What a worker gives back after an entry: every state above the size
// kept, none below it.
TEST(MethodMemory, TrimGivesBackLargeStatesOnly) {
  MethodDecoders d;
  ByteSink sink;
  sink.write = NullSink::write;
  const std::string big = "BZh9" + junk;
  const std::string small = lzmaheader(93, 4096) + junk;
  ByteSource s1 = memorysource(bytes(big));
  decodemethod(d, METHOD_BZIP2, s1, sink, 100u << 20, 0);
  ByteSource s2 = memorysource(bytes(small));
  decodemethod(d, METHOD_LZMA, s2, sink, 2000, 0);
  ASSERT_TRUE(d.bunzip && d.lzma);
  const std::size_t kept = methodretained(d) - d.bunzip->capacity * 9;
  methodtrim(d, kept);
  EXPECT_FALSE(d.bunzip);
  ASSERT_TRUE(d.lzma);
  EXPECT_EQ(methodretained(d), kept);
  methodtrim(d, 0);
  EXPECT_EQ(methodretained(d), 0u);
}

}  // namespace
