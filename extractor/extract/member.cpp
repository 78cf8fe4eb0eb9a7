// One entry: the version and method gate while the central directory is
// read, and the extraction or test of its data, the progress line and the
// CRC verdict.
#include "extractor/extract/member.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <iterator>
#include <span>
#include <string>
#include <cstdio>
#include <unistd.h>

#include "common/progress.h"
#include "common/records.h"
#include "common/zip64.h"
#include "extractor/decompress/explode.h"
#include "extractor/decompress/inflate.h"
#include "extractor/decompress/methods.h"
#include "extractor/extract/aesdecrypt.h"
#include "extractor/extract/answer.h"
#include "extractor/extract/decoders.h"
#include "extractor/extract/inprogress.h"
#include "extractor/extract/modes.h"
#include "extractor/extract/output.h"
#include "extractor/extract/outputfile.h"
#include "extractor/extract/speculate.h"
#include "extractor/extract/verdict.h"
#include "extractor/extract/workers.h"
#include "extractor/messages/messages.h"
#include "extractor/reading/input.h"

namespace ravlin {

namespace {

// Judges an entry from its central header, then decodes it from its local header. checkentry
// copies flags, CRC and sizes into the current EntryInfo and turns away what cannot be decoded;
// extractmember later relies on those flags, so it must run second. Decoded stored data go through
// flushout, which keeps runningcrc and diskfull up to date in the shared state, and extractmember
// reads both afterwards to reach its verdict. Once extractmember has clipped the input to the
// entry, each return has to unclip it again.
constexpr const char* methodnames[] = {
    "store",  "shrink",  "reduce",  "reduce",           "reduce",     "reduce",
    "implode", "tokenize", "deflate", "enhanced deflate", "DCL implode",
};

// Methods of later versions of the format that are not decoded here; an
// entry in one of them is skipped with its name whatever version it needs.
struct NamedMethod {
  std::uint16_t method;
  const char* name;
};
constexpr NamedMethod laternames[] = {
    {METHOD_BZIP2, "bzip2"}, {METHOD_LZMA, "LZMA"}, {METHOD_ZSTD, "zstd"},
    {METHOD_XZ, "xz"},       {METHOD_PPMD, "PPMd"}, {METHOD_AES, "AES encryption"},
};

const char* latermethod(unsigned method) {
  if (methoddecoded(method)) return nullptr;
  for (const NamedMethod& m : laternames)
    if (m.method == method) return m.name;
  return nullptr;
}

// The version needed to extract that entries of the later methods carry
// (times ten): 4.6 for bzip2, 6.3 for the others.
constexpr unsigned VERSION_BZIP2 = 46;
constexpr unsigned VERSION_LATER = 63;

unsigned methodversion(unsigned method) {
  if (!methoddecoded(method)) return 0;
  return method == METHOD_BZIP2 ? VERSION_BZIP2 : VERSION_LATER;
}

// The stem of the progress verb ("%8sing").
const char* progressstem(unsigned method) {
  switch (method) {
    case METHOD_STORED: return "extract";
    case METHOD_IMPLODED: return "explod";
    case METHOD_DEFLATED:
    case METHOD_ENHDEFLATED: return "inflat";
    default: return "expand";
  }
}

// The highest version needed to extract that is decoded (times ten).
constexpr unsigned VERSION_DECODED = VERSION_NEEDED_ZIP64;
constexpr unsigned VERSION_DECODED_VMS = VERSION_EXTRACTABLE_VMS;

void closeunfinished(ExtractorState& st) {
  recordoutput(COORDINATOR_SLOT, -1);
  if (st.extract.outfile != nullptr) std::fclose(st.extract.outfile);
  st.extract.outfile = nullptr;
  st.extract.outfd = -1;
}

// Stored data: straight from the input buffer into the window, a window
// at a time, until the entry's data end or the user gave up on a full disk.
void copystored(ExtractorState& st) {
  unsigned char* const window = st.slidewindow;
  std::size_t fill = 0;
  InputState& in = st.input;
  while (st.extract.diskfull == 0 && !st.extract.oversized) {
    if (in.incount > 0) {
      std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(in.incount), WINDOW_SIZE - fill);
      std::memcpy(window + fill, in.inptr, n);
      in.inptr += n;
      in.incount -= static_cast<int>(n);
      fill += n;
    } else {
      int c = fetchbyte(st);  // refills (and decrypts) the next block
      if (c < 0) break;
      window[fill++] = static_cast<unsigned char>(c);
    }
    if (fill == WINDOW_SIZE) {
      flushout(st, std::span<const unsigned char>(window, fill), 0);
      fill = 0;
    }
  }
  if (fill > 0 && st.extract.diskfull == 0)
    flushout(st, std::span<const unsigned char>(window, fill), 0);
}

// On a terminal, the progress line just written gets a meter for the
// entry's size; the line is the last message formatted.
void beginmeter(ExtractorState& st) {
  const std::size_t column = std::strlen(st.console.msgbuf);
  meterstart(st.console.meter, STDOUT_FILENO, st.headers.current->size, static_cast<unsigned>(column));
}

// The progress line of a stored or deflated entry extracted to a file.
std::string progressline(ExtractorState& st, const char* label) {
  const DecodedLocal& local = st.headers.localheader;
  const unsigned method = entrymethod(st);
  const bool stored = method == METHOD_STORED;
  char line[MESSAGEROOM];
  const int n = std::snprintf(line, sizeof line, "%8sing: %-22s  %s%s", progressstem(method),
                              shownfield(st, st.headers.filename),
                              (stored && st.options.textconvert == 1 && local.size == 0) ? "[empty] " : label, "");
  return std::string(line, n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1));
}

void decodeerror(ExtractorState& st, bool nomemory, const char* what) {
  const char* kind = nomemory ? "not enough memory to " : "invalid compressed data to ";
  if (!st.options.quiet)
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "\n  error:  %s%s\n", kind, what);
  else
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS,
         "  error:  %s%s %s\n", kind, what, shown(st, st.headers.filename));
}

// The status of an entry after its decoder's result r (in inflate's
// terms), reporting a failure unless an AES entry's failed code will
// (data decoded past the declared size are invalid data).
int decodedstatus(ExtractorState& st, int r, const char* verb, bool unauthentic) {
  if (st.extract.oversized) r = INFLATE_BADDATA;
  if (r == INFLATE_OK) return ES_OK;
  if (r == INFLATE_NOMEMORY || !unauthentic) decodeerror(st, r == INFLATE_NOMEMORY, verb);
  return r == INFLATE_NOMEMORY ? ES_MEMDECODE : ES_ERR;
}

}  // namespace

bool checkentry(ExtractorState& st) {
  EntryInfo& e = *st.headers.current;
  const DecodedCentral& c = st.headers.centralheader;
  const bool quiet = st.options.quiet != 0;

  e.flags &= ~(EI_ENCRYPTED | EI_AES | EI_DESCRIPTOR | EI_TEXT | EI_CONVERT);
  if (c.flags & FLAG_ENCRYPTED) e.flags |= EI_ENCRYPTED;
  if (c.flags & FLAG_DESCRIPTOR) e.flags |= EI_DESCRIPTOR;
  if (c.intattr & IATTR_TEXT) e.flags |= EI_TEXT;
  e.crc = c.crc;
  e.compressedsize = c.compsize;
  e.size = c.size;

  if (st.options.textconvert == 2 || (st.options.textconvert == 1 && (e.flags & EI_TEXT)))
    e.flags |= EI_CONVERT;

  // An AES entry is gated by the method of its 0x9901 block.
  unsigned method = c.method;
  if (method == METHOD_AES) {
    if (!aesgate(st)) return false;
    method = e.aesmethod;
  }
  if (const char* name = latermethod(method)) {
    if (!quiet)
      msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "   skipping: %-22s  `%s' method not supported\n",
           shownfield(st, st.headers.filename), name);
    return false;
  }

  const unsigned version = c.needed.version();
  const bool vms = c.needed.host() == HOST_VMS;
  unsigned decoded = vms ? VERSION_DECODED_VMS : VERSION_DECODED;
  if (e.flags & EI_AES) decoded = std::max(decoded, VERSION_DECODED_AES);
  decoded = std::max(decoded, methodversion(method));
  if (version > decoded) {
    if (!quiet)
      msgf(st.console, MSG_ERROR | MSG_ERRCLASS,
           "   skipping: %-22s  need %s compat. v%u.%u (can do v%u.%u)\n",
           shownfield(st, st.headers.filename), vms ? "VMS" : "PK", version / 10, version % 10,
           decoded / 10, decoded % 10);
    return false;
  }
  if (vms && !st.options.testonly && !st.options.overwrite) {
    msgf(st.console, MSG_ERROR | MSG_QUESTION | MSG_ERRCLASS,
         "\n%s:  stored in VMS format.  Extract anyway? (y/n) ", shown(st, st.headers.filename));
    char answer[10];
    if (!readanswer(answer, 9) || (answer[0] != 'y' && answer[0] != 'Y')) return false;
  }

  if (method == METHOD_STORED || method == METHOD_IMPLODED || method == METHOD_DEFLATED ||
      method == METHOD_ENHDEFLATED || methoddecoded(method)) {
    modefromhost(st);
    e.offset = c.offset;
    return true;
  }
  if (!quiet) {
    if (method < std::size(methodnames))
      msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "   skipping: %-22s  `%s' method not supported\n",
           shownfield(st, st.headers.filename), methodnames[method]);
    else
      msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "   skipping: %-22s  unsupported compression method %u\n",
           shownfield(st, st.headers.filename), method);
  }
  return false;
}

int extractmember(ExtractorState& st) {
  auto& ex = st.extract;
  const auto& opt = st.options;
  EntryInfo& e = *st.headers.current;
  const DecodedLocal& local = st.headers.localheader;
  const bool quiet = opt.quiet != 0;
  int status = ES_OK;

  ex.runningcrc = 0;
  ex.newentry = 1;
  ex.declared = st.headers.entrysize;
  ex.flushed = 0;
  ex.oversized = false;
  ex.makelink = (e.mode & UNIX_IFMT) == UNIX_IFLNK &&
                (e.host == HOST_UNIX || e.host == HOST_ATARI || e.host == HOST_BEOS) &&
                !opt.testonly && !opt.tostdout && local.size != 0;

  if (ex.makelink && local.size > LINKTARGETMAX) {
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS,
         "error:  cannot create symbolic link %s:  target too long (%lu bytes)\n",
         shown(st, st.headers.filename), static_cast<unsigned long>(local.size));
    ex.makelink = 0;
    return ES_ERR;
  }

  const char* label = "";
  if (opt.textconvert == 1) label = (e.flags & EI_TEXT) ? "[text]  " : "[binary]";
  const char* ending = opt.tostdout ? "\n" : "";
  const bool progress = !opt.testonly && !quiet;
  const bool metered = !quiet && !opt.tostdout && !ex.makelink;

  if (opt.testonly) {
    if (!quiet) msgf(st.console, 0, "%8sing: %-22s  %s%s", "test", shownfield(st, st.headers.filename), "", "");
    if (speculatedtest(st, status)) return status;
    if (handtoworker(st)) return ES_OK;
  } else if (!opt.tostdout) {
    if (extractedahead(st) && speculatedextract(st, progress ? progressline(st, label) : std::string(), status))
      return status;
    // A worker makes the file; its progress line, as the one below, is
    // written in its turn once the file is made.
    if (workerwilltake(st) && handtoworker(st, progress ? progressline(st, label) : std::string())) return ES_OK;
    if (createoutput(st) != 0) return ES_DISKFULL;
    notemade(st, st.headers.filename, ex.outfd, false);
  }

  clipinput(st);

  const unsigned method = entrymethod(st);
  const bool aes = (e.flags & EI_AES) != 0;
  st.decrypt.aescode = AES_CODE_MATCHES;
  // Data whose authentication code fails are reported by it, whatever the
  // decoder made of them.
  auto unauthentic = [&] { return aes && st.decrypt.aescode != AES_CODE_MATCHES; };
  switch (method) {
    case METHOD_STORED:
      if (progress) {
        if (ex.makelink)
          msgf(st.console, 0, "%8sing: %-22s  %s%s", "link", shownfield(st, st.headers.filename), "", "");
        else
          msgf(st.console, 0, "%8sing: %-22s  %s%s", "extract", shownfield(st, st.headers.filename),
               (opt.textconvert == 1 && local.size == 0) ? "[empty] " : label, ending);
      }
      if (metered) beginmeter(st);
      if (aes)
        storedentry(st);
      else
        copystored(st);
      if (ex.oversized) {
        if (!unauthentic()) decodeerror(st, false, "extract");
        status = ES_ERR;
      }
      break;

    case METHOD_IMPLODED: {
      if (progress)
        msgf(st.console, 0, "%8sing: %-22s  %s%s", "explod", shownfield(st, st.headers.filename), label, ending);
      if (metered) beginmeter(st);
      std::int64_t usedcsize = 0;
      int r = explodeentry(st, usedcsize);
      if (ex.oversized) r = EXPLODE_BADDATA;
      if (r == EXPLODE_UNUSED) {
        const std::int64_t used = usedcsize;
        std::int64_t csize = static_cast<std::int64_t>(local.compsize);
        if (aes)
          csize -= static_cast<std::int64_t>(aesoverhead(e.aesstrength));
        else if (e.flags & EI_ENCRYPTED)
          csize -= static_cast<std::int64_t>(CRYPT_HEADER_SIZE);
        const bool warning = used <= csize;
        msgf(st.console, MSG_ERROR | MSG_ERRCLASS,
             "%s  %s:  %" PRId64 " bytes required to uncompress to %" PRIu64
             " bytes;\n    %s      supposed to require %" PRIu64 " bytes%s%s%s\n",
             quiet ? "" : "\n", warning ? "warning" : "error", used, local.size,
             warning ? "  " : "", static_cast<std::uint64_t>(csize), quiet ? " [" : "",
             quiet ? shown(st, st.headers.filename) : "", quiet ? "]" : ".");
        status = warning ? ES_WARN : ES_ERR;
      } else if (r != EXPLODE_OK) {
        if (r == EXPLODE_NOMEMORY || !unauthentic()) decodeerror(st, r == EXPLODE_NOMEMORY, "explode");
        status = r == EXPLODE_NOMEMORY ? ES_MEMDECODE : ES_ERR;
      }
      break;
    }

    case METHOD_DEFLATED:
    case METHOD_ENHDEFLATED:
      if (progress)
        msgf(st.console, 0, "%8sing: %-22s  %s%s", "inflat", shownfield(st, st.headers.filename), label, ending);
      if (metered) beginmeter(st);
      {
        // The code's check is known once the data have been decoded.
        const int r = inflateentry(st, method == METHOD_ENHDEFLATED);
        status = decodedstatus(st, r, "inflate", unauthentic());
      }
      break;

    default:
      if (methoddecoded(method)) {
        if (progress)
          msgf(st.console, 0, "%8sing: %-22s  %s%s", progressstem(method), shownfield(st, st.headers.filename),
               label, ending);
        if (metered) beginmeter(st);
        const int r = methodentry(st, method);
        status = decodedstatus(st, r, methodverb(method), unauthentic());
        break;
      }
      msgf(st.console, MSG_ERROR | MSG_ERRCLASS,
           "%s:  unknown compression method\n", shown(st, st.headers.filename));
      closeunfinished(st);
      unclipinput(st);
      return ES_WARN;
  }

  // A file whose data are known to be cut short or wrong does not get the
  // entry's time, so that -f and -u do not take it for current.
  const bool crcchecked = !aes || e.aesversion == AES_VERSION_AE1;
  const bool passes = datapasses(aes, crcchecked, st.decrypt.aescode, ex.runningcrc, local.crc);
  int finished = ES_OK;
  if (!opt.testonly && !opt.tostdout) {
    const bool complete = status <= ES_WARN && ex.diskfull == 0 && passes;
    finished = finishoutput(st, complete);
  }

  if (ex.diskfull == 1) {
    status = worse(status, ES_WARN);
  } else if (ex.diskfull == 2) {
    msgf(st.console, MSG_ERROR | MSG_FRESHLINE | MSG_ERRCLASS,
         "warning:  %s is probably truncated\n", shown(st, st.headers.filename));
    status = worse(status, ES_DISKFULL);
  }

  if (status > ES_WARN && !(status == ES_ERR && unauthentic())) {
    unclipinput(st);
    return status;
  }

  EntryCheck check;
  check.crc = ex.runningcrc;
  check.expected = local.crc;
  check.encrypted = (e.flags & EI_ENCRYPTED) != 0;
  check.aes = aes;
  check.crcchecked = crcchecked;
  check.code = st.decrypt.aescode;
  check.testing = opt.testonly != 0;
  if (st.headers.extrafield && st.headers.extrafieldlength > 0)
    check.extra = std::span<const unsigned char>(st.headers.extrafield.get(), st.headers.extrafieldlength);
  status = entryverdict(st, check, status);

  meterstop(st.console.meter);
  unclipinput(st);
  return worse(status, finished);
}

}  // namespace ravlin
