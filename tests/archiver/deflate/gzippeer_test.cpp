// The compressed output is fully determined by the input and the level.
// GNU gzip runs a closely related match finder and block writer; for input
// that is not stored whole, its raw deflate data must equal ours byte for
// byte. The one place where the two differ is the very end of the input:
// we never let a match search run on past the last byte (nicelen is cut to
// what is left), while gzip keeps searching and measures matches into the
// bytes after the end. So every input here ends in a few hundred bytes
// that do not repeat, where no match reaches the end.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "memdeflate.h"
#include "support/support.h"

namespace {

using namespace deflatetest;

// gzip -N -n -c -level, without its 10-byte header and 8-byte trailer.
std::string gzipraw(const std::string& data, int level) {
  testsupport::RunOptions opts;
  opts.input = data;
  auto r = testsupport::run("/bin/sh", {"-c", "exec gzip -N -n -c -" + std::to_string(level)}, opts);
  if (r.status != 0 || r.out.size() < 18) return {};
  return r.out.substr(10, r.out.size() - 18);
}

// Lines that open with one of three prefixes, equal in their first 20
// bytes and apart after, then a varying tail: the chains of strings that
// agree on 8 and 16 bytes grow longer than the levels' chain limits, and
// most of their strings fail a longer match only after byte 16.
std::string sharedstarts(std::size_t n, std::uint32_t seed) {
  static const char* const starts[] = {"    entry->header.compressed_size = ", "    entry->header.compression_method = ",
                                       "    entry->header.comment_length = "};
  std::mt19937 gen(seed);
  std::string s;
  while (s.size() < n) {
    s += starts[gen() % 3];
    for (unsigned k = gen() % 12; k != 0; --k) s += static_cast<char>('a' + gen() % 6);
    s += ";\n";
  }
  s.resize(n);
  return s;
}

// A random kilobyte over and over with a byte changed every 40 or so: long
// matches, many of the longest 258 bytes, among many candidates of equal
// start.
std::string mutatedrepeats(std::size_t n, std::uint32_t seed) {
  std::string block = randombytes(1000, seed);
  std::mt19937 gen(seed);
  std::string s;
  while (s.size() < n) {
    s += block;
    for (std::size_t at = gen() % 80; at < block.size(); at += 1 + gen() % 80) {
      s[s.size() - block.size() + at] = static_cast<char>(gen() & 0xFF);
    }
  }
  s.resize(n);
  return s;
}

// Runs of short patterns (1 to 20 bytes of four letters, repeated up to 30
// times): the best match is often at a distance below 16, among strings
// that have not joined the longer chains yet, and the lazy step finds
// it after a long match from far back.
std::string shortperiods(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s;
  while (s.size() < n) {
    std::string pattern(1 + gen() % 20, '\0');
    for (auto& c : pattern) c = static_cast<char>('w' + gen() % 4);
    for (unsigned k = 1 + gen() % 30; k != 0; --k) s += pattern;
    s.resize(s.size() - gen() % pattern.size());
  }
  s.resize(n);
  return s;
}

struct Input {
  const char* name;
  std::string data;
};

std::vector<Input> inputs() {
  std::vector<Input> v;
  const std::string tail = randombytes(300, 99);
  v.push_back({"one byte", "x"});
  v.push_back({"two bytes", "xy"});
  v.push_back({"run of 100000", std::string(100000, 'a')});
  v.push_back({"text 300k", textbytes(300000, 1)});
  v.push_back({"binary 300k", binarybytes(300000, 2)});
  v.push_back({"random 100k", randombytes(100000, 3)});
  std::string mixed = textbytes(70000, 4) + randombytes(40000, 5) + binarybytes(90000, 6) + std::string(5000, '\0');
  v.push_back({"mixed", mixed});
  std::string text = textbytes(65274, 7);
  v.push_back({"text 65274", text});
  v.push_back({"text 65275", textbytes(65275, 7)});
  v.push_back({"text 32769", textbytes(32769, 8)});
  v.push_back({"shared line starts", sharedstarts(200000, 9)});
  v.push_back({"mutated repeats", mutatedrepeats(200000, 10)});
  v.push_back({"short periods", shortperiods(200000, 11)});
  for (auto& in : v) {
    if (in.data.size() > 2) in.data += tail;
  }
  return v;
}

TEST(GzipPeer, RawDeflateEqualsGzipAtEveryLevel) {
  if (!testsupport::havecommand("gzip")) GTEST_SKIP() << "gzip not installed";
  auto st = newstate();
  for (const Input& in : inputs()) {
    for (int level = 1; level <= 9; ++level) {
      Deflated ours = deflatememory(*st, in.data, level);
      std::string theirs = gzipraw(in.data, level);
      ASSERT_FALSE(theirs.empty());
      EXPECT_EQ(ours.method, 8);
      EXPECT_EQ(ours.result, ours.data.size());
      if (ours.data != theirs) {
        std::size_t at = 0;
        while (at < ours.data.size() && at < theirs.size() && ours.data[at] == theirs[at]) ++at;
        ADD_FAILURE() << in.name << " level " << level << ": ours " << ours.data.size() << " bytes, gzip "
                      << theirs.size() << ", first difference at " << at;
      }
    }
  }
}

}  // namespace
