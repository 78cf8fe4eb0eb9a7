#include "codecs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "archiver/compress/deflate.h"
#include "archiver/state.h"
#include "extractor/decompress/inflate.h"
#include "extractor/front/options.h"
#include "extractor/reading/input.h"
#include "extractor/state.h"

namespace fuzzsupport {

namespace {

// The archiver's read and flush routines are plain functions; the one run
// they serve at a time lives here.
std::string_view deflateinput;
std::size_t deflatepos = 0;
std::string* deflateoutput = nullptr;

long readmemory(arvik::ArchiverState&, std::span<unsigned char> buffer) {
  std::size_t n = std::min(buffer.size(), deflateinput.size() - deflatepos);
  std::memcpy(buffer.data(), deflateinput.data() + deflatepos, n);
  deflatepos += n;
  return static_cast<long>(n);
}

void flushmemory(arvik::ArchiverState&, const unsigned char* buffer, std::size_t& count) {
  deflateoutput->append(reinterpret_cast<const char*>(buffer), count);
  count = 0;
}

bool notseekable(arvik::ArchiverState&) { return false; }

std::string* inflateoutput = nullptr;

int collect(ravlin::ExtractorState&, const char* text, std::size_t length, unsigned flags) {
  if (!(flags & 1) && inflateoutput != nullptr) inflateoutput->append(text, length);
  return 0;
}

ravlin::ExtractorState& inflatestate() {
  static ravlin::ExtractorState* st = [] {
    auto* s = new ravlin::ExtractorState;
    ravlin::initstate(*s);
    // Output "to standard output" goes through the message slot.
    s->options.tostdout = 1;
    s->console.message = collect;
    std::atexit([] { ravlin::releasefixed(*st); });
    return s;
  }();
  return *st;
}

}  // namespace

std::string ourdeflate(std::string_view data, int level) {
  auto st = std::make_unique<arvik::ArchiverState>();
  std::string out;
  deflateinput = data;
  deflatepos = 0;
  deflateoutput = &out;
  st->options.deflatelevel = level;
  st->pack.readfunc = readmemory;
  st->deflate.flush = flushmemory;
  st->deflate.seekable = notseekable;
  std::uint16_t flags = 0, attributes = 0xFFFF;
  int method = 8;
  arvik::deflatestream(*st, level, flags, attributes, method);
  deflateoutput = nullptr;
  if (method != 8) std::abort();
  return out;
}

int ourinflate(std::string_view stream, std::string& out) {
  ravlin::ExtractorState& st = inflatestate();
  out.clear();
  inflateoutput = &out;
  ravlin::setmemoryinput(st, {reinterpret_cast<const unsigned char*>(stream.data()), stream.size()});
  int r = ravlin::inflate(st);
  inflateoutput = nullptr;
  return r;
}

}  // namespace fuzzsupport
