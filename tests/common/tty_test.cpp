/*
 * Runs the terminal routines in a child process on a pseudo-terminal, since they change settings
 * of a real terminal. The tests start this same executable again with TTY_HELPER set; the child
 * then runs one routine, prints the result with the echo state and slot, and exits. The parent
 * plays the user: it waits for a prompt or a ready line, types, and compares the output. Waiting
 * first matters, because input sent too early could be echoed or flushed.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "common/tty.h"
#include "support/support.h"

namespace {

// The test program doubles as the program under test: started with
// TTY_HELPER set it runs one terminal routine on its pseudo-terminal and
// exits before any test runs.
int echostate(int fd) {
  // -1 means the state could not be read, as when fd is not a terminal, so it cannot pass for echo
  // off.
  struct termios t;
  if (tcgetattr(fd, &t) != 0) return -1;
  return (t.c_lflag & ECHO) ? 1 : 0;
}

// Global because a signal handler gets no argument through which the slot could reach it.
EchoSlot helperslot;

// Echo is put back before the exit because terminal settings outlive the process that changed
// them. _exit may be called from a handler, while exit may not. The 7 lets the waiting parent tell
// this way out from others.
void helpersignal(int) {
  echoon(helperslot);
  _exit(7);
}

[[noreturn]] void runhelper(const char* mode) {
  // Optional redirections: TTY_STDOUT (a file) and TTY_STDIN (a file).
  if (const char* out = std::getenv("TTY_STDOUT")) {
    int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
  }
  if (const char* in = std::getenv("TTY_STDIN")) {
    int fd = open(in, O_RDONLY);
    dup2(fd, 0);
    close(fd);
  }
  if (std::strncmp(mode, "password:", 9) == 0) {
    // The number after "password:" is the buffer size, terminator included, and must not exceed
    // the 256 bytes of buffer.
    std::size_t size = std::strtoul(mode + 9, nullptr, 10);
    char buffer[256];
    char* got = readpassword(helperslot, "Enter password: ", buffer, size);
    // Asks the controlling terminal itself, as descriptor 0 may have been redirected to a file
    // above.
    int tty = open("/dev/tty", O_RDONLY);
    if (got == nullptr)
      std::printf("null echo=%d slot=%d\n", echostate(tty), static_cast<int>(helperslot.fd));
    else
      std::printf("got[%zu]:%s echo=%d slot=%d\n", std::strlen(got), got, echostate(tty),
                  static_cast<int>(helperslot.fd));
    // _exit does not flush stdio, so without this the result would be lost when standard output is
    // a pipe or file.
    std::fflush(stdout);
    _exit(0);
  }
  if (std::strcmp(mode, "key") == 0) {
    std::printf("ready\n");
    std::fflush(stdout);
    int k = readkey(helperslot, 0);
    struct termios t;
    tcgetattr(0, &t);
    std::printf("key=%d echo=%d icanon=%d slot=%d\n", k, (t.c_lflag & ECHO) ? 1 : 0,
                (t.c_lflag & ICANON) ? 1 : 0, static_cast<int>(helperslot.fd));
    std::fflush(stdout);
    _exit(0);
  }
  if (std::strcmp(mode, "signal") == 0) {
    // Two processes are needed: the child dies in its handler, and the parent survives to see in
    // what state the terminal was left.
    pid_t child = fork();
    if (child == 0) {
      int tty = open("/dev/tty", O_RDONLY);
      struct sigaction sa = {};
      sa.sa_handler = helpersignal;
      sigaction(SIGTERM, &sa, nullptr);
      // The handler is already installed, so a SIGTERM arriving from here on finds a slot to
      // restore. The ready line comes last, as the test sends the signal on seeing it.
      echooff(helperslot, tty);
      std::printf("ready pid=%d echo=%d\n", static_cast<int>(getpid()), echostate(tty));
      std::fflush(stdout);
      for (;;) pause();
    }
    int status = 0;
    waitpid(child, &status, 0);
    int tty = open("/dev/tty", O_RDONLY);
    std::printf("after: echo=%d status=%d\n", echostate(tty), WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::fflush(stdout);
    _exit(0);
  }
  _exit(99);
}

// Initialised before main, so the helper runs before the test framework starts. It must stay below
// helperslot: within one file, initialisation follows the order of definition.
const bool helper = [] {
  if (const char* mode = std::getenv("TTY_HELPER")) runhelper(mode);
  return false;
}();

std::string self() {
  char path[4096];
  // readlink adds no terminator; the byte held back leaves room for it.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n < 0) return {};
  path[n] = 0;
  return path;
}

testsupport::RunOptions helperopts(const std::string& mode) {
  testsupport::RunOptions o;
  o.setenv.push_back({"TTY_HELPER", mode});
  // Off for the tests that need a controlling terminal. The one that wants none builds its own
  // options and keeps the default.
  o.newsession = false;
  return o;
}

TEST(Tty, PasswordIsReadWithoutEchoAndEchoComesBack) {
  testsupport::PtySession s(self(), {}, helperopts("password:81"));
  ASSERT_TRUE(s.expect("Enter password: "));
  s.sendline("hunter2");
  ASSERT_TRUE(s.expect("got[7]:hunter2 echo=1 slot=-1"));
  EXPECT_EQ(s.wait(), 0);
  // The typed text never appears before the result line.
  std::string out = s.output();
  // "got[7]:" is 7 characters long, so the first "hunter2" in the output must be the one in the
  // result. An echoed password would be found earlier.
  EXPECT_EQ(out.find("hunter2"), out.find("got[7]:hunter2") + 7);
}

// 81 bytes hold 80 characters and the terminator. The 81st character makes the routine ask again
// instead of cutting the password short.
TEST(Tty, LineLengthLimitWithEightyOneByteBuffer) {
  const std::string eighty(80, 'p');
  {
    testsupport::PtySession s(self(), {}, helperopts("password:81"));
    ASSERT_TRUE(s.expect("Enter password: "));
    s.sendline(eighty);
    EXPECT_TRUE(s.expect("got[80]:" + eighty));
    EXPECT_EQ(s.output().find("too long"), std::string::npos);
    EXPECT_EQ(s.wait(), 0);
  }
  {
    testsupport::PtySession s(self(), {}, helperopts("password:81"));
    ASSERT_TRUE(s.expect("Enter password: "));
    s.sendline(eighty + "q");
    ASSERT_TRUE(s.expect("(line too long--try again)\r\nEnter password: "));
    s.sendline("short");
    EXPECT_TRUE(s.expect("got[5]:short echo=1"));
    EXPECT_EQ(s.wait(), 0);
  }
}

TEST(Tty, PromptGoesToStandardErrorAndInputComesFromTheTerminal) {
  testsupport::TempDir dir;
  // Holds a different word, so a password read from standard input would show up in the result.
  ASSERT_TRUE(testsupport::writefile(dir.file("stdin"), "frompipe\n"));
  auto o = helperopts("password:81");
  o.setenv.push_back({"TTY_STDOUT", dir.file("stdout")});
  o.setenv.push_back({"TTY_STDIN", dir.file("stdin")});
  testsupport::PtySession s(self(), {}, o);
  ASSERT_TRUE(s.expect("Enter password: "));
  s.sendline("fromtty");
  EXPECT_EQ(s.wait(), 0);
  // Standard output holds only the result; prompt and newline went to the
  // terminal through standard error.
  EXPECT_EQ(testsupport::readfile(dir.file("stdout")), "got[7]:fromtty echo=1 slot=-1\n");
  EXPECT_NE(s.output().find("Enter password: \r\n"), std::string::npos);
}

TEST(Tty, EmptyLineIsAnEmptyPassword) {
  testsupport::PtySession s(self(), {}, helperopts("password:81"));
  ASSERT_TRUE(s.expect("Enter password: "));
  s.sendline("");
  EXPECT_TRUE(s.expect("got[0]: echo=1"));
  EXPECT_EQ(s.wait(), 0);
}

TEST(Tty, EndOfInputCountsAsNotEntered) {
  {
    testsupport::PtySession s(self(), {}, helperopts("password:81"));
    ASSERT_TRUE(s.expect("Enter password: "));
    s.sendeof();
    EXPECT_TRUE(s.expect("null echo=1 slot=-1"));
    EXPECT_EQ(s.wait(), 0);
  }
  {
    // Half a line, then end of input: nothing half-typed is taken.
    testsupport::PtySession s(self(), {}, helperopts("password:81"));
    ASSERT_TRUE(s.expect("Enter password: "));
    s.send("abc");
    // On a line with text, end of input only hands over "abc" without a newline. The second one,
    // with nothing pending, reads as the real end.
    s.sendeof();
    s.sendeof();
    EXPECT_TRUE(s.expect("null echo=1"));
    EXPECT_EQ(s.wait(), 0);
  }
}

TEST(Tty, NoTerminalGivesNull) {
  // run() starts the child in a new session without a controlling terminal.
  testsupport::RunOptions o;
  o.setenv.push_back({"TTY_HELPER", "password:81"});
  auto r = testsupport::run(self(), {}, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, 5), "null ");
  // With no terminal to read from, not even the prompt is written.
  EXPECT_EQ(r.err, "");
}

TEST(Tty, ReadKeyTakesOneKeyWithoutEnter) {
  testsupport::PtySession s(self(), {}, helperopts("key"));
  ASSERT_TRUE(s.expect("ready"));
  // The switch to single-key mode flushes pending input; type until the
  // routine has seen a key.
  bool got = false;
  // A key sent before the switch is lost, so it is sent again after each short wait, up to 20
  // times. 120 is the code of 'x'.
  for (int i = 0; i < 20 && !got; ++i) {
    s.send("x");
    got = s.expect("key=120", 250);
  }
  ASSERT_TRUE(got);
  EXPECT_TRUE(s.expect(" echo=1 icanon=1 slot=-1"));
  EXPECT_EQ(s.wait(), 0);
}

TEST(Tty, SignalHandlerRestoresEcho) {
  testsupport::PtySession s(self(), {}, helperopts("signal"));
  ASSERT_TRUE(s.expect("ready pid="));
  // Once this text has arrived the pid before it is complete, so atoi cannot read a number cut in
  // half.
  ASSERT_TRUE(s.expect(" echo=0"));
  std::size_t at = s.output().find("ready pid=");
  int pid = std::atoi(s.output().c_str() + at + 10);
  // kill takes 0 and negative numbers as process groups, so a failed parse must stop here or the
  // signal could hit the test run itself.
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGTERM);
  EXPECT_TRUE(s.expect("after: echo=1 status=7"));
  EXPECT_EQ(s.wait(), 0);
}

TEST(Tty, EchoOnWithEmptySlotDoesNothing) {
  EchoSlot slot;
  // Called twice because restoring must be harmless when nothing is recorded, as for a signal that
  // arrives while echo is on.
  echoon(slot);
  echoon(slot);
  EXPECT_EQ(slot.fd, -1);
  // A descriptor that is not a terminal is not recorded.
  int fd = open("/dev/null", O_RDONLY);
  echooff(slot, fd);
  EXPECT_EQ(slot.fd, -1);
  close(fd);
}

}  // namespace
