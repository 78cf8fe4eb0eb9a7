// Password and single-key input from the terminal.
#include "common/tty.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Publishes the saved settings before the descriptor, so that a signal
// handler that sees the descriptor also sees what to restore.
void arm(EchoSlot& slot, int fd, const struct termios& restore) {
  slot.restore = restore;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  slot.fd = fd;
}

// One byte, retried when a signal interrupted the read; false when the read
// returns nothing (end of input or an error).
bool readbyte(int fd, unsigned char& c) {
  for (;;) {
    ssize_t r = read(fd, &c, 1);
    if (r == 1) return true;
    if (r < 0 && errno == EINTR) continue;
    return false;
  }
}

void wipe(char* buffer, std::size_t size) {
  volatile char* p = buffer;
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

}  // namespace

void echooff(EchoSlot& slot, int fd) {
  struct termios t;
  if (tcgetattr(fd, &t) != 0) return;
  struct termios restore = t;
  restore.c_lflag |= ECHO;
  arm(slot, fd, restore);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(fd, TCSAFLUSH, &t);
}

void echoon(EchoSlot& slot) {
  int fd = slot.fd;
  if (fd == -1) return;
  slot.fd = -1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  tcsetattr(fd, TCSAFLUSH, &slot.restore);
}

char* readpassword(EchoSlot& slot, const char* prompt, char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return nullptr;
  int fd = open("/dev/tty", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;

  bool retry = false;
  for (;;) {
    // Echo goes off before the prompt appears: the flush that comes with
    // it would otherwise throw away what is typed right after the prompt.
    echooff(slot, fd);
    std::fputs(retry ? "(line too long--try again)\n" : "", stderr);
    std::fputs(prompt, stderr);
    std::fflush(stderr);

    std::size_t n = 0;
    bool ended = false;
    unsigned char c;
    while (readbyte(fd, c)) {
      if (n < size) buffer[n++] = static_cast<char>(c);
      if (c == '\n') {
        ended = true;
        break;
      }
    }

    echoon(slot);
    std::fputc('\n', stderr);
    std::fflush(stderr);

    if (!ended) {
      // Nothing more can be read: the line counts as not entered.
      wipe(buffer, size);
      close(fd);
      return nullptr;
    }
    if (buffer[n - 1] == '\n') {
      buffer[n - 1] = 0;
      close(fd);
      return buffer;
    }
    retry = true;
  }
}

int readkey(EchoSlot& slot, int fd) {
  struct termios t;
  unsigned char c;
  if (tcgetattr(fd, &t) != 0) return readbyte(fd, c) ? static_cast<signed char>(c) : -1;

  struct termios restore = t;
  restore.c_lflag |= ICANON | ECHO;
  arm(slot, fd, restore);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  tcsetattr(fd, TCSAFLUSH, &t);
  bool got = readbyte(fd, c);
  echoon(slot);
  return got ? static_cast<signed char>(c) : -1;
}
