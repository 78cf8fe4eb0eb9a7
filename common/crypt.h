// The traditional ZIP password encryption: a stream cipher of three 32-bit
// keys, updated with every plaintext byte, and a 12-byte header in front of
// each encrypted entry's data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#include "common/crc32.h"

struct CipherKeys {
  std::uint32_t k0 = 0;
  std::uint32_t k1 = 0;
  std::uint32_t k2 = 0;
  // The CRC table of the key update: the constant table unless the program
  // supplies its own (the extractor's run-time table).
  const std::uint32_t* table = crctable();
};

// Sets the keys from a zero-terminated password.
void keyinit(CipherKeys& keys, const char* password);
// Advances the keys with one plaintext byte.
inline void keyupdate(CipherKeys& keys, unsigned char c) {
  keys.k0 = crcstep(keys.table, keys.k0, c);
  keys.k1 = (keys.k1 + (keys.k0 & 0xFF)) * 134775813u + 1;
  keys.k2 = crcstep(keys.table, keys.k2, static_cast<unsigned char>(keys.k1 >> 24));
}
// The next keystream byte; the keys do not change.
inline unsigned char keystreambyte(const CipherKeys& keys) {
  std::uint32_t t = (keys.k2 & 0xFFFF) | 2;
  return static_cast<unsigned char>((t * (t ^ 1)) >> 8);
}
inline unsigned char encryptbyte(CipherKeys& keys, unsigned char p) {
  unsigned char c = static_cast<unsigned char>(p ^ keystreambyte(keys));
  keyupdate(keys, p);
  return c;
}
inline unsigned char decryptbyte(CipherKeys& keys, unsigned char c) {
  unsigned char p = static_cast<unsigned char>(c ^ keystreambyte(keys));
  keyupdate(keys, p);
  return p;
}

// Archiver: writes the 12-byte encryption header of the entry about to be
// written and leaves the keys ready for its data. Bytes 1-10 are random
// (from the system's secure source), bytes 11 and 12 are bits 16-23 and
// 24-31 of checkvalue. Returns 0, or -1 when the random source or the write
// failed.
int crypthead(CipherKeys& keys, const char* password, std::uint32_t checkvalue,
              std::FILE* output);

// Archiver: fwrite of size x count bytes, encrypted with keys when keys is
// not null; returns what fwrite would (items written). The caller's buffer
// is never changed.
std::size_t cryptwrite(CipherKeys* keys, const void* buffer, std::size_t size,
                       std::size_t count, std::FILE* output);

// Extractor: the byte the 12th decrypted header byte must equal: the high
// byte of the DOS time when the entry has a data descriptor (flag bit 3),
// else the high byte of the CRC.
inline unsigned char cryptcheckbyte(bool hasdescriptor, std::uint32_t dostime, std::uint32_t crc) {
  return static_cast<unsigned char>(hasdescriptor ? dostime >> 8 : crc >> 24);
}

// Extractor: initialises keys from password and decrypts a copy of the 12
// raw header bytes; when the last one equals check, decrypts buffered (the
// entry's bytes already read, the smaller of incount and what remains of
// the entry) in place and returns 0; otherwise returns -1 and the keys are
// of no further use.
int trykey(CipherKeys& keys, std::span<const unsigned char, 12> header, const char* password,
           unsigned char check, std::span<unsigned char> buffered);

// Extractor: decrypts a refilled input buffer in place, keys running on.
void decryptbuffer(CipherKeys& keys, std::span<unsigned char> buffer);
