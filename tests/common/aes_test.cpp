/*
 * Checks the AES key expansion, block encryption and counter mode of common/aes.h. Fixed examples
 * from the standard pin down the portable block function and the dispatching one, and the portable
 * counter mode then serves as the reference for the faster paths. Each processor-specific path is
 * asked for at run time and left out where the processor lacks it, so a pass covers only the paths
 * the machine can run. Where HAVE_OPENSSL is defined, libcrypto gives a second opinion on the
 * keystream.
 */
#include "common/aes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/aes_paths.h"
#include "common/hexbytes.h"

#ifdef HAVE_OPENSSL
#include <openssl/evp.h>
#endif

namespace {

using testsupport::tohex;
using testsupport::unhex;

using BlockPath = void (*)(const AesKey&, const unsigned char*, unsigned char*);
using CtrPath = void (*)(const AesKey&, std::uint64_t, const unsigned char*, unsigned char*,
                         std::size_t);

// One counter-mode path under the name that failures show. A path whose flag is false must not be
// called, since the processor may not know its instructions.
struct NamedCtr {
  const char* name;
  CtrPath path;
  bool available;
};

std::vector<NamedCtr> ctrpaths() {
  return {{"ni", aesctr_ni, aes_ni_available()},
          {"vaes", aesctr_vaes, aes_vaes_available()},
          {"dispatch", aesctr, true}};
}

// Builds a key from hex digits. It uses EXPECT rather than ASSERT because an ASSERT can only
// return from a function without a result, so a refused key is reported and the test goes on.
AesKey makekey(std::string_view hex) {
  AesKey k;
  const auto bytes = unhex(hex);
  EXPECT_EQ(aessetkey(k, bytes), 0);
  return k;
}

// FIPS-197 Appendix C: one plaintext under the three example keys.
TEST(Aes, EncryptsTheStandardsExamples) {
  struct Case {
    const char* key;
    const char* cipher;
  };
  const Case cases[] = {
      {"009e604a6e419cd6a010ed980eea3d8a", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"009e604a6e419cd6a010ed980eea3d8a1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"009e604a6e419cd6a010ed980eea3d8a101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089"},
  };
  const auto plain = unhex("00112233445566778899aabbccddeeff");
  std::vector<std::pair<const char*, BlockPath>> paths = {{"portable", aesencryptblock_portable},
                                                          {"dispatch", aesencryptblock}};
  if (aes_ni_available()) paths.push_back({"ni", aesencryptblock_ni});
  for (const Case& c : cases) {
    const AesKey k = makekey(c.key);
    for (const auto& [name, path] : paths) {
      unsigned char out[16];
      path(k, plain.data(), out);
      EXPECT_EQ(tohex(out), c.cipher) << name << " key " << c.key;
    }
  }
}

// FIPS-197 Appendix A: the last round keys of each expansion example.
TEST(Aes, ExpandsKeysAsTheStandardShows) {
  struct Case {
    const char* key;
    unsigned rounds;
    const char* lastroundkey;
  };
  const Case cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c", 10, "d014f9a8c9ee2589e13f0cc8b6630ca6"},
      {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 12, "e98ba06f448c773c8ecc720401002202"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 14,
       "fe4890d1e6188d0b046df344706c631e"},
  };
  for (const Case& c : cases) {
    const AesKey k = makekey(c.key);
    EXPECT_EQ(k.rounds, c.rounds);
    // Round keys lie one after another, 16 bytes each, beginning with the one used before the
    // first round. The last therefore starts at 16 * rounds: byte 160 for 10 rounds, 224 for 14.
    EXPECT_EQ(tohex({k.bytes + 16 * k.rounds, 16}), c.lastroundkey) << c.key;
  }
}

TEST(Aes, RefusesOtherKeyLengths) {
  for (std::size_t n : {0, 1, 15, 17, 20, 31, 33, 64}) {
    AesKey k;
    std::vector<unsigned char> secret(n, 7);
    EXPECT_EQ(aessetkey(k, secret), -1) << n;
    // The key is fresh in each pass, and zero rounds is how a key that was not set can be told.
    EXPECT_EQ(k.rounds, 0u);
  }
}

// Every counter-mode path against the portable one, for each key size,
// over many block counts, misaligned buffers, in place and counters that
// carry into the upper bytes of the low half.
TEST(Aes, CounterModePathsMatchPortable) {
  std::mt19937 rng(26);
  // The furthest read is 72 blocks from offset 7, which ends at byte 1159 of these 1288.
  std::vector<unsigned char> data(16 * 80 + 8);
  for (auto& b : data) b = static_cast<unsigned char>(rng());
  for (std::size_t keysize : {16, 24, 32}) {
    std::vector<unsigned char> secret(keysize);
    for (auto& b : secret) b = static_cast<unsigned char>(rng());
    AesKey k;
    ASSERT_EQ(aessetkey(k, secret), 0);
    // The second counter passes 32 bits after 16 blocks, and the third uses up its 64 bits after
    // six, so the sweep reaches both carries in the middle of a run.
    for (std::uint64_t counter :
         {std::uint64_t{1}, std::uint64_t{0xFFFFFFF0}, ~std::uint64_t{0} - 5}) {
      // Taking every count from none to 72 tries the different remainders left over by a path that
      // handles several blocks at a time.
      for (std::size_t blocks = 0; blocks <= 72; ++blocks) {
        for (std::size_t offset : {0, 1, 7}) {
          const unsigned char* in = data.data() + offset;
          std::vector<unsigned char> want(16 * blocks);
          aesctr_portable(k, counter, in, want.data(), blocks);
          for (const NamedCtr& p : ctrpaths()) {
            if (!p.available) continue;
            // The spare byte lets the output start at an odd address, whatever the offset of the
            // input.
            std::vector<unsigned char> got(16 * blocks + 1);
            p.path(k, counter, in, got.data() + 1, blocks);
            ASSERT_TRUE(std::equal(want.begin(), want.end(), got.begin() + 1))
                << p.name << " key " << keysize << " blocks " << blocks << " offset " << offset;
            // Input and output are now the same memory, so a path that stored a result before
            // loading the input it still needed would give wrong bytes.
            std::vector<unsigned char> inplace(in, in + 16 * blocks);
            p.path(k, counter, inplace.data(), inplace.data(), blocks);
            ASSERT_EQ(inplace, want) << p.name << " in place, blocks " << blocks;
          }
        }
      }
    }
  }
}

// The keystream is the encryption of the little-endian counter blocks.
TEST(Aes, CounterBlocksAreLittleEndian) {
  const AesKey k = makekey("009e604a6e419cd6a010ed980eea3d8a");
  // Counter mode XORs the keystream into its input, so zeros give back the keystream itself.
  unsigned char zeros[32] = {};
  unsigned char stream[32];
  aesctr(k, 0x0102, zeros, stream, 2);
  // 0x0102 with its low byte first is 02 01 and then zeros; the following counter, 0x0103, changes
  // only the first byte to 03.
  unsigned char block[16] = {0x02, 0x01};
  unsigned char want[16];
  aesencryptblock_portable(k, block, want);
  EXPECT_EQ(tohex({stream, 16}), tohex(want));
  block[0] = 0x03;
  aesencryptblock_portable(k, block, want);
  EXPECT_EQ(tohex({stream + 16, 16}), tohex(want));
}

#ifdef HAVE_OPENSSL
// Our keystream against libcrypto encrypting the same counter blocks.
TEST(Aes, KeystreamMatchesLibcrypto) {
  std::mt19937 rng(9901);
  for (std::size_t keysize : {16, 24, 32}) {
    std::vector<unsigned char> secret(keysize);
    for (auto& b : secret) b = static_cast<unsigned char>(rng());
    AesKey k;
    ASSERT_EQ(aessetkey(k, secret), 0);
    constexpr std::size_t BLOCKS = 300;
    std::vector<unsigned char> counters(16 * BLOCKS, 0), zeros(16 * BLOCKS, 0), ours(16 * BLOCKS);
    // Block i holds the counter i + 1 in its low eight bytes. Block 255 holds 256, written 00 01,
    // so 300 blocks are enough to carry into the second byte.
    for (std::size_t i = 0; i < BLOCKS; ++i) {
      for (int b = 0; b < 8; ++b)
        counters[16 * i + b] = static_cast<unsigned char>((i + 1) >> (8 * b));
    }
    aesctr(k, 1, zeros.data(), ours.data(), BLOCKS);
    // ECB encrypts each block by itself, so encrypting the counters this way gives what counter
    // mode should produce from zeros.
    const EVP_CIPHER* cipher = keysize == 16   ? EVP_aes_128_ecb()
                               : keysize == 24 ? EVP_aes_192_ecb()
                                               : EVP_aes_256_ecb();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, cipher, nullptr, secret.data(), nullptr), 1);
    // The input is whole blocks, so without padding the one update gives out all 4800 bytes and no
    // final call is needed.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::vector<unsigned char> theirs(16 * BLOCKS);
    int len = 0;
    ASSERT_EQ(EVP_EncryptUpdate(ctx, theirs.data(), &len, counters.data(),
                                static_cast<int>(counters.size())),
              1);
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_EQ(len, static_cast<int>(theirs.size()));
    EXPECT_EQ(ours, theirs) << "key size " << keysize;
  }
}
#endif

}  // namespace
