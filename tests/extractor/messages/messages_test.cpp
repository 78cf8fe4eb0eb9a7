// The message exit: line tracking, the error stream while testing, the
// message buffer's bound, and the terminal's height.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "extractor/messages/messages.h"
#include "extractor/messages/pager.h"
#include "support/support.h"

using namespace ravlin;

namespace {

// Sends standard output and standard error to files while alive.
class Redirect {
 public:
  Redirect() {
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
    if (saved_[0] < 0) return;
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

// A console as the program's start-up leaves it.
std::unique_ptr<ConsoleState> newconsole() {
  auto con = std::make_unique<ConsoleState>();
  con->echo.fd = -1;
  con->message = msgout;
  con->pause = morepause;
  return con;
}

int say(ConsoleState& con, const std::string& text, unsigned flags) {
  return msgout(con, text.data(), text.size(), flags);
}

}  // namespace

TEST(Msgout, FreshLineAndNewlineFlags) {
  auto con = newconsole();
  Redirect r;
  say(*con, "progress: a", 0);
  say(*con, "error on its own line\n", MSG_ERROR | MSG_FRESHLINE);  // to stderr
  say(*con, "progress: b", 0);
  say(*con, "note", MSG_FRESHLINE | MSG_NEWLINE);
  say(*con, "ends already\n", MSG_NEWLINE);
  say(*con, "", MSG_NEWLINE);  // at a line start: nothing
  say(*con, "open", 0);
  say(*con, "", MSG_NEWLINE);  // not at a line start: the newline
  say(*con, "", 0);
  r.restore();
  // The fresh line is started on the stream the message goes to.
  EXPECT_EQ(r.out(), "progress: aprogress: b\nnote\nends already\nopen\n");
  EXPECT_EQ(r.err(), "\nerror on its own line\n");
  EXPECT_EQ(con->atlinestart, 1);
}

TEST(Msgout, ErrorsGoToStandardOutputWhileTesting) {
  auto con = newconsole();
  con->testing = 1;
  Redirect r;
  say(*con, "    testing: a                 ", 0);
  say(*con, "bad CRC\n", MSG_ERROR | MSG_FRESHLINE);
  r.restore();
  EXPECT_EQ(r.out(), "    testing: a                 \nbad CRC\n");
  EXPECT_EQ(r.err(), "");
}

TEST(Msgout, FormattedMessagesAreBounded) {
  auto con = newconsole();
  std::string huge(100000, 'h');
  Redirect r;
  msgf(*con, 0, "%s|%d\n", huge.c_str(), 42);
  r.restore();
  std::string out = r.out();
  EXPECT_EQ(out.size(), MESSAGEROOM - 1);
  EXPECT_EQ(out.find_first_not_of('h'), std::string::npos);
}

TEST(Msgout, ScreenLinesWithoutATerminal) {
  Redirect r;
  int n = screenlines();
  r.restore();
  EXPECT_EQ(n, 24);
}
