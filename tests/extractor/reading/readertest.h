// A state reading an archive from bytes in a temporary file, with every
// message captured instead of printed.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "extractor/front/options.h"
#include "extractor/reading/buffers.h"
#include "extractor/reading/input.h"
#include "support/support.h"

namespace readertest {

inline std::string& captured() {
  static std::string text;
  return text;
}
inline int& pauses() {
  static int n;
  return n;
}

// Keeps the text; an end-of-line request adds the newline msgout would.
inline int capture(ravlin::ConsoleState&, const char* text, std::size_t length, unsigned flags) {
  captured().append(text, length);
  if ((flags & 0x040) && !captured().empty() && captured().back() != '\n') captured() += '\n';
  return 0;
}
inline void countpause(ravlin::ConsoleState&, const char*, int) { ++pauses(); }

// The state stands as the driver leaves it after opening an archive.
struct Reader {
  testsupport::TempDir dir;
  std::unique_ptr<ravlin::ExtractorState> st = std::make_unique<ravlin::ExtractorState>();

  explicit Reader(const std::string& bytes) {
    ravlin::initstate(*st);
    st->console.message = capture;
    st->console.pause = countpause;
    captured().clear();
    pauses() = 0;
    ravlin::allocbuffers(*st);
    std::string path = dir.file("a.zip");
    testsupport::writefile(path, bytes);
    st->driver.archivefd = ::open(path.c_str(), O_RDONLY);
    st->driver.archivefile = "a.zip";
    st->input.bufferstart = -static_cast<std::int64_t>(ravlin::INPUT_BUFFER_SIZE);
    st->input.inptr = st->input.inbuf;
    st->input.incount = 0;
  }
  ~Reader() {
    // The buffers go with the state.
    if (st->driver.archivefd >= 0) ::close(st->driver.archivefd);
  }
  ravlin::ExtractorState& operator*() { return *st; }
};

}  // namespace readertest
