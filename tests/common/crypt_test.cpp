/*
 * Tests the password cipher in both directions: readentries splits fixture archives into entries
 * for decryptentry, and encrypt produces data that decryptentry or Python's zipfile must read
 * back. A CipherKeys object carries the running state, so the 12-byte header and the data have to
 * pass through the same object in order: crypthead before cryptwrite, trykey before decryptbuffer.
 * The sides also have to agree on a check byte, which comes from the time for entries with a
 * descriptor and from the CRC for the others.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "common/crypt.h"
#include "common/records.h"
#include "support/support.h"

namespace {

using testsupport::readfile;

struct Entry {
  CentralHeader central;
  std::string name;
  LocalHeader local;
  std::string data;  // the raw entry data after the local header
};

const unsigned char* ubytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Reads the entries of a small archive through the records' decoders.
std::vector<Entry> readentries(const std::string& zip) {
  std::vector<Entry> out;
  if (zip.size() < END_SIZE) return out;
  // The search begins at the last place where a whole end record fits and walks back, so that an
  // archive comment behind the record is passed over.
  std::size_t endpos = zip.size() - END_SIZE;
  while (endpos > 0 && le32(ubytes(zip) + endpos) != END_SIG) --endpos;
  // The decoders take the bytes after the 4-byte signature, hence the + 4 here and for the two
  // headers below.
  EndRecord end = decodeend(std::span<const unsigned char, END_REST>(ubytes(zip) + endpos + 4, END_REST));
  std::size_t pos = end.centraloffset;
  for (int i = 0; i < end.totalentries; ++i) {
    EXPECT_EQ(le32(ubytes(zip) + pos), CENTRAL_SIG);
    Entry e;
    e.central = decodecentral(std::span<const unsigned char, CENTRAL_REST>(ubytes(zip) + pos + 4, CENTRAL_REST));
    e.name = zip.substr(pos + CENTRAL_SIZE, e.central.namelen);
    std::size_t lp = e.central.offset;
    EXPECT_EQ(le32(ubytes(zip) + lp), LOCAL_SIG);
    e.local = decodelocal(std::span<const unsigned char, LOCAL_REST>(ubytes(zip) + lp + 4, LOCAL_REST));
    // The name and extra lengths come from the local header, since its extra field may differ from
    // the central one. The compressed size comes from the central header, because a local header
    // with a descriptor may hold 0 there.
    e.data = zip.substr(lp + LOCAL_SIZE + e.local.namelen + e.local.extralen, e.central.compsize);
    out.push_back(e);
    pos += CENTRAL_SIZE + e.central.namelen + e.central.extralen + e.central.commentlen;
  }
  return out;
}

// The flag is read from the central header but the time and CRC from the local one. With a
// descriptor the CRC is not yet known when the header is written, so the time has to serve.
unsigned char checkfor(const Entry& e) {
  return cryptcheckbyte((e.central.flags & FLAG_DESCRIPTOR) != 0, e.local.dostime, e.local.crc);
}

// Runs trykey on an entry; on success returns the decrypted data after the
// 12-byte header.
bool decryptentry(const Entry& e, const char* password, std::string& plain) {
  // Decryption works in place; the copy keeps e usable for another password.
  std::string copy = e.data;
  if (copy.size() < CRYPT_HEADER_SIZE) return false;
  CipherKeys keys;
  auto* p = reinterpret_cast<unsigned char*>(copy.data());
  std::span<unsigned char> rest(p + CRYPT_HEADER_SIZE, copy.size() - CRYPT_HEADER_SIZE);
  // Decrypt as the extractor does: part with trykey (the buffered bytes),
  // the rest as a refilled buffer.
  std::size_t buffered = rest.size() / 2;
  // A nonzero result means a refused password, and plain then keeps its old contents. On success
  // the keys stand just behind the first half: of 26 data bytes, 13 are done here and 13 below,
  // which works only if the keys carry over.
  if (trykey(keys, std::span<const unsigned char, 12>(p, 12), password, checkfor(e), rest.first(buffered)) != 0)
    return false;
  decryptbuffer(keys, rest.subspan(buffered));
  plain.assign(reinterpret_cast<char*>(rest.data()), rest.size());
  return true;
}

TEST(Crypt, KeyInitWithEmptyPasswordLeavesTheInitialValues) {
  CipherKeys k;
  keyinit(k, "");
  EXPECT_EQ(k.k0, 0x12345678u);
  EXPECT_EQ(k.k1, 0x23456789u);
  EXPECT_EQ(k.k2, 0x34567890u);
}

TEST(Crypt, RunTimeTableGivesTheSameKeys) {
  std::uint32_t* table = makecrctable();
  ASSERT_NE(table, nullptr);
  CipherKeys a, b;
  // The table has to be set before keyinit, which already uses it, and freed only when b is no
  // longer needed.
  b.table = table;
  keyinit(a, "secret");
  keyinit(b, "secret");
  EXPECT_EQ(a.k0, b.k0);
  EXPECT_EQ(a.k1, b.k1);
  EXPECT_EQ(a.k2, b.k2);
  freecrctable(table);
}

TEST(Crypt, PythonFixtureDecrypts) {
  auto entries = readentries(readfile(testsupport::fixture("test_core.DecryptionTests.data.zip")));
  ASSERT_EQ(entries.size(), 1u);
  std::string plain;
  ASSERT_TRUE(decryptentry(entries[0], "python", plain));
  EXPECT_EQ(plain, "zipfile.py encryption test");
  EXPECT_EQ(crcupdate(0, ubytes(plain), plain.size()), entries[0].central.crc);
  EXPECT_FALSE(decryptentry(entries[0], "perl", plain));
}

TEST(Crypt, DescriptorEntryIsCheckedAgainstTheTime) {
  auto entries = readentries(readfile(testsupport::fixture("test_core.DecryptionTests.data2.zip")));
  ASSERT_EQ(entries.size(), 1u);
  // Makes sure that the fixture really takes the time branch of checkfor.
  ASSERT_TRUE(entries[0].central.flags & FLAG_DESCRIPTOR);
  std::string plain;
  EXPECT_TRUE(decryptentry(entries[0], "12345", plain));
  EXPECT_FALSE(decryptentry(entries[0], "perl", plain));
}

TEST(Crypt, SharpCompressFixtureDecrypts) {
  auto entries = readentries(readfile(testsupport::fixture("zipcrypto.zip")));
  ASSERT_EQ(entries.size(), 8u);
  const std::pair<const char*, const char*> want[] = {
      {"the.txt", "the"},     {"quick.txt", "quick\n"}, {"brown.txt", "brown\n"}, {"fox.txt", "fox\n"},
      {"jumps.txt", "jumps\n"}, {"over.txt", ""},       {"lazy.txt", "lazy\n"},   {"dog.txt", "dog\n"},
  };
  for (const auto& [name, text] : want) {
    bool found = false;
    for (const Entry& e : entries) {
      if (e.name != name) continue;
      found = true;
      EXPECT_FALSE(e.central.flags & FLAG_DESCRIPTOR);  // check byte from the CRC
      std::string plain;
      ASSERT_TRUE(decryptentry(e, "test", plain)) << name;
      EXPECT_EQ(plain, text) << name;
    }
    EXPECT_TRUE(found) << name;
  }
}

TEST(Crypt, WrongPasswordsAreMostlyRejected) {
  auto entries = readentries(readfile(testsupport::fixture("test_core.DecryptionTests.data.zip")));
  ASSERT_EQ(entries.size(), 1u);
  int accepted = 0;
  std::string plain;
  // 2560 tries at 1 in 256 lead to about 10 acceptances, well inside the bounds below. Fixture and
  // passwords are fixed, so the count does not change from run to run.
  for (int i = 0; i < 2560; ++i) {
    std::string pw = "wrong" + std::to_string(i);
    if (decryptentry(entries[0], pw.c_str(), plain)) ++accepted;
  }
  // One byte is compared: about 1 in 256 passes by chance.
  EXPECT_GT(accepted, 0);
  EXPECT_LT(accepted, 30);
}

// Writes the header and data through a memory stream.
std::string encrypt(const char* password, std::uint32_t checkvalue, const std::string& data,
                    CipherKeys& keys) {
  char* buf = nullptr;
  std::size_t len = 0;
  std::FILE* f = open_memstream(&buf, &len);
  // Writes the 12-byte header and leaves the keys ready for the first data byte, so it must come
  // before the writes.
  EXPECT_EQ(crypthead(keys, password, checkvalue, f), 0);
  // In uneven pieces, larger than the internal scratch buffer too.
  std::size_t pos = 0, step = 1;
  while (pos < data.size()) {
    std::size_t n = std::min(step, data.size() - pos);
    EXPECT_EQ(cryptwrite(&keys, data.data() + pos, 1, n, f), n);
    pos += n;
    // The pieces grow as 1, 4, 13, 40 and so on. For 100000 bytes, ten pieces up to 29524 cover
    // 44281, and the eleventh is cut from 88573 to the remaining 55719.
    step = step * 3 + 1;
  }
  std::fclose(f);
  std::string out(buf, len);
  std::free(buf);
  return out;
}

TEST(Crypt, EncryptThenDecryptGivesTheDataBackAndTheKeysAgree) {
  std::mt19937 rng(5);
  std::string data(100000, '\0');
  for (auto& c : data) c = static_cast<char>(rng());
  const std::string original = data;
  const std::uint32_t dostime = 0x5A21634Au;
  CipherKeys writer;
  // The check byte is the top byte of the value passed: 0x5A21634A << 16 is 0x634A0000, which
  // gives 0x63. That is the second-lowest byte of the time, the one the reading side compares.
  std::string cipher = encrypt("pass word", dostime << 16, data, writer);
  EXPECT_EQ(data, original);  // the caller's buffer is not changed
  ASSERT_EQ(cipher.size(), data.size() + CRYPT_HEADER_SIZE);
  EXPECT_NE(cipher.substr(CRYPT_HEADER_SIZE), data);

  Entry e;
  e.central.flags = FLAG_ENCRYPTED | FLAG_DESCRIPTOR;
  e.local.dostime = dostime;
  e.data = cipher;
  std::string plain;
  ASSERT_TRUE(decryptentry(e, "pass word", plain));
  EXPECT_EQ(plain, original);

  // Both sides end with the same keys.
  CipherKeys reader;
  std::string copy = cipher;
  auto* p = reinterpret_cast<unsigned char*>(copy.data());
  // trykey gets all the data at once here, while the writer went through it in pieces. Equal keys
  // at the end show that the division into calls has no effect.
  ASSERT_EQ(trykey(reader, std::span<const unsigned char, 12>(p, 12), "pass word", checkfor(e),
                   std::span<unsigned char>(p + 12, copy.size() - 12)),
            0);
  EXPECT_EQ(reader.k0, writer.k0);
  EXPECT_EQ(reader.k1, writer.k1);
  EXPECT_EQ(reader.k2, writer.k2);
}

TEST(Crypt, HeadersDifferFromRunToRun) {
  CipherKeys k;
  std::string a = encrypt("pw", 0x12340000, "", k);
  std::string b = encrypt("pw", 0x12340000, "", k);
  // With no data the output is the header alone. Password and check value are the same in both
  // runs, so a difference can come only from bytes that crypthead varies itself.
  ASSERT_EQ(a.size(), 12u);
  EXPECT_NE(a.substr(0, 10), b.substr(0, 10));
}

TEST(Crypt, WriteWithoutKeysIsPlain) {
  char* buf = nullptr;
  std::size_t len = 0;
  std::FILE* f = open_memstream(&buf, &len);
  const char text[] = "plain text";
  // Like fwrite, the result counts items and not bytes: 5 items of 2 bytes write all 10
  // characters.
  EXPECT_EQ(cryptwrite(nullptr, text, 2, 5, f), 5u);
  EXPECT_EQ(cryptwrite(nullptr, text, 1, 0, f), 0u);
  std::fclose(f);
  EXPECT_EQ(std::string(buf, len), "plain text");
  std::free(buf);
}

TEST(Crypt, WriteReportsShortWritesInItems) {
  std::FILE* f = std::fopen("/dev/full", "w");
  if (f == nullptr) GTEST_SKIP() << "no /dev/full";
  // Without a buffer the failure shows inside cryptwrite and not only at fclose.
  setvbuf(f, nullptr, _IONBF, 0);
  CipherKeys k;
  keyinit(k, "x");
  std::string data(40000, 'a');
  EXPECT_LT(cryptwrite(&k, data.data(), 4, 10000, f), 10000u);
  std::fclose(f);
}

// An archive written here with our cipher is read by Python's zipfile.
TEST(Crypt, PythonReadsWhatWeEncrypt) {
  if (!testsupport::havecommand("python3")) GTEST_SKIP() << "python3 not installed";
  const std::string content = "Encrypted by our own cipher.\n" + std::string(3000, 'z');
  const std::uint32_t crc = crcupdate(0, ubytes(content), content.size());
  const std::uint32_t dostime = 0x5A210000;

  struct Variant {
    const char* name;
    bool descriptor;
  } const variants[] = {{"dd.txt", true}, {"crc.txt", false}};
  testsupport::ZipBuilder zip;
  for (const Variant& v : variants) {
    CipherKeys keys;
    // Without a descriptor the check byte is the high byte of the CRC.
    std::uint32_t check = v.descriptor ? dostime << 16 : crc;
    // The value must match the branch a reader will take, or the right password is refused. With a
    // descriptor it is 0 here, as the low half of 0x5A210000 is zero.
    std::string data = encrypt("sekrit", check, content, keys);
    testsupport::LocalSpec l;
    l.flags = static_cast<std::uint16_t>(FLAG_ENCRYPTED | (v.descriptor ? FLAG_DESCRIPTOR : 0));
    l.dostime = dostime;
    l.crc = v.descriptor ? 0 : crc;
    // With a descriptor the local header holds zeros, and the real values follow the data. The
    // compressed size includes the cipher's header: 3029 bytes of content become 3041.
    l.compsize = v.descriptor ? 0 : static_cast<std::uint32_t>(data.size());
    l.size = v.descriptor ? 0 : static_cast<std::uint32_t>(content.size());
    l.name = v.name;
    // Taken before the local header is added, so that it marks the entry's start.
    std::size_t offset = zip.offset();
    zip.local(l).raw(data);
    if (v.descriptor) zip.descriptor(crc, static_cast<std::uint32_t>(data.size()), static_cast<std::uint32_t>(content.size()));
    testsupport::CentralSpec c;
    c.flags = l.flags;
    c.dostime = dostime;
    c.crc = crc;
    c.compsize = static_cast<std::uint32_t>(data.size());
    c.size = static_cast<std::uint32_t>(content.size());
    c.name = v.name;
    c.offset = static_cast<std::uint32_t>(offset);
    zip.centrals().push_back(c);
  }
  zip.finish();
  testsupport::TempDir dir;
  ASSERT_TRUE(zip.save(dir.file("enc.zip")));
  auto r = testsupport::python(
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "for n in ('dd.txt', 'crc.txt'):\n"
      "    sys.stdout.write(z.read(n, pwd=b'sekrit').decode() + '|')\n"
      "try:\n"
      "    z.read('dd.txt', pwd=b'wrong!')\n"
      "    print('wrong accepted')\n"
      "except RuntimeError:\n"
      "    print('wrong refused')\n"
      "except Exception as e:\n"
      "    print('wrong failed', type(e).__name__)\n",
      {dir.file("enc.zip")});
  ASSERT_EQ(r.status, 0) << r.err;
  // Each copy is followed by one separator, so the two take 2 * 3030 = 6060 bytes before the
  // verdict on the wrong password.
  EXPECT_EQ(r.out.substr(0, 2 * (content.size() + 1)), content + "|" + content + "|");
  // A wrong password passes the one-byte check once in 256 tries; then the
  // CRC check fails instead.
  EXPECT_NE(r.out.find("wrong "), std::string::npos);
  EXPECT_EQ(r.out.find("wrong accepted"), std::string::npos);
}

}  // namespace
