/*
 * Gives tests the files, child processes, pseudo-terminals and archive bytes they work with.
 * Children get an environment built by childenv, start through execchild and have their exit
 * status mapped by decodestatus, whether they run over pipes or on a terminal. The scoped types
 * for locale and time zone change process-wide state and put the old value back when destroyed, so
 * overlapping ones must nest. ZipBuilder appends records to one byte string and holds back the
 * central records until finish() writes them with the end record; lengths given explicitly are
 * written as given, even when they contradict the data.
 */
#include "support/support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, since poll takes a negative timeout as "wait for ever". A remainder below one
// millisecond rounds down to 0 and so counts as expired.
long long msleft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : left;
}

// The environment a child sees: ours without the programs' option
// variables, without a packager's SOURCE_DATE_EPOCH (which makes arvik's
// archives reproducible) and without the locale, which is the C locale
// unless the caller sets LC_ALL; then the caller's changes.
std::vector<std::string> childenv(const RunOptions& opts) {
  static const char* const dropped[] = {"RAVLIN", "RAVLINOPT", "OSTREL", "OSTRELOPT", "ARVIK", "ARVIKOPT",
                                        "SOURCE_DATE_EPOCH", "LANG", "LANGUAGE", "LC_ALL"};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    std::string_view key = kv.substr(0, kv.find('='));
    bool drop = key.substr(0, 3) == "LC_";
    for (const char* d : dropped) drop |= key == d;
    for (const auto& u : opts.unsetenv) drop |= key == u;
    // Names the caller sets are dropped first, so the child does not find the same variable twice.
    // A name both unset and set ends up set.
    for (const auto& s : opts.setenv) drop |= key == s.first;
    if (!drop) env.emplace_back(kv);
  }
  bool locale = false;
  for (const auto& s : opts.setenv) locale |= s.first == "LC_ALL";
  // Only setting LC_ALL prevents this default; listing it in unsetenv still gives the child
  // LC_ALL=C.
  if (!locale) env.push_back("LC_ALL=C");
  for (const auto& s : opts.setenv) env.push_back(s.first + "=" + s.second);
  return env;
}

// A null-terminated pointer array for execve, used for arguments and environment alike. The
// pointers lead into the strings of this same object, so it must outlive the call, and store must
// not change once ptrs is filled.
struct Argv {
  std::vector<std::string> store;
  std::vector<char*> ptrs;
  explicit Argv(std::vector<std::string> v) : store(std::move(v)) {
    for (auto& s : store) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
  }
  char** get() { return ptrs.data(); }
};

// In the child: change directory, exec; never returns.
[[noreturn]] void execchild(const std::string& program, Argv& argv, Argv& env, const RunOptions& opts) {
  // Failures leave through _exit, not exit, so that the child does not flush the stdio buffers it
  // inherited and print the parent's text twice. Status 127 stands for a failed chdir, setrlimit
  // or execve alike.
  if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(127);
  // An ignored signal stays ignored across execve, so the default is restored for the program
  // under test.
  signal(SIGPIPE, SIG_DFL);
  if (opts.filesizelimit) {
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = *opts.filesizelimit;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
  }
  execve(program.c_str(), argv.get(), env.get());
  _exit(127);
}

// Follows the shell's convention: a child killed by SIGKILL, signal 9, gives 137. Anything that is
// neither an exit nor a death by signal gives -1.
int decodestatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void setnonblock(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

std::string ravlinpath() { return RAVLIN_PATH; }
std::string ostrelpath() { return OSTREL_PATH; }
std::string arvikpath() { return ARVIK_PATH; }
std::string fixture(std::string_view name) { return std::string(FIXTURES_DIR) + "/" + std::string(name); }

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/ziptest.XXXXXX";
  // On failure path_ stays empty, and the destructor then removes nothing.
  if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
}

TempDir::~TempDir() {
  if (!path_.empty()) removetree(path_);
}

std::string TempDir::file(std::string_view name) const { return path_ + "/" + std::string(name); }

CharacterSet::CharacterSet(const char* locale) {
  const char* old = std::setlocale(LC_CTYPE, nullptr);
  // Copied at once, because a later setlocale call may overwrite the string returned here. A
  // failed change leaves the old locale in force and is reported through ok_.
  saved_ = old ? old : "C";
  ok_ = std::setlocale(LC_CTYPE, locale) != nullptr;
}

CharacterSet::~CharacterSet() { std::setlocale(LC_CTYPE, saved_.c_str()); }

TimeZone::TimeZone(const char* tz) {
  if (const char* old = std::getenv("TZ")) {
    saved_ = old;
    // Remembered separately, because an unset TZ and an empty one mean different things and must
    // each be restored as they were.
    hadold_ = true;
  }
  ::setenv("TZ", tz, 1);
  tzset();
}

TimeZone::~TimeZone() {
  if (hadold_)
    ::setenv("TZ", saved_.c_str(), 1);
  else
    ::unsetenv("TZ");
  tzset();
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readfile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool writefile(const std::string& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

bool exists(const std::string& path) {
  struct stat sb;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &sb) == 0;
}

namespace {

// Appends one line for each entry: "d/" for a directory, "l -> target" for a link, "d/f = text"
// for anything else. Links are shown and not entered, so a link back to a parent cannot cause
// endless recursion.
void listbelow(const std::string& path, const std::string& shown, std::vector<std::string>& lines) {
  DIR* d = opendir(path.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    const std::string name(e->d_name);
    if (name == "." || name == "..") continue;
    const std::string full = path + "/" + name;
    const std::string relative = shown + name;
    struct stat sb;
    if (lstat(full.c_str(), &sb) != 0) continue;
    if (S_ISDIR(sb.st_mode)) {
      lines.push_back(relative + "/");
      listbelow(full, relative + "/", lines);
    } else if (S_ISLNK(sb.st_mode)) {
      char target[PATH_MAX];
      const ssize_t n = readlink(full.c_str(), target, sizeof target);
      // readlink adds no terminating zero, so the string is built from the returned length.
      lines.push_back(relative + " -> " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0));
    } else {
      lines.push_back(relative + " = " + readfile(full));
    }
  }
  closedir(d);
}

}  // namespace

std::string treelisting(const std::string& path) {
  std::vector<std::string> lines;
  listbelow(path, "", lines);
  // readdir promises no order; sorting makes the listings of equal trees equal. Modes and times
  // are not part of a listing.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// Redirects descriptors 1 and 2 themselves, so output written past stdio is caught too. Files,
// unlike pipes, cannot fill up and block f while nobody is reading.
Captured capturestdio(const std::function<int()>& f) {
  TempDir dir;
  std::string outpath = dir.file("out"), errpath = dir.file("err");
  // Text buffered before the call would otherwise land in the capture file; the flush after f
  // likewise keeps its output from going to the real stdout.
  std::fflush(stdout);
  std::fflush(stderr);
  int savedout = dup(1), savederr = dup(2);
  int outfd = open(outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int errfd = open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(outfd, 1);
  dup2(errfd, 2);
  close(outfd);
  close(errfd);
  Captured c;
  c.status = f();
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(savedout, 1);
  dup2(savederr, 2);
  close(savedout);
  close(savederr);
  c.out = readfile(outpath);
  c.err = readfile(errpath);
  return c;
}

void removetree(const std::string& path) {
  struct stat sb;
  // With lstat a link to a directory is unlinked itself and its target stays untouched.
  if (lstat(path.c_str(), &sb) != 0) return;
  if (S_ISDIR(sb.st_mode)) {
    chmod(path.c_str(), 0700);  // tests make read-only directories
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string_view n(e->d_name);
        if (n == "." || n == "..") continue;
        removetree(path + "/" + std::string(n));
      }
      closedir(d);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

RunResult run(const std::string& program, const std::vector<std::string>& args, const RunOptions& opts) {
  return runas(program, program, args, opts);
}

// Feeds the child's input and collects both outputs in a single poll loop, so neither side can
// block the other on a full pipe. The result keeps its defaults if a pipe or the fork fails. argv0
// is separate from program so that a test can start a program under another name.
RunResult runas(const std::string& program, const std::string& argv0, const std::vector<std::string>& args,
                const RunOptions& opts) {
  RunResult result;
  std::vector<std::string> av{argv0};
  av.insert(av.end(), args.begin(), args.end());
  Argv argv(std::move(av));
  Argv env(childenv(opts));

  int inpipe[2], outpipe[2], errpipe[2];
  if (pipe(inpipe) != 0 || pipe(outpipe) != 0 || pipe(errpipe) != 0) return result;
  pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    // A new session has no controlling terminal, so the child cannot reach one through /dev/tty.
    if (opts.newsession) setsid();
    if (opts.input) {
      dup2(inpipe[0], 0);
    } else {
      int devnull = open("/dev/null", O_RDONLY);
      dup2(devnull, 0);
    }
    dup2(outpipe[1], 1);
    dup2(errpipe[1], 2);
    // If the child kept its copy of the input pipe's write end, it would never see end of file on
    // its own input.
    for (int fd : {inpipe[0], inpipe[1], outpipe[0], outpipe[1], errpipe[0], errpipe[1]}) close(fd);
    execchild(program, argv, env, opts);
  }
  // The parent must drop the child's ends too: with its own copy of a write end open, reading that
  // pipe would never reach end of file.
  close(inpipe[0]);
  close(outpipe[1]);
  close(errpipe[1]);

  std::string input = opts.input.value_or("");
  std::size_t written = 0;
  int infd = inpipe[1];
  // No input means /dev/null, an empty one a pipe already at its end.
  if (!opts.input || input.empty()) {
    close(infd);
    infd = -1;
  } else {
    setnonblock(infd);
  }
  setnonblock(outpipe[0]);
  setnonblock(errpipe[0]);
  int outfd = outpipe[0], errfd = errpipe[0];

  // The child may ignore SIGPIPE-free writes to a closed input: ignore ours.
  struct sigaction ign {}, old {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old);

  auto deadline = Clock::now() + std::chrono::seconds(opts.timeoutseconds);
  char buf[65536];
  // The loop ends when both outputs are closed, not when the child exits; a descendant that holds
  // them open keeps it running until the deadline.
  while (outfd >= 0 || errfd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (outfd >= 0) fds[n++] = {outfd, POLLIN, 0};
    if (errfd >= 0) fds[n++] = {errfd, POLLIN, 0};
    if (infd >= 0) fds[n++] = {infd, POLLOUT, 0};
    long long left = msleft(deadline);
    if (left == 0) {
      result.timedout = true;
      ::kill(pid, SIGKILL);
      break;
    }
    int r = poll(fds, n, static_cast<int>(left > 1000 ? 1000 : left));
    // After an interrupted poll the revents are still the zeros set above, so the pass below does
    // nothing and the loop goes round again.
    if (r < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      int fd = fds[i].fd;
      if (fd == infd) {
        ssize_t w = write(infd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // An error such as EPIPE means the child no longer reads. The rest of the input counts as
        // written, so the descriptor is closed and polled no more.
        if (w < 0 && errno != EAGAIN) written = input.size();
        if (written >= input.size()) {
          close(infd);
          infd = -1;
        }
        continue;
      }
      ssize_t got = read(fd, buf, sizeof buf);
      if (got > 0) {
        (fd == outfd ? result.out : result.err).append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        close(fd);
        (fd == outfd ? outfd : errfd) = -1;
      }
    }
  }
  if (infd >= 0) close(infd);
  if (outfd >= 0) close(outfd);
  if (errfd >= 0) close(errfd);
  int status = 0;
  // Reaps the child on the timeout path as well; a child killed there normally reports 137.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  sigaction(SIGPIPE, &old, nullptr);
  result.status = decodestatus(status);
  return result;
}

PtySession::PtySession(const std::string& program, const std::vector<std::string>& args, const RunOptions& opts,
                       int rows, int cols) {
  std::vector<std::string> av{program};
  av.insert(av.end(), args.begin(), args.end());
  Argv argv(std::move(av));
  Argv env(childenv(opts));
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  // The child gets the terminal as stdin, stdout, stderr and controlling terminal, with the size
  // already set before the program starts.
  pid_ = forkpty(&fd_, nullptr, nullptr, &ws);
  if (pid_ == 0) execchild(program, argv, env, opts);
  if (pid_ < 0) {
    // A session that never started counts as ended, so wait() returns at once and the destructor
    // has nothing to kill.
    ended_ = true;
    return;
  }
  setnonblock(fd_);
}

PtySession::~PtySession() {
  if (!ended_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (fd_ >= 0) close(fd_);
}

// Reads what is available within timeoutms; false once the terminal closed.
bool PtySession::pump(int timeoutms) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  int r = poll(&p, 1, timeoutms);
  // True means "still open", not "something was read": a timeout or an interrupted poll ends here
  // too.
  if (r <= 0) return true;
  char buf[4096];
  ssize_t got = read(fd_, buf, sizeof buf);
  if (got > 0) {
    output_.append(buf, static_cast<std::size_t>(got));
    return true;
  }
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  return false;  // EIO: the child closed the terminal
}

// A match uses up the output to its end, so the next call looks only at what follows: with "a? b?"
// two calls for "?" find one each. The search restarts at seen_ after each read, so text split
// over two reads is found.
bool PtySession::expect(std::string_view text, int timeoutms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutms);
  for (;;) {
    std::size_t at = output_.find(text, seen_);
    if (at != std::string::npos) {
      seen_ = at + text.size();
      return true;
    }
    long long left = msleft(deadline);
    if (left == 0) return false;
    if (!pump(static_cast<int>(left > 200 ? 200 : left))) {
      // Closed: one last look at what arrived.
      at = output_.find(text, seen_);
      if (at != std::string::npos) {
        seen_ = at + text.size();
        return true;
      }
      return false;
    }
  }
}

void PtySession::send(std::string_view keys) {
  if (fd_ < 0) return;
  std::size_t done = 0;
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (done < keys.size() && msleft(deadline) > 0) {
    ssize_t w = write(fd_, keys.data() + done, keys.size() - done);
    if (w > 0) {
      done += static_cast<std::size_t>(w);
    } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
      return;
    } else {
      // A child blocked on writing to a full terminal does not read its keys; taking in its output
      // lets it go on.
      pump(10);
    }
  }
}

void PtySession::sendeof() {
  termios t{};
  char eof = 4;
  // Asks the terminal for its end-of-file character, with Ctrl-D as the fallback. In line mode it
  // means end of file only at the start of a line; elsewhere it just hands over the pending text.
  if (fd_ >= 0 && tcgetattr(fd_, &t) == 0) eof = static_cast<char>(t.c_cc[VEOF]);
  send(std::string_view(&eof, 1));
}

// Polls for the exit while still reading, since a child may be stuck writing to the terminal. The
// status is kept, so later calls return it without waiting on a pid already reaped. Running out of
// time kills the child and gives -1.
int PtySession::wait(int timeoutms) {
  if (ended_) return status_;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutms);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // Drain what is still buffered on the terminal.
      while (pump(50) && fd_ >= 0) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
      }
      ended_ = true;
      status_ = decodestatus(status);
      return status_;
    }
    if (msleft(deadline) == 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      ended_ = true;
      status_ = -1;
      return status_;
    }
    pump(50);
  }
}

void PtySession::kill(int signal) {
  // Once reaped, the pid may belong to another process, hence the check.
  if (!ended_ && pid_ > 0) ::kill(pid_, signal);
}

// The CRC-32 of zip, one bit at a time over the reflected polynomial and without a table. Empty
// data gives 0, and "123456789" gives 0xCBF43926.
std::uint32_t refcrc32(std::string_view data) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return ~c;
}

bool havecommand(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest(path);
  while (!rest.empty()) {
    std::size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    // Empty PATH entries are skipped, although a shell takes them as the current directory.
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

// Prefers the fixed path over PATH. If neither has an interpreter, the fixed path is still tried
// and the run ends with status 127.
RunResult python(const std::string& script, const std::vector<std::string>& args, const RunOptions& opts) {
  std::vector<std::string> av{"-c", script};
  av.insert(av.end(), args.begin(), args.end());
  std::string py = "/usr/bin/python3";
  if (access(py.c_str(), X_OK) != 0) {
    // Fall back to whatever python3 is first on PATH.
    const char* path = std::getenv("PATH");
    std::string_view rest(path ? path : "");
    while (!rest.empty()) {
      std::size_t colon = rest.find(':');
      std::string cand = std::string(rest.substr(0, colon)) + "/python3";
      if (access(cand.c_str(), X_OK) == 0) {
        py = cand;
        break;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return run(py, av, opts);
}

// Window bits of -15 make zlib write a bare deflate stream without header or checksum, the form
// zip entries hold. Gives nullopt if the interpreter fails.
std::optional<std::string> rawdeflate(std::string_view data, int level) {
  RunOptions opts;
  opts.input = std::string(data);
  RunResult r = python(
      "import sys,zlib\n"
      "c=zlib.compressobj(int(sys.argv[1]),zlib.DEFLATED,-15)\n"
      "d=sys.stdin.buffer.read()\n"
      "sys.stdout.buffer.write(c.compress(d)+c.flush())\n",
      {std::to_string(level)}, opts);
  if (r.status != 0) return std::nullopt;
  return r.out;
}

// Low byte first whatever the host's byte order: 0x0809 becomes 09 08.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

std::string le16s(std::uint16_t v) {
  std::string s;
  put16(s, v);
  return s;
}

std::string le32s(std::uint32_t v) {
  std::string s;
  put32(s, v);
  return s;
}

// An id, a length and the data: id 0x7855 with no data gives 55 78 00 00. The length has 16 bits,
// so it is right only for data below 65536 bytes.
std::string extrablock(std::uint16_t id, const std::string& data) {
  return le16s(id) + le16s(static_cast<std::uint16_t>(data.size())) + data;
}

std::string hex(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string h;
  // The unsigned type matters: a negative char shifted right would index before the digits.
  for (unsigned char c : s) {
    h += digits[c >> 4];
    h += digits[c & 15];
  }
  return h;
}

ZipBuilder& ZipBuilder::raw(std::string_view data) {
  bytes_.append(data);
  return *this;
}

ZipBuilder& ZipBuilder::local(const LocalSpec& s) {
  put32(bytes_, 0x04034B50);
  put16(bytes_, s.needed);
  put16(bytes_, s.flags);
  put16(bytes_, s.method);
  put32(bytes_, s.dostime);
  put32(bytes_, s.crc);
  put32(bytes_, s.compsize);
  put32(bytes_, s.size);
  // An explicit length overrides the real one in the header only; the name and extra bytes are
  // still written in full.
  put16(bytes_, s.namelen.value_or(static_cast<std::uint16_t>(s.name.size())));
  put16(bytes_, s.extralen.value_or(static_cast<std::uint16_t>(s.extra.size())));
  bytes_ += s.name;
  bytes_ += s.extra;
  return *this;
}

ZipBuilder& ZipBuilder::descriptor(std::uint32_t crc, std::uint32_t compsize, std::uint32_t size, bool signature) {
  if (signature) put32(bytes_, 0x08074B50);
  put32(bytes_, crc);
  put32(bytes_, compsize);
  put32(bytes_, size);
  return *this;
}

ZipBuilder& ZipBuilder::central(const CentralSpec& s) {
  put32(bytes_, 0x02014B50);
  put16(bytes_, s.madeby);
  put16(bytes_, s.needed);
  put16(bytes_, s.flags);
  put16(bytes_, s.method);
  put32(bytes_, s.dostime);
  put32(bytes_, s.crc);
  put32(bytes_, s.compsize);
  put32(bytes_, s.size);
  put16(bytes_, s.namelen.value_or(static_cast<std::uint16_t>(s.name.size())));
  put16(bytes_, s.extralen.value_or(static_cast<std::uint16_t>(s.extra.size())));
  put16(bytes_, s.commentlen.value_or(static_cast<std::uint16_t>(s.comment.size())));
  put16(bytes_, s.disk);
  put16(bytes_, s.intattr);
  put32(bytes_, s.extattr);
  put32(bytes_, s.offset);
  bytes_ += s.name;
  bytes_ += s.extra;
  bytes_ += s.comment;
  return *this;
}

ZipBuilder& ZipBuilder::end(const EndSpec& s) {
  put32(bytes_, 0x06054B50);
  put16(bytes_, s.thisdisk);
  put16(bytes_, s.centraldisk);
  put16(bytes_, s.diskentries);
  put16(bytes_, s.totalentries);
  put32(bytes_, s.centralsize);
  put32(bytes_, s.centraloffset);
  put16(bytes_, s.commentlen.value_or(static_cast<std::uint16_t>(s.comment.size())));
  bytes_ += s.comment;
  return *this;
}

// A local header with correct CRC and sizes, the data, and the matching
// central record remembered for finish().
CentralSpec& ZipBuilder::addentry(const std::string& name, std::uint16_t method, std::string_view data,
                                  std::string_view content, std::uint32_t extattr) {
  // The checksum and size come from content, the compressed size from data; that the two belong
  // together is up to the caller. The local header is written at once, so changes through the
  // returned reference reach only the central record, and only until finish() clears the list.
  LocalSpec l;
  l.name = name;
  l.needed = method == 8 ? 20 : 10;
  l.method = method;
  l.crc = refcrc32(content);
  l.compsize = static_cast<std::uint32_t>(data.size());
  l.size = static_cast<std::uint32_t>(content.size());
  CentralSpec c;
  c.name = name;
  c.needed = l.needed;
  c.method = method;
  c.crc = l.crc;
  c.compsize = l.compsize;
  c.size = l.size;
  c.extattr = extattr;
  // Taken before local() appends, so it points at the signature of this entry's header.
  c.offset = static_cast<std::uint32_t>(bytes_.size());
  local(l);
  bytes_.append(data);
  pending_.push_back(c);
  return pending_.back();
}

CentralSpec& ZipBuilder::addstored(const std::string& name, std::string_view content, std::uint32_t extattr) {
  return addentry(name, 0, content, content, extattr);
}

CentralSpec& ZipBuilder::adddeflated(const std::string& name, std::string_view deflated, std::string_view content,
                                     std::uint32_t extattr) {
  return addentry(name, 8, deflated, content, extattr);
}

CentralSpec& ZipBuilder::adddir(const std::string& name, std::uint32_t extattr) {
  // 0x10 is the DOS directory attribute. The name is used as given, so a trailing slash must come
  // from the caller.
  CentralSpec& c = addstored(name, {}, extattr | 0x10);
  return c;
}

// Writes the central records in the order the entries were added. The size is measured from the
// bytes actually appended, so edited names, extras and comments are counted. The bytes stay in the
// builder, while the pending records are gone.
const std::string& ZipBuilder::finish(std::string_view comment) {
  std::size_t start = bytes_.size();
  for (const auto& c : pending_) central(c);
  EndSpec e;
  e.diskentries = e.totalentries = static_cast<std::uint16_t>(pending_.size());
  e.centralsize = static_cast<std::uint32_t>(bytes_.size() - start);
  e.centraloffset = static_cast<std::uint32_t>(start);
  e.comment = std::string(comment);
  end(e);
  pending_.clear();
  return bytes_;
}

// A read-only stdio stream over a string that records how it is used. It works on the caller's
// source directly, which must outlive it.
std::FILE* countingstream(CountedSource& source) {
  cookie_io_functions_t io{};
  io.read = [](void* cookie, char* buffer, std::size_t size) -> ssize_t {
    auto& s = *static_cast<CountedSource*>(cookie);
    // A seek may go past the end; clamping then makes n zero, which stdio takes as end of file.
    std::size_t at = std::min(s.data.size(), static_cast<std::size_t>(s.position));
    std::size_t n = std::min(size, s.data.size() - at);
    s.data.copy(buffer, n, at);
    s.position += static_cast<std::int64_t>(n);
    return static_cast<ssize_t>(n);
  };
  io.seek = [](void* cookie, off64_t* offset, int whence) -> int {
    auto& s = *static_cast<CountedSource*>(cookie);
    // Counted before the range check, so refused seeks count as well.
    ++s.seeks;
    std::int64_t base = whence == SEEK_SET   ? 0
                        : whence == SEEK_CUR ? s.position
                                             : static_cast<std::int64_t>(s.data.size());
    // A target before the start is refused and leaves the position as it was.
    if (base + *offset < 0) return -1;
    s.position = base + *offset;
    *offset = s.position;
    return 0;
  };
  return fopencookie(&source, "r", io);
}

}  // namespace testsupport
