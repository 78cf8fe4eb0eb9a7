// The system's secure random source: getrandom(2), else /dev/urandom.
#include "common/securerandom.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

// Either source may deliver fewer bytes than asked, so each loop continues at got until len is
// reached. On false, out may be partly filled.
bool securerandom(unsigned char* out, std::size_t len) {
  std::size_t got = 0;
  while (got < len) {
    ssize_t r = getrandom(out + got, len - got, 0);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    break;
  }
  if (got == len) return true;
  // Kernels without getrandom still have the device.
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Starts again at the first byte, overwriting whatever getrandom gave before it failed.
  got = 0;
  while (got < len) {
    ssize_t r = read(fd, out + got, len - got);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
    } else if (!(r < 0 && errno == EINTR)) {
      break;
    }
  }
  close(fd);
  return got == len;
}
