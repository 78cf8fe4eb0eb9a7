/*
 * Tests how preparedecrypt obtains a password and readies an encrypted entry for reading, along
 * with the code-page translation done by dospassword. Each entry is encrypted in memory, loaded
 * into a fresh extractor state as its buffered input, and then handed to preparedecrypt. Questions
 * go to a scripted callback, reached through a global pointer that a test must set before the
 * call. The newarchive flag, set by hand, stands for the start of an archive and decides whether a
 * remembered password or a refusal to ask still holds.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/crypt.h"
#include "extractfixture.h"
#include "extractor/extract/decrypt.h"
#include "support/support.h"

using namespace ravlin;
using extracttest::makestate;

namespace {

constexpr std::uint32_t CRC = 0xA1B2C3D4;

// The 12-byte header and data of an entry encrypted with password, checked
// against the high byte of CRC (no data descriptor).
std::vector<unsigned char> encrypted(const char* password, const std::string& data) {
  // One key state runs through header and data, since each byte encrypted changes the keys for the
  // next. The data therefore has to follow the header without a new keyinit.
  CipherKeys keys;
  keyinit(keys, password);
  std::vector<unsigned char> out;
  // The filler only has to vary. Products above 255 wrap in the cast, so i = 10 gives 370 - 256 =
  // 114.
  for (int i = 0; i < 11; ++i) out.push_back(encryptbyte(keys, static_cast<unsigned char>(i * 37)));
  // The twelfth byte is the one a password is checked against, here 0xA1.
  out.push_back(encryptbyte(keys, static_cast<unsigned char>(CRC >> 24)));
  for (char c : data) out.push_back(encryptbyte(keys, static_cast<unsigned char>(c)));
  return out;
}

// Scripted answers to the password question, recording how it was asked.
struct Script {
  std::vector<std::string> answers;  // "<none>" = no terminal
  std::vector<int> triesseen;
};
// Points at a local of the running test, because the callback has no parameter through which a
// test could pass its own data.
Script* script = nullptr;

// Plays the callback's side of the tries counter: 0 marks the first question and becomes 2, later
// calls count down. Three wrong answers are thus recorded as 0, 2, 1, and the counter is back at 0
// afterwards.
int scripted(ExtractorState&, int& tries, char* buffer, std::size_t size, const char*, const char*) {
  script->triesseen.push_back(tries);
  if (tries == 0)
    tries = 2;
  else
    --tries;
  if (script->answers.empty() || script->answers.front() == "<none>") return ES_MEMPW;
  std::string a = script->answers.front();
  script->answers.erase(script->answers.begin());
  std::snprintf(buffer, size, "%s", a.c_str());
  // An empty answer is still written to buffer, but is reported as -2 instead of 0.
  return a.empty() ? -2 : 0;
}

struct Entry {
  std::vector<unsigned char> bytes;
  // The state points straight into bytes, so the Entry must outlive its use and its contents
  // change when the buffer is decrypted.
  void load(ExtractorState& st) {
    st.headers.current->flags = EI_ENCRYPTED;
    st.headers.localheader.crc = CRC;
    st.input.inptr = bytes.data();
    st.input.incount = static_cast<int>(bytes.size());
    st.input.remaining = static_cast<std::int64_t>(bytes.size());
  }
  // Reads from the current input position, so after preparedecrypt it yields the data without the
  // 12-byte header.
  std::string rest(const ExtractorState& st) const {
    return std::string(reinterpret_cast<const char*>(st.input.inptr), static_cast<std::size_t>(st.input.incount));
  }
};

// Passwords known not to pass the one-byte check of "secret"'s header.
const char* wrongpasswords() {
  // Static, so the search runs once and the returned pointer stays valid for later callers.
  static std::string chosen;
  if (!chosen.empty()) return chosen.c_str();
  auto header = encrypted("secret", "");
  // With a one-byte check, about one wrong password in 256 passes by chance. Candidates are
  // therefore tried until trykey rejects one.
  for (int i = 0;; ++i) {
    std::string candidate = "wrong" + std::to_string(i);
    CipherKeys k;
    std::span<const unsigned char, 12> h(header.data(), 12);
    if (trykey(k, h, candidate.c_str(), static_cast<unsigned char>(CRC >> 24), {}) != 0) {
      chosen = candidate;
      return chosen.c_str();
    }
  }
}

TEST(Preparedecrypt, GivenPasswordFitsOrFailsWithoutQuestion) {
  for (bool right : {true, false}) {
    auto st = makestate();
    Script s;
    script = &s;
    st->decrypt.askpassword = scripted;
    st->decrypt.newarchive = 1;
    Entry e{encrypted("secret", "payload")};
    e.load(*st);
    int r = preparedecrypt(*st, right ? "secret" : wrongpasswords());
    EXPECT_EQ(r, right ? 0 : 1);
    EXPECT_TRUE(s.triesseen.empty());
    EXPECT_EQ(st->input.remaining, 7);  // the header is taken from the entry's data
    if (right) {
      EXPECT_EQ(e.rest(*st), "payload");  // buffered bytes decrypted in place
    }
    forgetpassword(*st);
  }
}

TEST(Preparedecrypt, ThreeQuestionsPerEntryThenAskAgainAtTheNext) {
  auto st = makestate();
  Script s{{wrongpasswords(), wrongpasswords(), wrongpasswords(), "secret"}, {}};
  script = &s;
  st->decrypt.askpassword = scripted;
  st->decrypt.newarchive = 1;
  Entry a{encrypted("secret", "one")};
  a.load(*st);
  EXPECT_EQ(preparedecrypt(*st, nullptr), 1);
  // The third answer brings the counter to 0 and ends the questions for this entry, leaving
  // "secret" in the script for the next one.
  EXPECT_EQ(s.triesseen, (std::vector<int>{0, 2, 1}));
  Entry b{encrypted("secret", "two")};
  b.load(*st);
  EXPECT_EQ(preparedecrypt(*st, nullptr), 0);
  EXPECT_EQ(s.triesseen.back(), 0);  // starts with the question naming the entry
  EXPECT_EQ(b.rest(*st), "two");
  // The typed password is remembered for the next entry of the archive...
  Entry c{encrypted("secret", "three")};
  c.load(*st);
  EXPECT_EQ(preparedecrypt(*st, nullptr), 0);
  EXPECT_EQ(s.triesseen.size(), 4u);
  // ...and dropped at the first encrypted entry of the next archive.
  st->decrypt.newarchive = 1;
  s.answers = {"secret"};
  Entry d{encrypted("secret", "four")};
  d.load(*st);
  EXPECT_EQ(preparedecrypt(*st, nullptr), 0);
  EXPECT_EQ(s.triesseen.size(), 5u);
  forgetpassword(*st);
}

TEST(Preparedecrypt, EmptyAnswerStopsFurtherQuestionsExceptAtNewArchives) {
  auto st = makestate();
  Script s{{""}, {}};
  script = &s;
  st->decrypt.askpassword = scripted;
  st->decrypt.newarchive = 1;
  Entry a{encrypted("secret", "x")};
  a.load(*st);
  EXPECT_EQ(preparedecrypt(*st, nullptr), 1);
  EXPECT_EQ(s.triesseen.size(), 1u);
  // The refusal is kept in the state, which is why entry b fails below without the script being
  // consulted.
  EXPECT_EQ(st->decrypt.noprompt, 1);
  Entry b{encrypted("secret", "y")};
  b.load(*st);
  EXPECT_EQ(preparedecrypt(*st, nullptr), 1);
  EXPECT_EQ(s.triesseen.size(), 1u);  // no question
  st->decrypt.newarchive = 1;
  s.answers = {"secret"};
  Entry c{encrypted("secret", "z")};
  c.load(*st);
  EXPECT_EQ(preparedecrypt(*st, nullptr), 0);
  EXPECT_EQ(s.triesseen.size(), 2u);
  forgetpassword(*st);
}

TEST(Preparedecrypt, EmptyPasswordEntryFitsAnEmptyAnswer) {
  auto st = makestate();
  Script s{{""}, {}};
  script = &s;
  st->decrypt.askpassword = scripted;
  st->decrypt.newarchive = 1;
  Entry a{encrypted("", "data")};
  a.load(*st);
  // The empty answer is tried as a password before it counts as a refusal, so the result is 0
  // although the callback returned -2.
  EXPECT_EQ(preparedecrypt(*st, nullptr), 0);
  EXPECT_EQ(a.rest(*st), "data");
  forgetpassword(*st);
}

TEST(Preparedecrypt, NoTerminalIsUnableToGetPassword) {
  auto st = makestate();
  Script s{{"<none>"}, {}};
  script = &s;
  st->decrypt.askpassword = scripted;
  st->decrypt.newarchive = 1;
  Entry a{encrypted("secret", "data")};
  a.load(*st);
  EXPECT_EQ(preparedecrypt(*st, nullptr), ES_MEMPW);
  EXPECT_EQ(st->decrypt.remembered, nullptr);
}

TEST(Dospassword, TranslatesHighBytesToCodePage850) {
  char out[16];
  EXPECT_STREQ(dospassword(out, "abc"), "abc");
  EXPECT_STREQ(dospassword(out, "caf\xe9"), "caf\x82");
  // Covers the edges of the high range: 0x80 becomes a question mark, 0x9F a plain Y, and 0xA0 and
  // 0xFF their code page 850 bytes.
  EXPECT_STREQ(dospassword(out, "\x80\x9f\xa0\xff"), "\x3f\x59\xff\x98");
}

TEST(Preparedecrypt, AccentedPasswordFitsItsDosForm) {
  auto st = makestate();
  Script s{{"caf\xe9"}, {}};
  script = &s;
  st->decrypt.askpassword = scripted;
  st->decrypt.newarchive = 1;
  // The entry is encrypted with byte 0x82 while the answer holds 0xE9, so it can only be opened
  // through the translated form.
  Entry a{encrypted("caf\x82", "dos")};
  a.load(*st);
  EXPECT_EQ(preparedecrypt(*st, nullptr), 0);
  EXPECT_EQ(a.rest(*st), "dos");
  forgetpassword(*st);
}

}  // namespace
