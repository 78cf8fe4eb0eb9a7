// Finding the password of an encrypted entry: its 12-byte header checked
// against the given, remembered or typed password, each as typed and in
// the MS-DOS code page.
#include "extractor/extract/decrypt.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/crypt.h"
#include "common/tty.h"
#include "extractor/messages/messages.h"
#include "extractor/messages/printable.h"
#include "extractor/reading/input.h"

namespace ravlin {

namespace {

// 0x80-0x9F (the Windows code page 1252 range) to their nearest MS-DOS
// forms, then 0xA0-0xFF, each to the code page 850 character of the same
// ISO 8859-1 character.
constexpr std::array<unsigned char, 128> dostable = {
    0x3F, 0x3F, 0x27, 0x9F, 0x22, 0x2E, 0xC5, 0xCE, 0x5E, 0x25, 0x53, 0x3C, 0x4F, 0x3F, 0x3F, 0x3F,
    0x3F, 0x27, 0x27, 0x22, 0x22, 0x07, 0x2D, 0x2D, 0x7E, 0x54, 0x73, 0x3E, 0x6F, 0x3F, 0x3F, 0x59,
    0xFF, 0xAD, 0xBD, 0x9C, 0xCF, 0xBE, 0xDD, 0xF5, 0xF9, 0xB8, 0xA6, 0xAE, 0xAA, 0xF0, 0xA9, 0xEE,
    0xF8, 0xF1, 0xFD, 0xFC, 0xEF, 0xE6, 0xF4, 0xFA, 0xF7, 0xFB, 0xA7, 0xAF, 0xAC, 0xAB, 0xF3, 0xA8,
    0xB7, 0xB5, 0xB6, 0xC7, 0x8E, 0x8F, 0x92, 0x80, 0xD4, 0x90, 0xD2, 0xD3, 0xDE, 0xD6, 0xD7, 0xD8,
    0xD1, 0xA5, 0xE3, 0xE0, 0xE2, 0xE5, 0x99, 0x9E, 0x9D, 0xEB, 0xE9, 0xEA, 0x9A, 0xED, 0xE8, 0xE1,
    0x85, 0xA0, 0x83, 0xC6, 0x84, 0x86, 0x91, 0x87, 0x8A, 0x82, 0x88, 0x89, 0x8D, 0xA1, 0x8C, 0x8B,
    0xD0, 0xA4, 0x95, 0xA2, 0x93, 0xE4, 0x94, 0xF6, 0x9B, 0x97, 0xA3, 0x96, 0x81, 0xEC, 0xE7, 0x98,
};

char* copystring(const char* s) {
  std::size_t n = std::strlen(s) + 1;
  char* p = static_cast<char*>(std::malloc(n));
  if (p != nullptr) std::memcpy(p, s, n);
  return p;
}

// Zeroes a copy of a password before its memory is released.
void wipe(std::string& secret) {
  volatile char* p = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) p[i] = '\0';
}

int trykeyform(ExtractorState& st, std::span<const unsigned char, 12> header, const char* password) {
  const EntryInfo& e = *st.headers.current;
  const auto& local = st.headers.localheader;
  unsigned char check = cryptcheckbyte((e.flags & EI_DESCRIPTOR) != 0, local.dostime, local.crc);
  // The entry's bytes already in the buffer are decrypted here; fillinput
  // decrypts every later block.
  std::size_t buffered = 0;
  if (st.input.incount > 0 && st.input.remaining > 0)
    buffered = static_cast<std::size_t>(
        std::min<std::int64_t>(st.input.incount, st.input.remaining));
  return trykey(st.decrypt.keys, header, password, check,
                std::span<unsigned char>(st.input.inptr, buffered));
}

// The printable form of a name, for the password question.
std::string shownform(const char* name) {
  std::string shown(PRINTABLEWIDTH * std::strlen(name) + 1, '\0');
  shown.resize(std::strlen(printablename(name, shown.data())));
  return shown;
}

}  // namespace

char* dospassword(char* target, const char* source) {
  char* q = target;
  for (const char* p = source;; ++p) {
    auto c = static_cast<unsigned char>(*p);
    *q++ = static_cast<char>(c >= 0x80 ? dostable[c - 0x80] : c);
    if (c == 0) break;
  }
  return target;
}

int trypassword(ExtractorState& st, std::span<const unsigned char, 12> header) {
  const char* password = st.decrypt.remembered;
  if (password == nullptr) return -1;
  if (trykeyform(st, header, password) == 0) return 0;
  std::string copy(std::strlen(password), '\0');
  dospassword(copy.data(), password);
  const int r = trykeyform(st, header, copy.c_str());
  wipe(copy);
  return r;
}

void forgetpassword(ExtractorState& st) {
  // The password is wiped before its memory goes back to the allocator.
  if (char* p = st.decrypt.remembered) {
    volatile char* v = p;
    for (std::size_t i = 0, n = std::strlen(p); i < n; ++i) v[i] = 0;
  }
  std::free(st.decrypt.remembered);
  st.decrypt.remembered = nullptr;
}

int preparedecrypt(ExtractorState& st, const char* password) {
  auto& dc = st.decrypt;
  EntryInfo& e = *st.headers.current;

  // The header is read undecrypted; its bytes count against the entry's
  // compressed size.
  e.flags &= ~EI_ENCRYPTED;
  clipinput(st);
  std::array<unsigned char, 12> header{};
  for (auto& b : header) b = static_cast<unsigned char>(fetchbyte(st));
  unclipinput(st);
  e.flags |= EI_ENCRYPTED;

  if (dc.newarchive) {
    dc.newarchive = 0;
    if (password != nullptr) {
      if (dc.remembered == nullptr) {
        dc.remembered = copystring(password);
        if (dc.remembered == nullptr) return ES_MEMPW;
        dc.noprompt = 1;
      }
    } else {
      forgetpassword(st);
    }
  }

  if (dc.remembered != nullptr) {
    if (trypassword(st, header) == 0) return 0;
    if (dc.noprompt) return 1;
  } else {
    dc.remembered = static_cast<char*>(std::calloc(PWLEN, 1));
    if (dc.remembered == nullptr) return ES_MEMPW;
  }

  PasswordRoutine ask = dc.askpassword != nullptr ? dc.askpassword : promptpassword;
  int tries = 0;
  for (;;) {
    int r = ask(st, tries, dc.remembered, PWLEN, st.driver.archivefile, st.headers.filename);
    if (r == ES_MEMPW) {
      forgetpassword(st);
      return ES_MEMPW;
    }
    if (r != 0) {
      dc.remembered[0] = '\0';
      tries = 0;
    }
    if (trypassword(st, header) == 0) return 0;
    if (r == -2) dc.noprompt = 1;
    if (tries <= 0) return 1;
  }
}

int promptpassword(ExtractorState& st, int& tries, char* buffer, std::size_t size,
                   const char* archivename, const char* entryname) {
  std::string prompt;
  if (tries == 0) {
    tries = 2;
    prompt = "[" + shownform(archivename) + "] " + shownform(entryname) + " password: ";
  } else {
    --tries;
    prompt = "password incorrect--reenter: ";
  }
  if (readpassword(st.console.echo, prompt.c_str(), buffer, size) == nullptr) return ES_MEMPW;
  return buffer[0] != '\0' ? 0 : -2;
}

}  // namespace ravlin
