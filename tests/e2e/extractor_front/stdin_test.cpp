// Archives from a stream: "-" (standard input), /dev/stdin and a FIFO give
// the output of the same archive in a file, in every mode; a stream that
// ends early reads as a truncated file; a temporary directory that cannot
// take the copy is named; wildcards pass over FIFOs, devices and sockets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/support.h"

using namespace testsupport;

namespace {

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string replaceall(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// How the line about the names tried with .zip and .ZIP starts.
constexpr const char* FALLBACKLINE = "ravlin:  cannot find zipfile directory";

std::string beforefallbacks(const std::string& text) {
  return text.substr(0, text.find(FALLBACKLINE));
}

// Stored and deflated entries, a directory, an entry named "-" and an
// archive comment.
std::string samplearchive() {
  ZipBuilder z;
  z.adddir("dir/");
  const std::string text = replaceall(std::string(4000, 'x'), "xxxx", "text line\n");
  if (auto deflated = rawdeflate(text))
    z.adddeflated("dir/text.txt", *deflated, text);
  else
    z.addstored("dir/text.txt", text);
  z.addstored("stored.bin", std::string("\x01\x02\x03 stored\n", 11));
  z.addstored("-", "the entry named dash\n");
  return z.finish("the archive comment");
}

// Writes data into the FIFO at path once a reader opens it.
class FifoWriter {
 public:
  FifoWriter(const std::string& path, std::string data)
      : thread_([path, data = std::move(data)] {
          // Not blocking, so that a reader that never comes cannot hang
          // the test: tries until one is there.
          int fd = -1;
          for (int tries = 0; fd < 0 && tries < 3000; ++tries) {
            fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) ::usleep(10000);
          }
          if (fd < 0 || ::fcntl(fd, F_SETFL, 0) != 0) return;
          std::size_t done = 0;
          while (done < data.size()) {
            ssize_t w = ::write(fd, data.data() + done, data.size() - done);
            if (w <= 0) break;
            done += static_cast<std::size_t>(w);
          }
          ::close(fd);
        }) {}
  ~FifoWriter() { thread_.join(); }
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;

 private:
  std::thread thread_;
};

class StreamArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    // A reader that stops early must not end the test with SIGPIPE.
    oldpipe = std::signal(SIGPIPE, SIG_IGN);
    archive = samplearchive();
    ASSERT_TRUE(writefile(dir.file("a.zip"), archive));
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    opts.cwd = dir.path();
    opts.setenv = {{"TMPDIR", spool.path()}};
    opts.timeoutseconds = 30;
  }

  // The run on the file a.zip, with its name shown as `shown`.
  RunResult fromfile(const std::string& program, std::vector<std::string> args,
                     const std::string& shown) {
    args.push_back("a.zip");
    RunResult r = run(program, args, opts);
    r.out = replaceall(r.out, "a.zip", shown);
    r.err = replaceall(r.err, "a.zip", shown);
    return r;
  }

  RunResult frompipe(const std::string& program, std::vector<std::string> args,
                     const std::string& data, const std::string& name = "-") {
    RunOptions piped = opts;
    piped.input = data;
    args.push_back(name);
    return run(program, args, piped);
  }

  RunResult fromfifo(const std::string& program, std::vector<std::string> args,
                     const std::string& data) {
    FifoWriter writer(dir.file("pipe"), data);
    args.push_back("pipe");
    return run(program, args, opts);
  }

  void TearDown() override { std::signal(SIGPIPE, oldpipe); }

  void (*oldpipe)(int) = SIG_DFL;
  TempDir dir;
  TempDir spool;  // TMPDIR of the runs
  RunOptions opts;
  std::string archive;
};

struct ModeCase {
  const char* label;
  bool ostrel;
  std::vector<std::string> args;
};

const std::vector<ModeCase>& modes() {
  static const std::vector<ModeCase> cases = {
      {"list", false, {"-l"}},
      {"verbose list", false, {"-v"}},
      {"test", false, {"-t"}},
      {"quiet test", false, {"-qqt"}},
      {"comment", false, {"-z"}},
      {"pipe", false, {"-p"}},
      {"to screen", false, {"-c"}},
      {"extract", false, {"-d", "out"}},
      {"stamp", false, {"-T"}},
      {"ostrel short", true, {}},
      {"ostrel names", true, {"-1"}},
      {"ostrel names plus", true, {"-2", "-h", "-t", "-z"}},
      {"ostrel medium", true, {"-m"}},
      {"ostrel long", true, {"-l"}},
      {"ostrel verbose", true, {"-v"}},
      {"ravlin -Z verbose", false, {"-Z", "-v"}},
  };
  return cases;
}

std::string programof(const ModeCase& c) { return c.ostrel ? ostrelpath() : ravlinpath(); }

TEST_F(StreamArchive, EveryModeGivesTheOutputOfTheFile) {
  for (const ModeCase& c : modes()) {
    for (const std::string source : {"-", "/dev/stdin", "pipe"}) {
      SCOPED_TRACE(std::string(c.label) + " from " + source);
      removetree(dir.file("out"));
      RunResult file = fromfile(programof(c), c.args, source);
      const std::string filetree = treelisting(dir.file("out"));
      removetree(dir.file("out"));
      RunResult stream = source == "pipe" ? fromfifo(programof(c), c.args, archive)
                                          : frompipe(programof(c), c.args, archive, source);
      EXPECT_EQ(stream.status, file.status);
      EXPECT_EQ(stream.out, file.out);
      EXPECT_EQ(stream.err, file.err);
      EXPECT_EQ(treelisting(dir.file("out")), filetree);
      EXPECT_FALSE(exists(dir.file("-")));  // -T has no file to stamp
      EXPECT_EQ(treelisting(spool.path()), "");  // the copy is gone
    }
  }
}

TEST_F(StreamArchive, StandardInputThatIsAFileIsReadInPlace) {
  RunOptions shell = opts;
  RunResult r = run("/bin/sh", {"-c", "exec \"$0\" -l - < a.zip", ravlinpath()}, shell);
  RunResult file = fromfile(ravlinpath(), {"-l"}, "-");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, file.out);
}

TEST_F(StreamArchive, AStreamThatEndsEarlyReadsAsATruncatedFile) {
  for (std::size_t keep : {archive.size() - 10, archive.size() / 2, std::size_t{0}}) {
    SCOPED_TRACE(keep);
    const std::string part = archive.substr(0, keep);
    ASSERT_TRUE(writefile(dir.file("a.zip"), part));
    for (const auto& args : std::vector<std::vector<std::string>>{{"-t"}, {"-l"}}) {
      RunResult file = fromfile(ravlinpath(), args, "pipe");
      RunResult fifo = fromfifo(ravlinpath(), args, part);
      EXPECT_EQ(fifo.status, file.status);
      EXPECT_EQ(fifo.out, file.out);
      EXPECT_EQ(fifo.err, file.err);
      // Standard input has no name to try with .zip and .ZIP: without an
      // end record the output stops before the line about those names.
      RunResult dash = frompipe(ravlinpath(), args, part);
      file = fromfile(ravlinpath(), args, "-");
      EXPECT_NE(file.status, 0);
      EXPECT_EQ(dash.status, file.status);
      EXPECT_EQ(dash.out, beforefallbacks(file.out));
      EXPECT_EQ(dash.err, beforefallbacks(file.err));
      EXPECT_EQ(has(file.out + file.err, FALLBACKLINE), keep < archive.size() - 22);
    }
  }
}

TEST_F(StreamArchive, ATemporaryDirectoryThatCannotTakeTheCopyIsNamed) {
  // A file-size limit makes the copy's writes fail as on a full disk.
  RunOptions limited = opts;
  limited.input = archive + std::string(64 * 1024, '\0');
  RunResult full = run("/bin/sh", {"-c", "ulimit -f 16 && exec \"$0\" -l -", ravlinpath()},
                       limited);
  EXPECT_EQ(full.status, 9);
  EXPECT_EQ(full.out, "");
  EXPECT_EQ(full.err, "error:  cannot copy zipfile [ - ] to a temporary file in " +
                          spool.path() + ": File too large\n");
  EXPECT_EQ(treelisting(spool.path()), "");

  RunOptions missing = opts;
  missing.setenv = {{"TMPDIR", dir.file("no-such-dir")}};
  FifoWriter writer(dir.file("pipe"), archive);
  RunResult none = run(ravlinpath(), {"-l", "pipe"}, missing);
  EXPECT_EQ(none.status, 9);
  EXPECT_TRUE(has(none.err, "error:  cannot create a temporary file in " +
                                dir.file("no-such-dir") + " for zipfile [ pipe ]: "))
      << none.err;
}

TEST_F(StreamArchive, AStreamThatCannotBeReadIsNamed) {
  RunResult r = run("/bin/sh", {"-c", "exec \"$0\" -l - < .", ravlinpath()}, opts);
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(r.err, "error:  cannot read zipfile [ - ]: Is a directory\n");
}

TEST_F(StreamArchive, NonBlockingStandardInputIsWaitedFor) {
  // Whoever started us may have left the pipe non-blocking; the data
  // comes in two parts with a pause between.
  const std::string script =
      "import os,subprocess,sys,time\n"
      "data=open('a.zip','rb').read()\n"
      "r,w=os.pipe()\n"
      "os.set_blocking(r,False)\n"
      "p=subprocess.Popen([sys.argv[1],'-l','-'],stdin=r,stdout=subprocess.PIPE)\n"
      "os.close(r)\n"
      "os.write(w,data[:100]); time.sleep(0.3); os.write(w,data[100:]); os.close(w)\n"
      "sys.stdout.buffer.write(p.stdout.read()); sys.exit(p.wait())\n";
  RunResult r = python(script, {ravlinpath()}, opts);
  if (r.status == 127) GTEST_SKIP() << "python3 unavailable";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, fromfile(ravlinpath(), {"-l"}, "-").out);
}

TEST_F(StreamArchive, WildcardsPassOverFifosDevicesAndSockets) {
  // No writer ever opens the FIFO: reading it would block the run.
  const std::string socketpath = dir.file("sock.zip");
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(socketpath.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, socketpath.c_str());
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::mkfifo(dir.file("fifo.zip").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/null", dir.file("null.zip").c_str()), 0);

  RunResult r = run(ravlinpath(), {"-l", "*.zip"}, opts);
  ::close(s);
  EXPECT_FALSE(r.timedout);
  EXPECT_TRUE(has(r.out, "Archive:  a.zip\n")) << r.out;
  EXPECT_FALSE(has(r.out, "fifo.zip") || has(r.out, "sock.zip") || has(r.out, "null.zip"))
      << r.out;
  EXPECT_TRUE(has(r.err, "1 archive was successfully processed.\n")) << r.err;
}

TEST_F(StreamArchive, ALoneDashKeepsItsMeaningBeforeAnArchiveName) {
  // Before an archive name a lone "-" adds nothing, as it always did; after
  // it, "-" is a name to select.
  struct Pair {
    std::vector<std::string> withdash, without;
  };
  const std::vector<Pair> pairs = {
      {{"-", "-l", "a.zip"}, {"-l", "a.zip"}},
      {{"-l", "-", "a.zip"}, {"-l", "a.zip"}},
      {{"-", "-t", "a.zip", "-x", "-"}, {"-t", "a.zip", "-x", "-"}},
  };
  for (const Pair& p : pairs) {
    RunResult r = run(ravlinpath(), p.withdash, opts);
    RunResult plain = run(ravlinpath(), p.without, opts);
    EXPECT_EQ(r.status, 0) << p.withdash[1] << r.err;
    EXPECT_EQ(r.out, plain.out) << p.withdash[1];
    EXPECT_TRUE(has(r.out, "Archive:  a.zip\n")) << r.out;
  }
  RunResult ostrel = run(ostrelpath(), {"-", "-1", "a.zip"}, opts);
  EXPECT_EQ(ostrel.out, "dir/\ndir/text.txt\nstored.bin\n-\n");

  RunResult entry = run(ravlinpath(), {"-p", "a.zip", "-"}, opts);
  EXPECT_EQ(entry.status, 0) << entry.err;
  EXPECT_EQ(entry.out, "the entry named dash\n");
  // A lone "-" with no archive name after it is standard input, wherever
  // it stands among the options.
  RunOptions piped = opts;
  piped.input = archive;
  RunResult late = run(ravlinpath(), {"-", "-l"}, piped);
  EXPECT_EQ(late.status, 0) << late.err;
  EXPECT_EQ(late.out, fromfile(ravlinpath(), {"-l"}, "-").out);
  // Options without any archive name still show the usage screen.
  RunResult usage = run(ravlinpath(), {"-l"}, piped);
  EXPECT_EQ(usage.status, 10);
}

TEST_F(StreamArchive, StandardInputOnATerminalIsRefused) {
  PtySession pty(ravlinpath(), {"-l", "-"}, opts);
  EXPECT_TRUE(pty.expect("error:  cannot read zipfile [ - ] from a terminal")) << pty.output();
  EXPECT_EQ(pty.wait(), 9);
}

}  // namespace
