// The WinZip AES cipher's throughput on one core: AES-256 in counter mode
// plus HMAC-SHA1 over the ciphertext, as an encrypting archiver runs them,
// ours (aesentryencrypt and aesentrydecrypt) beside libcrypto's EVP
// aes-256-ctr and HMAC doing the same two operations, when libcrypto is
// installed. The data are 64 MiB, handed over in runs of the argument's
// size (32 KiB as the programs' buffers, or all at once); the `_incache`
// cases go over the same 32 KiB again and again. The parts on their own
// (counter mode per path, SHA-1 per path) and PBKDF2 with 1000 iterations
// for a 256-bit entry's keys show where the time goes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "common/aes_paths.h"
#include "common/aesentry.h"
#include "common/pbkdf2.h"
#include "common/sha1_paths.h"

#ifdef HAVE_OPENSSL
#include <openssl/core_names.h>
#include <openssl/evp.h>
#endif

namespace {

// Besides sizing the buffer, this value tells overruns to walk through the whole of it; a smaller
// total stays at the front.
constexpr std::size_t BUFSIZE = 64u << 20;
constexpr std::size_t INCACHE = 32u << 10;

// Built on the first call from a fixed seed, so every process starts with the same bytes. The
// reference is mutable because the ciphers work in place: a benchmark begins with whatever the
// ones before it left here.
std::vector<unsigned char>& buffer() {
  static std::vector<unsigned char> buf = [] {
    std::vector<unsigned char> b(BUFSIZE);
    std::mt19937_64 rng(42);
    for (std::size_t i = 0; i + 8 <= b.size(); i += 8) {
      std::uint64_t v = rng();
      std::memcpy(b.data() + i, &v, 8);
    }
    return b;
  }();
  return buf;
}

// One secret for several uses: the AES-256 key, libcrypto's HMAC key and, by its first eight
// bytes, the PBKDF2 password.
const unsigned char SECRET[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                  17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// The callers derive their keys before the timed loop, so the derivation does not count against
// the cipher's throughput.
AesEntryKeys benchkeys() {
  const unsigned char salt[AES_SALT_256] = {};
  AesEntryKeys keys;
  aesderivekeys("password", AES_STRENGTH_256, salt, keys);
  return keys;
}

// total bytes in runs of run bytes, in place.
template <typename Step>
void overruns(benchmark::State& state, std::size_t total, Step step) {
  auto& buf = buffer();
  // The run size is the benchmark's Arg, so whatever goes through here must be registered with
  // one. It must not be zero, or the loop over done would not advance.
  const auto run = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    for (std::size_t done = 0; done < total; done += run) {
      // The last run is cut to what is left. A 64 MiB total in 32 KiB runs gives 2048 steps; with
      // the run as large as the total there is one.
      const std::size_t n = std::min(run, total - done);
      // Only the full-size total moves through the buffer. With any other total each step starts
      // at offset 0, which keeps the data in cache.
      step(buf.data() + (total == BUFSIZE ? done : 0), n);
    }
    // Makes the compiler assume that the buffer is read afterwards, so the in-place writes cannot
    // be dropped as unused.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

// The cipher is started once, outside the timing, and the same state serves all iterations. No
// authentication code is taken at the end, so the figure covers bulk work alone.
void oursencrypt(benchmark::State& state, std::size_t total) {
  const AesEntryKeys keys = benchkeys();
  AesEntryCipher c;
  aesentrystart(c, keys);
  overruns(state, total, [&](unsigned char* p, std::size_t n) { aesentryencrypt(c, {p, n}, p); });
}

// The input is whatever the buffer holds, not a message sealed with these keys. No code is
// compared, so the meaningless plaintext does not matter.
void oursdecrypt(benchmark::State& state, std::size_t total) {
  const AesEntryKeys keys = benchkeys();
  AesEntryCipher c;
  aesentrystart(c, keys);
  overruns(state, total, [&](unsigned char* p, std::size_t n) { aesentrydecrypt(c, {p, n}, p); });
}

// The two operations one after the other over 8 KiB pieces, as on CPUs
// without the stitched pass (and as libcrypto's pair does).
void BM_ours_ctr_hmac_twopass(benchmark::State& state) {
  const AesEntryKeys keys = benchkeys();
  constexpr std::size_t PIECE = 8192;
  // A bare SHA-1 state stands in for HMAC: its key blocks and outer hash are a fixed cost that
  // hardly shows over 64 MiB.
  Sha1State s = SHA1_INITIAL;
  std::uint64_t counter = 1;
  overruns(state, BUFSIZE, [&](unsigned char* p, std::size_t n) {
    // Each pass takes a full PIECE, so n must be a multiple of 8192. A 32 KiB run makes four
    // pieces, each of 512 AES blocks and 128 SHA-1 blocks.
    for (std::size_t done = 0; done < n; done += PIECE) {
      aesctr(keys.cipher, counter, p + done, p + done, PIECE / AES_BLOCK_SIZE);
      counter += PIECE / AES_BLOCK_SIZE;
      // Hashing comes after the encryption because the code covers the ciphertext, which by now
      // has replaced the plaintext in the piece.
      sha1blocks(s, p + done, PIECE / SHA1_BLOCK_SIZE);
    }
  });
  // Nothing else reads the hash state, so this keeps the compiler from discarding the work that
  // led to it.
  benchmark::DoNotOptimize(s);
}

void BM_ours_ctr_hmac_encrypt(benchmark::State& state) { oursencrypt(state, BUFSIZE); }
void BM_ours_ctr_hmac_decrypt(benchmark::State& state) { oursdecrypt(state, BUFSIZE); }
void BM_ours_ctr_hmac_encrypt_incache(benchmark::State& state) { oursencrypt(state, INCACHE); }

using CtrPath = void (*)(const AesKey&, std::uint64_t, const unsigned char*, unsigned char*,
                         std::size_t);

// Times one counter-mode implementation. The availability test comes before the first call through
// path, since running instructions the CPU lacks would kill the process.
void ctrpath(benchmark::State& state, bool available, CtrPath path) {
  if (!available) {
    state.SkipWithError("CPU lacks the instructions");
    return;
  }
  AesKey key;
  aessetkey(key, SECRET);
  std::uint64_t counter = 1;
  overruns(state, BUFSIZE, [&](unsigned char* p, std::size_t n) {
    // Only whole blocks are processed, so runs should be multiples of 16 bytes; 32 KiB is 2048
    // blocks. The counter then moves on by as many, and no keystream block is repeated between
    // runs.
    path(key, counter, p, p, n / AES_BLOCK_SIZE);
    counter += n / AES_BLOCK_SIZE;
  });
}

void BM_ours_aes256ctr_ni(benchmark::State& state) {
  ctrpath(state, aes_ni_available(), aesctr_ni);
}
void BM_ours_aes256ctr_vaes(benchmark::State& state) {
  ctrpath(state, aes_vaes_available(), aesctr_vaes);
}
void BM_ours_aes256ctr_portable(benchmark::State& state) { ctrpath(state, true, aesctr_portable); }

using ShaPath = void (*)(Sha1State&, const unsigned char*, std::size_t);

// The hashing counterpart of ctrpath. It only reads the buffer, and the state chains from run to
// run; 32 KiB is 512 blocks of 64 bytes.
void shapath(benchmark::State& state, bool available, ShaPath path) {
  if (!available) {
    state.SkipWithError("CPU lacks the instructions");
    return;
  }
  Sha1State s = SHA1_INITIAL;
  overruns(state, BUFSIZE,
           [&](unsigned char* p, std::size_t n) { path(s, p, n / SHA1_BLOCK_SIZE); });
  benchmark::DoNotOptimize(s);
}

void BM_ours_sha1_shani(benchmark::State& state) {
  shapath(state, sha1_shani_available(), sha1blocks_shani);
}
void BM_ours_sha1_portable(benchmark::State& state) { shapath(state, true, sha1blocks_portable); }

void BM_ours_pbkdf2_1000(benchmark::State& state) {
  const unsigned char salt[AES_SALT_256] = {9};
  // Room for a 32-byte cipher key, a 32-byte HMAC key and the verifier. SHA-1 yields 20 bytes per
  // PBKDF2 block, so this length takes several blocks, each with the full iteration count.
  unsigned char out[2 * 32 + AES_VERIFIER_SIZE];
  for (auto _ : state) {
    pbkdf2sha1({SECRET, 8}, salt, AES_ITERATIONS, out);
    benchmark::DoNotOptimize(out);
  }
}

// Each Arg adds a row with its own run size, reaching overruns as state.range(0).
BENCHMARK(BM_ours_ctr_hmac_encrypt)->Arg(INCACHE)->Arg(BUFSIZE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ours_ctr_hmac_decrypt)->Arg(INCACHE)->Arg(BUFSIZE)->Unit(benchmark::kMillisecond);
// Only the 32 KiB run is registered, which divides evenly into the 8 KiB pieces.
BENCHMARK(BM_ours_ctr_hmac_twopass)->Arg(INCACHE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ours_ctr_hmac_encrypt_incache)->Arg(INCACHE)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ours_aes256ctr_ni)->Arg(INCACHE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ours_aes256ctr_vaes)->Arg(INCACHE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ours_aes256ctr_portable)->Arg(INCACHE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ours_sha1_shani)->Arg(INCACHE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ours_sha1_portable)->Arg(INCACHE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ours_pbkdf2_1000)->Unit(benchmark::kMicrosecond);

#ifdef HAVE_OPENSSL

// libcrypto's counter mode and HMAC, the same two passes per run.
struct OpensslCipher {
  EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  // Members are initialised in the order of declaration, so mac has to stay above macctx, which is
  // created from it.
  EVP_MAC_CTX* macctx = EVP_MAC_CTX_new(mac);
  OpensslCipher() {
    // libcrypto increments this block as a big-endian number, whereas the WinZip format counts
    // little-endian. The output therefore differs from ours; only the amount of work is
    // comparable.
    const unsigned char iv[16] = {1};
    EVP_EncryptInit_ex(cipher, EVP_aes_256_ctr(), nullptr, SECRET, iv);
    char digest[] = "SHA1";
    // A length of 0 makes libcrypto measure the string itself, and the end entry terminates the
    // array.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    EVP_MAC_init(macctx, SECRET, sizeof SECRET, params);
  }
  // The struct owns all three handles, which is why the benchmarks' lambdas take it by reference.
  ~OpensslCipher() {
    EVP_MAC_CTX_free(macctx);
    EVP_MAC_free(mac);
    EVP_CIPHER_CTX_free(cipher);
  }
  void encrypt(unsigned char* p, std::size_t n) {
    int len = 0;
    // Counter mode puts out exactly as many bytes as it takes in, so len needs no look. The length
    // is an int, which 64 MiB fits.
    EVP_EncryptUpdate(cipher, p, &len, p, static_cast<int>(n));
    EVP_MAC_update(macctx, p, n);
  }
  void decrypt(unsigned char* p, std::size_t n) {
    // The MAC has to read the ciphertext before the next call overwrites it in place, the reverse
    // of the order in encrypt.
    EVP_MAC_update(macctx, p, n);
    int len = 0;
    // Counter mode XORs the same keystream both ways, so the context set up for encryption also
    // decrypts.
    EVP_EncryptUpdate(cipher, p, &len, p, static_cast<int>(n));
  }
};

void BM_openssl_ctr_hmac_encrypt(benchmark::State& state) {
  OpensslCipher c;
  overruns(state, BUFSIZE, [&](unsigned char* p, std::size_t n) { c.encrypt(p, n); });
}
void BM_openssl_ctr_hmac_decrypt(benchmark::State& state) {
  OpensslCipher c;
  overruns(state, BUFSIZE, [&](unsigned char* p, std::size_t n) { c.decrypt(p, n); });
}
void BM_openssl_ctr_hmac_encrypt_incache(benchmark::State& state) {
  OpensslCipher c;
  overruns(state, INCACHE, [&](unsigned char* p, std::size_t n) { c.encrypt(p, n); });
}
void BM_openssl_aes256ctr(benchmark::State& state) {
  OpensslCipher c;
  overruns(state, BUFSIZE, [&](unsigned char* p, std::size_t n) {
    int len = 0;
    EVP_EncryptUpdate(c.cipher, p, &len, p, static_cast<int>(n));
  });
}
void BM_openssl_sha1(benchmark::State& state) {
  // The digest is never finalised; as in shapath, only the bulk updates are measured.
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_sha1(), nullptr);
  overruns(state, BUFSIZE, [&](unsigned char* p, std::size_t n) { EVP_DigestUpdate(md, p, n); });
  EVP_MD_CTX_free(md);
}
void BM_openssl_pbkdf2_1000(benchmark::State& state) {
  const unsigned char salt[AES_SALT_256] = {9};
  unsigned char out[2 * 32 + AES_VERIFIER_SIZE];
  for (auto _ : state) {
    // Same password bytes, salt, iteration count and output length as BM_ours_pbkdf2_1000, so the
    // two times compare directly.
    PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(SECRET), 8, salt, sizeof salt,
                           AES_ITERATIONS, sizeof out, out);
    benchmark::DoNotOptimize(out);
  }
}

BENCHMARK(BM_openssl_ctr_hmac_encrypt)->Arg(INCACHE)->Arg(BUFSIZE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_openssl_ctr_hmac_decrypt)->Arg(INCACHE)->Arg(BUFSIZE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_openssl_ctr_hmac_encrypt_incache)->Arg(INCACHE)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_openssl_aes256ctr)->Arg(INCACHE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_openssl_sha1)->Arg(INCACHE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_openssl_pbkdf2_1000)->Unit(benchmark::kMicrosecond);

#endif

}  // namespace

BENCHMARK_MAIN();
