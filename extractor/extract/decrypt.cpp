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

#include "common/codepage.h"
#include "common/crypt.h"
#include "common/tty.h"
#include "extractor/extract/aesdecrypt.h"
#include "extractor/messages/messages.h"
#include "extractor/messages/printable.h"
#include "extractor/reading/input.h"

namespace ravlin {

namespace {

// Returns a malloc'd duplicate, terminator included, or null when memory runs out. The caller owns
// it, and since forgetpassword releases it with free, it must not come from new.
char* copystring(const char* s) {
  std::size_t n = std::strlen(s) + 1;
  char* p = static_cast<char*>(std::malloc(n));
  if (p != nullptr) std::memcpy(p, s, n);
  return p;
}

// Zeroes a copy of a password before its memory is released.
void wipe(std::string& secret) {
  // Writing through volatile keeps the compiler from dropping stores to memory that is about to be
  // released.
  volatile char* p = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) p[i] = '\0';
}

int trykeyform(ExtractorState& st, std::span<const unsigned char, 12> header, const char* password) {
  const EntryInfo& e = *st.headers.current;
  const auto& local = st.headers.localheader;
  // The descriptor flag matters because such an entry's CRC follows its data, so the check byte
  // cannot rest on the local header's CRC.
  unsigned char check = cryptcheckbyte((e.flags & EI_DESCRIPTOR) != 0, local.dostime, local.crc);
  // The entry's bytes already in the buffer are decrypted here; fillinput
  // decrypts every later block.
  std::size_t buffered = 0;
  // The buffer may run on into whatever follows the entry, so the smaller count wins: with 500
  // bytes buffered and 200 remaining, 200 are handed over. If either count is zero or less, the
  // span is empty.
  if (st.input.incount > 0 && st.input.remaining > 0)
    buffered = static_cast<std::size_t>(
        std::min<std::int64_t>(st.input.incount, st.input.remaining));
  return trykey(st.decrypt.keys, header, password, check,
                std::span<unsigned char>(st.input.inptr, buffered));
}

// The printable form of a name, for the password question.
std::string shownform(const char* name) {
  // Sized for the widest form of each character plus the terminator, then cut to the length really
  // written.
  std::string shown(PRINTABLEWIDTH * std::strlen(name) + 1, '\0');
  shown.resize(std::strlen(printablename(name, shown.data())));
  return shown;
}

}  // namespace

char* dospassword(char* target, const char* source) {
  char* q = target;
  for (const char* p = source;; ++p) {
    auto c = static_cast<unsigned char>(*p);
    *q++ = static_cast<char>(isotocp850(c));
    // Tested after the store, so that the terminator reaches the target too.
    if (c == 0) break;
  }
  return target;
}

// Tries no other password and asks nothing; -1 also stands for no password being remembered.
int trypassword(ExtractorState& st, std::span<const unsigned char, 12> header) {
  auto fits = [](ExtractorState& s, const char* tried, void* context) {
    auto& h = *static_cast<std::span<const unsigned char, 12>*>(context);
    return trykeyform(s, h, tried) == 0;
  };
  return rememberedfits(st, fits, &header) ? 0 : -1;
}

bool rememberedfits(ExtractorState& st, PasswordFits fits, void* context) {
  const char* password = st.decrypt.remembered;
  if (password == nullptr) return false;
  if (fits(st, password, context)) return true;
  // Has the source's length because translation is byte for byte; the terminator dospassword
  // writes lands on the string's own.
  std::string copy(std::strlen(password), '\0');
  dospassword(copy.data(), password);
  // A password without bytes to translate was tried already.
  const bool fitted = copy != password && fits(st, copy.c_str(), context);
  wipe(copy);
  return fitted;
}

void forgetpassword(ExtractorState& st) {
  // The password is wiped before its memory goes back to the allocator.
  if (char* p = st.decrypt.remembered) {
    volatile char* v = p;
    for (std::size_t i = 0, n = std::strlen(p); i < n; ++i) v[i] = 0;
  }
  std::free(st.decrypt.remembered);
  // Null makes the next findpassword allocate a fresh buffer.
  st.decrypt.remembered = nullptr;
}

int preparedecrypt(ExtractorState& st, const char* password) {
  EntryInfo& e = *st.headers.current;
  if (e.flags & EI_AES) return prepareaes(st, password);

  // The header is read undecrypted; its bytes count against the entry's
  // compressed size.
  e.flags &= ~EI_ENCRYPTED;
  clipinput(st);
  std::array<unsigned char, 12> header{};
  for (auto& b : header) b = static_cast<unsigned char>(fetchbyte(st));
  unclipinput(st);
  e.flags |= EI_ENCRYPTED;

  auto fits = [](ExtractorState& s, const char* tried, void* context) {
    // The context must be cast back to the type whose address is passed below, here an array,
    // whereas trypassword passes a span.
    auto& h = *static_cast<std::array<unsigned char, 12>*>(context);
    return trykeyform(s, h, tried) == 0;
  };
  return findpassword(st, password, fits, &header);
}

int findpassword(ExtractorState& st, const char* password, PasswordFits fits, void* context) {
  auto& dc = st.decrypt;
  if (dc.newarchive) {
    // Cleared at once, so the choice between the given and the remembered password is made for the
    // archive's first encrypted entry only.
    dc.newarchive = 0;
    if (password != nullptr) {
      if (dc.remembered == nullptr) {
        dc.remembered = copystring(password);
        if (dc.remembered == nullptr) return ES_MEMPW;
        // This copy is only as long as the password, while the question below is told it has
        // PASSWORDROOM bytes; noprompt makes a misfit return before that.
        dc.noprompt = 1;
      }
    } else {
      forgetpassword(st);
    }
  }

  if (dc.remembered != nullptr) {
    if (rememberedfits(st, fits, context)) return 0;
    if (dc.noprompt) return 1;
  } else {
    dc.remembered = static_cast<char*>(std::calloc(PASSWORDROOM, 1));
    if (dc.remembered == nullptr) return ES_MEMPW;
  }

  PasswordRoutine ask = dc.askpassword != nullptr ? dc.askpassword : promptpassword;
  int tries = 0;
  // With promptpassword, tries goes 2, 1, 0, so three wrong answers end the search. The last one
  // typed stays remembered and is tried first on the next entry.
  for (;;) {
    int r = ask(st, tries, dc.remembered, PASSWORDROOM, st.driver.archivefile, st.headers.filename);
    if (r == ES_MEMPW) {
      forgetpassword(st);
      return ES_MEMPW;
    }
    if (r != 0) {
      dc.remembered[0] = '\0';
      tries = 0;
    }
    if (rememberedfits(st, fits, context)) return 0;
    // After an empty line that does not fit, later entries fail without a question.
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
