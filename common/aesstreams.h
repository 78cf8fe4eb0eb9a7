// The WinZip AES entry cipher as stages between the archive and a codec:
// a source that decrypts the stored bytes for a decoder, and a sink that
// encrypts an encoder's output on its way to the archive. Each stage points
// into itself once started and must stay where it is until finished.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/aesentry.h"
#include "common/bytestreams.h"

inline constexpr std::size_t AES_STREAM_BUFFER = 16384;

// Salt and verifier, the bytes in front of the encrypted data.
struct AesPrefix {
  unsigned char salt[AES_SALT_MAX] = {};
  std::size_t saltsize = 0;
  unsigned char verifier[AES_VERIFIER_SIZE] = {};
};
// Takes the prefix of a strength from raw. Returns 0, or -1 for an unknown
// strength or data that end first.
int aesreadprefix(ByteSource& raw, unsigned strength, AesPrefix& prefix);

// What aessourcefinish finds.
inline constexpr int AES_CODE_MATCHES = 0;
inline constexpr int AES_CODE_DIFFERS = 1;
inline constexpr int AES_DATA_SHORT = 2;  // raw ended before data and code

struct AesDecryptSource {
  ByteSource source;          // the decoder reads the plain bytes here
  ByteSource* raw = nullptr;  // the stored bytes after the prefix
  std::uint64_t left = 0;     // encrypted bytes not yet taken from raw
  bool ended = false;         // raw ended early
  AesEntryCipher cipher;
  unsigned char buffer[AES_STREAM_BUFFER];
};
// Starts decrypting datasize bytes (see aesdatasize) from raw with keys
// whose verifier matched.
void aessourcestart(AesDecryptSource& s, ByteSource& raw, std::uint64_t datasize,
                    const AesEntryKeys& keys);
// After the decoder: authenticates what it left unread, then takes the
// code from raw and compares. raw is left after the code.
int aessourcefinish(AesDecryptSource& s);

struct AesEncryptSink {
  ByteSink sink;            // the encoder writes the plain bytes here
  ByteSink* out = nullptr;  // the archive's stored bytes
  AesEntryCipher cipher;
  unsigned char buffer[AES_STREAM_BUFFER];
};
// Writes salt and verifier to out and starts the cipher; the salt is the
// one keys were derived from.
void aessinkstart(AesEncryptSink& s, ByteSink& out, const AesEntryKeys& keys,
                  std::span<const unsigned char> salt);
// Writes the authentication code to out.
void aessinkfinish(AesEncryptSink& s);
