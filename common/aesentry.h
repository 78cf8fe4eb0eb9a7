// WinZip AES encryption of an entry (method 99): the key derivation from
// password and salt, and the entry cipher, AES in counter mode with
// HMAC-SHA1 over the encrypted bytes. The block that describes the
// encryption and the sizes are in aesblock.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/aes.h"
#include "common/aesblock.h"
#include "common/hmacsha1.h"

// What the password and salt give: the cipher key, the authentication key
// (in its HMAC form) and the verifier stored after the salt.
struct AesEntryKeys {
  AesKey cipher;
  HmacSha1Key mac;
  unsigned char verifier[AES_VERIFIER_SIZE] = {};
};
// Returns 0, or -1 for an unknown strength or a salt of the wrong length.
int aesderivekeys(std::string_view password, unsigned strength, std::span<const unsigned char> salt,
                  AesEntryKeys& keys);
bool aesverifiermatches(const AesEntryKeys& keys, std::span<const unsigned char> stored);
// A fresh salt of the strength's length from the system's secure source.
// Returns 0, or -1 for an unknown strength, too small an out or a failed
// source.
int aesmakesalt(unsigned strength, std::span<unsigned char> out);

// The cipher of one entry's data, which may come in runs of any size. The
// authentication code covers the encrypted bytes: decryption takes them in
// before decrypting, encryption after encrypting, run by run while the run
// is in cache.
struct AesEntryCipher {
  AesKey key;
  HmacSha1 mac;
  std::uint64_t counter = 1;               // of the next keystream block
  unsigned char pad[AES_BLOCK_SIZE] = {};  // keystream of a block begun
  std::size_t padused = AES_BLOCK_SIZE;    // bytes of pad already used
};
void aesentrystart(AesEntryCipher& c, const AesEntryKeys& keys);
// in.size() bytes to out, which may be in.data() itself.
void aesentrydecrypt(AesEntryCipher& c, std::span<const unsigned char> in, unsigned char* out);
void aesentryencrypt(AesEntryCipher& c, std::span<const unsigned char> in, unsigned char* out);
// The code of everything so far; c is then spent.
void aesentrycode(AesEntryCipher& c, std::span<unsigned char, AES_CODE_SIZE> code);
// Compares the code with the stored one in time independent of where they
// differ; c is then spent.
bool aesentrycheck(AesEntryCipher& c, std::span<const unsigned char, AES_CODE_SIZE> stored);
