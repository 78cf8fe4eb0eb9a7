/*
 * Checks SHA-1 as a whole digest and at the level of its block functions. sha1hex hashes a message
 * in one update and serves as the measure for the streamed runs, being itself compared with
 * published digests and, where OpenSSL is built in, with its SHA1. The portable and
 * SHA-instruction block functions are compared directly on raw states, without padding.
 */
#include "common/sha1.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/hexbytes.h"
#include "common/sha1_paths.h"

#ifdef HAVE_OPENSSL
#include <openssl/sha.h>
#endif

namespace {

using testsupport::asbytes;
using testsupport::tohex;

std::string sha1hex(std::span<const unsigned char> data) {
  Sha1 h;
  sha1update(h, data);
  unsigned char d[SHA1_SIZE];
  sha1final(h, d);
  return tohex(d);
}

// FIPS 180-4's examples and the empty message.
TEST(Sha1, HashesTheStandardsExamples) {
  struct Case {
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  // A failure prints the length, as one of the messages is a million bytes long.
  for (const Case& c : cases) EXPECT_EQ(sha1hex(asbytes(c.message)), c.digest) << c.message.size();
}

// The SHA-instruction path against the portable one from arbitrary
// states over runs of blocks at odd addresses.
TEST(Sha1, InstructionPathMatchesPortable) {
  if (!sha1_shani_available()) GTEST_SKIP() << "CPU has no SHA instructions";
  std::mt19937 rng(180);
  // The largest read is 33 blocks from offset 3, ending at 2115 of these 2563 bytes.
  std::vector<unsigned char> data(64 * 40 + 3);
  for (auto& b : data) b = static_cast<unsigned char>(rng());
  // With 0 blocks both functions have to leave the state as it was.
  for (std::size_t blocks = 0; blocks <= 33; ++blocks) {
    for (std::size_t offset : {0, 1, 3}) {
      Sha1State a;
      for (auto& w : a) w = static_cast<std::uint32_t>(rng());
      // Copied before either call, because each function updates its state in place.
      Sha1State b = a;
      sha1blocks_portable(a, data.data() + offset, blocks);
      sha1blocks_shani(b, data.data() + offset, blocks);
      ASSERT_EQ(a, b) << "blocks " << blocks << " offset " << offset;
    }
  }
}

// Any split of the message into runs gives the one-shot digest, around
// every padding boundary (55, 56, 63, 64 bytes and their multiples).
TEST(Sha1, RunsOfAnySizeGiveTheSameDigest) {
  std::mt19937 rng(4);
  std::vector<unsigned char> data(700);
  for (auto& b : data) b = static_cast<unsigned char>(rng());
  // Every length below 200 is tried, which takes in the padding boundaries of the first three
  // blocks; after that, steps of 37 are enough to sample the rest.
  for (std::size_t len = 0; len <= data.size(); len += (len < 200 ? 1 : 37)) {
    const std::string want = sha1hex({data.data(), len});
    Sha1 h;
    std::size_t done = 0;
    while (done < len) {
      // Runs are 0 to 89 bytes: some are empty, and some complete a partly filled block and go on
      // into the next.
      const std::size_t n = std::min<std::size_t>(len - done, rng() % 90);
      sha1update(h, {data.data() + done, n});
      done += n;
    }
    unsigned char d[SHA1_SIZE];
    sha1final(h, d);
    ASSERT_EQ(tohex(d), want) << len;
  }
}

#ifdef HAVE_OPENSSL
TEST(Sha1, MatchesLibcrypto) {
  std::mt19937 rng(5);
  std::vector<unsigned char> data(5000);
  for (auto& b : data) b = static_cast<unsigned char>(rng());
  // 97 shares no factor with 64, so the 52 lengths tried each leave a different number of bytes in
  // the last block.
  for (std::size_t len = 0; len <= data.size(); len += 97) {
    unsigned char theirs[SHA_DIGEST_LENGTH];
    SHA1(data.data(), len, theirs);
    EXPECT_EQ(sha1hex({data.data(), len}), tohex(theirs)) << len;
  }
}
#endif

}  // namespace
