// WinZip AES entries: the gate on their 0x9901 block, the password found
// by their salt and verifier, and the decrypting stage in front of the
// decoder.
#include "extractor/extract/aesdecrypt.h"

#include <span>

#include "common/aesblock.h"
#include "common/aesentry.h"
#include "common/records.h"
#include "extractor/extract/answer.h"
#include "extractor/extract/decrypt.h"
#include "extractor/messages/messages.h"
#include "extractor/messages/printable.h"
#include "extractor/reading/input.h"

namespace ravlin {

namespace {

// The 0x9901 block of an extra field; false when there is none or it is
// too short for its fields.
bool findaesblock(std::span<const unsigned char> field, WinZipAesBlock& out) {
  ExtraBlock block;
  while (nextextrablock(field, block))
    if (block.blockid == EXTRA_WINZIPAES) return decodewinzipaes(block.data, out);
  return false;
}

// What a password is checked against: the entry's salt and verifier, and
// where the keys of the one that fits are left.
struct AesTrial {
  unsigned strength = 0;
  AesPrefix prefix;
  AesEntryKeys* keys = nullptr;
};

bool aesfits(ExtractorState&, const char* password, void* context) {
  auto& t = *static_cast<AesTrial*>(context);
  if (aesderivekeys(password, t.strength, {t.prefix.salt, t.prefix.saltsize}, *t.keys) != 0) return false;
  return aesverifiermatches(*t.keys, t.prefix.verifier);
}

// The salt and verifier, read as the entry's first bytes; false when the
// data end first.
bool readprefix(ExtractorState& st, AesPrefix& prefix) {
  clipinput(st);
  bool whole = true;
  for (std::size_t i = 0; i < prefix.saltsize + AES_VERIFIER_SIZE; ++i) {
    const int c = fetchbyte(st);
    if (c < 0) {
      whole = false;
      break;
    }
    unsigned char* to = i < prefix.saltsize ? prefix.salt + i : prefix.verifier + (i - prefix.saltsize);
    *to = static_cast<unsigned char>(c);
  }
  unclipinput(st);
  return whole;
}

}  // namespace

bool aesgate(ExtractorState& st) {
  EntryInfo& e = *st.headers.current;
  WinZipAesBlock block;
  std::span<const unsigned char> field;
  if (st.headers.extrafield && st.headers.extrafieldlength > 0)
    field = {st.headers.extrafield.get(), st.headers.extrafieldlength};
  if (!findaesblock(field, block) || !winzipaesusable(block)) {
    if (!st.options.quiet)
      msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "   skipping: %-22s  `%s' method not supported\n",
           shownfield(st, st.headers.filename), "AES encryption");
    return false;
  }
  e.flags |= EI_AES | EI_ENCRYPTED;
  e.aesmethod = block.method;
  e.aesstrength = block.strength;
  e.aesversion = block.version;
  return true;
}

unsigned entrymethod(const ExtractorState& st) {
  const EntryInfo* e = st.headers.current;
  if (e != nullptr && (e->flags & EI_AES)) return e->aesmethod;
  return st.headers.localheader.method;
}

const char* decodeverb(unsigned method) {
  if (method == METHOD_DEFLATED || method == METHOD_ENHDEFLATED) return "inflate";
  if (method == METHOD_IMPLODED) return "explode";
  return "extract";
}

int prepareaes(ExtractorState& st, const char* password) {
  const EntryInfo& e = *st.headers.current;
  AesTrial trial;
  trial.strength = e.aesstrength;
  trial.prefix.saltsize = aessaltsize(e.aesstrength);
  trial.keys = &st.decrypt.aeskeys;
  if (!readprefix(st, trial.prefix) || st.input.remaining < static_cast<std::int64_t>(AES_CODE_SIZE))
    return DECRYPT_SHORTDATA;
  return findpassword(st, password, aesfits, &trial);
}

bool aesstaged(const ExtractorState& st) {
  const EntryInfo* e = st.headers.current;
  return e != nullptr && (e->flags & EI_AES) && !st.extract.memorymode;
}

ByteSource& stagebegin(ExtractorState& st, EntryStage& stage, ByteSource& raw) {
  stage.active = aesstaged(st);
  if (!stage.active) return raw;
  const std::uint64_t stored = raw.avail + raw.unread;
  const std::uint64_t datasize = stored > AES_CODE_SIZE ? stored - AES_CODE_SIZE : 0;
  aessourcestart(stage.aes, raw, datasize, st.decrypt.aeskeys);
  return stage.aes.source;
}

void stageend(ExtractorState& st, EntryStage& stage) {
  if (!stage.active) return;
  st.decrypt.aescode = aessourcefinish(stage.aes);
  stage.active = false;
}

bool datapasses(bool aes, bool crcchecked, int code, std::uint32_t crc, std::uint32_t expected) {
  if (aes && code != AES_CODE_MATCHES) return false;
  return !crcchecked || crc == expected;
}

}  // namespace ravlin
