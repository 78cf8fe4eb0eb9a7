// The progress meter drawn at the end of a terminal line during long work.
#include "common/progress.h"

#include <cerrno>
#include <cstdio>
#include <iterator>
#include <ctime>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Draws a meter in place by backspacing over its own text, which works only while nothing else
// writes to that line. A meter starts switched off and meterstart gives it a descriptor only on a
// terminal with room; each advance adds to the count and redraws when the clock allows. The length
// on screen, kept in shown, is what the next drawing and meterstop need to go back and erase.
constexpr std::int64_t millisecond = 1000000;  // in nanoseconds
constexpr std::int64_t second = 1000 * millisecond;
// Work that ends sooner shows nothing at all.
constexpr std::int64_t quietperiod = second;
constexpr std::int64_t redrawperiod = 250 * millisecond;
// The widest text drawn: " 100%   999.9 MiB/s" or " 999.9 MiB  999.9 MiB/s".
constexpr unsigned textwidth = 24;
constexpr unsigned defaultcolumns = 80;
constexpr unsigned percent = 100;

constexpr const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
constexpr double unitstep = 1024.0;

// Finishes partial writes and retries after a signal; any other failure drops the rest silently,
// so a broken terminal never stops the work.
void writeall(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// n copies of c.
void repeat(int fd, char c, unsigned n) {
  char run[textwidth];
  for (unsigned i = 0; i < n && i < textwidth; ++i) run[i] = c;
  writeall(fd, run, n < textwidth ? n : textwidth);
}

unsigned terminalcolumns(int fd) {
  struct winsize ws {};
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col != 0) return ws.ws_col;
  return defaultcolumns;
}

// "999.9 MiB" for a byte count, into text.
void scaled(char* text, std::size_t size, double bytes) {
  // Dividing from 1000 on, not 1024, keeps the number short: 1000000 bytes become "976.6 KiB".
  // Beyond the last unit the number just grows.
  std::size_t unit = 0;
  while (bytes >= 1000.0 && unit + 1 < std::size(units)) {
    bytes /= unitstep;
    ++unit;
  }
  std::snprintf(text, size, "%.1f %s", bytes, units[unit]);
}

void draw(ProgressMeter& m, std::int64_t nowns) {
  char amount[16], rate[16], text[textwidth + 8];
  // The rate is the average since the start. The quiet period checked in meteradvanceat keeps this
  // divisor from being zero.
  double seconds = static_cast<double>(nowns - m.startns) / static_cast<double>(second);
  scaled(rate, sizeof rate, static_cast<double>(m.done) / seconds);
  int n;
  if (m.total != 0) {
    std::uint64_t p = m.done >= m.total ? percent : m.done * percent / m.total;
    n = std::snprintf(text, sizeof text, " %3u%%  %9s/s", static_cast<unsigned>(p), rate);
  } else {
    scaled(amount, sizeof amount, static_cast<double>(m.done));
    n = std::snprintf(text, sizeof text, " %9s  %9s/s", amount, rate);
  }
  unsigned length = n < 0 ? 0 : static_cast<unsigned>(n);
  // snprintf returns the untruncated length; the cap keeps shown within what repeat can write in
  // one go.
  if (length > textwidth) length = textwidth;
  repeat(m.fd, '\b', m.shown);
  writeall(m.fd, text, length);
  // A shorter text than the last one: blank the rest, come back.
  if (length < m.shown) {
    repeat(m.fd, ' ', m.shown - length);
    repeat(m.fd, '\b', m.shown - length);
  }
  m.shown = length;  // the cursor's distance from where the meter began
  m.drawnns = nowns;
}

}  // namespace

std::int64_t meterclock() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * second + ts.tv_nsec;
}

void meterstart(ProgressMeter& m, int fd, std::uint64_t total, unsigned column) {
  m = ProgressMeter{};
  if (fd < 0 || !isatty(fd)) return;
  // With 80 columns the last column accepted is 55: the text must stay clear of the right edge,
  // since backspaces may not return over a wrapped line.
  if (column + textwidth >= terminalcolumns(fd)) return;
  m.fd = fd;
  m.total = total;
  m.startns = meterclock();
}

void meteradvance(ProgressMeter& m, std::uint64_t bytes) {
  if (m.fd < 0) return;
  meteradvanceat(m, bytes, meterclock());
}

void meteradvanceat(ProgressMeter& m, std::uint64_t bytes, std::int64_t nowns) {
  if (m.fd < 0) return;
  // Counted before the time checks, so bytes from calls that draw nothing still show up later.
  m.done += bytes;
  if (nowns - m.startns < quietperiod) return;
  if (m.shown != 0 && nowns - m.drawnns < redrawperiod) return;
  draw(m, nowns);
}

void meterstop(ProgressMeter& m) {
  if (m.fd >= 0 && m.shown != 0) {
    repeat(m.fd, '\b', m.shown);
    repeat(m.fd, ' ', m.shown);
    repeat(m.fd, '\b', m.shown);
  }
  m = ProgressMeter{};
}
