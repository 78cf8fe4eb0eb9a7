// Test helpers shared by every test program: temporary directories, running
// the built programs (plainly or on a pseudo-terminal), and a byte-level
// writer of ZIP records for building exactly the archive a test needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

// Paths of the built programs and of the fixture folder.
std::string ravlinpath();
std::string ostrelpath();
std::string arvikpath();
std::string fixture(std::string_view name);  // FIXTURES_DIR + "/" + name

// A fresh directory below $TMPDIR (or /tmp), removed with everything in it
// when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(std::string_view name) const;

 private:
  std::string path_;
};

// Sets TZ (and tzset) for the lifetime of the object, then puts the old
// value back, so time conversions in a test are deterministic.
class TimeZone {
 public:
  explicit TimeZone(const char* tz);
  ~TimeZone();
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  std::string saved_;
  bool hadold_ = false;
};

// Sets the character set of this process (LC_CTYPE) for the lifetime of
// the object, then puts the old one back; ok() tells whether the locale
// exists on this machine.
class CharacterSet {
 public:
  explicit CharacterSet(const char* locale);
  ~CharacterSet();
  CharacterSet(const CharacterSet&) = delete;
  CharacterSet& operator=(const CharacterSet&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string saved_;
  bool ok_ = false;
};

// Whole files.
std::string readfile(const std::string& path);  // empty when unreadable
bool writefile(const std::string& path, std::string_view data);
bool exists(const std::string& path);  // lstat succeeds
void removetree(const std::string& path);
// Every name below path (not following links), sorted, one per line:
// "dir/", "file = content" or "link -> target". Shows what a run left.
std::string treelisting(const std::string& path);

// What f wrote to standard output and standard error (sent to files while
// it runs), and what it returned.
struct Captured {
  int status = -1;
  std::string out;
  std::string err;
};
Captured capturestdio(const std::function<int()>& f);

struct RunOptions {
  std::string cwd;                                          // "" = current
  // Added or overridden. The locale variables of our environment are not
  // passed on: the child runs with LC_ALL=C unless LC_ALL is set here.
  std::vector<std::pair<std::string, std::string>> setenv;
  std::vector<std::string> unsetenv;
  std::optional<std::string> input;  // standard input; none = /dev/null
  int timeoutseconds = 120;          // killed (SIGKILL) after this
  // Start the child in a new session so it has no controlling terminal and
  // /dev/tty cannot be opened (questions must not reach the developer's
  // terminal). Set false only to test behaviour with a terminal.
  bool newsession = true;
  // A limit on the size of the files the child writes (RLIMIT_FSIZE, in
  // bytes); none = the test's own.
  std::optional<unsigned long long> filesizelimit;
};

struct RunResult {
  int status = -1;      // exit status; 128 + signal number when killed
  bool timedout = false;
  std::string out;      // standard output
  std::string err;      // standard error
};

// Runs program with args (argv[0] is the program path) and captures
// everything. Environment: the test's own, with RAVLIN, RAVLINOPT, OSTREL,
// OSTRELOPT, ARVIK, ARVIKOPT removed, then opts applied.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& opts = {});
// argv[0] chosen freely (for personality tests).
RunResult runas(const std::string& program, const std::string& argv0,
                const std::vector<std::string>& args, const RunOptions& opts = {});

// A program running on a pseudo-terminal, driven as a person would: wait for
// a prompt, type an answer. Standard input, output and error are all the
// terminal unless redirected by the caller through a shell.
class PtySession {
 public:
  PtySession(const std::string& program, const std::vector<std::string>& args,
             const RunOptions& opts = {}, int rows = 24, int cols = 80);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Waits until text has appeared in the output after the point reached by
  // the previous expect; false on timeout or when the program ended first.
  bool expect(std::string_view text, int timeoutms = 10000);
  void send(std::string_view keys);
  void sendline(std::string_view line) { send(std::string(line) + "\r"); }
  void sendeof();  // Ctrl-D at the start of a line
  // Waits for the end of the program, reading its remaining output; returns
  // the exit status (128 + signal when killed; -1 on timeout, after SIGKILL).
  int wait(int timeoutms = 20000);
  void kill(int signal);
  const std::string& output() const { return output_; }  // everything so far
  int pid() const { return pid_; }

 private:
  bool pump(int timeoutms);
  int pid_ = -1;
  int fd_ = -1;
  int status_ = -1;
  bool ended_ = false;
  std::string output_;
  std::size_t seen_ = 0;
};

// Reference CRC-32 (bitwise), independent of the programs' own.
std::uint32_t refcrc32(std::string_view data);

// Python 3 as a peer: runs `python3 -c script args...`.
RunResult python(const std::string& script, const std::vector<std::string>& args = {},
                 const RunOptions& opts = {});
bool havecommand(const std::string& name);  // on PATH

// Raw deflate of data (no zlib header) at a level, through Python's zlib;
// empty optional when Python is unavailable.
std::optional<std::string> rawdeflate(std::string_view data, int level = 6);

// Little-endian appends.
void put16(std::string& out, std::uint16_t v);
void put32(std::string& out, std::uint32_t v);
// The same as byte strings, and an extra-field block: its id, the size of
// data, and data.
std::string le16s(std::uint16_t v);
std::string le32s(std::uint32_t v);
std::string extrablock(std::uint16_t id, const std::string& data);
// The bytes of s as lower-case hexadecimal digits, two a byte.
std::string hex(const std::string& s);

// Everything of a local header, with defaults for a stored entry; sizes and
// CRC are taken as given (tests may lie on purpose).
struct LocalSpec {
  std::uint16_t needed = 10;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t dostime = 0x5A210000;  // 2025-01-01 00:00:00
  std::uint32_t crc = 0;
  std::uint32_t compsize = 0;
  std::uint32_t size = 0;
  std::string name;
  std::string extra;
  std::optional<std::uint16_t> namelen;   // override the stored length
  std::optional<std::uint16_t> extralen;  // override the stored length
};

struct CentralSpec {
  std::uint16_t madeby = 0x0314;  // Unix, version 2.0
  std::uint16_t needed = 10;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t dostime = 0x5A210000;
  std::uint32_t crc = 0;
  std::uint32_t compsize = 0;
  std::uint32_t size = 0;
  std::string name;
  std::string extra;
  std::string comment;
  std::uint16_t disk = 0;
  std::uint16_t intattr = 0;
  std::uint32_t extattr = 0100644u << 16;
  std::uint32_t offset = 0;
  std::optional<std::uint16_t> namelen;
  std::optional<std::uint16_t> extralen;
  std::optional<std::uint16_t> commentlen;
};

struct EndSpec {
  std::uint16_t thisdisk = 0;
  std::uint16_t centraldisk = 0;
  std::uint16_t diskentries = 0;
  std::uint16_t totalentries = 0;
  std::uint32_t centralsize = 0;
  std::uint32_t centraloffset = 0;
  std::string comment;
  std::optional<std::uint16_t> commentlen;
};

// Builds an archive byte by byte. The low-level calls write exactly what
// they are given; the add* calls write a local header and data and remember
// a matching central record, which finish() writes with the end record.
class ZipBuilder {
 public:
  std::size_t offset() const { return bytes_.size(); }
  ZipBuilder& raw(std::string_view data);
  ZipBuilder& local(const LocalSpec& spec);
  ZipBuilder& descriptor(std::uint32_t crc, std::uint32_t compsize, std::uint32_t size,
                         bool signature = true);
  ZipBuilder& central(const CentralSpec& spec);
  ZipBuilder& end(const EndSpec& spec);

  // A stored entry (method 0) with correct CRC and sizes. Returns the
  // central record it remembered, which the caller may still change through
  // centrals().
  CentralSpec& addstored(const std::string& name, std::string_view content,
                         std::uint32_t extattr = 0100644u << 16);
  // A deflated entry (method 8) from its raw deflate data and the content it
  // decodes to.
  CentralSpec& adddeflated(const std::string& name, std::string_view deflated,
                           std::string_view content, std::uint32_t extattr = 0100644u << 16);
  // A directory entry (name must end in "/").
  CentralSpec& adddir(const std::string& name, std::uint32_t extattr = 040755u << 16);
  std::vector<CentralSpec>& centrals() { return pending_; }

  // Writes the remembered central records and the end record (counts,
  // size and offset computed; comment as given). Returns the whole archive.
  const std::string& finish(std::string_view comment = {});
  const std::string& bytes() const { return bytes_; }
  bool save(const std::string& path) const { return writefile(path, bytes_); }

 private:
  CentralSpec& addentry(const std::string& name, std::uint16_t method, std::string_view data,
                        std::string_view content, std::uint32_t extattr);
  std::string bytes_;
  std::vector<CentralSpec> pending_;
};

// An in-memory stream (read only) that counts the seeks made on it, for
// telling how often a reader repositions.
struct CountedSource {
  std::string data;
  std::int64_t position = 0;
  int seeks = 0;
};
// A stream over source, which must outlive it; close with fclose.
std::FILE* countingstream(CountedSource& source);

}  // namespace testsupport
