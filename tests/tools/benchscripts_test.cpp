// The benchmark corpus and the programs that read it: bench/make-corpus.sh
// makes the same four files each time, and every script or program that
// needs the corpus stops with status 1 and says so when it is missing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/support.h"

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::readfile;

namespace {

const std::string bench = std::string(SOURCE_DIR) + "/bench";

// Entry i here and entry i of CORPUS_SIZES describe the same file, so both arrays must keep the
// same order and length. The sizes are in bytes: 32ll << 20 is 33554432, or 32 MiB.
constexpr const char* CORPUS_FILES[] = {"text.bin", "binary.bin", "data.bin", "mix.bin"};
constexpr long long CORPUS_SIZES[] = {32ll << 20, 24ll << 20, 8ll << 20, 64ll << 20};

// Gives -1 when stat fails, which matches no expected size, so an absent file fails the
// comparison.
long long filesize(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

TEST(MakeCorpus, SameFilesEachTimeAndAnExistingCorpusIsKept) {
  RunResult usage = testsupport::run(bench + "/make-corpus.sh", {});
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.err.find("usage: "), std::string::npos) << usage.err;

  TempDir dir;
  RunResult first = testsupport::run(bench + "/make-corpus.sh", {dir.file("a")});
  // Only this one message leads to a skip; a failure for another reason goes on to the assertion
  // below.
  if (first.status != 0 && first.err.find("too little input") != std::string::npos)
    GTEST_SKIP() << "this machine's files are too small for the corpus: " << first.err;
  ASSERT_EQ(first.status, 0) << first.err;
  // The second corpus gets its directory from BENCH_CORPUS instead of an argument, so both ways of
  // naming it are exercised.
  RunOptions byenv;
  byenv.setenv = {{"BENCH_CORPUS", dir.file("b")}};
  ASSERT_EQ(testsupport::run(bench + "/make-corpus.sh", {}, byenv).status, 0);
  for (std::size_t i = 0; i < std::size(CORPUS_FILES); ++i) {
    const std::string name = CORPUS_FILES[i];
    EXPECT_EQ(filesize(dir.file("a/" + name)), CORPUS_SIZES[i]) << name;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of content. Two
    // unreadable files would both read as empty and compare equal, which the size check above
    // rules out.
    EXPECT_TRUE(readfile(dir.file("a/" + name)) == readfile(dir.file("b/" + name))) << name;
  }
  EXPECT_NE(first.out.find("mix.bin"), std::string::npos) << first.out;

  // Directory a is already filled by the first run, so this run has to recognise it.
  RunResult again = testsupport::run(bench + "/make-corpus.sh", {dir.file("a")});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("is complete"), std::string::npos) << again.out;
}

TEST(BenchCorpus, MissingCorpusStopsEveryReaderWithStatusOne) {
  if (!testsupport::havecommand("bsdtar")) GTEST_SKIP() << "the scripts check for bsdtar first";
  TempDir empty;
  RunOptions opts;
  // The directory exists but holds nothing, so the corpus files are what the readers miss.
  opts.setenv = {{"BENCH_CORPUS", empty.path()}, {"RAVLIN_PROGRAM", testsupport::ravlinpath()}};
  struct Reader {
    std::string program;
    std::vector<std::string> args;
  };
  std::vector<Reader> readers = {
      {bench + "/ravlin-test.sh", {}},
      {bench + "/inflate-entry.sh", {}},
      {bench + "/extract-tree.sh", {}},
      {bench + "/extract-files.sh", {BUILD_DIR}},
      {bench + "/archive-aes.sh", {BUILD_DIR}},
      {bench + "/archive-large.sh", {BUILD_DIR}},
  };
  for (const char* program : {"bench_extract_inflate", "bench_archive_deflate"}) {
    const std::string path = std::string(BUILD_DIR) + "/bench/" + program;
    // These programs join the list only where they have been built.
    if (::access(path.c_str(), X_OK) == 0) readers.push_back({path, {}});
  }
  for (const Reader& reader : readers) {
    RunResult r = testsupport::run(reader.program, reader.args, opts);
    EXPECT_EQ(r.status, 1) << reader.program << r.out << r.err;
    EXPECT_NE(r.err.find("no corpus "), std::string::npos) << reader.program << r.err;
    EXPECT_NE(r.err.find(empty.path()), std::string::npos) << reader.program << r.err;
  }
}

}  // namespace
