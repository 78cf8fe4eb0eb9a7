// The progress meter against a pseudo-terminal, with the clock given: silent
// for the first second, then redrawn at most four times a second, erased
// without a trace; never anything on a file or a pipe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <unistd.h>

#include "common/progress.h"

namespace {

constexpr std::int64_t ms = 1000000;

class Terminal {
 public:
  explicit Terminal(unsigned short cols = 80) {
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = cols;
    openpty(&master_, &slave_, nullptr, nullptr, &ws);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~Terminal() {
    close(master_);
    close(slave_);
  }
  int fd() const { return slave_; }
  // Everything written to the terminal since the last call.
  std::string take() {
    std::string all;
    char buffer[4096];
    pollfd p{master_, POLLIN, 0};
    while (poll(&p, 1, 50) > 0) {
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      all.append(buffer, static_cast<std::size_t>(n));
    }
    return all;
  }

 private:
  int master_ = -1, slave_ = -1;
};

TEST(ProgressMeter, QuietFirstSecondThenFewRedrawsAndCleanErase) {
  Terminal tty;
  ProgressMeter m;
  meterstart(m, tty.fd(), 1000, 10);
  const std::int64_t t0 = m.startns;
  meteradvanceat(m, 100, t0 + 500 * ms);
  meteradvanceat(m, 100, t0 + 999 * ms);
  EXPECT_EQ(tty.take(), "");
  meteradvanceat(m, 300, t0 + 1000 * ms);  // 500 of 1000 bytes in 1 s
  const std::string first = tty.take();
  EXPECT_EQ(first, "  50%    500.0 B/s");  // fixed widths
  meteradvanceat(m, 100, t0 + 1200 * ms);  // too soon after the last
  EXPECT_EQ(tty.take(), "");
  meteradvanceat(m, 150, t0 + 1250 * ms);
  EXPECT_EQ(tty.take(), std::string(first.size(), '\b') + "  75%    600.0 B/s");
  meteradvanceat(m, 5000, t0 + 2000 * ms);  // more than the size: 100%
  std::string last = tty.take();
  EXPECT_NE(last.find(" 100%"), std::string::npos) << last;
  meterstop(m);
  const std::string n(first.size(), '\b');
  EXPECT_EQ(tty.take(), n + std::string(first.size(), ' ') + n);
  EXPECT_EQ(m.fd, -1);
  meteradvanceat(m, 1, t0 + 3000 * ms);  // off: nothing
  meterstop(m);
  EXPECT_EQ(tty.take(), "");
}

TEST(ProgressMeter, UnknownSizeShowsBytes) {
  Terminal tty;
  ProgressMeter m;
  meterstart(m, tty.fd(), 0, 10);
  meteradvanceat(m, 3u << 20, m.startns + 2000 * ms);
  EXPECT_EQ(tty.take(), "   3.0 MiB    1.5 MiB/s");
  meterstop(m);
}

TEST(ProgressMeter, StopBeforeAnyDrawingWritesNothing) {
  Terminal tty;
  ProgressMeter m;
  meterstart(m, tty.fd(), 1000, 10);
  meteradvanceat(m, 10, m.startns + 100 * ms);
  meterstop(m);
  EXPECT_EQ(tty.take(), "");
}

TEST(ProgressMeter, OffOnPipesAndFullLines) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ProgressMeter m;
  meterstart(m, fds[1], 1000, 10);
  EXPECT_EQ(m.fd, -1);
  meteradvanceat(m, 500, m.startns + 5000 * ms);
  meterstop(m);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  char c;
  EXPECT_EQ(read(fds[0], &c, 1), -1);
  close(fds[0]);
  close(fds[1]);
  // A line too far along for the meter's text to fit keeps it off.
  Terminal narrow(40);
  meterstart(m, narrow.fd(), 1000, 20);
  EXPECT_EQ(m.fd, -1);
  meterstart(m, narrow.fd(), 1000, 10);
  EXPECT_NE(m.fd, -1);
  meterstop(m);
}

}  // namespace
