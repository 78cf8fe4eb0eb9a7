/*
 * Checks the encryption of archive entries from key derivation up to streaming. Derived keys start
 * a cipher state that carries counter and MAC from run to run, and its fast paths are compared
 * with plainer ones given the same input. Above that, a sink stage writes salt, verifier,
 * ciphertext and code, and a source stage takes them apart again. Reading has a fixed order: the
 * prefix gives the salt, the salt gives the keys, the verifier is compared, the data is read, and
 * the finish step compares the code. Fixed generator seeds make the test data repeatable, except
 * for the salts asked of the system.
 */
#include "common/aesentry.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/aes_paths.h"
#include "common/aesentry_paths.h"
#include "common/aesstreams.h"
#include "common/hexbytes.h"
#include "common/pbkdf2.h"
#include "common/sha1_paths.h"

namespace {

using testsupport::asbytes;
using testsupport::tohex;
using Bytes = std::vector<unsigned char>;

Bytes randombytes(std::mt19937& rng, std::size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<unsigned char>(rng());
  return b;
}

// The derived material is PBKDF2's output cut into cipher key,
// authentication key and verifier.
TEST(AesEntry, DerivesKeysFromOnePbkdf2Output) {
  std::mt19937 rng(1000);
  for (unsigned strength : {AES_STRENGTH_128, AES_STRENGTH_192, AES_STRENGTH_256}) {
    const Bytes salt = randombytes(rng, aessaltsize(strength));
    AesEntryKeys keys;
    ASSERT_EQ(aesderivekeys("secret", strength, salt, keys), 0);
    const std::size_t k = aeskeysize(strength);
    // At 256 bits k is 32, so the cuts fall at offsets 32 and 64 of 66 bytes.
    Bytes derived(2 * k + 2);
    pbkdf2sha1(asbytes("secret"), salt, 1000, derived);
    AesKey cipher;
    ASSERT_EQ(aessetkey(cipher, {derived.data(), k}), 0);
    EXPECT_EQ(tohex({keys.cipher.bytes, sizeof cipher.bytes}),
              tohex({cipher.bytes, sizeof cipher.bytes}));
    HmacSha1Key mac;
    hmacsha1key(mac, {derived.data() + k, k});
    EXPECT_EQ(keys.mac.inner, mac.inner);
    EXPECT_EQ(keys.mac.outer, mac.outer);
    EXPECT_TRUE(aesverifiermatches(keys, {derived.data() + 2 * k, 2}));
    // A salt one byte short for the strength must be refused, not padded.
    EXPECT_EQ(aesderivekeys("secret", strength, {salt.data(), salt.size() - 1}, keys), -1);
  }
  AesEntryKeys keys;
  // Sixteen bytes would suit the largest strength, so only the strength number 4 can cause this
  // refusal.
  EXPECT_EQ(aesderivekeys("x", 4, Bytes(16), keys), -1);
}

TEST(AesEntry, SaltsComeFreshFromTheSystem) {
  unsigned char a[AES_SALT_MAX] = {}, b[AES_SALT_MAX] = {};
  ASSERT_EQ(aesmakesalt(AES_STRENGTH_256, a), 0);
  ASSERT_EQ(aesmakesalt(AES_STRENGTH_256, b), 0);
  // Two random 16-byte salts agree by chance once in 2^128 pairs, so equal ones mean the buffer
  // was not freshly filled.
  EXPECT_NE(tohex(a), tohex(b));
  unsigned char small[8];
  EXPECT_EQ(aesmakesalt(AES_STRENGTH_128, small), 0);
  // Eight bytes hold a salt for 128 bits, but 192 bits needs 12, so the call must fail rather than
  // write past the buffer.
  EXPECT_EQ(aesmakesalt(AES_STRENGTH_192, small), -1);
  EXPECT_EQ(aesmakesalt(0, a), -1);
}

// The fixed salt gives the same keys on each call. EXPECT_EQ is used because the fatal ASSERT
// forms cannot stand in a function that returns a value.
AesEntryKeys testkeys(unsigned strength = AES_STRENGTH_256) {
  const Bytes salt(aessaltsize(strength), 0x5A);
  AesEntryKeys keys;
  EXPECT_EQ(aesderivekeys("pass", strength, salt, keys), 0);
  return keys;
}

// The cipher's output against its definition: the keystream from counter
// 1 on, and the HMAC of the ciphertext, for lengths around block edges.
TEST(AesEntry, EncryptionIsCounterModeThenMac) {
  std::mt19937 rng(99);
  const AesEntryKeys keys = testkeys();
  for (std::size_t len : {0, 1, 15, 16, 17, 100, 8191, 8192, 8193, 20000}) {
    const Bytes plain = randombytes(rng, len);
    Bytes padded(plain);
    // aesctr works in whole 16-byte blocks, so the length is rounded up: 17 becomes 32, 16 stays
    // 16 and 0 stays 0.
    padded.resize((len + 15) / 16 * 16);
    Bytes want(padded.size());
    aesctr(keys.cipher, 1, padded.data(), want.data(), padded.size() / 16);
    // The padding has to go before the MAC is taken, since the code covers just the len bytes of
    // ciphertext that are stored.
    want.resize(len);
    HmacSha1 mac;
    hmacsha1start(mac, keys.mac);
    hmacsha1update(mac, want);
    unsigned char fullcode[SHA1_SIZE];
    hmacsha1final(mac, fullcode);

    AesEntryCipher c;
    aesentrystart(c, keys);
    Bytes got(len);
    aesentryencrypt(c, plain, got.data());
    unsigned char code[AES_CODE_SIZE];
    aesentrycode(c, code);
    EXPECT_EQ(got, want) << len;
    // The stored code is the front part of the 20-byte HMAC, so the rest of fullcode is left out
    // of the comparison.
    EXPECT_EQ(tohex(code), tohex({fullcode, AES_CODE_SIZE})) << len;
  }
}

// The one-loop pass against counter mode and SHA-1 done apart on the
// portable paths, in both directions, in place and not.
TEST(AesEntry, StitchedPassMatchesThePortablePaths) {
  if (!aesentry_stitched_available()) GTEST_SKIP() << "CPU lacks the AES or SHA instructions";
  std::mt19937 rng(64);
  for (std::size_t keysize : {16, 24, 32}) {
    AesKey key;
    ASSERT_EQ(aessetkey(key, randombytes(rng, keysize)), 0);
    for (std::size_t blocks = 0; blocks <= 40; ++blocks) {
      // The extra byte lets the input start at offset 1, which keeps it off the alignment that
      // vector loads might otherwise get by luck.
      const Bytes in = randombytes(rng, 64 * blocks + 1);
      const std::uint64_t counter = 1 + rng() % 1000;
      Sha1State start;
      // A random starting state shows that the pass continues a running hash instead of beginning
      // a new one.
      for (auto& w : start) w = static_cast<std::uint32_t>(rng());
      Bytes want(64 * blocks);
      // One 64-byte SHA-1 block spans four 16-byte AES blocks, hence 4 * blocks. Counter mode is
      // the same XOR in both directions, so want also serves as the expected result of decryption.
      aesctr_portable(key, counter, in.data() + 1, want.data(), 4 * blocks);
      Sha1State encstate = start, decstate = start;
      // The MAC covers ciphertext in both directions: that is the output when encrypting and the
      // input when decrypting. The two expected states therefore hash different buffers.
      sha1blocks_portable(encstate, want.data(), blocks);
      sha1blocks_portable(decstate, in.data() + 1, blocks);

      Sha1State s = start;
      Bytes got(64 * blocks);
      aesentryencrypt_stitched(key, counter, s, in.data() + 1, got.data(), blocks);
      ASSERT_EQ(got, want) << keysize << " " << blocks;
      ASSERT_EQ(s, encstate) << keysize << " " << blocks;
      s = start;
      // With source and destination the same, the pass must hash each piece of ciphertext before
      // the plain bytes overwrite it.
      Bytes inplace(in.begin() + 1, in.end());
      aesentrydecrypt_stitched(key, counter, s, inplace.data(), inplace.data(), blocks);
      ASSERT_EQ(inplace, want) << "in place " << keysize << " " << blocks;
      ASSERT_EQ(s, decstate) << keysize << " " << blocks;
    }
  }
}

// The two-pass path over runs longer than its pieces, in both directions,
// against the dispatched one.
TEST(AesEntry, TwoPassPathMatchesTheDispatch) {
  std::mt19937 rng(2);
  const AesEntryKeys keys = testkeys(AES_STRENGTH_128);
  const Bytes plain = randombytes(rng, 40000);
  AesEntryCipher a, b;
  aesentrystart(a, keys);
  aesentrystart(b, keys);
  Bytes x(plain.size()), y(plain.size());
  for (std::size_t done = 0; done < plain.size();) {
    // The random length can be 0, so empty runs are tried too; they leave done where it was and
    // the loop goes round again.
    const std::size_t n = std::min<std::size_t>(plain.size() - done, rng() % 20000);
    aesentryencrypt(a, {plain.data() + done, n}, x.data() + done);
    aesentryencrypt_twopass(b, {plain.data() + done, n}, y.data() + done);
    done += n;
  }
  ASSERT_EQ(x, y);
  unsigned char code[AES_CODE_SIZE];
  aesentrycode(a, code);
  // Comparing b against the code from a ties the MACs of both paths together, beyond the equal
  // ciphertext.
  EXPECT_TRUE(aesentrycheck(b, code));
  // Starting again with the same keys takes the counter and the MAC back to the beginning; without
  // this, decryption would go on with the keystream after byte 40000.
  aesentrystart(b, keys);
  aesentrydecrypt_twopass(b, y, y.data());
  EXPECT_EQ(y, plain);
  EXPECT_TRUE(aesentrycheck(b, code));
}

// Runs of any size, in place or not, give what one run gives; decryption
// restores the plain bytes and finds the same code.
TEST(AesEntry, RunsOfAnySizeGiveTheOneShotResult) {
  std::mt19937 rng(7);
  for (unsigned strength : {AES_STRENGTH_128, AES_STRENGTH_192, AES_STRENGTH_256}) {
    const AesEntryKeys keys = testkeys(strength);
    const Bytes plain = randombytes(rng, 50000);
    AesEntryCipher one;
    aesentrystart(one, keys);
    Bytes whole(plain.size());
    aesentryencrypt(one, plain, whole.data());
    unsigned char wholecode[AES_CODE_SIZE];
    aesentrycode(one, wholecode);
    for (int trial = 0; trial < 20; ++trial) {
      AesEntryCipher enc, dec;
      aesentrystart(enc, keys);
      aesentrystart(dec, keys);
      Bytes data(plain);
      // Runs below 40 bytes often end inside a 16-byte cipher block or a 64-byte hash block, which
      // tests the leftovers kept between calls. The longer runs reach the bulk paths.
      const std::size_t maxrun = trial < 10 ? 40 : 20000;
      for (std::size_t done = 0; done < data.size();) {
        const std::size_t n = std::min<std::size_t>(data.size() - done, rng() % maxrun);
        aesentryencrypt(enc, {data.data() + done, n}, data.data() + done);
        done += n;
      }
      ASSERT_EQ(data, whole) << "trial " << trial;
      // The run lengths are drawn anew, so decryption is split at other places than encryption
      // was.
      for (std::size_t done = 0; done < data.size();) {
        const std::size_t n = std::min<std::size_t>(data.size() - done, rng() % maxrun);
        aesentrydecrypt(dec, {data.data() + done, n}, data.data() + done);
        done += n;
      }
      ASSERT_EQ(data, plain) << "trial " << trial;
      unsigned char code[AES_CODE_SIZE];
      aesentrycode(enc, code);
      EXPECT_EQ(tohex(code), tohex(wholecode));
      EXPECT_TRUE(aesentrycheck(dec, wholecode));
    }
  }
}

// A source that hands out its bytes in runs of random sizes, as an archive
// reader's buffer refills would.
struct ChoppedSource {
  ByteSource source;
  Bytes data;
  std::size_t pos = 0;
  std::size_t maxrun = 1;
  std::mt19937 rng{3};
};

// Hands out between 1 and maxrun bytes, so true always comes with at least one byte and false
// means the end. The bytes stay in c.data and are not copied. As unread leaves out the run just
// given, avail and unread together are what remains: after a first run of 7 from 100 bytes they
// are 7 and 93.
bool refillchopped(ByteSource& s) {
  auto& c = *static_cast<ChoppedSource*>(s.context);
  if (c.pos == c.data.size()) return false;
  const std::size_t n = std::min<std::size_t>(c.data.size() - c.pos, 1 + c.rng() % c.maxrun);
  s.next = c.data.data() + c.pos;
  s.avail = n;
  c.pos += n;
  s.unread = c.data.size() - c.pos;
  return true;
}

void startchopped(ChoppedSource& c, Bytes data, std::size_t maxrun) {
  c.data = std::move(data);
  c.maxrun = maxrun;
  c.source.refill = refillchopped;
  c.source.context = &c;
  // The size is taken from c.data because the parameter was moved from above.
  c.source.unread = c.data.size();
}

// Copies the bytes at once, so the caller may reuse its buffer after the call.
void appendsink(ByteSink& sink, std::span<const unsigned char> data) {
  auto& out = *static_cast<Bytes*>(sink.context);
  out.insert(out.end(), data.begin(), data.end());
}

// The stored bytes of an entry written through the sink stage.
Bytes storedentry(const Bytes& plain, const AesEntryKeys& keys, const Bytes& salt,
                  std::size_t run) {
  Bytes stored;
  // The sink holds the address of stored, so every write has to happen before stored is returned.
  ByteSink out{appendsink, &stored};
  auto stage = std::make_unique<AesEncryptSink>();
  aessinkstart(*stage, out, keys, salt);
  // The last run is cut to what is left: 5000 bytes by 3000 give 3000 and 2000. Empty input makes
  // no put at all, and the result is still a whole entry with salt, verifier and code. A run of 0
  // would never end.
  for (std::size_t done = 0; done < plain.size(); done += run) {
    stage->sink.put({plain.data() + done, std::min(run, plain.size() - done)});
  }
  // The code covers all of the ciphertext, so this has to follow the last put.
  aessinkfinish(*stage);
  return stored;
}

// A field keeps its starting value when readentry returns before the step that sets it, so finish
// stays -1 after a failed verifier.
struct Decoded {
  int prefix = -1;
  bool verified = false;
  Bytes plain;
  int finish = -1;
};

// Reads stored bytes back as an extractor would: prefix, verifier, the
// plain bytes (at most want of them), then the code.
Decoded readentry(const Bytes& stored, const char* password, std::size_t maxrun,
                  std::size_t want = SIZE_MAX) {
  Decoded d;
  ChoppedSource raw;
  startchopped(raw, stored, maxrun);
  AesPrefix prefix;
  d.prefix = aesreadprefix(raw.source, AES_STRENGTH_256, prefix);
  if (d.prefix != 0) return d;
  AesEntryKeys keys;
  // The salt comes from the stored bytes, so the right password leads to the same keys the writer
  // had.
  aesderivekeys(password, AES_STRENGTH_256, {prefix.salt, prefix.saltsize}, keys);
  d.verified = aesverifiermatches(keys, prefix.verifier);
  if (!d.verified) return d;
  std::uint64_t datasize = 0;
  // The data size is the stored size less the overhead, for example 5028 - 28 = 5000.
  if (!aesdatasize(stored.size(), AES_STRENGTH_256, datasize)) return d;
  auto stage = std::make_unique<AesDecryptSource>();
  aessourcestart(*stage, raw.source, datasize, keys);
  ByteSource& in = stage->source;
  // The want test comes first so that an early stop asks for no further refill, and avail is
  // tested before more() so that bytes already at hand are used up first.
  while (d.plain.size() < want && (in.avail > 0 || in.more())) {
    const std::size_t n = std::min(in.avail, want - d.plain.size());
    d.plain.insert(d.plain.end(), in.next, in.next + n);
    in.next += n;
    in.avail -= n;
    // Holds after every step: what was taken, what is at hand and what is unread add up to the
    // data size. The code that follows the data is never counted as data.
    EXPECT_EQ(in.unread + in.avail + d.plain.size(), datasize);
  }
  // Called after an early stop as well, when part of the ciphertext has not yet been read.
  d.finish = aessourcefinish(*stage);
  return d;
}

TEST(AesStreams, SinkOutputReadsBackThroughTheSource) {
  std::mt19937 rng(11);
  const Bytes salt = randombytes(rng, AES_SALT_256);
  AesEntryKeys keys;
  ASSERT_EQ(aesderivekeys("pass", AES_STRENGTH_256, salt, keys), 0);
  for (std::size_t len : {0, 1, 19, 20, 5000, 70000}) {
    const Bytes plain = randombytes(rng, len);
    const Bytes stored = storedentry(plain, keys, salt, 1 + rng() % 30000);
    ASSERT_EQ(stored.size(), len + aesoverhead(AES_STRENGTH_256));
    EXPECT_TRUE(std::equal(salt.begin(), salt.end(), stored.begin()));
    // Runs of one byte split the salt, verifier and code across refills, while 100000 exceeds the
    // largest entry of 70028 bytes and gives it in one run.
    for (std::size_t maxrun : {1, 7, 100000}) {
      const Decoded d = readentry(stored, "pass", maxrun);
      ASSERT_TRUE(d.verified);
      EXPECT_EQ(d.plain, plain) << len << " " << maxrun;
      EXPECT_EQ(d.finish, AES_CODE_MATCHES) << len << " " << maxrun;
    }
    // A decoder that stops early: the rest is still authenticated.
    if (len > 10) {
      EXPECT_EQ(readentry(stored, "pass", 13, len / 2).finish, AES_CODE_MATCHES);
    }
  }
}

TEST(AesStreams, DamageAndTruncationAreFound) {
  std::mt19937 rng(12);
  const Bytes salt = randombytes(rng, AES_SALT_256);
  AesEntryKeys keys;
  ASSERT_EQ(aesderivekeys("pass", AES_STRENGTH_256, salt, keys), 0);
  const Bytes plain = randombytes(rng, 3000);
  const Bytes stored = storedentry(plain, keys, salt, 512);
  const std::size_t datastart = AES_SALT_256 + AES_VERIFIER_SIZE;
  // The places are the first, a middle and the last ciphertext byte, then the last byte of the
  // code. A damaged verifier would end readentry before the code is compared, so the prefix is
  // left alone.
  for (std::size_t at :
       {datastart, datastart + 1500, stored.size() - AES_CODE_SIZE - 1, stored.size() - 1}) {
    Bytes damaged = stored;
    damaged[at] ^= 0x01;
    EXPECT_EQ(readentry(damaged, "pass", 64).finish, AES_CODE_DIFFERS) << at;
  }
  // Fewer stored bytes than the size says: the code is missing.
  ChoppedSource raw;
  // Of 3028 bytes 3024 remain: the 18 of the prefix, all 3000 of data and 6 of the 10 code bytes.
  startchopped(raw, Bytes(stored.begin(), stored.end() - 4), 50);
  AesPrefix prefix;
  ASSERT_EQ(aesreadprefix(raw.source, AES_STRENGTH_256, prefix), 0);
  auto stage = std::make_unique<AesDecryptSource>();
  // The true size is passed here because readentry works it out from the stored length, which
  // would hide the shortage.
  aessourcestart(*stage, raw.source, plain.size(), keys);
  EXPECT_EQ(aessourcefinish(*stage), AES_DATA_SHORT);
  // Not even a whole prefix.
  EXPECT_EQ(readentry(Bytes(stored.begin(), stored.begin() + 17), "pass", 5).prefix, -1);
}

TEST(AesStreams, WrongPasswordFailsTheVerifierOrTheCode) {
  std::mt19937 rng(13);
  const Bytes salt = randombytes(rng, AES_SALT_256);
  AesEntryKeys keys;
  ASSERT_EQ(aesderivekeys("right", AES_STRENGTH_256, salt, keys), 0);
  const Bytes stored = storedentry(randombytes(rng, 100), keys, salt, 100);
  int verifierfailures = 0;
  for (int i = 0; i < 20; ++i) {
    const std::string wrong = "wrong" + std::to_string(i);
    const Decoded d = readentry(stored, wrong.c_str(), 64);
    // A two-byte verifier lets about one wrong password in 65536 through, and then the code has to
    // differ.
    if (!d.verified) {
      ++verifierfailures;
    } else {
      EXPECT_EQ(d.finish, AES_CODE_DIFFERS) << wrong;
    }
  }
  EXPECT_GE(verifierfailures, 18);
}

}  // namespace
