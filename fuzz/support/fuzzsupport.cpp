/*
 * Supplies fuzz targets with archives and runs the extractor in the same process. Raw bytes go
 * into a memory file whose /proc path serves as an ordinary archive name, and runextractor turns a
 * word list into argv for a fresh state. The one-entry writer appends little-endian fields to a
 * growing string and reads its offsets from that string's length. CRC and uncompressed size come
 * from the caller unchecked, so they may contradict the data.
 */
#include "fuzzsupport.h"

#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "extractor/decompress/inflate.h"
#include "extractor/front/options.h"
#include "extractor/state.h"

// The extractor installs its own SIGSEGV/SIGBUS handler, which would turn a
// crash into a quiet exit; the sanitizer keeps its handler instead.
extern "C" const char* __asan_default_options() { return "allow_user_segv_handler=0"; }

namespace fuzzsupport {

MemoryFile::MemoryFile(std::span<const std::uint8_t> bytes) {
  fd = ::memfd_create("fuzzarchive", 0);
  if (fd < 0) std::abort();
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from done.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  name = "/proc/self/fd/" + std::to_string(fd);
}

MemoryFile::~MemoryFile() { ::close(fd); }

int runextractor(std::initializer_list<std::string_view> arguments) {
  std::vector<std::string> words(arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers lead into words, which must not grow or change from here on.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  auto st = std::make_unique<ravlin::ExtractorState>();
  ravlin::initstate(*st);
  int status = ravlin::extractorrun(*st, static_cast<int>(words.size()), argv.data());
  ravlin::releasefixed(st->inflate);
  return status;
}

void put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

std::string onearchive(const OneEntry& e) {
  std::string z = "PK\3\4";
  put16(z, 20);
  put16(z, e.flags);
  put16(z, e.method);
  put32(z, e.dostime);
  put32(z, e.crc);
  put32(z, static_cast<std::uint32_t>(e.data.size()));
  put32(z, e.size);
  put16(z, static_cast<unsigned>(e.name.size()));
  put16(z, static_cast<unsigned>(e.extra.size()));
  z += e.name + e.extra + e.data;
  // Offsets are taken before each signature: with the name "entry", no extra field and 3 data
  // bytes, central is 30 + 5 + 3 = 38 and end is 38 + 46 + 5 = 89.
  const std::size_t central = z.size();
  z += "PK\1\2";
  put16(z, 0x0314);
  put16(z, 20);
  put16(z, e.flags);
  put16(z, e.method);
  put32(z, e.dostime);
  put32(z, e.crc);
  put32(z, static_cast<std::uint32_t>(e.data.size()));
  put32(z, e.size);
  put16(z, static_cast<unsigned>(e.name.size()));
  put16(z, static_cast<unsigned>(e.extra.size()));
  put16(z, 0);  // comment
  put16(z, 0);  // disk
  put16(z, 0);  // internal attributes
  put32(z, 0100644u << 16);
  put32(z, 0);  // local header offset
  z += e.name + e.extra;
  const std::size_t end = z.size();
  z += "PK\5\6";
  put32(z, 0);  // disks
  put16(z, 1);
  put16(z, 1);
  put32(z, static_cast<std::uint32_t>(end - central));
  put32(z, static_cast<std::uint32_t>(central));
  put16(z, 0);
  return z;
}

}  // namespace fuzzsupport
