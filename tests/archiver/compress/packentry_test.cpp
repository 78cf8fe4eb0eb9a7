// The per-file driver's helpers: percentage, input reading with line-end
// conversion.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

#include "archiver/compress/packentry.h"
#include "archiver/state/directorystate.h"
#include "archiver/state.h"
#include "support/support.h"

using namespace arvik;

TEST(PackEntry, Ratio) {
  EXPECT_EQ(ratio(1000, 333), 67);
  EXPECT_EQ(ratio(100, 100), 0);
  EXPECT_EQ(ratio(100, 150), 0);
  EXPECT_EQ(ratio(0, 0), 0);
  EXPECT_EQ(ratio(200, 1), 100);  // 99.5 rounds up
  EXPECT_EQ(ratio(3000000000ull, 1500000000ull), 50);  // scaled down, no overflow
}

namespace {

// Everything readinput returns for data, read in chunks of chunk bytes.
std::string convert(const std::string& data, int mode, std::size_t chunk, std::uint32_t* crc = nullptr,
                    std::uint64_t* size = nullptr) {
  testsupport::TempDir dir;
  testsupport::writefile(dir.file("in"), data);
  ArchiverState st;
  st.options.lineconversion = mode;
  st.pack.inputfd = open(dir.file("in").c_str(), O_RDONLY);
  std::string out;
  std::string buffer(chunk, '\0');
  for (;;) {
    long n = readinput(st, std::span<unsigned char>(reinterpret_cast<unsigned char*>(buffer.data()), chunk));
    if (n <= 0) break;
    EXPECT_LE(static_cast<std::size_t>(n), chunk);
    out.append(buffer.data(), static_cast<std::size_t>(n));
  }
  close(st.pack.inputfd);
  if (crc) *crc = st.pack.inputcrc;
  if (size) *size = st.pack.inputsize;
  return out;
}

}  // namespace

TEST(PackEntry, ReadInputCountsWhatItReturns) {
  std::string data(50000, 'x');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + 7);
  std::uint32_t crc;
  std::uint64_t size;
  EXPECT_EQ(convert(data, 0, 16384, &crc, &size), data);
  EXPECT_EQ(crc, testsupport::refcrc32(data));
  EXPECT_EQ(size, data.size());
}

TEST(PackEntry, LfToCrLf) {
  std::uint32_t crc;
  std::uint64_t size;
  std::string out = convert("a\nb\n\nc", 1, 16384, &crc, &size);
  EXPECT_EQ(out, "a\r\nb\r\n\r\nc");
  EXPECT_EQ(crc, testsupport::refcrc32(out));
  EXPECT_EQ(size, out.size());
  // Every chunk fits the buffer even when it is all line ends.
  EXPECT_EQ(convert(std::string(1000, '\n'), 1, 64), [] {
    std::string s;
    for (int i = 0; i < 1000; ++i) s += "\r\n";
    return s;
  }());
}

TEST(PackEntry, CrLfToLfAcrossChunkBoundaries) {
  // Whatever the chunk size, CR LF becomes LF, a lone CR stays (also at a
  // chunk's end), and only a Ctrl-Z that ends the file is dropped.
  struct Case { std::string in, out; };
  const Case cases[] = {
      {"a\r\nb\r\n", "a\nb\n"},
      {"a\rb\r", "a\rb\r"},
      {"x\r\r\ny", "x\r\ny"},
      {"text\r\n\x1a", "text\n"},
      {"a\x1a" "b\x1a" "c", "a\x1a" "b\x1a" "c"},
      {"\r", "\r"},
      {"\x1a", ""},
      {"\r\n\r\n\r\n", "\n\n\n"},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {2u, 3u, 4u, 5u, 7u, 16384u}) {
      std::uint32_t crc;
      std::uint64_t size;
      EXPECT_EQ(convert(c.in, 2, chunk, &crc, &size), c.out) << "chunk " << chunk;
      EXPECT_EQ(crc, testsupport::refcrc32(c.out));
      EXPECT_EQ(size, c.out.size());
    }
  }
}

namespace {

// A read that delivers one chunk of the file and then fails, as a disk
// with a bad block would.
int readsleft = 0;
ssize_t failingread(int fd, void* buffer, std::size_t size) {
  if (readsleft-- > 0) return read(fd, buffer, size);
  errno = EIO;
  return -1;
}

constexpr std::string_view prefix = "earlier entries";

// Packs a file of size bytes (100000 by default) behind prefix into out,
// with the read failing after goodreads chunks; returns packentry's status.
int packfailing(ArchiverState& st, ArchiveEntry& e, std::FILE* out, const std::string& path,
                int goodreads, std::size_t size = 100000) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);
  EXPECT_TRUE(testsupport::writefile(path, data));
  std::fwrite(prefix.data(), 1, prefix.size(), out);
  st.write.output = out;
  st.write.outputoffset = prefix.size();
  st.pack.readcall = failingread;
  readsleft = goodreads;
  e.diskname = path;
  e.storedname = e.displayname = "in";
  e.crc = 0x12345678;  // the old entry's fields, which have to come back
  e.compsize = 77;
  return packentry(st, e, out);
}

}  // namespace

TEST(PackEntry, FileThatFailsPartWayIsLeftOut) {
  struct Case { int method, lineconversion, goodreads; };
  const Case cases[] = {{0, 0, 1}, {-1, 0, 1}, {0, 2, 1}, {-1, 1, 2}, {0, 0, 0}};
  for (const Case& c : cases) {
    testsupport::TempDir dir;
    ArchiverState st;
    st.run.messagestream = stdout;
    st.options.methodchoice = c.method;
    st.options.lineconversion = c.lineconversion;
    std::FILE* out = std::fopen(dir.file("out.zip").c_str(), "w+");
    ASSERT_NE(out, nullptr);
    ArchiveEntry e;
    EXPECT_EQ(packfailing(st, e, out, dir.file("in"), c.goodreads), AR_INCOMPLETE) << c.method;
    // Nothing of the entry stays: the output ends where it began, and the
    // next entry goes there.
    EXPECT_EQ(st.write.outputoffset, prefix.size());
    std::fputs("next", out);
    std::fclose(out);
    EXPECT_EQ(testsupport::readfile(dir.file("out.zip")), std::string(prefix) + "next");
    EXPECT_EQ(e.crc, 0x12345678u);
    EXPECT_EQ(e.compsize, 77u);
  }
}

// A file above the threshold, deflated in pieces on the workers, whose
// read fails before the pieces begin and while they are under way, with
// and without line-end conversion: left out as any other file.
TEST(PackEntry, LargeFileThatFailsPartWayIsLeftOut) {
  struct Case { int lineconversion, goodreads; };
  const Case cases[] = {{0, 10}, {0, 80}, {1, 150}, {2, 90}};
  for (const Case& c : cases) {
    testsupport::TempDir dir;
    auto st = std::make_unique<ArchiverState>();
    st->run.messagestream = stdout;
    st->options.methodchoice = -1;
    st->options.lineconversion = c.lineconversion;
    std::FILE* out = std::fopen(dir.file("out.zip").c_str(), "w+");
    ASSERT_NE(out, nullptr);
    ArchiveEntry e;
    EXPECT_EQ(packfailing(*st, e, out, dir.file("in"), c.goodreads, 6 << 20), AR_INCOMPLETE) << c.goodreads;
    EXPECT_EQ(st->write.outputoffset, prefix.size());
    std::fclose(out);
    EXPECT_EQ(testsupport::readfile(dir.file("out.zip")), std::string(prefix)) << c.goodreads;
    EXPECT_EQ(e.crc, 0x12345678u);
  }
}

namespace {

// A file that grows by a mebibyte when its reading begins.
std::string growingpath;
bool grown = false;
ssize_t readgrowing(int fd, void* buffer, std::size_t size) {
  if (!grown) {
    grown = true;
    std::FILE* f = std::fopen(growingpath.c_str(), "a");
    if (f != nullptr) {
      std::fwrite(std::string(1 << 20, 'g').data(), 1, 1 << 20, f);
      std::fclose(f);
    }
  }
  return read(fd, buffer, size);
}

}  // namespace

// A file above the threshold that grows while it is read is read to its
// new end, as any file is: its pieces give the bytes read and their CRC,
// and the change is reported.
TEST(PackEntry, LargeFileThatGrowsWhileReadKeepsWhatWasRead) {
  testsupport::TempDir dir;
  std::string data(5 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 7 == 0 ? i * 13 % 251 : 'a' + i % 5);
  growingpath = dir.file("in");
  ASSERT_TRUE(testsupport::writefile(growingpath, data));
  grown = false;
  auto st = std::make_unique<ArchiverState>();
  std::FILE* out = std::fopen(dir.file("out.zip").c_str(), "w+");
  ASSERT_NE(out, nullptr);
  st->run.messagestream = stdout;
  st->write.output = out;
  st->pack.readcall = readgrowing;
  ArchiveEntry e;
  e.diskname = growingpath;
  e.storedname = e.displayname = "in";
  testsupport::Captured c = testsupport::capturestdio([&] { return packentry(*st, e, out); });
  EXPECT_EQ(c.status, AR_SUCCESS);
  std::fclose(out);
  EXPECT_NE(c.err.find("file size changed while zipping"), std::string::npos) << c.err;
  const std::string whole = data + std::string(1 << 20, 'g');
  EXPECT_EQ(e.size, whole.size());
  EXPECT_EQ(e.crc, testsupport::refcrc32(whole));
  // The entry's data inflate to the bytes read.
  testsupport::RunResult r = testsupport::python(
      "import sys, struct, zlib\n"
      "raw = open(sys.argv[1], 'rb').read(); at = int(sys.argv[2])\n"
      "n, m = struct.unpack('<HH', raw[at + 26:at + 30])\n"
      "d = zlib.decompressobj(-15)\n"
      "sys.stdout.buffer.write(d.decompress(raw[at + 30 + n + m:]))\n",
      {dir.file("out.zip"), std::to_string(e.offset)});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == whole);
}

TEST(PackEntry, FileThatFailsPartWayOnAPipeFailsTheRun) {
  for (int method : {0, -1}) {
    testsupport::TempDir dir;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(fcntl(fds[0], F_SETPIPE_SZ, 1 << 20) > 0, true);
    ArchiverState st;
    st.run.messagestream = stdout;
    st.options.methodchoice = method;
    std::FILE* out = fdopen(fds[1], "w");
    ArchiveEntry e;
    EXPECT_EQ(packfailing(st, e, out, dir.file("in"), 1), AR_READFAIL) << method;
    std::fclose(out);
    close(fds[0]);
  }
}
