// The one exit of decompressed data (CRC, line-end conversion, file or
// standard output), the disk-full question, and the test of data
// compressed inside extra fields.
#include "extractor/extract/output.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <unistd.h>

#include "common/crc32.h"
#include "common/progress.h"
#include "common/records.h"
#include "extractor/extract/answer.h"
#include "extractor/extract/decoders.h"
#include "extractor/messages/messages.h"
#include "extractor/reading/input.h"

namespace ravlin {

namespace {

// Deflate's largest expansion: a 258-byte match in as little as two bits.
constexpr std::size_t MAXEXPANSION = 1032;

int sendmessage(ExtractorState& st, const unsigned char* data, std::size_t length,
                unsigned flags) {
  const char* text = reinterpret_cast<const char*>(data);
  if (st.console.message != nullptr) return st.console.message(st.console, text, length, flags);
  return msgout(st.console, text, length, flags);
}

// Writes a run to the entry's destination. A regular file normally takes
// the whole run in one write; a short write is continued, and a write that
// stores nothing is a full disk or a failing device.
int writeout(ExtractorState& st, const unsigned char* data, std::size_t length) {
  if (st.options.tostdout) {
    // Entry data that standard output does not take are a write error of
    // the entry, asked about and counted as for a file, not as a message.
    const int failedbefore = st.console.outputfailed;
    const int r = sendmessage(st, data, length, 0);
    st.console.outputfailed = failedbefore;
    return r != 0 ? diskfullquery(st) : 0;
  }
  while (length > 0) {
    ssize_t n = ::write(st.extract.outfd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return diskfullquery(st);
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return 0;
}

unsigned char* conversionbuffer(ExtractorState& st) {
  if (st.driver.outbuf != nullptr) return st.driver.outbuf;
  if (!st.extract.ownoutbuf)
    st.extract.ownoutbuf.reset(new (std::nothrow) unsigned char[OUTPUT_BUFFER_SIZE + 1]);
  return st.extract.ownoutbuf.get();
}

}  // namespace

int flushout(ExtractorState& st, std::span<const unsigned char> data, int selector) {
  (void)selector;  // a second conversion buffer is never allocated
  auto& ex = st.extract;
  if (ex.memorymode) return memoryout(st, data);
  if (data.size() > ex.declared - ex.flushed) {
    ex.oversized = true;
    data = data.first(static_cast<std::size_t>(ex.declared - ex.flushed));
  }
  ex.flushed += data.size();
  meteradvance(st.console.meter, data.size());
  ex.runningcrc = crcupdate(ex.runningcrc, data);
  if (st.options.testonly || data.empty()) return 0;
  if (ex.diskfull != 0) return ES_DISKFULL;

  const bool convert = st.headers.current != nullptr && (st.headers.current->flags & EI_CONVERT);
  if (!convert) return writeout(st, data.data(), data.size());

  if (ex.newentry) {
    ex.pendingcr = 0;
    ex.newentry = 0;
  }
  std::size_t i = 0;
  const std::size_t n = data.size();
  // The CR that ended the previous run was already written as a line feed;
  // its LF partner is the first byte of this run.
  if (data[0] == '\n' && ex.pendingcr) i = 1;
  ex.pendingcr = 0;

  unsigned char* out = conversionbuffer(st);
  if (out == nullptr) return writeout(st, data.data(), data.size());
  unsigned char* q = out;
  for (; i < n; ++i) {
    unsigned char c = data[i];
    if (c == '\r') {
      *q++ = '\n';
      if (i + 1 == n)
        ex.pendingcr = 1;
      else if (data[i + 1] == '\n')
        ++i;
    } else if (c != 0x1A) {
      *q++ = c;
    }
  }
  if (q == out) return 0;
  return writeout(st, out, static_cast<std::size_t>(q - out));
}

int memoryout(ExtractorState& st, std::span<const unsigned char> data) {
  auto& ex = st.extract;
  if (data.size() > ex.memoryroom) return ES_DISKFULL;
  if (!data.empty()) std::memcpy(ex.memoryptr, data.data(), data.size());
  ex.memoryptr += data.size();
  ex.memoryroom -= data.size();
  ex.memoryproduced += data.size();
  return 0;
}

void startmemoryout(ExtractorState& st, std::span<unsigned char> out) {
  st.extract.memorymode = 1;
  st.extract.memoryptr = out.data();
  st.extract.memoryroom = out.size();
  st.extract.memoryproduced = 0;
}

std::size_t endmemoryout(ExtractorState& st) {
  st.extract.memorymode = 0;
  st.extract.memoryptr = nullptr;
  st.extract.memoryroom = 0;
  return st.extract.memoryproduced;
}

int diskfullquery(ExtractorState& st) {
  msgf(st.console, MSG_ERROR | MSG_FRESHLINE | MSG_QUESTION | MSG_ERRCLASS,
       "%s:  write error (disk full?).  Continue? (y/n/^C) ",
       shown(st, st.headers.filename));
  char answer[10];
  readanswer(answer, 9);
  st.extract.diskfull = answer[0] == 'y' ? 1 : 2;
  return ES_DISKFULL;
}

int expandextra(ExtractorState& st, std::span<unsigned char> out,
                std::span<const unsigned char> packed) {
  if (packed.size() < 6) return 79;
  const unsigned method = le16(packed.data());
  const std::uint32_t storedcrc = le32(packed.data() + 2);
  std::span<const unsigned char> bytes = packed.subspan(6);

  // The entry's input position is put aside while the block is read.
  const InputState saved = st.input;
  setmemoryinput(st, bytes);
  startmemoryout(st, out);

  int result = 0;
  if (method == METHOD_STORED) {
    // Data longer than the size the block announces are refused rather
    // than copied past the buffer.
    if (bytes.size() > out.size())
      result = 2;
    else
      memoryout(st, bytes);
  } else if (method == METHOD_DEFLATED) {
    int r = inflateentry(st);
    if (r == 3)
      result = 6;
    else if (r != 0)
      result = 2;
  } else {
    result = static_cast<int>(method * 256 + 2);
  }

  std::size_t produced = endmemoryout(st);
  st.input = saved;

  if (result == 0 && crcupdate(0, out.data(), produced) != storedcrc) result = 8 * 256 + 2;
  return result;
}

int checkextrablock(ExtractorState& st, std::span<const unsigned char> data,
                    std::size_t headerlength) {
  if (headerlength < 4) return 0;
  if (data.size() < 4) return 79;
  const std::uint32_t size = le32(data.data());
  if (size != 0 && data.size() <= headerlength + 6) return 79;
  if (data.size() < headerlength) return 79;
  // The packed bytes cannot expand to more than deflate's largest ratio
  // allows; a larger announced size gets no larger buffer, since nothing
  // could fill it (and the CRC covers what was produced).
  const std::size_t packed = data.size() - headerlength;
  const std::size_t room = std::min<std::size_t>(size, MAXEXPANSION * (packed + 1));
  // One byte more so that an announced size of 0 still gets a buffer.
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[room + 1]);
  if (buffer == nullptr) return 7;
  return expandextra(st, std::span<unsigned char>(buffer.get(), room), data.subspan(headerlength));
}

int testextrafield(ExtractorState& st, std::span<const unsigned char> extra) {
  const bool quiet = st.options.quiet != 0;
  std::span<const unsigned char> rest = extra;
  ExtraBlock block;
  while (nextextrablock(rest, block)) {
    const unsigned id = block.blockid;
    const std::size_t length = block.blocksize;
    const std::span<const unsigned char> data = block.data;
    std::size_t headerlength = 0;
    bool ntsd = false;
    switch (id) {
      case 0x0009:  // OS/2 extended attributes
      case 0x4C41:  // OS/2 access control list
        headerlength = 4;
        break;
      case 0x334D:  // Macintosh
        headerlength = 14;
        if (length > 13 && (le16(data.data() + 4) & 0x04) && le32(data.data()) == length - 14)
          headerlength = 0;
        break;
      case 0x6542:  // BeOS
        headerlength = 5;
        if (length > 4 && (data[4] & 0x01) && le32(data.data()) == length - 5) headerlength = 0;
        break;
      case 0x4453:  // Windows NT security descriptor
        ntsd = true;
        if (length >= 5 && data[4] != 0) {
          msgf(st.console, MSG_ERROR, " unsupported NTSD EAs version %d\n", data[4]);
          return 1;
        }
        headerlength = 5;
        break;
      default:
        break;
    }
    if (headerlength > 0) {
      int r = (ntsd && length < 5) ? 79 : checkextrablock(st, data, headerlength);
      if (r != 0) {
        if (quiet) msgf(st.console, MSG_ERROR, "%-22s ", shownfield(st, st.headers.filename));
        if (r == 6 || r == 7)
          msgf(st.console, MSG_ERROR, " out of memory while inflating EAs\n");
        else if (r == 2)
          msgf(st.console, MSG_ERROR, " invalid compressed data for EAs\n");
        else if (r == 79 && ntsd)
          msgf(st.console, MSG_ERROR, " compressed WinNT security data missing (%d bytes)%s",
               static_cast<int>(length) - 11, "\n");
        else if (r == 79)
          msgf(st.console, MSG_ERROR, " compressed EA data missing (%d bytes)%s",
               static_cast<int>(length) - 6 - static_cast<int>(headerlength), "\n");
        else if (r == 8 * 256 + 2)
          msgf(st.console, MSG_ERROR, " bad CRC for extended attributes\n");
        else if ((r & 0xFF) == 2 && r > 255)
          msgf(st.console, MSG_ERROR, " unknown compression method for EAs (%u)\n",
               static_cast<unsigned>(r >> 8));
        else
          msgf(st.console, MSG_ERROR, " unknown error on extended attributes\n");
        return r;
      }
    }
  }
  // A block that runs past the field ends the test.
  if (cutextrablock(rest, block)) {
    if (quiet) msgf(st.console, MSG_ERROR, "%-22s ", shownfield(st, st.headers.filename));
    msgf(st.console, MSG_ERROR,
         "bad extra-field entry:\n      EF block length (%u bytes) exceeds remaining EF data "
         "(%u bytes)\n",
         static_cast<unsigned>(block.blocksize), static_cast<unsigned>(rest.size() - EXTRA_HEADER_SIZE));
    return 2;
  }
  if (!quiet) msgf(st.console, 0, " OK\n");
  return 0;
}

}  // namespace ravlin
