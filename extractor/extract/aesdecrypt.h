// WinZip AES entries (method 99) on the extractor's side: the 0x9901 block
// checked while the central directory is read, the salt and verifier read
// and the password found before the entry's output is settled, and the
// decrypting stage the entry's decoder reads through, whose authentication
// code is the entry's check (with the CRC for AE-1).
#pragma once

#include <cstdint>

#include "common/aesstreams.h"
#include "extractor/state.h"

namespace ravlin {

// Version needed to extract that AES entries carry (times ten).
inline constexpr unsigned VERSION_DECODED_AES = 51;

// Called by the gate for a method-99 entry: takes the 0x9901 block from
// the central extra field into the current EntryInfo. false, after the
// skip message, when there is none, it is short, or its strength, vendor
// or version is not one this program knows.
bool aesgate(ExtractorState& st);

// The method the current entry's data are compressed with: the one of its
// 0x9901 block for an AES entry, else the local header's.
unsigned entrymethod(const ExtractorState& st);

// The verb of the messages on a method's data: "inflate", "explode",
// "extract" (stored and the rest).
const char* decodeverb(unsigned method);

// Reads the current entry's salt and verifier and finds a password whose
// keys fit them (the keys are left in st.decrypt). Returns as
// preparedecrypt does.
int prepareaes(ExtractorState& st, const char* password);

// Whether the current entry is AES-encrypted and read from the archive
// (not from memory, as the extra-field blocks are tested).
bool aesstaged(const ExtractorState& st);

// The decrypting stage in front of a decoder of the current entry: source
// is raw itself for an entry without AES.
struct EntryStage {
  bool active = false;
  AesDecryptSource aes;
};
ByteSource& stagebegin(ExtractorState& st, EntryStage& stage, ByteSource& raw);
// After the decoder: checks the authentication code and keeps the outcome
// (an AES_ result) for the verdict.
void stageend(ExtractorState& st, EntryStage& stage);

// Whether the data decoded pass the entry's checks: the CRC, and for an
// AES entry the authentication code (AE-2 has only the code).
bool datapasses(bool aes, bool crcchecked, int code, std::uint32_t crc, std::uint32_t expected);

}  // namespace ravlin
