/*
 * Checks PBKDF2 with HMAC-SHA1 at two levels. Whole derivations through pbkdf2sha1 are compared
 * with published keys and, where OpenSSL is built in, with its result. Below that, the portable
 * and SHA-instruction round functions are run on equal random states and must leave equal ones.
 */
#include "common/pbkdf2.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/hexbytes.h"
#include "common/pbkdf2_paths.h"
#include "common/sha1_paths.h"

#ifdef HAVE_OPENSSL
#include <openssl/evp.h>
#endif

namespace {

using testsupport::asbytes;
using testsupport::tohex;

struct Rfc6070Case {
  std::string password;
  std::string salt;
  unsigned iterations;
  const char* key;
};

void checkcase(const Rfc6070Case& c) {
  // The expected text sets how much is derived: 50 digits ask for 25 bytes, one full 20-byte SHA-1
  // output and 5 bytes of a second.
  std::vector<unsigned char> out(std::string_view(c.key).size() / 2);
  pbkdf2sha1(asbytes(c.password), asbytes(c.salt), c.iterations, out);
  EXPECT_EQ(tohex(out), c.key) << c.password << " " << c.iterations;
}

// RFC 6070's cases, short of the one with 16777216 iterations (below).
TEST(Pbkdf2Sha1, MatchesTheRfcCases) {
  // The last case gives lengths because its strings hold a zero byte; built from the literal
  // alone, the password would end at "pass".
  const Rfc6070Case cases[] = {
      {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
      {"password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
      {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096,
       "56fa6aa75548099dcc37d7f03425e0c3"},
  };
  for (const auto& c : cases) checkcase(c);
}

// About a second in an optimised build, far longer under the sanitizers:
// run with --gtest_also_run_disabled_tests.
TEST(Pbkdf2Sha1, DISABLED_MatchesTheRfcCaseOfSixteenMillionIterations) {
  checkcase({"password", "salt", 16777216, "ee8b5fbd5898576167fd25b99fd19a2286c8d528"});
}

// The interleaved rounds against the portable ones for each lane count.
TEST(Pbkdf2Sha1, InstructionPathMatchesPortable) {
  if (!sha1_shani_available()) GTEST_SKIP() << "CPU has no SHA instructions";
  std::mt19937 rng(6070);
  HmacSha1Key key;
  std::vector<unsigned char> secret(rng() % 100);
  for (auto& b : secret) b = static_cast<unsigned char>(rng());
  hmacsha1key(key, secret);
  // Counts below PBKDF2_LANES cover calls in which only some of the lanes are in use.
  for (std::size_t lanes = 1; lanes <= PBKDF2_LANES; ++lanes) {
    for (unsigned rounds : {0u, 1u, 2u, 999u}) {
      Sha1State u[PBKDF2_LANES], t[PBKDF2_LANES];
      for (std::size_t i = 0; i < lanes; ++i) {
        // Both functions are compared from the same start, so the states need not come from a real
        // derivation; random words will do.
        for (auto& w : u[i]) w = static_cast<std::uint32_t>(rng());
        for (auto& w : t[i]) w = static_cast<std::uint32_t>(rng());
      }
      // The rounds change u and t in place, so the second function needs its own copies taken
      // before the first one runs. Only the first lanes entries have been filled, and only those
      // are copied and compared.
      Sha1State u2[PBKDF2_LANES], t2[PBKDF2_LANES];
      std::copy_n(u, lanes, u2);
      std::copy_n(t, lanes, t2);
      pbkdf2rounds_portable(key, u, t, lanes, rounds);
      pbkdf2rounds_shani(key, u2, t2, lanes, rounds);
      // Both arrays are compared, so a wrong running value shows even where the accumulated one
      // agrees.
      for (std::size_t i = 0; i < lanes; ++i) {
        EXPECT_EQ(u[i], u2[i]) << lanes << " " << rounds << " lane " << i;
        EXPECT_EQ(t[i], t2[i]) << lanes << " " << rounds << " lane " << i;
      }
    }
  }
}

#ifdef HAVE_OPENSSL
// Lengths that end inside a block, long passwords that are hashed first,
// and the WinZip lengths.
TEST(Pbkdf2Sha1, MatchesLibcrypto) {
  std::mt19937 rng(8018);
  // 19, 20 and 21 lie around one SHA-1 output; 66 takes three whole outputs and 6 bytes of a
  // fourth.
  for (std::size_t outlen : {1, 19, 20, 21, 34, 50, 66}) {
    for (std::size_t pwlen : {0, 5, 64, 100}) {
      std::vector<unsigned char> pw(pwlen), salt(16), ours(outlen), theirs(outlen);
      for (auto& b : pw) b = static_cast<unsigned char>(rng());
      for (auto& b : salt) b = static_cast<unsigned char>(rng());
      pbkdf2sha1(pw, salt, 1000, ours);
      // OpenSSL returns 1 on success; anything else stops the test before theirs is compared.
      ASSERT_EQ(
          PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(pw.data()), static_cast<int>(pwlen),
                                 salt.data(), 16, 1000, static_cast<int>(outlen), theirs.data()),
          1);
      EXPECT_EQ(tohex(ours), tohex(theirs)) << outlen << " " << pwlen;
    }
  }
}
#endif

}  // namespace
