// Passwords of encrypted entries: reading the 12-byte encryption header,
// trying the given, remembered or typed password in two forms (as typed and
// in the MS-DOS code page), and the question on the terminal.
#pragma once

#include <cstddef>
#include <span>

#include "extractor/state.h"

namespace ravlin {

// Length of the buffer a typed password goes into (80 characters at most).
inline constexpr std::size_t PASSWORDROOM = 81;
// preparedecrypt's result for stored data too short for the encryption's
// own fields (an AES entry's salt, verifier and authentication code).
inline constexpr int DECRYPT_SHORTDATA = 2;

// Reads the current entry's encryption header and finds a password that
// fits. 0 fitted (keys set, buffered bytes decrypted); 1 incorrect
// password; ES_MEMPW no password could be had; for an AES entry also
// DECRYPT_SHORTDATA. password: -P, or null.
int preparedecrypt(ExtractorState& st, const char* password);

// 0 when the remembered password fits the header, unchanged or translated.
int trypassword(ExtractorState& st, std::span<const unsigned char, 12> header);

// Whether a password fits the current entry (what context points to is the
// caller's: the entry's encryption header, its salt and verifier).
using PasswordFits = bool (*)(ExtractorState& st, const char* password, void* context);
// Whether the remembered password fits, unchanged or translated.
bool rememberedfits(ExtractorState& st, PasswordFits fits, void* context);
// The search for a password of the current entry, whatever its encryption:
// the one given (password, from -P, or null), the one remembered from an
// earlier entry of the archive, or the ones typed, each until one fits.
// Returns as preparedecrypt does.
int findpassword(ExtractorState& st, const char* password, PasswordFits fits, void* context);

// Copies source into target (terminator included), bytes 0x80-0xFF
// translated from Windows code page 1252 / ISO 8859-1 to code page 850, as
// MS-DOS tools stored passwords. Returns target.
char* dospassword(char* target, const char* source);

// The console's password question: 0 a password was typed, -2 an empty
// line, ES_MEMPW no terminal. tries counts the further attempts.
int promptpassword(ExtractorState& st, int& tries, char* buffer, std::size_t size,
                   const char* archivename, const char* entryname);

// Forgets the remembered password (end of the run).
void forgetpassword(ExtractorState& st);

}  // namespace ravlin
