/*
 * Points descriptors 1 and 2 at temporary files, sends messages through msgout and msgf, and
 * compares what arrived in each file. A test makes its state, creates a Redirect, writes, and
 * calls restore() before its expectations, so that gtest reports failures on the real streams. One
 * line-start flag in the state serves both streams, which is why the order of the messages
 * matters.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "extractor/front/console.h"
#include "extractor/front/options.h"
#include "support/support.h"

using namespace ravlin;

namespace {

// Sends standard output and standard error to files while alive.
class Redirect {
 public:
  Redirect() {
    // Text still buffered from before must leave first, or it would end up in the files.
    std::fflush(stdout);
    std::fflush(stderr);
    for (int fd : {1, 2}) {
      saved_[fd - 1] = dup(fd);
      std::string path = dir_.file(fd == 1 ? "out" : "err");
      int f = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(f, fd);
      ::close(f);
    }
  }
  ~Redirect() { restore(); }
  void restore() {
    // The destructor calls this again after a test has done so; the -1 left in saved_ makes the
    // second call do nothing.
    if (saved_[0] < 0) return;
    // Flush while the descriptors still lead to the files, or buffered text would go to the real
    // streams and be missing from out().
    std::fflush(stdout);
    std::fflush(stderr);
    for (int fd : {1, 2}) {
      dup2(saved_[fd - 1], fd);
      ::close(saved_[fd - 1]);
      saved_[fd - 1] = -1;
    }
  }
  std::string out() { return testsupport::readfile(dir_.file("out")); }
  std::string err() { return testsupport::readfile(dir_.file("err")); }

 private:
  testsupport::TempDir dir_;
  int saved_[2] = {-1, -1};
};

std::unique_ptr<ExtractorState> newstate() {
  auto st = std::make_unique<ExtractorState>();
  initstate(*st);
  return st;
}

int say(ExtractorState& st, const std::string& text, unsigned flags) {
  return msgout(st, text.data(), text.size(), flags);
}

}  // namespace

TEST(Msgout, FreshLineAndNewlineFlags) {
  auto st = newstate();
  Redirect r;
  say(*st, "progress: a", 0);
  say(*st, "error on its own line\n", MSG_ERROR | MSG_FRESHLINE);  // to stderr
  say(*st, "progress: b", 0);
  say(*st, "note", MSG_FRESHLINE | MSG_NEWLINE);
  say(*st, "ends already\n", MSG_NEWLINE);
  say(*st, "", MSG_NEWLINE);  // at a line start: nothing
  say(*st, "open", 0);
  say(*st, "", MSG_NEWLINE);  // not at a line start: the newline
  say(*st, "", 0);
  r.restore();
  // The fresh line is started on the stream the message goes to.
  EXPECT_EQ(r.out(), "progress: aprogress: b\nnote\nends already\nopen\n");
  EXPECT_EQ(r.err(), "\nerror on its own line\n");
  EXPECT_EQ(st->console.atlinestart, 1);
}

TEST(Msgout, ErrorsGoToStandardOutputWhileTesting) {
  auto st = newstate();
  st->options.testonly = 1;
  Redirect r;
  say(*st, "    testing: a                 ", 0);
  say(*st, "bad CRC\n", MSG_ERROR | MSG_FRESHLINE);
  r.restore();
  EXPECT_EQ(r.out(), "    testing: a                 \nbad CRC\n");
  EXPECT_EQ(r.err(), "");
}

TEST(Msgout, FormattedMessagesAreBounded) {
  auto st = newstate();
  std::string huge(100000, 'h');
  Redirect r;
  msgf(*st, 0, "%s|%d\n", huge.c_str(), 42);
  r.restore();
  std::string out = r.out();
  // The 100000 h's alone fill the room, so the "|42" and the newline are cut off.
  EXPECT_EQ(out.size(), MESSAGEROOM - 1);
  EXPECT_EQ(out.find_first_not_of('h'), std::string::npos);
}

TEST(Msgout, ScreenLinesWithoutATerminal) {
  Redirect r;
  // Asked while standard output is a file; the expectation waits until the streams are back.
  int n = screenlines();
  r.restore();
  EXPECT_EQ(n, 24);
}
