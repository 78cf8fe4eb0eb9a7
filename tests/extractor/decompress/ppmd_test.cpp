#include "extractor/decompress/ppmd.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "extractor/decompress/ppmdalloc.h"
#include "harness.h"
#include "support/support.h"

namespace {

using ravlin::PpmdState;

struct PpmdEntry {
  std::string data;  // the entry's compressed bytes: header and symbols
  std::uint32_t size = 0;
};

std::uint32_t le16(const std::string& s, std::size_t at) {
  return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8;
}
std::uint32_t le32(const std::string& s, std::size_t at) { return le16(s, at) | le16(s, at + 2) << 16; }

// The data compressed by 7zz as the PPMd entry of a ZIP archive, or nothing
// when 7zz stored it or is missing.
std::optional<PpmdEntry> sevenzip(const std::string& data, unsigned order, const char* memory) {
  testsupport::TempDir dir;
  if (!testsupport::writefile(dir.file("f"), data)) return std::nullopt;
  const std::string method = "-mm=PPMd:o=" + std::to_string(order) + ":mem=" + memory;
  const auto r = testsupport::run("/bin/sh", {"-c", "7zz a -tzip -bd -y " + method + " " + dir.file("a.zip") +
                                                       " " + dir.file("f") + " >/dev/null"});
  if (r.status != 0) return std::nullopt;
  const std::string zip = testsupport::readfile(dir.file("a.zip"));
  if (zip.size() < 30 || le32(zip, 0) != 0x04034b50 || le16(zip, 8) != 98) return std::nullopt;
  const std::size_t start = 30 + le16(zip, 26) + le16(zip, 28);
  PpmdEntry e;
  e.data = zip.substr(start, le32(zip, 18));
  e.size = le32(zip, 22);
  return e;
}

void collect(ByteSink& sink, std::span<const unsigned char> data) {
  static_cast<std::string*>(sink.context)->append(reinterpret_cast<const char*>(data.data()), data.size());
}

struct Decoded {
  int status = -1;
  std::string out;
  unsigned restorations = 0;
};

Decoded decode(PpmdState& st, const std::string& data, std::uint64_t size) {
  Decoded d;
  ByteSource source = memorysource({reinterpret_cast<const unsigned char*>(data.data()), data.size()});
  ByteSink sink{collect, &d.out};
  d.status = ravlin::ppmddecode(st, source, sink, size);
  d.restorations = st.model.restorations;
  return d;
}

// A source that hands over one byte per refill.
struct Trickle {
  const std::string* data;
  std::size_t at = 0;
};

bool tricklerefill(ByteSource& s) {
  auto* t = static_cast<Trickle*>(s.context);
  if (t->at == t->data->size()) return false;
  s.next = reinterpret_cast<const unsigned char*>(t->data->data()) + t->at++;
  s.avail = 1;
  return true;
}

std::string binarybytes(std::size_t n, std::uint32_t seed) {
  // Records of small numbers and repeated fields, as executables and data
  // files have.
  std::mt19937 g(seed);
  std::string s;
  while (s.size() < n) {
    const unsigned kind = g() % 4;
    if (kind == 0) s += std::string(g() % 40, static_cast<char>(g() % 3));
    if (kind == 1) for (int i = 0; i < 8; ++i) s += static_cast<char>(g() % 16);
    if (kind == 2) s += "\x48\x89\xe5\x48\x83\xec";
    if (kind == 3) s += static_cast<char>(g());
  }
  s.resize(n);
  return s;
}

// Text with stretches of random bytes between its runs.
std::string mixedbytes(std::size_t n, std::uint32_t seed) {
  std::string s;
  std::uint32_t k = seed;
  while (s.size() < n) {
    s += decomptest::randombytes(1 + k % 150, k);
    s += decomptest::textbytes(1 + k % 400, k + 1);
    k = k * 1103515245u + 12345u;
  }
  s.resize(n);
  return s;
}

class PpmdPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::havecommand("7zz")) GTEST_SKIP() << "7zz not installed";
  }
  // Compresses data with 7zz and checks that it decodes to the same bytes;
  // returns how often the model ran out of memory.
  unsigned roundtrip(const std::string& data, unsigned order, const char* memory) {
    const auto e = sevenzip(data, order, memory);
    if (!e) {
      ADD_FAILURE() << "7zz made no PPMd entry, order " << order << " memory " << memory;
      return 0;
    }
    EXPECT_EQ(e->size, data.size());
    const Decoded d = decode(*st, e->data, e->size);
    EXPECT_EQ(d.status, ravlin::PPMD_OK) << "order " << order << " memory " << memory;
    EXPECT_TRUE(d.out == data) << "order " << order << " memory " << memory << ": " << d.out.size()
                               << " bytes";
    return d.restorations;
  }
  std::unique_ptr<PpmdState> st = std::make_unique<PpmdState>();
};

TEST_F(PpmdPeer, EveryOrderAndMemoryOnText) {
  const std::string text = decomptest::textbytes(300000, 7);
  for (unsigned order : {2u, 4u, 6u, 8u, 16u})
    for (const char* memory : {"1m", "16m", "64m"}) roundtrip(text, order, memory);
}

TEST_F(PpmdPeer, BinaryMixedAndSmallEntries) {
  const std::string binary = binarybytes(400000, 3);
  const std::string mixed = mixedbytes(400000, 5);
  for (unsigned order : {2u, 8u, 16u}) {
    roundtrip(binary, order, "16m");
    roundtrip(mixed, order, "1m");
  }
  // Entries of a few hundred bytes, where most contexts are still new.
  for (unsigned order : {2u, 4u, 6u, 8u, 16u}) {
    roundtrip(decomptest::textbytes(700, order), order, "64m");
    roundtrip(binarybytes(900, order), order, "1m");
  }
}

TEST_F(PpmdPeer, ModelThatFillsItsMemoryRestarts) {
  // A few MiB through 1 MiB of model memory: the model restarts many times.
  const std::string data = mixedbytes(3 << 20, 11) + binarybytes(1 << 20, 2);
  EXPECT_GT(roundtrip(data, 16, "1m"), 5u);
  EXPECT_GT(roundtrip(data, 4, "1m"), 0u);
  EXPECT_EQ(roundtrip(data, 6, "64m"), 0u);
}

TEST_F(PpmdPeer, SourceHandingOverOneByteAtATime) {
  const std::string data = mixedbytes(50000, 9);
  const auto e = sevenzip(data, 6, "1m");
  ASSERT_TRUE(e);
  Trickle t{&e->data};
  ByteSource source;
  source.refill = tricklerefill;
  source.context = &t;
  std::string out;
  ByteSink sink{collect, &out};
  EXPECT_EQ(ravlin::ppmddecode(*st, source, sink, e->size), ravlin::PPMD_OK);
  EXPECT_TRUE(out == data);
}

TEST_F(PpmdPeer, DeclaredSizeBoundsTheOutput) {
  const std::string data = decomptest::textbytes(20000, 4);
  const auto e = sevenzip(data, 6, "16m");
  ASSERT_TRUE(e);
  // Fewer bytes declared: exactly those, the rest of the data left unread.
  Decoded d = decode(*st, e->data, 1234);
  EXPECT_EQ(d.status, ravlin::PPMD_OK);
  EXPECT_EQ(d.out, data.substr(0, 1234));
  // More declared than the stream holds: its end mark comes first.
  d = decode(*st, e->data, data.size() + 10);
  EXPECT_EQ(d.status, ravlin::PPMD_BADDATA);
  EXPECT_EQ(d.out, data);
}

TEST_F(PpmdPeer, TruncatedDataIsAnError) {
  const std::string data = mixedbytes(30000, 6);
  const auto e = sevenzip(data, 8, "1m");
  ASSERT_TRUE(e);
  for (std::size_t keep : {std::size_t{2}, std::size_t{3}, std::size_t{6}, e->data.size() / 3,
                           e->data.size() - 5}) {
    const Decoded d = decode(*st, e->data.substr(0, keep), e->size);
    EXPECT_NE(d.status, ravlin::PPMD_OK) << keep;
    EXPECT_LT(d.out.size(), data.size()) << keep;
    // What came out before the data ran short is right, up to the last few
    // symbols that were decoded from the missing bytes.
    const std::size_t sure = d.out.size() > 64 ? d.out.size() - 64 : 0;
    EXPECT_EQ(d.out.substr(0, sure), data.substr(0, sure)) << keep;
  }
}

TEST_F(PpmdPeer, CorruptDataNeverRunsPastTheDeclaredSize) {
  const std::string data = mixedbytes(40000, 8);
  const auto e = sevenzip(data, 6, "1m");
  ASSERT_TRUE(e);
  std::mt19937 g(1);
  unsigned caught = 0;
  for (int i = 0; i < 200; ++i) {
    std::string bad = e->data;
    // Past the header, before the last bytes, which only the end mark needs.
    const std::size_t at = 2 + g() % (bad.size() - 10);
    bad[at] = static_cast<char>(bad[at] ^ (1 + g() % 255));
    const Decoded d = decode(*st, bad, e->size);
    EXPECT_LE(d.out.size(), data.size());
    // A stream that still decodes to its full size decodes to other bytes,
    // which the entry's CRC then tells.
    if (d.status != ravlin::PPMD_OK || d.out != data) ++caught;
  }
  EXPECT_EQ(caught, 200u);
}

TEST_F(PpmdPeer, CutOffRestorationAgreesUntilTheMemoryIsFull) {
  // 7zz writes only the restart method; the same stream read with the
  // cut-off method is the same model until the memory first runs out.
  const std::string data = mixedbytes(2 << 20, 12);
  const auto e = sevenzip(data, 8, "1m");
  ASSERT_TRUE(e);
  std::string cut = e->data;
  cut[1] = static_cast<char>((cut[1] & 0x0F) | 0x10);
  // The longest prefix decoded before the first restart, by bisection.
  std::size_t first = 0, past = data.size();
  {
    PpmdState probe;
    ASSERT_GT(decode(probe, e->data, past).restorations, 0u);
    while (past - first > 1) {
      const std::size_t mid = (first + past) / 2;
      (decode(probe, e->data, mid).restorations == 0 ? first : past) = mid;
    }
    ASSERT_GT(first, 1000u);
  }
  const Decoded d = decode(*st, cut, e->size);
  EXPECT_GT(d.restorations, 0u);
  EXPECT_LE(d.out.size(), data.size());
  EXPECT_EQ(d.out.substr(0, first), data.substr(0, first));
}

TEST(Ppmd, HeaderFields) {
  struct Case {
    std::string data;
    std::uint64_t size;
    int status;
  };
  // Order 6, 1 MiB, restart; then the symbols of nothing in particular.
  const std::string body = std::string("\x05\x00", 2) + std::string(16, '\x55');
  const Case cases[] = {
      {"", 10, ravlin::PPMD_TRUNCATED},                          // no header
      {std::string("\x05", 1), 10, ravlin::PPMD_TRUNCATED},      // half a header
      {std::string("\x00\x00", 2) + body.substr(2), 10, ravlin::PPMD_BADHEADER},  // order 1
      {std::string("\x05\x20", 2) + body.substr(2), 10, ravlin::PPMD_BADHEADER},  // freezing
      {std::string("\x05\xF0", 2) + body.substr(2), 10, ravlin::PPMD_BADHEADER},  // method 15
      {std::string("\x05\x00", 2), 0, ravlin::PPMD_OK},         // empty entry, no symbols
      {std::string("\x05\x00\x12", 3), 10, ravlin::PPMD_TRUNCATED},  // symbols cut short
  };
  auto st = std::make_unique<PpmdState>();
  for (const auto& c : cases) {
    const Decoded d = decode(*st, c.data, c.size);
    EXPECT_EQ(d.status, c.status) << testsupport::hex(c.data);
    EXPECT_TRUE(d.out.empty()) << testsupport::hex(c.data);
  }
  // The fields as read: order 16, 256 MiB, cut-off.
  const std::string full("\xFF\x1F", 2);
  decode(*st, full, 0);
  EXPECT_EQ(st->order, 16u);
  EXPECT_EQ(st->memory, ravlin::PPMD_MAX_MEMORY);
  EXPECT_EQ(st->method, ravlin::PPMD_CUT_OFF);
}

TEST(Ppmd, RandomSymbolsStopAtTheDeclaredSize) {
  auto st = std::make_unique<PpmdState>();
  std::mt19937 g(2);
  for (int i = 0; i < 100; ++i) {
    std::string data(2 + g() % 3000, '\0');
    for (auto& c : data) c = static_cast<char>(g());
    data[0] = static_cast<char>(1 + g() % 15);  // orders 2 to 16
    data[1] = static_cast<char>(g() % 2 << 4);  // 1 MiB, either method
    const std::uint64_t size = g() % 100000;
    const Decoded d = decode(*st, data, size);
    EXPECT_LE(d.out.size(), size);
    if (d.status == ravlin::PPMD_OK) {
      EXPECT_EQ(d.out.size(), size);
    }
  }
}

// Drives the model with symbols drawn as it predicts them, until at order
// 16 its 1 MiB fill up again and again; the memory's layout holds after
// every symbol and both ways of restoring it leave the model usable.
TEST(PpmdModel, RestorationsUnderChosenSymbols) {
  std::mt19937 g(3);
  std::vector<unsigned char> list(1200000);
  for (auto& c : list) c = static_cast<unsigned char>(g());
  for (unsigned method : {ravlin::PPMD_RESTART, ravlin::PPMD_CUT_OFF}) {
    for (unsigned order : {2u, 16u}) {
      auto st = std::make_unique<PpmdState>();
      ravlin::PpmdHeap& h = st->model.heap;
      ASSERT_TRUE(ravlin::heapreserve(h, 1u << 20));
      ravlin::modelstart(st->model, order, method);
      ravlin::ChoiceCoder coder;
      coder.next = list.data();
      coder.avail = list.size();
      std::size_t symbols = 0;
      while (ravlin::decodesymbol(st->model, coder) >= 0) {
        ++symbols;
        ASSERT_TRUE(h.origin <= h.text && h.text <= h.unitsstart && h.unitsstart <= h.lounit &&
                    h.lounit <= h.hiunit && h.hiunit <= h.origin + h.size)
            << "method " << method << " order " << order << " symbol " << symbols;
      }
      EXPECT_TRUE(coder.overrun) << "method " << method << " order " << order;
      // Order 2 makes too few contexts to fill the memory.
      if (order == 16) {
        EXPECT_GT(st->model.restorations, 3u) << "method " << method;
      }
    }
  }
}

TEST(PpmdUnits, SizeClasses) {
  const unsigned expect[] = {1, 2, 3, 4, 6, 8, 10, 12, 15, 18, 21, 24, 28, 32};
  for (unsigned i = 0; i < std::size(expect); ++i) EXPECT_EQ(ravlin::classunits(i), expect[i]);
  EXPECT_EQ(ravlin::classunits(ravlin::PPMD_CLASSES - 1), 128u);
  // Every count of units maps to the smallest class that holds it.
  for (unsigned nu = 1; nu <= 128; ++nu) {
    const unsigned c = ravlin::unitclass(nu);
    EXPECT_GE(ravlin::classunits(c), nu);
    if (c > 0) {
      EXPECT_LT(ravlin::classunits(c - 1), nu);
    }
  }
}

TEST(PpmdUnits, FreedRunsAreReusedAndMerged) {
  ravlin::PpmdHeap h;
  ASSERT_TRUE(ravlin::heapreserve(h, 1 << 16));
  ravlin::heapreset(h);
  const std::uint32_t used0 = ravlin::usedmemory(h);
  // Two neighbouring runs of 4 units, freed, come back as the same run.
  const std::uint32_t a = ravlin::allocunits(h, ravlin::unitclass(4));
  const std::uint32_t b = ravlin::allocunits(h, ravlin::unitclass(4));
  EXPECT_EQ(b, a + 4 * ravlin::PPMD_UNIT);
  EXPECT_EQ(ravlin::usedmemory(h), used0 + 8 * ravlin::PPMD_UNIT);
  ravlin::freeunits(h, a, 4);
  ravlin::freeunits(h, b, 4);
  EXPECT_EQ(ravlin::usedmemory(h), used0);
  EXPECT_EQ(ravlin::allocunits(h, ravlin::unitclass(4)), b);
  ravlin::freeunits(h, b, 4);
  // Use up the free middle, then ask for 8 units: the merge of the free
  // runs finds them where a and b were.
  while (h.hiunit - h.lounit >= ravlin::PPMD_UNIT) ravlin::alloccontext(h);
  EXPECT_EQ(ravlin::allocunits(h, ravlin::unitclass(8)), a);
  // Shrinking a run gives its tail back.
  const std::uint32_t c = ravlin::allocunits(h, ravlin::unitclass(12));
  ASSERT_NE(c, 0u);
  const std::uint32_t before = ravlin::usedmemory(h);
  EXPECT_EQ(ravlin::shrinkunits(h, c, 12, 3), c);
  EXPECT_EQ(ravlin::usedmemory(h), before - 9 * ravlin::PPMD_UNIT);
  ravlin::heaprelease(h);
}

}  // namespace
