// Writing an entry with WinZip AES-256 encryption (-E): a fresh salt and
// keys for every entry, the 0x9901 block in both headers, salt and
// verifier in front of the data, the data encrypted on their way to the
// archive, and the authentication code behind them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "archiver/state.h"
#include "common/aesentry.h"

namespace arvik {

struct ArchiveEntry;

inline constexpr unsigned AES_WRITE_STRENGTH = AES_STRENGTH_256;
// Entries shorter than this are written as AE-2, without a CRC that could
// give their content away; longer ones as AE-1 with their CRC.
inline constexpr std::uint64_t AES_CRC_MIN_SIZE = 20;
// Version needed to extract an AES-encrypted entry: 5.1.
inline constexpr std::uint16_t VERSION_NEEDED_AES = 51;
// Bytes in front of the data (salt and verifier) and behind them (code).
inline constexpr std::size_t AES_WRITE_PREFIX = AES_SALT_256 + AES_VERIFIER_SIZE;
inline constexpr std::size_t AES_WRITE_SUFFIX = AES_CODE_SIZE;

// The cipher of the entry being written, from aesbeginentry to
// aesendentry.
struct AesWriter {
  AesEntryCipher cipher;
};

// What an entry is encrypted with: its own salt, and the keys the
// password gives with it.
struct AesEntrySecret {
  unsigned char salt[AES_SALT_256] = {};
  AesEntryKeys keys;
};
// A salt from the system's random source and the keys of password with
// it: 0, or -1 when no random bytes could be had.
int aesmakesecret(std::string_view password, AesEntrySecret& out);
// The next AES entry's secret: one the threads that make them ahead have
// ready (through st.pack.takesecret), else one made now from the password.
// 0, or -1 when no random bytes could be had.
int aesnextsecret(ArchiverState& st, AesEntrySecret& out);
// Overwrites the secret's bytes once they are of no further use.
void aeswipe(AesEntrySecret& secret);

// The vendor version of an entry of size bytes.
std::uint16_t aesversionfor(std::uint64_t size);
// The vendor version a header written before the data gets, when it
// cannot be rewritten after them: AE-1 only when the data are sure to
// reach AES_CRC_MIN_SIZE. filesize is -1 when not known; -ll (line
// conversion 2) may shrink a file to half its size.
std::uint16_t aesversionahead(std::int64_t filesize, int lineconversion);

// Appends the 0x9901 block, with the vendor version and the actual method,
// to both extra fields of entry. false when a field would pass 65535 bytes.
bool aesaddblock(ArchiveEntry& entry, std::uint16_t version, unsigned method);
// Sets version and method in the 0x9901 blocks of both extra fields.
void aessetblock(ArchiveEntry& entry, std::uint16_t version, unsigned method);

// Writes the secret's salt and verifier to out and starts the cipher with
// its keys; false when the write failed.
bool aesbeginentry(AesWriter& w, const AesEntrySecret& secret, std::FILE* out);
// Encrypts n bytes of data to out (the caller's bytes stay as they are);
// returns the bytes written.
std::size_t aeswrite(AesWriter& w, const void* data, std::size_t n, std::FILE* out);
// Writes the authentication code and ends the entry; false when the write
// failed.
bool aesendentry(AesWriter& w, std::FILE* out);

}  // namespace arvik
