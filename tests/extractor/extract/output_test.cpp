/*
 * Tests where expanded data goes: through flushout to a file, with line-end conversion and CRC, or
 * through memoryout to a fixed buffer. On top of the latter it checks expandextra, which unpacks
 * one extra-field part, and testextrafield, which walks a whole field and prints a verdict per
 * block. Expected CRCs come from an independent reference in the test support, and messages are
 * compared through the capturing fixture.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/crc32.h"
#include "extractfixture.h"
#include "extractor/decompress/inflate.h"
#include "extractor/extract/output.h"
#include "support/support.h"

using namespace ravlin;
using extracttest::captured;
using extracttest::makestate;
using testsupport::TempDir;

namespace {

// The span does not own its bytes. Passing a temporary string is fine only because the string
// lives until the end of the calling expression.
std::span<const unsigned char> bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Runs the runs of one or more entries through flushout into a file and
// returns what the file holds.
struct Sink {
  // Members are initialised in this order, and path needs dir to exist already.
  TempDir dir;
  std::string path = dir.file("out");
  std::unique_ptr<ExtractorState> st = makestate();
  Sink() {
    st->extract.outfd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    st->headers.current = &st->headers.entries[0];
  }
  ~Sink() { ::close(st->extract.outfd); }
  // Starts another entry without reopening the file, so the output of successive entries is
  // joined. Setting newentry makes flushout forget a CR that ended the previous entry; otherwise
  // an LF opening this one would be swallowed as its second half.
  void entry(bool convert) {
    st->extract.runningcrc = 0;
    st->extract.newentry = 1;
    st->headers.current->flags = convert ? EI_CONVERT : 0;
  }
  int put(const std::string& run) { return flushout(*st, bytes(run), 0); }
  std::string contents() { return testsupport::readfile(path); }
};

struct ConvertCase {
  const char* what;
  std::vector<std::vector<std::string>> entries;  // runs of each entry
  std::string expected;
};

TEST(Flushout, LineEndConversionAcrossRunsAndEntries) {
  // A CR is written as LF at once and an LF right after it is dropped, even when it arrives in the
  // next run. In CR CR LF the first CR gives one LF and the remaining pair another. The split
  // literal around Ctrl-Z keeps the following b from being read as a hex digit.
  const ConvertCase cases[] = {
      {"CR LF split across two runs gives one LF", {{"a\r", "\nb\r\n"}}, "a\nb\n"},
      {"lone CR becomes LF", {{"a\rb\r", "c"}}, "a\nb\nc"},
      {"Ctrl-Z dropped anywhere", {{"a\x1a" "b\r\n\x1a", "\x1a"}}, "ab\n"},
      {"run of Ctrl-Z only writes nothing", {{"\x1a\x1a\x1a"}}, ""},
      {"CR at end of entry, LF starting the next survives", {{"x\r"}, {"\ny"}}, "x\n\ny"},
      {"CR CR LF", {{"\r\r\n"}}, "\n\n"},
  };
  for (const auto& c : cases) {
    Sink s;
    for (const auto& runs : c.entries) {
      s.entry(true);
      std::string raw;
      for (const auto& run : runs) {
        EXPECT_EQ(s.put(run), 0) << c.what;
        raw += run;
      }
      // The CRC is always that of the data as stored.
      EXPECT_EQ(s.st->extract.runningcrc, testsupport::refcrc32(raw)) << c.what;
    }
    EXPECT_EQ(s.contents(), c.expected) << c.what;
  }
}

TEST(Flushout, UnconvertedDataPassUnchanged) {
  Sink s;
  s.entry(false);
  std::string data = "a\r\nb\x1a\r";
  EXPECT_EQ(s.put(data), 0);
  EXPECT_EQ(s.contents(), data);
}

TEST(Flushout, TestingComputesCrcAndWritesNothing) {
  auto st = makestate();
  st->options.testonly = 1;
  st->extract.outfd = -1;  // any write would fail
  EXPECT_EQ(flushout(*st, bytes("hello"), 0), 0);
  EXPECT_EQ(st->extract.runningcrc, testsupport::refcrc32("hello"));
}

// Answers the disk-full question from a file put in place of standard input.
void answerwith(const TempDir& dir, const std::string& answer) {
  std::string path = dir.file("answer");
  testsupport::writefile(path, answer);
  // A failed ASSERT here returns from this helper only; the calling test carries on.
  ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
}

TEST(Flushout, WriteErrorAsksAndTheAnswerDecides) {
  struct Case {
    const char* answer;
    // Only a lower-case y gives state 1, which continues with other entries. Upper-case Y and end
    // of input count as a refusal, state 2. flushout itself returns ES_DISKFULL either way.
    int state;
  } cases[] = {{"y\n", 1}, {"n\n", 2}, {"Y\n", 2}, {"", 2}};
  for (const auto& c : cases) {
    TempDir dir;
    auto st = makestate();
    // Writes to this device fail with a no-space error, which brings up the question without
    // filling a disk.
    st->extract.outfd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(st->extract.outfd, 0);
    std::snprintf(st->headers.filename, sizeof st->headers.filename, "big.bin");
    answerwith(dir, c.answer);
    EXPECT_EQ(flushout(*st, bytes("data"), 0), ES_DISKFULL);
    EXPECT_EQ(st->extract.diskfull, c.state) << c.answer;
    EXPECT_NE(captured().find("big.bin:  write error (disk full?).  Continue? (y/n/^C) "),
              std::string::npos);
    // Once the state is set nothing more is written and nothing is asked,
    // but the CRC still covers the whole entry.
    captured().clear();
    EXPECT_EQ(flushout(*st, bytes("more"), 0), ES_DISKFULL);
    EXPECT_EQ(captured(), "");
    EXPECT_EQ(st->extract.runningcrc, testsupport::refcrc32("datamore"));
    ::close(st->extract.outfd);
  }
}

TEST(Memoryout, AppendsWithinTheRoomOnly) {
  auto st = makestate();
  unsigned char out[8] = {};
  startmemoryout(*st, out);
  EXPECT_EQ(memoryout(*st, bytes("abcde")), 0);
  // 5 + 4 = 9 bytes exceed the room of 8. The refusal must leave the position at 5, so that the
  // three bytes after it fill the buffer exactly.
  EXPECT_EQ(memoryout(*st, bytes("fghi")), ES_DISKFULL);  // would not fit: nothing copied
  EXPECT_EQ(memoryout(*st, bytes("fgh")), 0);
  EXPECT_EQ(endmemoryout(*st), 8u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 8), "abcdefgh");
  EXPECT_EQ(st->extract.memorymode, 0);
}

// A packed part: method, CRC-32 of the expanded data, the bytes.
std::string packed(unsigned method, const std::string& content, const std::string& data) {
  // The header takes 2 + 4 = 6 bytes. Passing content that differs from data yields a part with a
  // wrong CRC.
  std::string p;
  testsupport::put16(p, static_cast<std::uint16_t>(method));
  testsupport::put32(p, testsupport::refcrc32(content));
  return p + data;
}

int expand(ExtractorState& st, std::size_t size, const std::string& pack, std::string* result = nullptr) {
  // One guard byte lies beyond the span given to expandextra, so a write past the end shows up as
  // a changed 0xEE.
  std::vector<unsigned char> out(size + 1, 0xEE);
  int r = expandextra(st, std::span<unsigned char>(out.data(), size), bytes(pack));
  EXPECT_EQ(out[size], 0xEE) << "written past the buffer";
  if (result) *result = std::string(out.begin(), out.begin() + static_cast<long>(size));
  return r;
}

TEST(Expandextra, MethodsAndTheirResults) {
  auto st = makestate();
  // The entry's input position survives the expansion.
  unsigned char entrybytes[4] = {1, 2, 3, 4};
  st->input.inptr = entrybytes;
  st->input.incount = 4;
  st->input.remaining = 99;

  std::string got;
  EXPECT_EQ(expand(*st, 5, packed(0, "hello", "hello"), &got), 0);
  EXPECT_EQ(got, "hello");
  // The result carries 2 in its low byte and a detail above it: 8 for a CRC mismatch here, the
  // method number 12 for the unknown method below.
  EXPECT_EQ(expand(*st, 5, packed(0, "hellp", "hello")), 8 * 256 + 2);
  // Stored data longer than the announced size are refused, not copied on.
  EXPECT_EQ(expand(*st, 3, packed(0, "hello", "hello")), 2);
  EXPECT_EQ(expand(*st, 5, packed(12, "hello", "xx")), 12 * 256 + 2);
  // Two bytes cannot hold the 6-byte header, which has a result of its own, 79.
  EXPECT_EQ(expand(*st, 5, std::string("\x00\x00", 2)), 79);

  // The deflate checks run only if the support code could produce a raw deflate stream.
  auto deflated = testsupport::rawdeflate(std::string(1000, 'z') + "end");
  if (deflated) {
    std::string content = std::string(1000, 'z') + "end";
    EXPECT_EQ(expand(*st, content.size(), packed(8, content, *deflated), &got), 0);
    EXPECT_EQ(got, content);
    // The low three bits of 0xFF announce a final block of the reserved type 3, so inflate fails
    // on the first byte.
    EXPECT_EQ(expand(*st, content.size(), packed(8, content, "\xff\xff\xff")), 2);
  }
  releasefixed(st->inflate);  // inflate keeps its fixed tables for the run
  EXPECT_EQ(st->input.inptr, entrybytes);
  EXPECT_EQ(st->input.incount, 4);
  EXPECT_EQ(st->input.remaining, 99);
  EXPECT_EQ(st->extract.memorymode, 0);
}

// An OS/2 extended-attribute block (ID 9) holding content stored, with the
// CRC of crccontent.
std::string os2block(const std::string& content, const std::string& crccontent) {
  // The data is the expanded size, then the packed part. For "attrs" that is 4 + 6 + 5 = 15 bytes,
  // or 19 with the block's ID and length.
  std::string data;
  testsupport::put32(data, static_cast<std::uint32_t>(content.size()));
  data += packed(0, crccontent, content);
  std::string block;
  testsupport::put16(block, 0x0009);
  testsupport::put16(block, static_cast<std::uint16_t>(data.size()));
  return block + data;
}

TEST(Testextrafield, ReportsPerBlock) {
  struct Case {
    const char* what;
    // Built with explicit lengths, since the fields contain zero bytes that would end a C string.
    // In the missing-part case the block has 6 bytes: 4 go to the size, 2 remain of the 6 a packed
    // header needs, hence -4 in the message.
    std::string field;
    int result;
    const char* message;
  } cases[] = {
      {"good block", os2block("attrs", "attrs"), 0, " OK\n"},
      {"bad CRC", os2block("attrs", "other"), 8 * 256 + 2, " bad CRC for extended attributes\n"},
      {"unknown blocks are skipped", std::string("\x55\x54\x01\x00\x00", 5) + os2block("a", "a"), 0,
       " OK\n"},
      {"block longer than the field", std::string("\x09\x00\x10\x00\x01\x02", 6), 2,
       "bad extra-field entry:\n      EF block length (16 bytes) exceeds remaining EF data (2 bytes)\n"},
      {"packed part missing", std::string("\x09\x00\x06\x00\x05\x00\x00\x00\x00\x00", 10), 79,
       " compressed EA data missing (-4 bytes)\n"},
      {"NT security descriptor of another version",
       std::string("\x53\x44\x05\x00\x00\x00\x00\x00\x01", 9), 1, " unsupported NTSD EAs version 1\n"},
  };
  for (const auto& c : cases) {
    auto st = makestate();
    int r = testextrafield(*st, bytes(c.field));
    EXPECT_EQ(r, c.result) << c.what;
    // Compares the whole captured text, so an extra message fails the case too.
    EXPECT_EQ(captured(), c.message) << c.what;
  }
}

TEST(Testextrafield, AHugeAnnouncedSizeNeedsNoHugeBuffer) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address-space limit below leaves no room for the sanitizer";
#else
  // A block announcing almost 4 GiB around five stored bytes: checked in a
  // child whose address space has room for small buffers only.
  std::string data;
  // The size field says 4294967280 while five bytes follow. The block must still pass, so the size
  // may not be used as an allocation.
  testsupport::put32(data, 0xFFFFFFF0u);
  data += packed(0, "attrs", "attrs");
  std::string field;
  testsupport::put16(field, 0x0009);
  testsupport::put16(field, static_cast<std::uint16_t>(data.size()));
  field += data;
  // The limit cannot be confined to one call, so it is set in a child and leaves the test process
  // untouched.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    struct rlimit limit {};
    // Allows the address space already in use, pages times page size, plus 256 MiB: plenty for the
    // state and small buffers, far too little for the announced size.
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (256u << 20);
    // Status 100 tells a failed set-up from a wrong result, which is 1. _exit skips the exit
    // handlers and stream buffers inherited from the parent.
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(100);
    auto st = makestate();
    ::_exit(testextrafield(*st, bytes(field)) == 0 && captured() == " OK\n" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal, as after an uncaught allocation failure, is caught here before its
  // status is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

}  // namespace
