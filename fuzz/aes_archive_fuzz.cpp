// The extractor testing an archive of one WinZip AES entry with a fixed
// password: the 0x9901 block, the salt and verifier, the password search,
// the decrypting stage, the code and CRC checks and the decoder behind
// them. The input:
//   byte 0:     bit 0 the data descriptor flag, bit 1 AE-2 (else AE-1),
//               bit 2 a wrong password given, bit 3 the rest is the
//               entry's stored bytes as they are (salt, verifier, data,
//               code: from a peer's archive), else it is the plain data
//               the target encrypts, bit 4 a code byte flipped, bit 5 no
//               0x9901 block, bit 6 the block cut short;
//   byte 1:     the key strength as the block gives it (1-3, or any);
//   byte 2:     the actual method (0 stored, 8 deflated, 9, 6, any);
//   bytes 3-10: the entry's CRC and size, little-endian;
//   rest:       the data.
#include <cstdint>
#include <string>

#include "common/aesblock.h"
#include "common/aesentry.h"
#include "support/fuzzsupport.h"

namespace {

constexpr const char* PASSWORD = "fuzz";
constexpr std::size_t HEADER = 11;

std::uint32_t le32at(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Salt, verifier, encrypted data and code of plain, with a fixed salt.
std::string encrypted(std::string_view plain, unsigned strength) {
  const std::size_t saltsize = aessaltsize(strength);
  if (saltsize == 0) return std::string(plain);
  std::string salt;
  for (std::size_t i = 0; i < saltsize; ++i) salt += static_cast<char>(0xA5 ^ (i * 13));
  AesEntryKeys keys;
  if (aesderivekeys(PASSWORD, strength, {reinterpret_cast<const unsigned char*>(salt.data()), saltsize}, keys) != 0)
    return std::string(plain);
  AesEntryCipher c;
  aesentrystart(c, keys);
  std::string data(plain.size(), '\0');
  aesentryencrypt(c, {reinterpret_cast<const unsigned char*>(plain.data()), plain.size()},
                  reinterpret_cast<unsigned char*>(data.data()));
  unsigned char code[AES_CODE_SIZE];
  aesentrycode(c, code);
  return salt + std::string(reinterpret_cast<const char*>(keys.verifier), AES_VERIFIER_SIZE) + data +
         std::string(reinterpret_cast<const char*>(code), AES_CODE_SIZE);
}

std::string aesblock(unsigned control, unsigned strength, unsigned method) {
  if (control & 0x20) return {};
  std::string b;
  fuzzsupport::put16(b, EXTRA_WINZIPAES);
  fuzzsupport::put16(b, (control & 0x40) ? 5 : WINZIPAES_DATA_SIZE);
  fuzzsupport::put16(b, (control & 2) ? AES_VERSION_AE2 : AES_VERSION_AE1);
  fuzzsupport::put16(b, AES_VENDOR_ID);
  b += static_cast<char>(strength);
  fuzzsupport::put16(b, method);
  if (control & 0x40) b.resize(b.size() - 2);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < HEADER) return 0;
  const unsigned control = data[0];
  const unsigned strength = data[1];
  const unsigned method = data[2];
  const std::string_view rest(reinterpret_cast<const char*>(data + HEADER), size - HEADER);
  fuzzsupport::OneEntry e;
  e.method = METHOD_AES;
  e.flags = static_cast<std::uint16_t>(1 | (control & 1 ? 8 : 0));
  e.crc = le32at(data + 3);
  e.size = le32at(data + 7);
  e.extra = aesblock(control, strength, method);
  e.data = (control & 8) ? std::string(rest) : encrypted(rest, strength);
  if ((control & 0x10) && !e.data.empty()) e.data.back() = static_cast<char>(~e.data.back());
  const std::string bytes = fuzzsupport::onearchive(e);
  fuzzsupport::MemoryFile archive({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  fuzzsupport::runextractor({"ravlin", "-t", "-qq", "-P", (control & 4) ? "wrong" : PASSWORD, archive.path()});
  return 0;
}
