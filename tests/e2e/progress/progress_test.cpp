// Progress on long entries: on a terminal the progress line of an entry that
// takes more than a second shows percent and rate, and the finished line
// reads exactly as without it; to a file or a pipe, and with -q, nothing of
// it is written.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/crc32.h"
#include "support/support.h"

using testsupport::PtySession;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

namespace {

constexpr int longwait = 300000;  // ms; sanitizer builds are slow

// What a terminal shows for output: backspaces step back over the line,
// later characters overwrite earlier ones, carriage returns start the line
// anew; trailing blanks are not seen.
std::string screen(const std::string& output) {
  std::vector<std::string> lines(1);
  std::size_t column = 0;
  for (char c : output) {
    std::string& line = lines.back();
    if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (c == '\r') {
      column = 0;
    } else if (c == '\b') {
      if (column > 0) --column;
    } else {
      if (column >= line.size()) line.resize(column + 1, ' ');
      line[column++] = c;
    }
  }
  std::string shown;
  for (std::string& line : lines) {
    line.erase(line.find_last_not_of(' ') + 1);
    shown += line + "\n";
  }
  shown.pop_back();
  return shown;
}

// Data the deflate match finder works hard on at level 9: every fourth
// byte random after the same three, so every position has a long chain of
// candidates and only short matches.
std::string slowtodeflate(std::size_t size) {
  std::string s;
  s.reserve(size);
  std::mt19937 random(7);
  while (s.size() < size) {
    s += "abc";
    s += static_cast<char>(random() & 0xFF);
  }
  return s;
}

RunOptions in(const TempDir& dir) {
  RunOptions opts;
  opts.cwd = dir.path();
  return opts;
}

// Whether the raw terminal output carries a meter: a percent and a rate.
bool hasmeter(const std::string& output, bool percent) {
  return output.find("/s") != std::string::npos && output.find('\b') != std::string::npos &&
         (!percent || output.find("%  ") != std::string::npos);
}

TEST(Progress, ArvikLargeFileOnTerminal) {
  TempDir dir;
  ASSERT_TRUE(testsupport::writefile(dir.file("big.bin"), slowtodeflate(16u << 20)));
  auto started = std::chrono::steady_clock::now();
  PtySession pty(testsupport::arvikpath(), {"-9", "onterm.zip", "big.bin"}, in(dir), 24, 100);
  ASSERT_EQ(pty.wait(longwait), 0) << pty.output();
  auto took = std::chrono::steady_clock::now() - started;
  // The meter shows once the entry has taken a second; a fast machine may
  // compress the file sooner, so only what the time allows is checked. The
  // run's time also holds the start, the renaming and waits on a loaded
  // machine, so the margin is wide.
  if (took > std::chrono::milliseconds(3000)) {
    EXPECT_TRUE(hasmeter(pty.output(), true)) << pty.output();
  }

  // The same to a file: the text the terminal ends up showing, byte for
  // byte, and no trace of the meter.
  RunResult r = testsupport::run(testsupport::arvikpath(), {"-9", "tofile.zip", "big.bin"}, in(dir));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find('\b'), std::string::npos);
  EXPECT_EQ(r.out.rfind("  adding: big.bin (deflated ", 0), 0u) << r.out;
  EXPECT_EQ(screen(pty.output()), r.out) << pty.output();
  EXPECT_EQ(testsupport::readfile(dir.file("onterm.zip")).size(),
            testsupport::readfile(dir.file("tofile.zip")).size());

  PtySession quiet(testsupport::arvikpath(), {"-q", "-9", "quiet.zip", "big.bin"}, in(dir));
  ASSERT_EQ(quiet.wait(longwait), 0) << quiet.output();
  EXPECT_EQ(quiet.output(), "");
}

TEST(Progress, ArvikStandardInputShowsBytes) {
  TempDir dir;
  // Input that arrives with a pause, so the entry takes longer than a
  // second whatever the machine's speed.
  const std::string feed = "{ head -c 300000 /dev/urandom; sleep 1.5; head -c 300000 /dev/urandom; } | \"$0\" s.zip -";
  PtySession pty("/bin/sh", {"-c", feed, testsupport::arvikpath()}, in(dir), 24, 100);
  ASSERT_EQ(pty.wait(longwait), 0) << pty.output();
  EXPECT_TRUE(hasmeter(pty.output(), false)) << pty.output();
  EXPECT_NE(pty.output().find("KiB"), std::string::npos) << pty.output();
  EXPECT_EQ(screen(pty.output()).rfind("  adding: - (", 0), 0u) << pty.output();
}

// A stored entry of zeros, sparse on disk, large enough that testing it
// takes a while.
void sparsearchive(const std::string& path, std::uint32_t size) {
  std::vector<unsigned char> zeros(1u << 20);
  std::uint32_t crc = 0;
  for (std::uint32_t done = 0; done < size; done += zeros.size()) crc = crcupdate(crc, zeros.data(), zeros.size());
  testsupport::LocalSpec local;
  local.name = "zeros.bin";
  local.crc = crc;
  local.compsize = local.size = size;
  testsupport::ZipBuilder head;
  head.local(local);
  testsupport::CentralSpec central;
  central.name = local.name;
  central.crc = crc;
  central.compsize = central.size = size;
  testsupport::ZipBuilder tail;
  tail.central(central);
  testsupport::EndSpec end;
  end.diskentries = end.totalentries = 1;
  end.centralsize = static_cast<std::uint32_t>(tail.offset());
  end.centraloffset = static_cast<std::uint32_t>(head.offset() + size);
  tail.end(end);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, head.bytes().data(), head.bytes().size()), static_cast<ssize_t>(head.bytes().size()));
  ASSERT_GE(lseek(fd, size, SEEK_CUR), 0);
  ASSERT_EQ(write(fd, tail.bytes().data(), tail.bytes().size()), static_cast<ssize_t>(tail.bytes().size()));
  close(fd);
}

TEST(Progress, RavlinTestOfLargeEntryOnTerminal) {
  TempDir dir;
  sparsearchive(dir.file("big.zip"), 1u << 30);
  auto started = std::chrono::steady_clock::now();
  PtySession pty(testsupport::ravlinpath(), {"-t", "big.zip"}, in(dir), 24, 100);
  ASSERT_EQ(pty.wait(longwait), 0) << pty.output();
  auto took = std::chrono::steady_clock::now() - started;
  // The meter shows once the entry has taken a second; reading a gigabyte
  // takes longer than that on any machine this runs on, but what is
  // checked is only what the time allows.
  if (took > std::chrono::milliseconds(1500)) {
    EXPECT_TRUE(hasmeter(pty.output(), true)) << pty.output();
  }

  RunResult r = testsupport::run(testsupport::ravlinpath(), {"-t", "big.zip"}, in(dir));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find('\b'), std::string::npos);
  EXPECT_NE(r.out.find("    testing: zeros.bin                OK\n"), std::string::npos) << r.out;
  EXPECT_EQ(screen(pty.output()), r.out) << pty.output();

  PtySession quiet(testsupport::ravlinpath(), {"-qt", "big.zip"}, in(dir));
  ASSERT_EQ(quiet.wait(longwait), 0) << quiet.output();
  EXPECT_EQ(quiet.output().find('\b'), std::string::npos) << quiet.output();
}

}  // namespace
