// AES: the S-box and the round tables (computed at compile time from the
// field arithmetic), key expansion, the portable table path and the
// dispatch to the instruction paths (aes_ni.cpp) when the CPU has them.
// The table path's lookups depend on the data; it runs only on CPUs
// without the AES instructions.
#include "common/aes.h"

#include <array>
#include <cstring>

#include "common/aes_paths.h"

namespace {

constexpr unsigned char xtime(unsigned char b) {
  return static_cast<unsigned char>((b << 1) ^ ((b & 0x80) ? 0x1B : 0));
}

// The S-box: the multiplicative inverse in GF(2^8) (0 for 0), then the
// affine map. Powers of the generator 3 walk all non-zero elements, and
// the inverse of 3^k is 3^(255-k).
constexpr std::array<unsigned char, 256> buildsbox() {
  std::array<unsigned char, 256> power{};
  std::array<unsigned char, 256> logarithm{};
  unsigned char x = 1;
  for (int k = 0; k < 255; ++k) {
    power[k] = x;
    logarithm[x] = static_cast<unsigned char>(k);
    x = static_cast<unsigned char>(x ^ xtime(x));  // times 3
  }
  std::array<unsigned char, 256> s{};
  for (int v = 0; v < 256; ++v) {
    unsigned char inv = v == 0 ? 0 : power[(255 - logarithm[v]) % 255];
    unsigned b = inv;
    unsigned r = b ^ (b << 1) ^ (b << 2) ^ (b << 3) ^ (b << 4);
    r = (r ^ (r >> 8)) & 0xFF;
    s[v] = static_cast<unsigned char>(r ^ 0x63);
  }
  return s;
}

constexpr auto SBOX = buildsbox();

// TABLES[k][x]: the column S(x) contributes from row k after MixColumns,
// as a big-endian word; row k's table is row 0's rotated right by 8k bits.
constexpr std::array<std::array<std::uint32_t, 256>, 4> buildtables() {
  std::array<std::array<std::uint32_t, 256>, 4> t{};
  for (int x = 0; x < 256; ++x) {
    const std::uint32_t s = SBOX[x];
    const std::uint32_t s2 = xtime(SBOX[x]);
    const std::uint32_t w = (s2 << 24) | (s << 16) | (s << 8) | (s2 ^ s);
    t[0][x] = w;
    t[1][x] = (w >> 8) | (w << 24);
    t[2][x] = (w >> 16) | (w << 16);
    t[3][x] = (w >> 24) | (w << 8);
  }
  return t;
}

constexpr auto TABLES = buildtables();

constexpr std::array<std::uint32_t, 10> ROUND_CONSTANTS = {
    0x01000000, 0x02000000, 0x04000000, 0x08000000, 0x10000000,
    0x20000000, 0x40000000, 0x80000000, 0x1B000000, 0x36000000};

// Smallest run of blocks worth the wide path's set-up.
constexpr std::size_t VAES_MINIMUM = 8;

const bool useni = aes_ni_available();
const bool usevaes = aes_vaes_available();

std::uint32_t load32be(const unsigned char* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

void store32be(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

std::uint32_t subword(std::uint32_t w) {
  return (static_cast<std::uint32_t>(SBOX[w >> 24]) << 24) |
         (static_cast<std::uint32_t>(SBOX[(w >> 16) & 0xFF]) << 16) |
         (static_cast<std::uint32_t>(SBOX[(w >> 8) & 0xFF]) << 8) | SBOX[w & 0xFF];
}

// One full round on the four columns.
inline std::uint32_t roundcolumn(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                                 std::uint32_t k) {
  return TABLES[0][a >> 24] ^ TABLES[1][(b >> 16) & 0xFF] ^ TABLES[2][(c >> 8) & 0xFF] ^
         TABLES[3][d & 0xFF] ^ k;
}

// The last round: no MixColumns.
inline std::uint32_t lastcolumn(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                                std::uint32_t k) {
  return ((static_cast<std::uint32_t>(SBOX[a >> 24]) << 24) |
          (static_cast<std::uint32_t>(SBOX[(b >> 16) & 0xFF]) << 16) |
          (static_cast<std::uint32_t>(SBOX[(c >> 8) & 0xFF]) << 8) | SBOX[d & 0xFF]) ^
         k;
}

}  // namespace

int aessetkey(AesKey& key, std::span<const unsigned char> secret) {
  key = AesKey{};
  const std::size_t nk = secret.size() / 4;
  if (secret.size() != 16 && secret.size() != 24 && secret.size() != 32) return -1;
  const unsigned rounds = static_cast<unsigned>(nk) + 6;
  const std::size_t total = 4 * (rounds + 1);
  for (std::size_t i = 0; i < nk; ++i) key.words[i] = load32be(secret.data() + 4 * i);
  for (std::size_t i = nk; i < total; ++i) {
    std::uint32_t t = key.words[i - 1];
    if (i % nk == 0) {
      t = subword((t << 8) | (t >> 24)) ^ ROUND_CONSTANTS[i / nk - 1];
    } else if (nk > 6 && i % nk == 4) {
      t = subword(t);
    }
    key.words[i] = key.words[i - nk] ^ t;
  }
  for (std::size_t i = 0; i < total; ++i) store32be(key.bytes + 4 * i, key.words[i]);
  key.rounds = rounds;
  return 0;
}

void aesencryptblock_portable(const AesKey& key, const unsigned char* in, unsigned char* out) {
  const std::uint32_t* k = key.words;
  std::uint32_t s0 = load32be(in) ^ k[0];
  std::uint32_t s1 = load32be(in + 4) ^ k[1];
  std::uint32_t s2 = load32be(in + 8) ^ k[2];
  std::uint32_t s3 = load32be(in + 12) ^ k[3];
  for (unsigned r = 1; r < key.rounds; ++r) {
    k += 4;
    const std::uint32_t t0 = roundcolumn(s0, s1, s2, s3, k[0]);
    const std::uint32_t t1 = roundcolumn(s1, s2, s3, s0, k[1]);
    const std::uint32_t t2 = roundcolumn(s2, s3, s0, s1, k[2]);
    const std::uint32_t t3 = roundcolumn(s3, s0, s1, s2, k[3]);
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  k += 4;
  store32be(out, lastcolumn(s0, s1, s2, s3, k[0]));
  store32be(out + 4, lastcolumn(s1, s2, s3, s0, k[1]));
  store32be(out + 8, lastcolumn(s2, s3, s0, s1, k[2]));
  store32be(out + 12, lastcolumn(s3, s0, s1, s2, k[3]));
}

void aesctr_portable(const AesKey& key, std::uint64_t counter, const unsigned char* in,
                     unsigned char* out, std::size_t nblocks) {
  unsigned char block[AES_BLOCK_SIZE];
  for (std::size_t i = 0; i < nblocks; ++i) {
    std::memset(block, 0, sizeof block);
    const std::uint64_t c = counter + i;
    for (int b = 0; b < 8; ++b) block[b] = static_cast<unsigned char>(c >> (8 * b));
    aesencryptblock_portable(key, block, block);
    for (std::size_t b = 0; b < AES_BLOCK_SIZE; ++b) out[b] = in[b] ^ block[b];
    in += AES_BLOCK_SIZE;
    out += AES_BLOCK_SIZE;
  }
}

void aesencryptblock(const AesKey& key, const unsigned char* in, unsigned char* out) {
  if (useni) return aesencryptblock_ni(key, in, out);
  aesencryptblock_portable(key, in, out);
}

void aesctr(const AesKey& key, std::uint64_t counter, const unsigned char* in, unsigned char* out,
            std::size_t nblocks) {
  if (usevaes && nblocks >= VAES_MINIMUM) return aesctr_vaes(key, counter, in, out, nblocks);
  if (useni) return aesctr_ni(key, counter, in, out, nblocks);
  aesctr_portable(key, counter, in, out, nblocks);
}
