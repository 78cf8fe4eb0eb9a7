#include "codecs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "archiver/deflate/deflate.h"
#include "extractor/decompress/inflate.h"
#include "common/bytestreams.h"

namespace fuzzsupport {

void appendsink(ByteSink& sink, std::span<const unsigned char> data) {
  static_cast<std::string*>(sink.context)->append(reinterpret_cast<const char*>(data.data()), data.size());
}

void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

namespace {

// The one run the deflate input serves at a time lives here.
std::string_view deflateinput;
std::size_t deflatepos = 0;

long readmemory(arvik::DeflateInput&, std::span<unsigned char> buffer) {
  std::size_t n = std::min(buffer.size(), deflateinput.size() - deflatepos);
  std::memcpy(buffer.data(), deflateinput.data() + deflatepos, n);
  deflatepos += n;
  return static_cast<long>(n);
}

ravlin::InflateState& inflatestate() {
  // One state for the whole run, as in the program: the fixed tables stay
  // cached; they are released at exit for the leak checker.
  static ravlin::InflateState* st = [] {
    auto* s = new ravlin::InflateState;
    std::atexit([] { ravlin::releasefixed(*st); });
    return s;
  }();
  return *st;
}

}  // namespace

std::string ourdeflate(std::string_view data, int level) {
  auto st = std::make_unique<arvik::DeflateState>();
  std::string out;
  deflateinput = data;
  deflatepos = 0;
  st->input = arvik::DeflateInput{readmemory, nullptr, nullptr};
  st->output = ByteSink{appendsink, &out};
  std::uint16_t flags = 0, attributes = 0xFFFF;
  int method = 8;
  arvik::deflatestream(*st, level, flags, attributes, method);
  if (st->failure != 0 || method != 8) std::abort();
  return out;
}

int ourinflate(std::string_view stream, std::string& out) {
  out.clear();
  ByteSource source = memorysource({reinterpret_cast<const unsigned char*>(stream.data()), stream.size()});
  ByteSink sink{appendsink, &out};
  return ravlin::inflate(inflatestate(), source, sink);
}

}  // namespace fuzzsupport
