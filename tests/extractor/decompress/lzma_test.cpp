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

}  // namespace
