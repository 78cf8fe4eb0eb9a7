/*
 * Compresses sample inputs with the xz tool, 7-Zip or liblzma, decodes the streams in memory
 * through decodexz and compares the output with the original bytes. Streams that should decode go
 * through expectdecodes; damaged, cut or rewritten ones call decodexz directly and check its
 * result code, some of them the output length too. The decode helpers keep their state from call
 * to call, so a check that looks into xzstate has to come right after the decode it is about.
 */
#include "extractor/decompress/xz.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/crc32.h"
#include "extractor/decompress/xzfilters.h"
#include "lzmatesting.h"
#include "support/support.h"

using lzmatest::decodexz;
using lzmatest::xz;

namespace {

// Built on the first call and kept until the program ends, so tests may hold references and
// pointers to it.
const std::string& text() {
  static const std::string s = lzmatest::sampletext(400000);
  return s;
}
const std::string& binary() {
  static const std::string s = lzmatest::samplebinary(300000);
  return s;
}

// The declared size is the plain text's own length, so output that is too long fails as well. No
// leftover means the decoder read on through the index, footer and padding instead of stopping at
// the last data byte.
void expectdecodes(const std::string& packed, const std::string& plain, const std::string& what,
                   std::size_t piece = 0) {
  // An empty string means the compressor failed, as even empty input gives a stream with a header
  // and footer. The assertion leaves only this helper; the calling test goes on with its next
  // case.
  ASSERT_FALSE(packed.empty()) << what;
  const auto d = decodexz(packed, plain.size(), piece);
  EXPECT_EQ(d.result, ravlin::LZMA_OK) << what;
  EXPECT_TRUE(d.out == plain) << what << ": " << d.out.size() << " of " << plain.size();
  EXPECT_EQ(d.leftover, 0u) << what;
}

TEST(Xz, DecodesEveryCheckType) {
  // The empty input gives a stream without blocks, where the index follows the stream header
  // directly.
  const std::vector<std::string> inputs = {text(), binary(), lzmatest::samplerandom(50000, 2),
                                           lzmatest::samplerepeat(250000), "x", ""};
  for (const char* check : {"none", "crc32", "crc64", "sha256"})
    for (const std::string& in : inputs)
      expectdecodes(xz({"--format=xz", std::string("--check=") + check, "-6", "-c"}, in), in,
                    std::string(check) + " of " + std::to_string(in.size()));
}

TEST(Xz, DecodesInPiecesOfAnySize) {
  // Several blocks, so that small pieces also split block headers and checks, not just compressed
  // data.
  const std::string packed = xz({"-6", "-c", "--block-size=100000"}, text());
  for (std::size_t piece : {1u, 2u, 5u, 4093u}) expectdecodes(packed, text(), "piece", piece);
}

// Every filter the tool offers, on a binary and on text, alone and chained.
TEST(Xz, DecodesTheBranchConvertersAndDelta) {
  const char* chains[] = {"--x86",          "--powerpc",      "--ia64",     "--arm",
                          "--armthumb",     "--sparc",        "--arm64",    "--delta=dist=1",
                          "--delta=dist=4", "--delta=dist=256", "--x86=start=16",
                          "--arm64=start=4096"};
  for (const char* filter : chains) {
    for (const std::string* in : {&binary(), &text()}) {
      const std::string packed = xz({"--format=xz", filter, "--lzma2=preset=6", "-c"}, *in);
      expectdecodes(packed, *in, filter);
      // 4099 is odd, so hand-overs drift against the 2, 4 and 16 byte units that the branch
      // converters work on.
      expectdecodes(packed, *in, std::string(filter) + " in pieces", 4099);
    }
  }
  expectdecodes(xz({"--delta=dist=2", "--x86", "--lzma2", "-c"}, binary()), binary(), "delta and x86");
}

// Several blocks with their sizes in the headers, several streams, and
// null padding between and after them.
TEST(Xz, DecodesBlocksStreamsAndPadding) {
  const std::string a = text().substr(0, 150000), b = binary().substr(0, 90000);
  const std::string blocks = xz({"-6", "-c", "--block-size=30000"}, a);
  expectdecodes(blocks, a, "blocks");
  const std::string threaded = xz({"-6", "-T2", "-c", "--block-size=40000"}, b);
  expectdecodes(threaded, b, "threaded");
  const std::string sb = xz({"-1", "-c", "--check=sha256"}, b);
  // Stream padding has to be a multiple of four bytes: 8 and 4 are valid here, while the 3 nulls
  // below are not.
  const std::string pad(8, '\0');
  expectdecodes(blocks + sb, a + b, "two streams");
  expectdecodes(blocks + pad + sb + std::string(4, '\0'), a + b, "padded streams");
  expectdecodes(xz({"-c"}, "") + blocks, a, "empty stream first");
  // Wrong padding, a byte after the padding that starts no stream, and a second stream cut 8 bytes
  // after its 12-byte header.
  for (const std::string& bad : {blocks + std::string(3, '\0'), blocks + pad + "x", blocks + pad + sb.substr(0, 20)}) {
    // Room for both inputs is declared, so the failure cannot come from the size limit.
    const auto d = decodexz(bad, a.size() + b.size());
    EXPECT_NE(d.result, ravlin::LZMA_OK) << bad.size();
  }
}

TEST(Xz, OutputNeverPassesTheDeclaredSize) {
  const std::string packed = xz({"-6", "-c"}, text());
  for (std::uint64_t size : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{65536}, text().size() - 1}) {
    const auto d = decodexz(packed, size);
    EXPECT_EQ(d.result, ravlin::LZMA_TOOLONG) << size;
    EXPECT_LE(d.out.size(), size);
  }
  // A larger declared size is the caller's to compare.
  const auto d = decodexz(packed, text().size() + 100);
  EXPECT_EQ(d.result, ravlin::LZMA_OK);
  // The result alone does not show that 100 bytes are missing; the produced count does.
  EXPECT_EQ(ravlin::xzproduced(lzmatest::xzstate()), text().size());
}

// A 64 MiB dictionary claimed for a small entry costs what the entry needs.
TEST(Xz, DictionaryIsCappedByTheDeclaredSize) {
  const std::string small = text().substr(0, 5000);
  expectdecodes(xz({"-9", "-c"}, small), small, "-9");
  // The -9 preset asks for 64 MiB, yet 5000 declared bytes may not take a window above 16 KiB.
  EXPECT_LE(lzmatest::xzstate().lzma2.lzma.windowsize, 16384u);
}

// Every cut is an error, never a crash or output past the data.
TEST(Xz, TruncatedStreamsAreErrors) {
  const std::string in = text().substr(0, 20000);
  const std::string packed = xz({"-6", "-c", "--check=crc64"}, in);
  // Starts with an empty source and stops one byte short of the full stream, which would decode.
  for (std::size_t cut = 0; cut < packed.size(); ++cut) {
    const auto d = decodexz(packed.substr(0, cut), in.size());
    EXPECT_TRUE(d.result == ravlin::LZMA_TRUNCATED || d.result == ravlin::LZMA_BADDATA) << cut << " " << d.result;
  }
}

// With a check, any changed byte anywhere is caught.
TEST(Xz, EveryCorruptedByteIsCaught) {
  const std::string in = text().substr(0, 3000) + binary().substr(0, 2000);
  for (const char* check : {"--check=crc32", "--check=crc64", "--check=sha256"}) {
    // 5000 bytes in blocks of 2000 make three blocks (2000, 2000, 1000), so the changed bytes also
    // fall in later block headers and in an index with several records.
    const std::string packed = xz({"-6", "-c", "--block-size=2000", check}, in);
    for (std::size_t at = 0; at < packed.size(); ++at) {
      // Lowest bit, highest bit and all bits; no mask is zero, so the byte really changes.
      for (unsigned char flip : {0x01, 0x80, 0xFF}) {
        std::string bad = packed;
        bad[at] = static_cast<char>(bad[at] ^ flip);
        const auto d = decodexz(bad, in.size());
        EXPECT_NE(d.result, ravlin::LZMA_OK) << check << " byte " << at << " ^ " << int(flip);
        EXPECT_LE(d.out.size(), in.size());
      }
    }
  }
}

// Appends the CRC32 of h to h, which is how both stream flags and block headers end.
std::string withcrc(std::string h) {
  const std::uint32_t c = crcupdate(0, reinterpret_cast<const unsigned char*>(h.data()), h.size());
  testsupport::put32(h, c);
  return h;
}

// Headers rewritten with their CRCs fixed: a reserved check type and an
// unknown filter are unsupported, not data errors.
TEST(Xz, UnknownChecksAndFiltersAreUnsupported) {
  std::string packed = xz({"-6", "-c", "--check=crc32"}, "hello, hello, hello");
  std::string reserved = packed;
  // After the 6 magic bytes come 2 flag bytes and their 4-byte CRC, so 6 bytes replace 6 and later
  // offsets stay put. Check type 2 is a reserved one.
  reserved.replace(6, 6, withcrc(std::string("\0\x02", 2)));
  EXPECT_EQ(decodexz(reserved, 19).result, ravlin::LZMA_UNSUPPORTED);
  // Block header: size byte, flags (two filters), filter 0x42 without
  // properties, LZMA2 with its property byte, padding, CRC.
  const std::size_t oldsize = (static_cast<unsigned char>(packed[12]) + 1) * 4;
  // The LZMA2 property byte is the old header's last filter property.
  std::string oldheader = packed.substr(12, oldsize);
  // Offset 4 follows the size byte, flags, filter ID and property size, provided the header
  // carries no block sizes.
  const unsigned char prop = static_cast<unsigned char>(oldheader[4]);
  // The length is given because the literal contains a null. These 6 bytes, the property, one
  // padding byte and the CRC make 12, which the size byte 2 states as (2 + 1) * 4; changing the
  // fields means adjusting both.
  std::string header("\x02\x01\x42\x00\x21\x01", 6);
  header += static_cast<char>(prop);
  header += '\0';
  const std::string unknown = packed.substr(0, 12) + withcrc(header) + packed.substr(12 + oldsize);
  EXPECT_EQ(decodexz(unknown, 19).result, ravlin::LZMA_UNSUPPORTED);
}

// 7-Zip's ZIP entries of method 95.
TEST(Xz, DecodesSevenZipArchiveEntries) {
  if (!testsupport::havecommand("7zz")) GTEST_SKIP() << "7zz not installed";
  testsupport::TempDir dir;
  const std::string in = binary().substr(0, 120000) + text().substr(0, 100000);
  ASSERT_TRUE(testsupport::writefile(dir.file("data.bin"), in));
  testsupport::RunOptions opts;
  opts.cwd = dir.path();
  ASSERT_EQ(testsupport::run("/usr/bin/7zz", {"a", "-tzip", "-mm=XZ", "a.zip", "data.bin"}, opts).status, 0);
  const std::string zip = testsupport::readfile(dir.file("a.zip"));
  ASSERT_GE(zip.size(), 30u);
  // Little-endian; the casts keep bytes above 0x7F from being sign-extended.
  const auto u16 = [&](std::size_t at) { return unsigned(static_cast<unsigned char>(zip[at])) | unsigned(static_cast<unsigned char>(zip[at + 1])) << 8; };
  ASSERT_EQ(u16(8), 95u);
  const std::size_t csize = u16(18) | std::size_t(u16(20)) << 16;
  // The data follows the 30-byte local header, the name and the extra field: with the 8-byte name
  // data.bin and no extra field, at 38.
  const std::size_t start = 30 + u16(26) + u16(28);
  expectdecodes(zip.substr(start, csize), in, "7zz xz entry");
}

#ifdef HAVE_LIBLZMA
// liblzma's encoder with literal and position settings the tool's presets
// do not reach, a small dictionary over a long input (the window wraps),
// and a branch converter with a start offset.
TEST(Xz, DecodesLiblzmaStreams) {
  using lzmatest::XzOptions;
  std::string long_ = lzmatest::samplerepeat(1 << 20) + text() + binary() + text();
  struct Case {
    const char* name;
    XzOptions o;
    const std::string* in;
  };
  // The options are positional: lc, lp, pb, dict, check, branch, branchstart, delta. LZMA2 allows
  // lc + lp up to 4, which lc4, lp4 and pb4 (1 + 3) reach. A SPARC start offset must be a multiple
  // of 4.
  const Case cases[] = {
      {"lc4", {4, 0, 2, 1 << 20, 4, 0, 0, 0}, &text()},
      {"lp4", {0, 4, 0, 1 << 20, 1, 0, 0, 0}, &binary()},
      {"pb0", {3, 0, 0, 1 << 20, 10, 0, 0, 0}, &text()},
      {"pb4", {1, 3, 4, 1 << 16, 0, 0, 0, 0}, &binary()},
      {"small dictionary", {3, 0, 2, 4096, 4, 0, 0, 0}, &long_},
      {"64k dictionary", {3, 0, 2, 65536, 4, 0, 0, 0}, &long_},
      {"x86 at 0x1000", {3, 0, 2, 1 << 20, 4, 0x04, 0x1000, 0}, &binary()},
      {"sparc at 8", {3, 0, 2, 1 << 20, 4, 0x09, 8, 0}, &binary()},
      {"delta 3 and x86", {3, 0, 2, 1 << 20, 4, 0x04, 0, 3}, &binary()},
  };
  for (const Case& c : cases) {
    const std::string packed = lzmatest::liblzmaxz(*c.in, c.o);
    expectdecodes(packed, *c.in, c.name);
    std::string ref;
    // Decoding with liblzma too shows whether a mismatch lies in the stream or in the decoder
    // under test.
    ASSERT_TRUE(lzmatest::liblzmaunxz(packed, ref));
    EXPECT_TRUE(ref == *c.in);
  }
}
#endif

}  // namespace
