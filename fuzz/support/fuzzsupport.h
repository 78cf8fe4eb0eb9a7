// Shared pieces of the fuzz targets: an archive held in a memory file with a
// path the programs can open, a run of the extractor
// on an argument list, and a small writer of one-entry archives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace fuzzsupport {

// A file in memory (memfd) holding the given bytes; path() names it for
// open(2) and stays valid until the object goes.
class MemoryFile {
 public:
  explicit MemoryFile(std::span<const std::uint8_t> bytes);
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  const std::string& path() const { return name; }
  int descriptor() const { return fd; }

 private:
  int fd = -1;
  std::string name;
};

// Runs the extractor on a fresh state, as if started with these arguments
// (the first is the program name); returns its status.
int runextractor(std::initializer_list<std::string_view> arguments);

// Little-endian appends for building archives.
void put16(std::string& s, unsigned v);
void put32(std::string& s, std::uint32_t v);

struct OneEntry {
  std::string name = "entry";
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t dostime = 0x5A210000;
  std::uint32_t crc = 0;
  std::uint32_t size = 0;    // uncompressed
  std::string extra;         // local and central
  std::string data;          // the entry's bytes as stored
};
// Local header, data, central header and end record of one entry.
std::string onearchive(const OneEntry& entry);

}  // namespace fuzzsupport
