// CRC-64 and SHA-256 against their published check values, fed whole and
// in uneven pieces.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/crc64.h"
#include "common/crc64_paths.h"
#include "common/sha256.h"

namespace {

// Only a view of the string, so it must not outlive it. A temporary passed within a call lasts
// until that call is done.
std::span<const unsigned char> bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Feeds the hash piece bytes at a time; substr shortens the last piece. The piece size must not be
// 0, or the loop would never advance. Empty data makes no update call, so start and finish alone
// give the digest.
std::string hexdigest(const std::string& data, std::size_t piece) {
  Sha256 s;
  sha256start(s);
  for (std::size_t at = 0; at < data.size(); at += piece) sha256update(s, bytes(data.substr(at, piece)));
  unsigned char d[32];
  sha256finish(s, d);
  std::string hex;
  // Two hex digits and the terminating null.
  char two[3];
  for (unsigned char c : d) {
    std::snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  return hex;
}

TEST(Crc64, MatchesTheCheckValueWholeAndInPieces) {
  const std::string check = "123456789";
  EXPECT_EQ(crc64update(0, bytes(check)), 0x995DC9BBDF1939FAull);
  EXPECT_EQ(crc64update(0, bytes("")), 0u);
  std::string long_(100003, '\0');
  // i * 7 alone repeats every 256 bytes; the shifted term changes the pattern every 512, so
  // misplaced blocks are less likely to go unseen.
  for (std::size_t i = 0; i < long_.size(); ++i) long_[i] = static_cast<char>(i * 7 + (i >> 9));
  const std::uint64_t whole = crc64update(0, bytes(long_));
  for (std::size_t piece : {1u, 3u, 8u, 13u, 4096u}) {
    std::uint64_t c = 0;
    // The returned value is passed back in to continue, with 0 as the start. The length 100003
    // leaves a short last piece for every size here except 1.
    for (std::size_t at = 0; at < long_.size(); at += piece) c = crc64update(c, bytes(long_.substr(at, piece)));
    EXPECT_EQ(c, whole) << piece;
  }
}

// The folding path against the table path at every length around its
// steps, from every alignment, with a running register.
TEST(Crc64, FoldingPathMatchesTheTable) {
  if (!crc64clmulusable()) GTEST_SKIP() << "no carry-less multiplication";
  std::string data(1200, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  // Starts 0 to 16 cover each offset within a 16-byte vector. Lengths go one by one up to 200,
  // then in steps of 61 to keep the number of runs down.
  for (std::size_t start = 0; start < 17; ++start)
    for (std::size_t len = 0; len + start <= data.size(); len += (len < 200 ? 1 : 61))
      for (std::uint64_t reg : {std::uint64_t{0}, ~std::uint64_t{0}, std::uint64_t{0x0123456789ABCDEF}})
        ASSERT_EQ(crc64byclmul(reg, p + start, len), crc64bytable(reg, p + start, len)) << start << " " << len;
}

TEST(Sha256, MatchesTheStandardsVectors) {
  struct Case {
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // 63 and 64 lie at the edge of the 64-byte hash block. The message size plus one feeds
  // everything at once and stays above 0 for the empty message.
  for (const Case& c : cases)
    for (std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{1000}, c.message.size() + 1})
      EXPECT_EQ(hexdigest(c.message, piece), c.digest) << c.message.size() << " by " << piece;
}

}  // namespace
