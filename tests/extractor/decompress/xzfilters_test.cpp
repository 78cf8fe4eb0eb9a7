// The branch converters and delta keep their state across runs: whatever
// the runs a block's output comes in, the converted bytes are the same.
#include "extractor/decompress/xzfilters.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "extractor/decompress/lzmacore.h"
#include "lzmatesting.h"

namespace {

// Runs data through a filter in runs of the sizes next() gives, offering
// the held-back bytes again with the next run and passing them on at the end.
template <typename Next>
std::string convert(std::uint64_t id, const unsigned char* props, std::size_t propsize, const std::string& data,
                    Next next) {
  ravlin::XzFilter f;
  EXPECT_EQ(ravlin::xzfiltersetup(f, id, props, propsize), ravlin::LZMA_OK);
  std::string out, pending;
  for (std::size_t at = 0; at < data.size();) {
    const std::size_t n = std::min(next(), data.size() - at);
    pending += data.substr(at, n);
    at += n;
    const std::size_t done = ravlin::xzfilterrun(f, reinterpret_cast<unsigned char*>(pending.data()), pending.size());
    EXPECT_LT(pending.size() - done, ravlin::XZ_FILTER_LOOKAHEAD);
    out += pending.substr(0, done);
    pending.erase(0, done);
  }
  return out + pending;
}

TEST(XzFilters, RunsOfAnySizeConvertAlike) {
  const std::string data = lzmatest::samplebinary(200000);
  const unsigned char start[4] = {0x00, 0x10, 0x00, 0x00};
  const unsigned char distance[1] = {6};
  struct Filter {
    std::uint64_t id;
    const unsigned char* props;
    std::size_t size;
  };
  const Filter filters[] = {{ravlin::XZ_FILTER_X86, nullptr, 0},      {ravlin::XZ_FILTER_X86, start, 4},
                            {ravlin::XZ_FILTER_POWERPC, nullptr, 0},  {ravlin::XZ_FILTER_IA64, nullptr, 0},
                            {ravlin::XZ_FILTER_ARM, start, 4},        {ravlin::XZ_FILTER_ARMTHUMB, nullptr, 0},
                            {ravlin::XZ_FILTER_SPARC, nullptr, 0},    {ravlin::XZ_FILTER_ARM64, start, 4},
                            {ravlin::XZ_FILTER_DELTA, distance, 1}};
  for (const Filter& f : filters) {
    const std::string whole = convert(f.id, f.props, f.size, data, [] { return std::size_t(-1); });
    // An x86 program has calls to convert; other machines' patterns may not occur.
    if (f.id == ravlin::XZ_FILTER_X86 || f.id == ravlin::XZ_FILTER_DELTA) {
      EXPECT_TRUE(whole != data) << f.id;
    }
    EXPECT_TRUE(convert(f.id, f.props, f.size, data, [] { return std::size_t{1}; }) == whole) << f.id;
    std::mt19937 rng(static_cast<std::uint32_t>(f.id));
    EXPECT_TRUE(convert(f.id, f.props, f.size, data, [&] { return std::size_t{1} + rng() % 100; }) == whole) << f.id;
  }
}

TEST(XzFilters, PropertiesAreChecked) {
  ravlin::XzFilter f;
  const unsigned char odd[4] = {2, 0, 0, 0};
  EXPECT_EQ(ravlin::xzfiltersetup(f, ravlin::XZ_FILTER_X86, odd, 4), ravlin::LZMA_OK);  // any start
  EXPECT_EQ(ravlin::xzfiltersetup(f, ravlin::XZ_FILTER_ARM, odd, 4), ravlin::LZMA_BADDATA);
  EXPECT_EQ(ravlin::xzfiltersetup(f, ravlin::XZ_FILTER_IA64, odd, 4), ravlin::LZMA_BADDATA);
  EXPECT_EQ(ravlin::xzfiltersetup(f, ravlin::XZ_FILTER_SPARC, odd, 3), ravlin::LZMA_BADDATA);
  EXPECT_EQ(ravlin::xzfiltersetup(f, ravlin::XZ_FILTER_DELTA, odd, 2), ravlin::LZMA_BADDATA);
  EXPECT_EQ(ravlin::xzfiltersetup(f, 0x0B, nullptr, 0), ravlin::LZMA_UNSUPPORTED);  // RISC-V
  EXPECT_EQ(ravlin::xzfiltersetup(f, 0x4242, nullptr, 0), ravlin::LZMA_UNSUPPORTED);
}

}  // namespace
