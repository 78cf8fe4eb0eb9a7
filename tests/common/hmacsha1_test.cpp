/*
 * Checks HMAC-SHA1 through its one-shot call and its streaming calls. hmachex wraps the one-shot
 * form and gives hexadecimal text, which is compared with published codes, with streamed results
 * and, where OpenSSL is built in, with its HMAC. Streaming needs its calls in order: hmacsha1key
 * once for a key, then start, updates and final for each message.
 */
#include "common/hmacsha1.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/hexbytes.h"

#ifdef HAVE_OPENSSL
#include <openssl/evp.h>
#include <openssl/hmac.h>
#endif

namespace {

using testsupport::asbytes;
using testsupport::tohex;
using testsupport::unhex;

std::string hmachex(std::span<const unsigned char> key, std::span<const unsigned char> data) {
  unsigned char code[SHA1_SIZE];
  hmacsha1(key, data, code);
  return tohex(code);
}

// RFC 2202's test cases for HMAC-SHA1 (case 5's code in full).
TEST(HmacSha1, MatchesTheRfcCases) {
  struct Case {
    std::vector<unsigned char> key;
    std::vector<unsigned char> data;
    const char* code;
  };
  auto text = [](std::string_view s) {
    const auto b = asbytes(s);
    return std::vector<unsigned char>(b.begin(), b.end());
  };
  // The 80-byte keys exceed SHA-1's 64-byte block, so HMAC hashes them to 20 bytes before use; the
  // shorter keys are padded with zeros instead.
  const Case cases[] = {
      {std::vector<unsigned char>(20, 0x0b), text("Hi There"),
       "b617318655057264e28bc0b6fb378c8ef146be00"},
      {text("Jefe"), text("what do ya want for nothing?"),
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::vector<unsigned char>(20, 0xaa), std::vector<unsigned char>(50, 0xdd),
       "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"),
       std::vector<unsigned char>(50, 0xcd), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {std::vector<unsigned char>(20, 0x0c), text("Test With Truncation"),
       "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {std::vector<unsigned char>(80, 0xaa),
       text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {std::vector<unsigned char>(80, 0xaa),
       text("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  int n = 1;
  for (const Case& c : cases) EXPECT_EQ(hmachex(c.key, c.data), c.code) << "case " << n++;
}

// One key's precomputed states serve several messages, each streamed in
// runs of any size.
TEST(HmacSha1, KeyStatesAreReusableAndRunsAreFree) {
  std::mt19937 rng(2104);
  std::vector<unsigned char> key(32), data(3000);
  for (auto& b : key) b = static_cast<unsigned char>(rng());
  for (auto& b : data) b = static_cast<unsigned char>(rng());
  HmacSha1Key k;
  // Prepared once outside the loop: if a message altered k, the codes of the later lengths would
  // no longer match.
  hmacsha1key(k, key);
  // 63, 64 and 65 lie around the block size. Length 0 skips the inner loop, so final follows start
  // with no update between.
  for (std::size_t len : {0, 1, 63, 64, 65, 1000, 3000}) {
    HmacSha1 mac;
    hmacsha1start(mac, k);
    for (std::size_t done = 0; done < len;) {
      // Runs are 0 to 199 bytes, so some are empty, some stay inside a block and some span
      // several.
      const std::size_t n = std::min<std::size_t>(len - done, rng() % 200);
      hmacsha1update(mac, {data.data() + done, n});
      done += n;
    }
    unsigned char code[SHA1_SIZE];
    hmacsha1final(mac, code);
    EXPECT_EQ(tohex(code), hmachex(key, {data.data(), len})) << len;
  }
}

#ifdef HAVE_OPENSSL
TEST(HmacSha1, MatchesLibcrypto) {
  std::mt19937 rng(7);
  // 64 is the longest key used as it is and 65 the shortest that is hashed first.
  for (std::size_t keylen : {0, 1, 20, 64, 65, 200}) {
    std::vector<unsigned char> key(keylen), data(keylen * 13 + 5);
    for (auto& b : key) b = static_cast<unsigned char>(rng());
    for (auto& b : data) b = static_cast<unsigned char>(rng());
    unsigned char theirs[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), theirs,
         &len);
    // Stops the test before len is used as the size of the span over theirs.
    ASSERT_EQ(len, SHA1_SIZE);
    EXPECT_EQ(hmachex(key, data), tohex({theirs, len})) << keylen;
  }
}
#endif

}  // namespace
