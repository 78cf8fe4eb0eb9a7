// Decryption with a fixed password. The input is the plaintext of one
// encrypted entry (after a control byte and a method byte), so that the
// decoders behind the decryption see data of the fuzzer's choosing:
//   byte 0: bit 0 the data descriptor flag, bit 1 a wrong check byte,
//           bit 2 a wrong password given, bits 4-5 flag bits 1-2 (the
//           implode variant, the deflate level);
//   byte 1: the method (0 stored, 6 imploded, 8 deflated, any other as
//           it is);
//   rest:   the entry's data before encryption.
// The archive made of it is tested by the whole extractor.
#include <cstdint>

#include "common/crc32.h"
#include "common/crypt.h"
#include "support/fuzzsupport.h"

namespace {

constexpr const char* PASSWORD = "fixed password";

std::string encrypted(std::string_view plain, unsigned char check) {
  CipherKeys keys;
  keyinit(keys, PASSWORD);
  std::string out;
  // Eleven bytes of no meaning, then the check byte.
  const unsigned char header[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x5A, check};
  for (unsigned char b : header) out += static_cast<char>(encryptbyte(keys, b));
  for (char c : plain) out += static_cast<char>(encryptbyte(keys, static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const unsigned control = data[0];
  const std::string_view plain(reinterpret_cast<const char*>(data + 2), size - 2);
  fuzzsupport::OneEntry e;
  e.method = data[1];
  e.flags = static_cast<std::uint16_t>(1 | (control & 1 ? 8 : 0) | ((control >> 3) & 6));
  e.crc = crcupdate(0, reinterpret_cast<const unsigned char*>(plain.data()), plain.size());
  e.size = static_cast<std::uint32_t>(plain.size()) * (e.method == 0 ? 1 : 4);
  unsigned char check = cryptcheckbyte((e.flags & 8) != 0, e.dostime, e.crc);
  if (control & 2) check ^= 0x40;
  e.data = encrypted(plain, check);
  const std::string bytes = fuzzsupport::onearchive(e);
  fuzzsupport::MemoryFile archive(
      {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  fuzzsupport::runextractor(
      {"ravlin", "-t", "-qq", "-P", (control & 4) ? "wrong" : PASSWORD, archive.path()});
  return 0;
}
