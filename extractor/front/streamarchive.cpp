// Archives that arrive as a stream, copied into an unnamed temporary file.
#include "extractor/front/streamarchive.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "extractor/extract/speculate.h"
#include "extractor/front/console.h"

namespace ravlin {

namespace {

constexpr const char* DEFAULT_TMPDIR = "/tmp";
// Bytes moved per call: large, so that a gigabyte takes few system calls.
constexpr std::size_t COPY_CHUNK = std::size_t{1} << 20;
// The pipe's capacity asked for, so that the writer runs ahead of the copy.
constexpr int PIPE_CAPACITY = 1 << 20;

char STDIN_WORD[] = "-";
char* STDIN_ARGUMENTS[] = {STDIN_WORD, nullptr};

const char* tmpdirectory() {
  const char* dir = std::getenv("TMPDIR");
  return (dir && *dir) ? dir : DEFAULT_TMPDIR;
}

// A file in dir that no name reaches: made unnamed where the file system
// can, else named and removed at once. -1 with errno on failure.
int makespoolfile(const char* dir) {
#ifdef O_TMPFILE
  const int unnamed = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (unnamed >= 0) return unnamed;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
#endif
  std::string path(dir);
  path += "/ravlinXXXXXX";
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(path.c_str());
  return fd;
}

// While a stream is copied, a file-size limit makes the write fail with
// EFBIG, reported like a full disk, instead of ending the process.
class SizeLimitSignal {
 public:
  SizeLimitSignal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    saved_ = ::sigaction(SIGXFSZ, &ignore, &old_) == 0;
  }
  ~SizeLimitSignal() {
    if (saved_) ::sigaction(SIGXFSZ, &old_, nullptr);
  }
  SizeLimitSignal(const SizeLimitSignal&) = delete;
  SizeLimitSignal& operator=(const SizeLimitSignal&) = delete;

 private:
  struct sigaction old_ {};
  bool saved_ = false;
};

enum class CopyResult { done, readfailed, writefailed };

// Waits until a descriptor left non-blocking by whoever opened it has data.
bool waitinput(int fd) {
  struct pollfd p {fd, POLLIN, 0};
  while (::poll(&p, 1, -1) < 0)
    if (errno != EINTR) return false;
  return true;
}

bool writeall(int fd, const unsigned char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = ENOSPC;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Copies the stream in into out from where each stands, with large reads
// and writes (on a pipe into an ext4 file these beat splice: 0.45 s
// against 0.55 s a gigabyte). errno tells a failure.
CopyResult copystream(int in, int out, std::int64_t& copied, Speculation* ahead) {
  SizeLimitSignal guard;
  copied = 0;
  ::fcntl(in, F_SETPIPE_SZ, PIPE_CAPACITY);  // a hint: a smaller pipe works too
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[COPY_CHUNK]);
  if (!buffer) {
    errno = ENOMEM;
    return CopyResult::readfailed;
  }
  for (;;) {
    ssize_t n = ::read(in, buffer.get(), COPY_CHUNK);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (!waitinput(in)) return CopyResult::readfailed;
      continue;
    }
    if (n < 0) return CopyResult::readfailed;
    if (n == 0) return CopyResult::done;
    if (!writeall(out, buffer.get(), static_cast<std::size_t>(n))) return CopyResult::writefailed;
    copied += n;
    if (ahead != nullptr) speculatecopied(*ahead, {buffer.get(), static_cast<std::size_t>(n)}, copied);
  }
}

int openinput(ExtractorState& st) {
  const char* name = st.driver.archivefile;
  int fd;
  if (isstdinname(name)) {
    fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
  } else {
    // A FIFO is opened as any reader opens it: waiting for its writer.
    do fd = ::open(name, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "error:  cannot open zipfile [ %s ]\n", name);
  return fd;
}

// Standard input that is a file or a block device is read in place.
bool readinplace(ExtractorState& st, int fd, const struct stat& sb) {
  if (!S_ISREG(sb.st_mode) && !S_ISBLK(sb.st_mode)) return false;
  off_t end = S_ISREG(sb.st_mode) ? sb.st_size : ::lseek(fd, 0, SEEK_END);
  if (end < 0) return false;
  st.driver.archivefd = fd;
  st.driver.archivesize = static_cast<std::int64_t>(end);
  return true;
}

int spool(ExtractorState& st, int in) {
  const char* name = st.driver.archivefile;
  const char* dir = tmpdirectory();
  int out = makespoolfile(dir);
  if (out < 0) {
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS,
         "error:  cannot create a temporary file in %s for zipfile [ %s ]: %s\n", dir, name,
         std::strerror(errno));
    return 1;
  }
  std::int64_t copied = 0;
  Speculation* ahead = startspeculation(st, out);
  const CopyResult r = copystream(in, out, copied, ahead);
  if (r != CopyResult::done) {
    const int err = errno;
    endspeculation(ahead);
    ::close(out);
    if (r == CopyResult::readfailed)
      msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "error:  cannot read zipfile [ %s ]: %s\n", name,
           std::strerror(err));
    else
      msgf(st.console, MSG_ERROR | MSG_ERRCLASS,
           "error:  cannot copy zipfile [ %s ] to a temporary file in %s: %s\n", name, dir,
           std::strerror(err));
    return 1;
  }
  if (ahead != nullptr) speculatecopyended(*ahead);
  st.driver.archivefd = out;
  st.driver.archivesize = copied;
  st.driver.speculation = ahead;
  return 0;
}

}  // namespace

bool isstdinname(const char* name) { return std::strcmp(name, STDIN_ARCHIVE) == 0; }

bool readasstream(const struct stat& sb, bool asgiven) { return S_ISFIFO(sb.st_mode) && asgiven; }

void takestdinname(int& count, char**& arguments) {
  count = 1;
  arguments = STDIN_ARGUMENTS;
}

int openstreamarchive(ExtractorState& st) {
  const int in = openinput(st);
  if (in < 0) return 1;
  struct stat sb {};
  if (::fstat(in, &sb) == 0 && readinplace(st, in, sb)) return 0;
  if (::isatty(in)) {
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "error:  cannot read zipfile [ %s ] from a terminal\n",
         st.driver.archivefile);
    ::close(in);
    return 1;
  }
  const int r = spool(st, in);
  ::close(in);
  return r;
}

}  // namespace ravlin
