// The extractor's one input buffer. Every byte of the archive is read
// through it: headers with readbytes, fields with readfield, entry data with
// fetchbyte. Positions are kept as the file position of the buffer's first
// byte (bufferstart) and the read pointer, so a seek inside the block
// already held costs nothing.
#include "extractor/reading/input.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <unistd.h>

#include "common/codepage.h"
#include "common/crypt.h"
#include "common/printable.h"
#include "common/records.h"
#include "common/tty.h"
#include "common/utf8.h"
#include "extractor/messages/messages.h"
#include "extractor/messages/printable.h"
#include "extractor/reading/buffers.h"

namespace ravlin {

namespace {

constexpr const char* READERROR = "error:  zipfile read error\n";
// NTFS entries made by this version store their names in the OEM code page.
constexpr unsigned NTFS_OEMVERSION = 50;
constexpr const char* SEEKADVICE =
    "  (please check that you have transferred or created the zipfile in the\n"
    "  appropriate BINARY mode and that you have compiled Ravlin properly)\n";

// Reads up to want bytes at file position at into dest, retrying
// interrupted calls and stopping only at the end of the file: the bytes
// read, or -1 on an error. Every byte of the archive comes through here.
ssize_t readfile(int fd, std::int64_t at, unsigned char* dest, std::size_t want) {
  std::size_t got = 0;
  while (got < want) {
    const off_t from = static_cast<off_t>(at) + static_cast<off_t>(got);
    ssize_t n = ::pread(fd, dest + got, want - got, from);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// The next block in sequence into the input buffer; -1 on error.
ssize_t readblock(ExtractorState& st, std::size_t want) {
  InputState& in = st.input;
  if (in.nextread < 0) {
    errno = EINVAL;
    return -1;
  }
  ssize_t got = readfile(st.driver.archivefd, in.nextread, in.inbuf, want);
  if (got > 0) in.nextread += got;
  return got;
}

void translate(unsigned char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    p[i] = cp850toiso(p[i]);
}

// The code-page text in p[0..n) with the characters of the table written
// as UTF-8, for a terminal and file system that take UTF-8.
std::string translatedutf8(const unsigned char* p, std::size_t n) {
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) appendutf8(out, cp850toiso(p[i]));
  return out;
}

constexpr unsigned char LINEFEED = '\n';
constexpr unsigned char TAB = '\t';
constexpr unsigned char PAGEBREAK = 0x13;  // DC3
// The display area is handed on once it holds more than this.
constexpr std::size_t DISPLAYFLUSH = 32765;
static_assert(DISPLAYFLUSH + PRINTABLEWIDTH <= MESSAGEROOM);

// The comment display: shows the chunk in text[0..n) (carriage returns
// already removed) through msgout. Line feeds and tabs stand; DC3 is a page
// break; every other control becomes its printable form (ESC "^[").
void displaychunk(ExtractorState& st, const unsigned char* text, std::size_t n) {
  const bool utf8 = localeisutf8();
  char* area = st.console.msgbuf;
  std::size_t waiting = 0;
  for (std::size_t i = 0; i < n;) {
    bool pagebreak = false;
    unsigned char c = text[i];
    if (c == PAGEBREAK) {
      pagebreak = true;
      ++i;
      if (i < n && text[i] == LINEFEED) area[waiting++] = static_cast<char>(text[i++]);
    } else if (c == LINEFEED || c == TAB) {
      area[waiting++] = static_cast<char>(c);
      ++i;
    } else {
      std::size_t taken;
      waiting += printablechar(text + i, n - i, area + waiting, taken, utf8, EncodedC1::ascontrol);
      i += taken;
    }
    if (waiting > DISPLAYFLUSH || pagebreak) {
      st.console.message(st.console, area, waiting, 0);
      waiting = 0;
      if (pagebreak && st.options.extracting)
        st.console.pause(st.console, "--- Press `Q' to quit, or any other key to continue ---", 0);
    }
  }
  if (waiting) st.console.message(st.console, area, waiting, 0);
}

int displayfield(ExtractorState& st, unsigned length, int mode) {
  if (!st.driver.outbuf && allocbuffers(st) != ES_OK) return ES_TRUNCATED;
  unsigned char* chunk = st.driver.outbuf;
  std::size_t got = 1;
  while (length > 0 && got > 0) {
    std::size_t want = length < OUTPUT_BUFFER_SIZE ? length : OUTPUT_BUFFER_SIZE;
    got = readbytes(st, chunk, want);
    if (got == 0) return ES_TRUNCATED;
    length -= static_cast<unsigned>(got);
    chunk[got] = 0;
    std::size_t n = 0;
    while (n < got && chunk[n] != 0) ++n;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i)
      if (chunk[i] != '\r') chunk[kept++] = chunk[i];
    if (mode != RF_DISPLAYCP || !needscodepage(st)) {
      displaychunk(st, chunk, kept);
    } else if (localeisutf8()) {
      const std::string text = translatedutf8(chunk, kept);
      displaychunk(st, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    } else {
      translate(chunk, kept);
      displaychunk(st, chunk, kept);
    }
  }
  st.console.message(st.console, st.console.msgbuf, 0, MSG_NEWLINE);
  return ES_OK;
}

// The code-page translation of the name just read, in place; in a UTF-8
// locale the characters become UTF-8, cut at a character boundary when they
// do not fit the name buffer (ES_WARN then).
int translatename(ExtractorState& st, std::size_t& length) {
  auto* p = reinterpret_cast<unsigned char*>(st.headers.filename);
  if (!localeisutf8()) {
    translate(p, length);
    return ES_OK;
  }
  std::string text = translatedutf8(p, length);
  int result = ES_OK;
  if (text.size() > NAMEMAX) {
    std::size_t cut = NAMEMAX;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    msgf(st.console, MSG_ERROR | MSG_WARNING, "warning:  filename too long--truncating.\n");
    result = ES_WARN;
  }
  std::memcpy(p, text.data(), text.size());
  length = text.size();
  p[length] = 0;
  return result;
}

// The steps every name takes after its characters are settled: lower case
// with -L, the dot of a volume label's 8.3 form removed.
void finishname(ExtractorState& st, std::size_t length) {
  char* name = st.headers.filename;
  unsigned char* p = reinterpret_cast<unsigned char*>(name);
  unsigned flags = st.headers.current ? st.headers.current->flags : 0;
  if (flags & EI_LOWERCASE)
    for (std::size_t i = 0; i < length; ++i)
      if (p[i] >= 'A' && p[i] <= 'Z') p[i] = static_cast<unsigned char>(p[i] + ('a' - 'A'));
  // A volume label stored as an 8.3 name gets its dot removed.
  if ((flags & EI_VOLUME) && length > 8 && name[8] == '.')
    std::memmove(name + 8, name + 9, length - 8);
}

int readname(ExtractorState& st, unsigned length) {
  int result = ES_OK;
  unsigned excess = 0;
  if (length > NAMEMAX) {
    msgf(st.console, MSG_WARNING | MSG_ERROR, "warning:  filename too long--truncating.\n");
    result = ES_WARN;
    excess = length - static_cast<unsigned>(NAMEMAX);
    length = static_cast<unsigned>(NAMEMAX);
  }
  char* name = st.headers.filename;
  st.headers.storednamelength = 0;
  if (readbytes(st, name, length) != length) {
    name[0] = 0;
    return ES_TRUNCATED;
  }
  name[length] = 0;
  std::memcpy(st.headers.storedname, name, length + 1);
  st.headers.storednamelength = length;
  std::size_t kept = length;
  if (needscodepage(st)) result = std::max(result, translatename(st, kept));
  finishname(st, kept);
  if (excess == 0) return result;
  msgf(st.console, MSG_ERROR, "[ %s ]\n", printablename(name, st.headers.printname));
  int skip = seekarchive(st, archiveoffset(st) + excess);
  return skip ? skip : ES_WARN;
}

int readextra(ExtractorState& st, unsigned length) {
  st.headers.extrafield.reset();
  st.headers.extrafieldlength = 0;
  if (length == 0) return ES_OK;
  st.headers.extrafield.reset(new (std::nothrow) unsigned char[length]);
  if (!st.headers.extrafield) {
    msgf(st.console, MSG_ERROR, "warning:  extra field too long (%d).  Ignoring...\n",
         static_cast<int>(length));
    return seekarchive(st, archiveoffset(st) + length);
  }
  if (readbytes(st, st.headers.extrafield.get(), length) != length) {
    st.headers.extrafield.reset();
    return ES_TRUNCATED;
  }
  st.headers.extrafieldlength = length;
  return ES_OK;
}

}  // namespace

bool needscodepage(const ExtractorState& st) {
  if (!st.headers.current) return false;
  const EntryInfo& e = *st.headers.current;
  // A name and comment marked as UTF-8 are used as stored on every host.
  if (e.flags & EI_UTF8) return false;
  return e.host == static_cast<int>(HOST_FAT) || e.host == static_cast<int>(HOST_HPFS) ||
         (e.host == static_cast<int>(HOST_NTFS) && e.version == NTFS_OEMVERSION);
}

ssize_t readarchiveat(const ExtractorState& st, std::int64_t at, std::span<unsigned char> dest) {
  if (at < 0) return -1;
  return readfile(st.driver.archivefd, at, dest.data(), dest.size());
}

bool loadinput(ExtractorState& st, std::int64_t at, std::size_t want) {
  InputState& in = st.input;
  in.nextread = at;
  ssize_t got = readarchiveat(st, at, std::span<unsigned char>(in.inbuf, want));
  if (got > 0) in.nextread += got;
  return got == static_cast<ssize_t>(want);
}

bool useunicodepath(ExtractorState& st) {
  if (!st.headers.extrafield || st.headers.storednamelength == 0) return false;
  std::string name;
  const std::string_view stored(st.headers.storedname, st.headers.storednamelength);
  if (!unicodepath({st.headers.extrafield.get(), st.headers.extrafieldlength}, stored, name))
    return false;
  if (name.size() > NAMEMAX || name.find('\0') != std::string::npos) return false;
  std::memcpy(st.headers.filename, name.data(), name.size());
  st.headers.filename[name.size()] = 0;
  finishname(st, name.size());
  return true;
}

std::size_t readbytes(ExtractorState& st, void* dest, std::size_t n) {
  InputState& in = st.input;
  unsigned char* out = static_cast<unsigned char*>(dest);
  std::size_t copied = 0;
  while (copied < n) {
    if (in.incount <= 0) {
      ssize_t got = readblock(st, INPUT_BUFFER_SIZE);
      if (got == 0) return copied;
      if (got < 0) {
        msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "%s", READERROR);
        return 0;
      }
      in.bufferstart += static_cast<std::int64_t>(INPUT_BUFFER_SIZE);
      in.inptr = in.inbuf;
      in.incount = static_cast<int>(got);
    }
    std::size_t take = n - copied;
    if (take > static_cast<std::size_t>(in.incount)) take = static_cast<std::size_t>(in.incount);
    std::memcpy(out + copied, in.inptr, take);
    in.inptr += take;
    in.incount -= static_cast<int>(take);
    copied += take;
  }
  return n;
}

int fillinput(ExtractorState& st) {
  InputState& in = st.input;
  if (st.extract.memorymode) {
    in.incount = 0;
    return -1;
  }
  if (in.remaining <= 0) {
    --in.remaining;
    in.incount = 0;
    return -1;
  }
  ssize_t got = readblock(st, INPUT_BUFFER_SIZE);
  if (got == 0) {
    in.incount = 0;
    return -1;
  }
  if (got < 0) {
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "%s", READERROR);
    echoon(st.console.echo);
    std::exit(ES_BADERR);
  }
  in.bufferstart += static_cast<std::int64_t>(INPUT_BUFFER_SIZE);
  in.inptr = in.inbuf;
  in.incount = static_cast<int>(got);
  clipinput(st);
  // AES entries are decrypted by the stage their decoder reads through.
  if (st.headers.current && (st.headers.current->flags & (EI_ENCRYPTED | EI_AES)) == EI_ENCRYPTED)
    decryptbuffer(st.decrypt.keys,
                  std::span<unsigned char>(in.inptr, static_cast<std::size_t>(in.incount)));
  --in.incount;
  return *in.inptr++;
}

void clipinput(ExtractorState& st) {
  InputState& in = st.input;
  // A seek past the end of a short block leaves incount negative; nothing
  // of it is in view.
  if (in.incount < 0) in.incount = 0;
  if (in.incount > in.remaining) {
    if (in.remaining < 0) in.remaining = 0;
    in.leftoverptr = in.inptr + in.remaining;
    in.leftovercount = in.incount - static_cast<int>(in.remaining);
    in.incount = static_cast<int>(in.remaining);
  } else {
    in.leftovercount = 0;
  }
  in.remaining -= in.incount;
}

void unclipinput(ExtractorState& st) {
  InputState& in = st.input;
  if (in.incount > 0) in.remaining += in.incount;
  if (in.leftovercount > 0) {
    // Requests past the end of the data (remaining below 0) delivered
    // nothing, so they do not move the position of the next header.
    const std::int64_t unread = in.remaining > 0 ? in.remaining : 0;
    in.incount = in.leftovercount + static_cast<int>(unread);
    in.inptr = in.leftoverptr - unread;
    in.leftovercount = 0;
  }
  if (in.incount < 0) in.incount = 0;
}

std::int64_t archiveoffset(const ExtractorState& st) {
  return st.input.bufferstart + (st.input.inptr - st.input.inbuf) - st.driver.extrabytes;
}

std::int64_t fileposition(std::uint64_t offset, std::int64_t extrabytes) {
  constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
  constexpr auto limit = static_cast<std::uint64_t>(largest);
  if (offset > limit) return largest;
  const auto signedoffset = static_cast<std::int64_t>(offset);
  if (extrabytes > 0 && signedoffset > largest - extrabytes) return largest;
  return signedoffset + extrabytes;
}

int seekarchive(ExtractorState& st, std::int64_t offset) {
  std::int64_t target = offset + st.driver.extrabytes;
  if (target < 0) {
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS,
         "error [%s]:  attempt to seek before beginning of zipfile\n%s", st.driver.archivefile,
         SEEKADVICE);
    return ES_BADERR;
  }
  return seekfile(st, target, true);
}

int seekfile(ExtractorState& st, std::int64_t target, bool reuse) {
  InputState& in = st.input;
  std::int64_t block = target - target % static_cast<std::int64_t>(INPUT_BUFFER_SIZE);
  int inside = static_cast<int>(target - block);
  if (reuse && block == in.bufferstart && in.inptr) {
    in.incount += static_cast<int>(in.inptr - in.inbuf) - inside;
    in.inptr = in.inbuf + inside;
    return ES_OK;
  }
  if (block < 0) return ES_TRUNCATED;
  in.nextread = block;
  in.bufferstart = block;
  ssize_t got = readblock(st, INPUT_BUFFER_SIZE);
  if (got <= 0) {
    // Nothing is in view; the next read must not take stale bytes.
    in.inptr = in.inbuf;
    in.incount = 0;
    in.bufferstart = -static_cast<std::int64_t>(INPUT_BUFFER_SIZE) - 1;
    return ES_TRUNCATED;
  }
  in.inptr = in.inbuf + inside;
  in.incount = static_cast<int>(got) - inside;
  return ES_OK;
}

int readfield(ExtractorState& st, unsigned length, int mode) {
  if (mode == RF_EXTRA) return readextra(st, length);
  // An empty name replaces the previous entry's name like any other.
  if (mode == RF_NAME && length == 0) {
    st.headers.filename[0] = '\0';
    st.headers.storedname[0] = '\0';
    st.headers.storednamelength = 0;
  }
  if (length == 0) return ES_OK;
  switch (mode) {
    case RF_SKIP:
      return seekarchive(st, archiveoffset(st) + length);
    case RF_DISPLAY:
    case RF_DISPLAYCP:
      return displayfield(st, length, mode);
    case RF_NAME:
      return readname(st, length);
    default:
      return ES_OK;
  }
}

void setmemoryinput(ExtractorState& st, std::span<const unsigned char> data) {
  InputState& in = st.input;
  // fetchbyte never writes through inptr, so the bytes stay the caller's.
  in.inptr = const_cast<unsigned char*>(data.data());
  in.incount = static_cast<int>(data.size());
  in.remaining = 0;
  in.leftoverptr = nullptr;
  in.leftovercount = 0;
}

}  // namespace ravlin
