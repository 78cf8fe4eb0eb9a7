/*
 * Runs the compressor on a string, collects its output in another, and gives tests two ways to
 * read the stream back plus repeatable input to feed it. deflatememory stores the run in
 * namespace-level variables and hooks up callbacks that see nothing else. So only one run may be
 * in progress in a process, and the caller's input must stay alive, since only a view of it is
 * kept.
 */
#include "memdeflate.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <span>

#include "archiver/deflate/deflate.h"
#include "support/support.h"

namespace deflatetest {

namespace {

// The sinks are plain functions, so the run they serve lives here.
std::string_view input;
std::size_t inputpos = 0;
std::size_t chunkcap = 0;
// Set only while deflatememory runs and null otherwise. memoryflush does not test it, so code that
// drives the compressor after rewind needs a sink of its own if it can flush.
std::string* output = nullptr;
bool outputseekable = false;

// Gives the least of the room, the input left and the cap, and 0 at the end of input. With 10
// bytes left, room for 8 and a cap of 3, the calls return 3, 3, 3, 1 and 0.
long memoryread(arvik::DeflateInput&, std::span<unsigned char> buffer) {
  std::size_t n = std::min(buffer.size(), input.size() - inputpos);
  if (chunkcap != 0) n = std::min(n, chunkcap);
  std::memcpy(buffer.data(), input.data() + inputpos, n);
  inputpos += n;
  return static_cast<long>(n);
}

void memoryflush(ByteSink&, std::span<const unsigned char> data) {
  output->append(reinterpret_cast<const char*>(data.data()), data.size());
}

bool memoryseekable(ByteSink&) { return outputseekable; }

// -v's dot for each slide of the window, as the archiver shows it.
void showslide(arvik::DeflateInput&) { std::fputc('.', stderr); }

}  // namespace

// Drops the read cap as well, so a run made with small chunks does not carry over.
void rewind(std::string_view in) {
  input = in;
  inputpos = 0;
  chunkcap = 0;
}

std::unique_ptr<arvik::ArchiverState> newstate() { return std::make_unique<arvik::ArchiverState>(); }

Deflated deflatememory(arvik::ArchiverState& st, std::string_view in, int level, const MemoryRun& how) {
  Deflated r;
  input = in;
  inputpos = 0;
  chunkcap = how.chunk;
  output = &r.data;
  outputseekable = how.seekable;
  arvik::DeflateState& d = st.deflate;
  d.input = arvik::DeflateInput{memoryread, how.verbosity != 0 ? showslide : nullptr, nullptr};
  d.output = ByteSink{memoryflush, nullptr};
  d.canstore = memoryseekable;
  r.result = arvik::deflatestream(d, level, r.flags, r.intattr, r.method);
  r.failure = d.failure;
  // r.data is about to leave with the result, so the pointer must not outlive this call.
  output = nullptr;
  return r;
}

// The window argument -15 means raw deflate, without header or checksum. Python exits with a
// message unless the final block was reached and no byte follows it, so a cut stream and one with
// a tail both give ok = false.
Inflated pythoninflate(std::string_view deflated) {
  testsupport::RunOptions opts;
  opts.input = std::string(deflated);
  auto res = testsupport::python(
      "import sys, zlib\n"
      "d = zlib.decompressobj(-15)\n"
      "out = d.decompress(sys.stdin.buffer.read())\n"
      "if not d.eof or d.unused_data: sys.exit('not one complete stream')\n"
      "sys.stdout.buffer.write(out)\n",
      {}, opts);
  Inflated r;
  r.ok = res.status == 0;
  r.data = r.ok ? res.out : res.err;
  return r;
}

// build gives canonical codes: lengths 2, 1, 2 become 10, 0, 11. get reads numbers lowest bit
// first, while decode puts a code together from its top bit down. A stored block yields its B line
// alone. Symbol 266 with extra bit 1 is length 13 + 1 = 14; the symbol is listed because length
// 258 has two spellings, 285 alone or 284 with extra 31.
std::vector<std::string> pythonsymbols(std::string_view deflated) {
  testsupport::RunOptions opts;
  opts.input = std::string(deflated);
  auto res = testsupport::python(R"PY(
import sys
d = sys.stdin.buffer.read()
pos = 0
def get(n):
    global pos
    v = 0
    for i in range(n):
        v |= ((d[pos >> 3] >> (pos & 7)) & 1) << i
        pos += 1
    return v
def build(lengths):
    count = [0] * 16
    for l in lengths:
        if l: count[l] += 1
    nxt = [0] * 16
    code = 0
    for b in range(1, 16):
        code = (code + count[b - 1]) << 1
        nxt[b] = code
    t = {}
    for s, l in enumerate(lengths):
        if l:
            t[(l, nxt[l])] = s
            nxt[l] += 1
    return t
def decode(t):
    c = l = 0
    while True:
        c = (c << 1) | get(1)
        l += 1
        if (l, c) in t: return t[(l, c)]
        if l > 15: raise Exception("bad code")
LB = [3,4,5,6,7,8,9,10,11,13,15,17,19,23,27,31,35,43,51,59,67,83,99,115,131,163,195,227,258]
LE = [0,0,0,0,0,0,0,0,1,1,1,1,2,2,2,2,3,3,3,3,4,4,4,4,5,5,5,5,0]
DB = [1,2,3,4,5,7,9,13,17,25,33,49,65,97,129,193,257,385,513,769,1025,1537,2049,3073,4097,6145,8193,12289,16385,24577]
DE = [0,0,0,0,1,1,2,2,3,3,4,4,5,5,6,6,7,7,8,8,9,9,10,10,11,11,12,12,13,13]
out = []
while True:
    last = get(1); kind = get(2)
    out.append("B %d %d" % (kind, last))
    if kind == 0:
        pos = (pos + 7) & ~7
        n = get(16); get(16); pos += 8 * n
    else:
        if kind == 1:
            lt = build([8] * 144 + [9] * 112 + [7] * 24 + [8] * 8); dt = build([5] * 30)
        else:
            hl = get(5) + 257; hd = get(5) + 1; hc = get(4) + 4
            order = [16,17,18,0,8,7,9,6,10,5,11,4,12,3,13,2,14,1,15]
            cl = [0] * 19
            for i in range(hc): cl[order[i]] = get(3)
            ct = build(cl); ls = []
            while len(ls) < hl + hd:
                s = decode(ct)
                if s < 16: ls.append(s)
                elif s == 16: ls += [ls[-1]] * (3 + get(2))
                elif s == 17: ls += [0] * (3 + get(3))
                else: ls += [0] * (11 + get(7))
            out.append("D " + " ".join(map(str, ls[hl:])))
            lt = build(ls[:hl]); dt = build(ls[hl:])
        while True:
            s = decode(lt)
            if s < 256: out.append("L %d" % s)
            elif s == 256: break
            else:
                c = s - 257; length = LB[c] + get(LE[c])
                dc = decode(dt); dist = DB[dc] + get(DE[dc])
                out.append("M %d %d %d" % (length, dist, s))
    if last: break
sys.stdout.write("\n".join(out) + "\n")
)PY",
                                 {}, opts);
  std::vector<std::string> lines;
  if (res.status != 0) {
    lines.push_back("error: " + res.err);
    return lines;
  }
  std::size_t at = 0;
  while (at < res.out.size()) {
    std::size_t nl = res.out.find('\n', at);
    if (nl == std::string::npos) nl = res.out.size();
    lines.push_back(res.out.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

// The standard fixes mt19937's numbers, so a seed gives the same bytes everywhere; the library's
// distributions would not.
std::string randombytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

std::string textbytes(std::size_t n, std::uint32_t seed) {
  static const char* const words[] = {"the ",  "archive ", "of ",    "entries ", "deflate ", "window ",
                                      "match ", "and ",     "block ", "a ",       "\n",       "code, ",
                                      "length ", "tree. ",  "in ",    "bits "};
  std::mt19937 gen(seed);
  std::string s;
  s.reserve(n + 16);
  // A round adds at most 8 + 3 characters, so s stays within the reserve and resize only cuts.
  while (s.size() < n) {
    s += words[gen() % 16];
    if (gen() % 7 == 0) s += std::to_string(gen() % 1000);
  }
  s.resize(n);
  return s;
}

std::string binarybytes(std::size_t n, std::uint32_t seed) {
  // Records of little-endian numbers, small and structured as in object
  // files: many zero bytes and repeats, every byte value present.
  std::mt19937 gen(seed);
  std::string s;
  s.reserve(n + 16);
  while (s.size() < n) {
    std::uint32_t v = gen();
    std::uint32_t kind = v % 4;
    // The low two bits of v pick the shape: one byte, two bytes, the offset in s, or all four. At
    // offset 0x0104 the third appends 04 01 00 00.
    std::uint32_t value = kind == 0 ? v >> 24 : kind == 1 ? v >> 16 : kind == 2 ? (s.size() & 0xFFFF) : v;
    for (int i = 0; i < 4; ++i) s += static_cast<char>((value >> (8 * i)) & 0xFF);
  }
  s.resize(n);
  return s;
}

}  // namespace deflatetest
