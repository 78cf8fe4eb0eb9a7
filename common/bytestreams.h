// The two ends the codecs work between: a source of compressed or plain
// bytes and a sink for the bytes they produce. A codec knows nothing else
// of the program around it; its driver decides where the bytes come from
// and where they go (a file, an archive entry, memory).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Bytes a reader takes in order: the ones in view (next, avail), and a
// routine that brings the following ones into view once those are used up.
struct ByteSource {
  const unsigned char* next = nullptr;
  std::size_t avail = 0;
  // Bytes of the data not yet brought into view.
  std::uint64_t unread = 0;
  // Called with nothing left in view: puts the next bytes in view and
  // returns true, or returns false at the end of the data (the view stays
  // empty). Null for a source that is all in view from the start.
  bool (*refill)(ByteSource& source) = nullptr;
  void* context = nullptr;

  // Brings more bytes into view; false at the end of the data.
  bool more() { return avail == 0 && refill != nullptr && refill(*this); }
};

// A source that is one block of memory.
inline ByteSource memorysource(std::span<const unsigned char> data) {
  ByteSource s;
  s.next = data.data();
  s.avail = data.size();
  return s;
}

// Where produced bytes go, one run after the other. A sink that cannot
// take a run keeps that fact in its own context; the producer goes on.
struct ByteSink {
  void (*write)(ByteSink& sink, std::span<const unsigned char> data) = nullptr;
  void* context = nullptr;

  void put(std::span<const unsigned char> data) { write(*this, data); }
};
