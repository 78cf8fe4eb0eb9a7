// Steps shared by the walks over the central directory.
#include "extractor/listing/listshared.h"

#include <span>

#include "common/records.h"
#include "extractor/messages/messages.h"
#include "extractor/messages/printable.h"
#include "extractor/reading/headers.h"
#include "extractor/reading/input.h"
#include "extractor/reading/zip64end.h"

namespace ravlin {

void listout(ExtractorState& st, std::string_view text, unsigned flags) {
  if (text.empty()) return;
  // With no routine installed the text goes to msgout, the same fallback msgf uses.
  if (st.console.message)
    st.console.message(st.console, text.data(), text.size(), flags);
  else
    msgout(st.console, text.data(), text.size(), flags);
}

void appendname(ExtractorState& st, std::string& out) {
  out += printablename(st.headers.filename, st.headers.printname);
  out += '\n';
}

// The four signature bytes are consumed here, so readcentral starts right behind them. The
// signature is checked first so that other bytes are not parsed as a header.
int readcentralentry(ExtractorState& st, unsigned long number, Advice advice) {
  unsigned char sig[4];
  if (readbytes(st, sig, 4) != 4) return ES_TRUNCATED;
  if (le32(sig) != CENTRAL_SIG) {
    msgf(st.console, MSG_ERRORMSG,
         "error:  expected central file header signature not found (file #%lu).\n", number);
    if (advice == Advice::given) msgf(st.console, MSG_ERRORMSG, "%s", REPORT_ADVICE);
    return ES_BADERR;
  }
  return readcentral(st);
}

int readentryhead(ExtractorState& st, unsigned long number, int& status) {
  int r = readcentralentry(st, number);
  if (r != ES_OK) return r;
  const DecodedCentral& c = st.headers.centralheader;
  r = readfield(st, c.namelen, RF_NAME);
  // Codes above ES_WARN end the walk through the return value; a warning goes into status only,
  // and reading goes on with the extra field.
  if (r > ES_WARN) return r;
  if (r == ES_WARN) status = ES_WARN;
  // Dropped before the next read, so that no block of the entry before is taken for this one's.
  releaseextra(st);
  r = readfield(st, c.extralen, RF_EXTRA);
  if (r > ES_WARN) return r;
  if (r == ES_WARN) status = ES_WARN;
  // Both steps follow the two reads, because centralzip64 works on the extra field held and names
  // the entry in its message.
  centralzip64(st, status);
  useunicodepath(st);
  return ES_OK;
}

int readcentralextra(ExtractorState& st, int& status) {
  releaseextra(st);
  int r = readfield(st, st.headers.centralheader.extralen, RF_EXTRA);
  // Stricter than readentryhead: even ES_WARN ends the step here, and the field is dropped.
  if (r != ES_OK) {
    releaseextra(st);
    return r;
  }
  centralzip64(st, status);
  return ES_OK;
}

void centralzip64(ExtractorState& st, int& status) {
  if (applycentralzip64(st) == ES_OK) return;
  msgf(st.console, MSG_ERRORMSG, "%s:  Zip64 extra field too short (central)\n",
       printablename(st.headers.filename, st.headers.printname));
  status = worse(status, ES_ERR);
}

int endofdirectory(ExtractorState& st, int& status) {
  unsigned char sig[4];
  if (readbytes(st, sig, 4) != 4) return ES_TRUNCATED;
  // The walk has already consumed its entries, so a wrong signature here costs a warning and not
  // the run.
  if (!isdirectoryend(st, le32(sig))) {
    msgf(st.console, MSG_ERRORMSG,
         "\nnote:  didn't find end-of-central-dir signature at end of central dir.\n");
    status = worse(status, ES_WARN);
  }
  return ES_OK;
}

bool heldaesblock(const ExtractorState& st, const DecodedCentral& c, WinZipAesBlock& block) {
  // The field held must belong to c; the method test comes first, so other entries are never
  // searched.
  if (c.method != METHOD_AES || !st.headers.extrafield) return false;
  std::span<const unsigned char> field(st.headers.extrafield.get(), st.headers.extrafieldlength);
  ExtraBlock b;
  while (nextextrablock(field, b))
    if (b.blockid == EXTRA_WINZIPAES) return decodewinzipaes(b.data, block);
  return false;
}

unsigned listedmethod(const ExtractorState& st, const DecodedCentral& c) {
  WinZipAesBlock block;
  return heldaesblock(st, c, block) ? block.method : c.method;
}

std::uint64_t datasize(const ExtractorState& st, const DecodedCentral& c) {
  if (!(c.flags & FLAG_ENCRYPTED)) return c.compsize;
  WinZipAesBlock block;
  // An entry without a usable block, or with a strength whose salt size is 0, falls through to the
  // plain encryption header below.
  if (heldaesblock(st, c, block) && aessaltsize(block.strength) != 0) {
    std::uint64_t n = 0;
    return aesdatasize(c.compsize, block.strength, n) ? n : 0;
  }
  // The comparison keeps the unsigned subtraction from wrapping: a size equal to CRYPT_HEADER_SIZE
  // or below gives 0.
  return c.compsize > CRYPT_HEADER_SIZE ? c.compsize - CRYPT_HEADER_SIZE : 0;
}

void releaseextra(ExtractorState& st) {
  // Pointer and length are cleared together, since the readers build their spans from the pair.
  st.headers.extrafield.reset();
  st.headers.extrafieldlength = 0;
}

bool centralmodtime(ExtractorState& st, std::int64_t& when) {
  if (!st.headers.extrafield || st.headers.extrafieldlength == 0) return false;
  UnixTimes times;
  unsigned found = scanextra(st, std::span<const unsigned char>(st.headers.extrafield.get(),
                                                                st.headers.extrafieldlength),
                             true, st.headers.centralheader.dostime, &times, nullptr);
  // Without the flag, when keeps the caller's value.
  if (!(found & UT_HAS_MTIME)) return false;
  when = times.mtime;
  return true;
}

}  // namespace ravlin
