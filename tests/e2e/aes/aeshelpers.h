// AES archives for the extractor's tests: made by 7zz and bsdtar at test
// time, or entry by entry with the common AES code so that every field
// (block, salt, verifier, code, CRC) can be wrong on purpose.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/aesblock.h"
#include "common/aesentry.h"
#include "support/support.h"

namespace aestest {

using testsupport::RunOptions;
using testsupport::RunResult;

inline RunResult ravlin(const std::vector<std::string>& args, const RunOptions& opts = {}) {
  return testsupport::run(testsupport::ravlinpath(), args, opts);
}

inline RunOptions in(const std::string& dir, unsigned workers = 1) {
  RunOptions o;
  o.cwd = dir;
  o.setenv.push_back({"RAVLIN_WORKERS", std::to_string(workers)});
  return o;
}

// A peer's AES archive of the files named, made in dir; false when the
// tool is missing or failed. strength: 128, 192 or 256; method7zz: 7zz's
// method (Deflate64), when not its default.
inline bool peerarchive(const std::string& tool, unsigned strength, bool stored, const std::string& dir,
                        const std::string& zip, const std::vector<std::string>& files,
                        const std::string& password = "PASS", const std::string& method7zz = "") {
  if (!testsupport::havecommand(tool)) return false;
  std::vector<std::string> args{tool};
  if (tool == "7zz") {
    args.insert(args.end(), {"a", "-tzip", "-bd", "-mem=AES" + std::to_string(strength), "-p" + password});
    if (stored) args.push_back("-mx0");
    if (!method7zz.empty()) args.push_back("-mm=" + method7zz);
    args.push_back(zip);
  } else {
    std::string options = "zip:encryption=aes" + std::to_string(strength);
    if (stored) options += ",zip:compression=store";
    args.insert(args.end(), {"--format", "zip", "--options", options, "--passphrase", password, "-cf", zip});
  }
  args.insert(args.end(), files.begin(), files.end());
  RunOptions o;
  o.cwd = dir;
  return testsupport::run("/usr/bin/env", args, o).status == 0;
}

// One AES entry as the builder writes it; every field may be made wrong.
struct AesSpec {
  std::string name = "secret.txt";
  std::string content = "the content of an AES entry, long enough for AE-1\n";
  std::string password = "PASS";
  unsigned strength = AES_STRENGTH_256;
  std::uint16_t version = AES_VERSION_AE1;
  std::uint16_t vendor = AES_VENDOR_ID;
  std::uint16_t method = 0;   // the actual method: 0 stored, 8 deflated
  bool block = true;          // the 0x9901 block in both headers
  std::optional<std::string> blockdata;  // its data instead of the encoded fields
  std::optional<std::uint32_t> crc;      // the headers' CRC instead of the right one
  std::optional<std::size_t> storedsize;  // the stored bytes cut to this many
  std::size_t flip = 0;       // when nonzero, the stored byte at flip - 1 is inverted
  std::size_t flipback = 0;   // when nonzero, the one flipback bytes from the end
};

// Salt, verifier, the encrypted data and the code of spec.
inline std::string aesstored(const AesSpec& spec) {
  std::string plain = spec.content;
  if (spec.method == 8) plain = testsupport::rawdeflate(spec.content).value_or("");
  const std::size_t saltsize = aessaltsize(spec.strength);
  std::string salt;
  for (std::size_t i = 0; i < (saltsize == 0 ? AES_SALT_256 : saltsize); ++i)
    salt += static_cast<char>(0x31 + 7 * i);
  AesEntryKeys keys;
  const unsigned strength = saltsize == 0 ? AES_STRENGTH_256 : spec.strength;
  if (aesderivekeys(spec.password, strength,
                    {reinterpret_cast<const unsigned char*>(salt.data()), salt.size()}, keys) != 0)
    return {};
  AesEntryCipher c;
  aesentrystart(c, keys);
  std::string data(plain.size(), '\0');
  aesentryencrypt(c, {reinterpret_cast<const unsigned char*>(plain.data()), plain.size()},
                  reinterpret_cast<unsigned char*>(data.data()));
  unsigned char code[AES_CODE_SIZE];
  aesentrycode(c, code);
  std::string out = salt + std::string(reinterpret_cast<const char*>(keys.verifier), AES_VERIFIER_SIZE) +
                    data + std::string(reinterpret_cast<const char*>(code), AES_CODE_SIZE);
  if (spec.flip != 0 && spec.flip <= out.size()) out[spec.flip - 1] = static_cast<char>(~out[spec.flip - 1]);
  if (spec.flipback != 0 && spec.flipback <= out.size())
    out[out.size() - spec.flipback] = static_cast<char>(~out[out.size() - spec.flipback]);
  if (spec.storedsize && *spec.storedsize < out.size()) out.resize(*spec.storedsize);
  return out;
}

inline std::string aesextra(const AesSpec& spec) {
  if (!spec.block) return {};
  std::string data;
  if (spec.blockdata) {
    data = *spec.blockdata;
  } else {
    data = testsupport::le16s(spec.version) + testsupport::le16s(spec.vendor);
    data += static_cast<char>(spec.strength);
    data += testsupport::le16s(spec.method);
  }
  return testsupport::extrablock(EXTRA_WINZIPAES, data);
}

// Appends the AES entry of spec to z.
inline void addaes(testsupport::ZipBuilder& z, const AesSpec& spec) {
  const std::string stored = aesstored(spec);
  const std::uint32_t crc = spec.crc.value_or(spec.version == AES_VERSION_AE2 ? 0 : testsupport::refcrc32(spec.content));
  testsupport::LocalSpec l;
  l.needed = 51;
  l.flags = 1;
  l.method = METHOD_AES;
  l.name = spec.name;
  l.crc = crc;
  l.compsize = static_cast<std::uint32_t>(stored.size());
  l.size = static_cast<std::uint32_t>(spec.content.size());
  l.extra = aesextra(spec);
  testsupport::CentralSpec c;
  c.needed = 51;
  c.flags = 1;
  c.method = METHOD_AES;
  c.name = spec.name;
  c.crc = crc;
  c.compsize = l.compsize;
  c.size = l.size;
  c.extra = l.extra;
  c.offset = static_cast<std::uint32_t>(z.offset());
  z.local(l).raw(stored);
  z.centrals().push_back(c);
}

}  // namespace aestest
