// AES archives from 7zz and bsdtar, made at test time and read entry by
// entry with the record codec and the AES layer: prefix, verifier, the
// decrypting source, the authentication code, and the plain bytes.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/aesentry.h"
#include "common/aesstreams.h"
#include "common/crc32.h"
#include "common/records.h"
#include "support/support.h"

#ifdef HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

using Bytes = std::vector<unsigned char>;
using testsupport::TempDir;

// An archive for a peer to make, and what its entries must then show. The label becomes part of
// the test's name, so it must be unique and hold only letters, digits and underscores.
struct PeerArchive {
  const char* label;
  const char* tool;
  const char* options;  // 7zz's switches or bsdtar's --options
  unsigned strength;
  // True requires the stored method in every encrypted entry. False requires nothing, since a
  // packer may still store a file that does not shrink.
  bool stored;
};

// One entry as the central directory and its local header describe it.
struct AesEntry {
  std::string name;
  CentralHeader central;
  LocalHeader local;
  // Taken from the central header and meaningful only when centralblock is true; of the local
  // header's block only its presence is kept.
  WinZipAesBlock block;
  bool centralblock = false;  // the 0x9901 block is in the central header
  bool localblock = false;    // and in the local header
  Bytes stored;               // salt, verifier, data, code
};

// Walks the extra field block by block and stops at the first AES block. The result is false both
// when there is none and when the one found does not decode.
bool findaesblock(std::span<const unsigned char> field, WinZipAesBlock& out) {
  ExtraBlock b;
  while (nextextrablock(field, b)) {
    if (b.blockid == EXTRA_WINZIPAES) return decodewinzipaes(b.data, out);
  }
  return false;
}

// Reads the archive from its end: the end record leads to the central directory, and each central
// header to its local header and data. Trouble on the way gives a shorter list, which the caller
// notices by comparing the number of entries.
std::vector<AesEntry> readentries(const std::string& zip) {
  const std::string file = testsupport::readfile(zip);
  const auto* d = reinterpret_cast<const unsigned char*>(file.data());
  std::vector<AesEntry> out;
  if (file.size() < END_SIZE) return out;
  // Searching backwards finds the last end signature, as the end record closes the archive. The
  // decoders take the bytes after a signature, hence the + 4 here and at the two headers below.
  const std::size_t endat = file.rfind(std::string("PK\5\6", 4));
  if (endat == std::string::npos) return out;
  const EndRecord end =
      decodeend(std::span<const unsigned char, END_REST>(d + endat + 4, END_REST));
  std::size_t pos = end.centraloffset;
  for (unsigned i = 0; i < end.totalentries; ++i) {
    if (le32(d + pos) != CENTRAL_SIG) break;
    AesEntry e;
    e.central =
        decodecentral(std::span<const unsigned char, CENTRAL_REST>(d + pos + 4, CENTRAL_REST));
    e.name = file.substr(pos + CENTRAL_SIZE, e.central.namelen);
    std::span<const unsigned char> centralextra(d + pos + CENTRAL_SIZE + e.central.namelen,
                                                e.central.extralen);
    e.centralblock = findaesblock(centralextra, e.block);
    const std::size_t at = e.central.offset;
    EXPECT_EQ(le32(d + at), LOCAL_SIG);
    e.local = decodelocal(std::span<const unsigned char, LOCAL_REST>(d + at + 4, LOCAL_REST));
    WinZipAesBlock localblock;
    e.localblock =
        findaesblock({d + at + LOCAL_SIZE + e.local.namelen, e.local.extralen}, localblock);
    // The start of the data depends on the local header's own name and extra lengths, as its extra
    // field may differ from the central one. The length comes from the central header, because a
    // local header may leave its sizes at zero when they follow the data.
    const std::size_t data = at + LOCAL_SIZE + e.local.namelen + e.local.extralen;
    e.stored.assign(d + data, d + data + e.central.compsize);
    pos += CENTRAL_SIZE + e.central.namelen + e.central.extralen + e.central.commentlen;
    out.push_back(std::move(e));
  }
  return out;
}

struct Opened {
  bool verified = false;
  Bytes plain;  // still compressed when the actual method compresses
  // Remains -1 when the prefix, the keys or the verifier stopped the attempt before any data was
  // decrypted.
  int finish = -1;
};

// Opens one entry in the order its bytes lie: the prefix gives the salt and verifier, the salt and
// password give the keys, and only if the verifier matches is the rest decrypted. The same raw
// source serves throughout, so the decrypting stage goes on where the prefix ended.
Opened openentry(const Bytes& stored, unsigned strength, const char* password) {
  Opened o;
  ByteSource raw = memorysource(stored);
  AesPrefix prefix;
  if (aesreadprefix(raw, strength, prefix) != 0) return o;
  AesEntryKeys keys;
  if (aesderivekeys(password, strength, {prefix.salt, prefix.saltsize}, keys) != 0) return o;
  o.verified = aesverifiermatches(keys, prefix.verifier);
  std::uint64_t datasize = 0;
  // The data size is what remains of the stored bytes without salt, verifier and code. The stage
  // needs it to know where the data stops and the code begins.
  if (!o.verified || !aesdatasize(stored.size(), strength, datasize)) return o;
  auto stage = std::make_unique<AesDecryptSource>();
  aessourcestart(*stage, raw, datasize, keys);
  ByteSource& in = stage->source;
  // Takes whatever is buffered before asking for more, and marks it as used, so that each byte is
  // appended once.
  while (in.avail > 0 || in.more()) {
    o.plain.insert(o.plain.end(), in.next, in.next + in.avail);
    in.next += in.avail;
    in.avail = 0;
  }
  // The code covers all the encrypted data and comes after it, so it can be judged only once the
  // loop has drained the source.
  o.finish = aessourcefinish(*stage);
  return o;
}

#ifdef HAVE_ZLIB
Bytes inflateraw(const Bytes& in, std::size_t size) {
  // The extra byte exposes a stream that is longer than expected: one byte too many makes the
  // result differ from the wanted text, and more than that keeps inflate from reaching the end of
  // the stream, which gives an empty result.
  Bytes out(size + 1);
  z_stream z{};
  // Negative window bits select raw deflate, as ZIP entries hold it, with no zlib header or
  // checksum.
  if (inflateInit2(&z, -15) != Z_OK) return {};
  z.next_in = const_cast<unsigned char*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int r = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return r == Z_STREAM_END ? out : Bytes{};
}
#endif

// Text that compresses well. As 7919 and 1000 share no factor, the numbers run 0, 919, 838 and so
// on through all thousand values before they repeat.
std::string textfile() {
  std::string s;
  for (int i = 0; i < 3000; ++i) s += "line " + std::to_string(i * 7919 % 1000) + " of the text\n";
  return s;
}

// Bytes that do not compress, the same in each run because the seed is fixed.
std::string randomfile() {
  std::mt19937 rng(26);
  std::string s(70000, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// The command, run in the folder of the files, that writes ../peer.zip.
std::string peercommand(const PeerArchive& c) {
  const std::string names = " small.txt text.txt random.bin empty";
  if (std::string(c.tool) == "7zz") {
    return "7zz a -tzip " + std::string(c.options) + " -pPASS ../peer.zip" + names + " >/dev/null";
  }
  return "bsdtar --format zip --options " + std::string(c.options) +
         " --passphrase PASS -cf ../peer.zip" + names;
}

class PeerAesArchives : public ::testing::TestWithParam<PeerArchive> {};

// GoogleTest finds this through the parameter's namespace, so it must stay beside PeerArchive.
// Without it the parameter would be printed as raw bytes, pointers included.
void PrintTo(const PeerArchive& c, std::ostream* os) { *os << c.label; }

// Has the peer pack four files, then checks each entry's headers, decrypts it, and compares it
// with the file it came from. The same entry is then opened with a wrong password and with damaged
// data, so that a matching code is known to mean something.
TEST_P(PeerAesArchives, DecryptAuthenticateAndMatch) {
  const PeerArchive& c = GetParam();
  if (!testsupport::havecommand(c.tool)) GTEST_SKIP() << c.tool << " not installed";
  TempDir dir;
  const std::map<std::string, std::string> files = {{"small.txt", "tiny file"},
                                                    {"text.txt", textfile()},
                                                    {"random.bin", randomfile()},
                                                    {"empty", ""}};
  ASSERT_EQ(testsupport::run("/bin/mkdir", {dir.file("src")}).status, 0);
  for (const auto& [name, content] : files)
    ASSERT_TRUE(testsupport::writefile(dir.file("src/" + name), content));
  testsupport::RunOptions opts;
  opts.cwd = dir.file("src");
  const auto made = testsupport::run("/bin/sh", {"-c", peercommand(c)}, opts);
  ASSERT_EQ(made.status, 0) << made.out << made.err;

  const auto entries = readentries(dir.file("peer.zip"));
  ASSERT_EQ(entries.size(), files.size());
  for (const AesEntry& e : entries) {
    SCOPED_TRACE(std::string(c.label) + " " + e.name);
    // A name that was not packed makes at() throw, which GoogleTest reports as a failure of this
    // test.
    const std::string& want = files.at(e.name);
    if (!(e.central.flags & FLAG_ENCRYPTED)) {
      // bsdtar leaves empty files unencrypted.
      EXPECT_TRUE(want.empty() && std::string(c.tool) == "bsdtar");
      EXPECT_NE(e.central.method, METHOD_AES);
      continue;
    }
    EXPECT_EQ(e.central.method, METHOD_AES);
    EXPECT_EQ(e.local.method, METHOD_AES);
    EXPECT_TRUE(e.centralblock);
    EXPECT_TRUE(e.localblock);
    // Stops the test on failure, because the strength and method used from here on come from this
    // block.
    ASSERT_TRUE(winzipaesusable(e.block));
    EXPECT_EQ(e.block.strength, c.strength);
    EXPECT_EQ(e.central.size, want.size());
    if (c.stored) {
      EXPECT_EQ(e.block.method, METHOD_STORED);
    }

    const Opened o = openentry(e.stored, e.block.strength, "PASS");
    ASSERT_TRUE(o.verified);
    EXPECT_EQ(o.finish, AES_CODE_MATCHES);
    Bytes plain = o.plain;
    if (e.block.method == METHOD_DEFLATED) {
#ifdef HAVE_ZLIB
      plain = inflateraw(o.plain, want.size());
#else
      // Without zlib a deflated entry is checked only as far as its authentication code; stored
      // entries still go through the rest.
      continue;
#endif
    }
    ASSERT_EQ(std::string(plain.begin(), plain.end()), want);
    // AE-1 keeps the CRC, AE-2 stores 0.
    const std::uint32_t crc = crcupdate(0, plain);
    EXPECT_EQ(e.central.crc, e.block.version == AES_VERSION_AE1 ? crc : 0u);

    // A wrong password fails at the verifier or else at the code.
    const Opened wrong = openentry(e.stored, e.block.strength, "WRONG");
    // The verifier is only two bytes long, so about one wrong password in 65536 passes it. Salts
    // differ from run to run, so either outcome may occur, and the code must catch what the
    // verifier lets through.
    if (wrong.verified) {
      EXPECT_EQ(wrong.finish, AES_CODE_DIFFERS);
    }
    // So does one flipped byte of the encrypted data.
    const std::size_t datastart = aessaltsize(e.block.strength) + AES_VERIFIER_SIZE;
    // An empty entry has no data byte to flip.
    if (e.stored.size() > datastart + AES_CODE_SIZE) {
      Bytes damaged = e.stored;
      // Picks the middle of the data, past the verifier and short of the code. For the 9 bytes of
      // small.txt stored at 256 bits, the data starts at 18 in 37 stored bytes, and the flipped
      // byte is 18 + 9 / 2 = 22.
      damaged[datastart + (damaged.size() - datastart - AES_CODE_SIZE) / 2] ^= 0x40;
      EXPECT_EQ(openentry(damaged, e.block.strength, "PASS").finish, AES_CODE_DIFFERS);
    }
  }
}

// The 192-bit strength is asked of 7zz alone, since bsdtar writes only 128 and 256.
INSTANTIATE_TEST_SUITE_P(
    Peers, PeerAesArchives,
    ::testing::Values(
        PeerArchive{"7zz_AES128_stored", "7zz", "-mx0 -mem=AES128", AES_STRENGTH_128, true},
        PeerArchive{"7zz_AES192_stored", "7zz", "-mx0 -mem=AES192", AES_STRENGTH_192, true},
        PeerArchive{"7zz_AES256_stored", "7zz", "-mx0 -mem=AES256", AES_STRENGTH_256, true},
        PeerArchive{"7zz_AES128_deflated", "7zz", "-mem=AES128", AES_STRENGTH_128, false},
        PeerArchive{"7zz_AES256_deflated", "7zz", "-mem=AES256", AES_STRENGTH_256, false},
        PeerArchive{"bsdtar_aes128_stored", "bsdtar", "zip:encryption=aes128,zip:compression=store",
                    AES_STRENGTH_128, true},
        PeerArchive{"bsdtar_aes256_deflated", "bsdtar", "zip:encryption=aes256", AES_STRENGTH_256,
                    false}),
    [](const ::testing::TestParamInfo<PeerArchive>& info) {
      return std::string(info.param.label);
    });

// The other way: entries encrypted through the sink stage, in an archive
// put together byte by byte, which 7zz tests and extracts and bsdtar
// extracts, at each strength, AE-1 and AE-2, stored and deflated.
struct OurEntry {
  std::string name;
  // The plain text, before any compression; this is what the peers must extract.
  std::string content;
  unsigned strength;
  std::uint16_t version;
  bool deflate;
};

// Collects a sink's output in the string its context points to, which must outlive the sink.
void appendstring(ByteSink& sink, std::span<const unsigned char> data) {
  static_cast<std::string*>(sink.context)->append(data.begin(), data.end());
}

// The stored bytes of one entry: salt, verifier, data, code.
std::string encryptentry(std::string_view data, unsigned strength) {
  // Room for the longest salt; a lower strength uses only the first aessaltsize(strength) bytes.
  // The salt is made anew for each entry, so the archive's bytes differ between runs.
  unsigned char salt[AES_SALT_MAX];
  EXPECT_EQ(aesmakesalt(strength, salt), 0);
  AesEntryKeys keys;
  EXPECT_EQ(aesderivekeys("PASS", strength, {salt, aessaltsize(strength)}, keys), 0);
  std::string stored;
  ByteSink out{appendstring, &stored};
  auto stage = std::make_unique<AesEncryptSink>();
  // The stage gets the salt as well as the keys because it has to put the salt and verifier out
  // ahead of the data; nothing else here writes them.
  aessinkstart(*stage, out, keys, {salt, aessaltsize(strength)});
  const auto bytes = reinterpret_cast<const unsigned char*>(data.data());
  // 1000 is 62 blocks and 8 bytes, so the second piece begins in the middle of a block and the
  // stage must carry its keystream position across calls. Empty data makes no call at all.
  for (std::size_t done = 0; done < data.size(); done += 1000) {
    stage->sink.put({bytes + done, std::min<std::size_t>(1000, data.size() - done)});
  }
  // The authentication code can be written only after the last piece, so the result is incomplete
  // before this.
  aessinkfinish(*stage);
  return stored;
}

// Writes each local header with its data, noting its offset, and then the central headers and the
// end record. The central directory must come last because it needs those offsets.
std::string ourarchive(const std::vector<OurEntry>& entries) {
  testsupport::ZipBuilder zip;
  std::vector<testsupport::CentralSpec> centrals;
  for (const OurEntry& e : entries) {
    WinZipAesBlock block;
    block.version = e.version;
    block.strength = e.strength;
    block.method = e.deflate ? METHOD_DEFLATED : METHOD_STORED;
    unsigned char extra[WINZIPAES_BLOCK_SIZE];
    encodewinzipaes(block, extra);
    std::string data = e.content;
    // Compression comes before encryption, as encrypted bytes would not shrink.
    if (e.deflate) data = testsupport::rawdeflate(e.content).value_or("");
    const std::string stored = encryptentry(data, e.strength);
    testsupport::LocalSpec l;
    // 51 stands for version 5.1, which the ZIP format asks for with AES.
    l.needed = 51;
    l.flags = FLAG_ENCRYPTED;
    l.method = METHOD_AES;
    l.crc = e.version == AES_VERSION_AE1 ? testsupport::refcrc32(e.content) : 0;
    // Counts everything encryptentry returns, not just the data: "tiny" at 256 bits takes 16 + 2 +
    // 4 + 10 = 32 bytes. The header goes out before the data, so the entry has to be encrypted
    // first for this to be known.
    l.compsize = static_cast<std::uint32_t>(stored.size());
    l.size = static_cast<std::uint32_t>(e.content.size());
    l.name = e.name;
    l.extra.assign(reinterpret_cast<const char*>(extra), sizeof extra);
    testsupport::CentralSpec c;
    c.needed = l.needed;
    c.flags = l.flags;
    c.method = l.method;
    c.crc = l.crc;
    c.compsize = l.compsize;
    c.size = l.size;
    c.name = l.name;
    c.extra = l.extra;
    // Must be read before the next statement, which moves the offset past this entry.
    c.offset = static_cast<std::uint32_t>(zip.offset());
    zip.local(l).raw(stored);
    centrals.push_back(c);
  }
  testsupport::EndSpec end;
  end.centraloffset = static_cast<std::uint32_t>(zip.offset());
  for (const auto& c : centrals) zip.central(c);
  end.centralsize = static_cast<std::uint32_t>(zip.offset() - end.centraloffset);
  end.diskentries = end.totalentries = static_cast<std::uint16_t>(centrals.size());
  zip.end(end);
  return zip.bytes();
}

// The readers' commands, with the password to give; each extracts into
// the folder out-<tool>.
std::string readcommand(const std::string& tool, const std::string& password) {
  // With && the command fails if either the test or the extraction does, and nothing is extracted
  // when the test fails.
  if (tool == "7zz") {
    return "7zz t -p" + password + " ours.zip >/dev/null && 7zz x -p" + password +
           " -oout-7zz ours.zip >/dev/null";
  }
  // bsdtar does not create the folder given with -C, so it has to exist first.
  return "mkdir -p out-bsdtar && bsdtar -x --passphrase " + password + " -f ours.zip -C out-bsdtar";
}

TEST(OurAesArchives, PeersTestAndExtractThem) {
  // Tries the deflater once up front, because ourarchive would put an empty string in place of
  // data it could not compress.
  if (!testsupport::rawdeflate("probe")) GTEST_SKIP() << "python3 with zlib not available";
  std::vector<OurEntry> entries;
  const std::string text = textfile();
  // Twelve entries, one for each mix of strength, version and method. The first must remain
  // 128-bit, AE-1 and stored, as the damage at the end is placed by its layout.
  for (unsigned strength : {AES_STRENGTH_128, AES_STRENGTH_192, AES_STRENGTH_256}) {
    for (std::uint16_t version : {AES_VERSION_AE1, AES_VERSION_AE2}) {
      for (bool deflate : {false, true}) {
        const std::string name =
            "s" + std::to_string(strength) + "v" + std::to_string(version) + (deflate ? "d" : "s");
        // The lengths run from 1007 bytes at strength 1, version 1, to 3014 at strength 3, version
        // 2. None is a multiple of 16, so the stored ones all end in a partial block.
        entries.push_back({name + ".txt", text.substr(0, 1000 * strength + 7 * version), strength,
                           version, deflate});
      }
    }
  }
  entries.push_back({"small.txt", "tiny", AES_STRENGTH_256, AES_VERSION_AE2, false});
  entries.push_back({"empty", "", AES_STRENGTH_256, AES_VERSION_AE2, false});
  TempDir dir;
  ASSERT_TRUE(testsupport::writefile(dir.file("ours.zip"), ourarchive(entries)));
  testsupport::RunOptions opts;
  opts.cwd = dir.path();
  for (const std::string tool : {"7zz", "bsdtar"}) {
    if (!testsupport::havecommand(tool)) continue;
    // A wrong password is refused.
    EXPECT_NE(testsupport::run("/bin/sh", {"-c", readcommand(tool, "WRONG")}, opts).status, 0)
        << tool;
    // Clears what the refused run may have left, so the files compared below come from the right
    // password and 7zz does not stop to ask about overwriting.
    testsupport::removetree(dir.file("out-" + tool));
    const auto run = testsupport::run("/bin/sh", {"-c", readcommand(tool, "PASS")}, opts);
    EXPECT_EQ(run.status, 0) << tool << "\n" << run.out << run.err;
    for (const OurEntry& e : entries) {
      EXPECT_EQ(testsupport::readfile(dir.file("out-" + tool + "/" + e.name)), e.content)
          << tool << " " << e.name;
    }
  }
  // A flipped byte in the first entry's encrypted data: 7zz reports it.
  if (testsupport::havecommand("7zz")) {
    std::string damaged = testsupport::readfile(dir.file("ours.zip"));
    // The first entry starts at byte 0, so its data follows the 30-byte header, the 9-letter name,
    // the 11-byte AES block, the 8-byte salt and the 2-byte verifier, at byte 60. The flipped
    // byte, 70, is well within its 1007 bytes of data.
    const std::size_t data = LOCAL_SIZE + entries[0].name.size() + WINZIPAES_BLOCK_SIZE +
                             AES_SALT_128 + AES_VERIFIER_SIZE;
    damaged[data + 10] ^= 1;
    ASSERT_TRUE(testsupport::writefile(dir.file("damaged.zip"), damaged));
    EXPECT_NE(testsupport::run("/bin/sh", {"-c", "7zz t -pPASS damaged.zip"}, opts).status, 0);
  }
}

}  // namespace
