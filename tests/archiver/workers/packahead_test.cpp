// The workers' pool and a worker's file: results in the order handed out,
// files nobody began left to the driver, the memory budget, the worker
// count, and a result that no longer fits its file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

#include "archiver/compress/packentry.h"
#include "archiver/workers/packahead.h"
#include "archiver/state.h"
#include "support/support.h"

using namespace arvik;
using testsupport::TempDir;

namespace {

// A file that grows by a mebibyte when its reading begins, as one being
// written while the run packs it.
std::string growingpath;
bool grown = false;
constexpr std::size_t growth = 1 << 20;
// Less than one read of the worker's: what may be read past a limit.
constexpr std::size_t storechunksize = 16384;

ssize_t readgrowing(int fd, void* buffer, std::size_t size) {
  if (!grown) {
    grown = true;
    std::FILE* f = std::fopen(growingpath.c_str(), "a");
    if (f != nullptr) {
      std::fwrite(std::string(growth, 'g').data(), 1, growth, f);
      std::fclose(f);
    }
  }
  return read(fd, buffer, size);
}

std::string content(int i) { return std::string(1000 + 37 * i, static_cast<char>('a' + i % 26)) + std::to_string(i); }

}  // namespace

TEST(PackAhead, ResultsComeBackInOrderAndMatchTheFiles) {
  TempDir dir;
  constexpr int files = 64;
  for (int i = 0; i < files; ++i) testsupport::writefile(dir.file(std::to_string(i)), content(i));
  PackSettings s;
  PackAhead pool;
  ASSERT_TRUE(pool.start(s, 4, 1 << 20, 16));
  int next = 0, taken = 0, stolen = 0;
  for (int turn = 0; turn < files; ++turn) {
    // Time for the workers to begin the first files; whatever they have
    // not begun when its turn comes is left to the caller.
    if (turn == 1) usleep(100000);
    while (next < files && pool.hasroom(4096)) {
      pool.offer(&next + next, dir.file(std::to_string(next)), next % 3 == 0 ? 0 : 8, 4096, 3500);
      ++next;
    }
    EXPECT_EQ(pool.take(&next + turn + 1), nullptr);  // not the oldest
    std::unique_ptr<PackedFile> r = pool.take(&next + turn);
    if (!r) {
      ++stolen;
      continue;
    }
    ++taken;
    ASSERT_TRUE(r->whole);
    EXPECT_EQ(r->insize, content(turn).size());
    EXPECT_EQ(r->crc, testsupport::refcrc32(content(turn)));
    EXPECT_EQ(r->method, turn % 3 == 0 ? 0 : 8);
    if (turn % 3 == 0) {
      EXPECT_EQ(std::string(r->data.begin(), r->data.end()), content(turn));
    }
    EXPECT_TRUE(packedfits(*r, dir.file(std::to_string(turn)), r->askedmethod));
  }
  EXPECT_EQ(taken + stolen, files);
}

// Files handed out wait for a worker until they are worth a wake-up; once
// the run has no more to hand out, whatever waits is taken up too, and a
// worker takes tiny files together. Given time, every file is begun by a
// worker, whatever the count and sizes, and the results come back in order.
TEST(PackAhead, EveryFileHandedOutIsBegunOnceTheRunHandsOver) {
  TempDir dir;
  struct Case {
    int files;
    std::size_t size;  // bytes of each file
    std::uint64_t bound;
  };
  const std::vector<Case> cases = {
      {1, 10, 2048},         // a single file
      {5, 10, 2048},         // fewer than a batch
      {300, 40, 2048},       // many batches of tiny files
      {40, 70000, 80000},    // batches cut by their bytes
      {3, 300000, 400000},   // each file alone
  };
  for (const Case& c : cases) {
    std::vector<std::string> texts;
    for (int i = 0; i < c.files; ++i) {
      texts.push_back(std::string(c.size, static_cast<char>('a' + i % 26)) + std::to_string(i));
      testsupport::writefile(dir.file("f" + std::to_string(i)), texts.back());
    }
    PackAhead pool;
    ASSERT_TRUE(pool.start(PackSettings{}, 4, 1ull << 30, 1000));
    std::vector<int> keys(c.files);
    for (int i = 0; i < c.files; ++i) {
      ASSERT_TRUE(pool.hasroom(c.bound));
      pool.offer(&keys[i], dir.file("f" + std::to_string(i)), i % 2 == 0 ? 8 : 0, c.bound, c.bound);
    }
    pool.handover();
    usleep(300000);
    for (int i = 0; i < c.files; ++i) {
      std::unique_ptr<PackedFile> r = pool.take(&keys[i]);
      ASSERT_NE(r, nullptr) << c.files << " files, number " << i;
      ASSERT_TRUE(r->whole) << i;
      EXPECT_EQ(r->insize, texts[i].size()) << i;
      EXPECT_EQ(r->crc, testsupport::refcrc32(texts[i])) << i;
    }
    pool.stop();
  }
}

TEST(PackAhead, BudgetAndJobCountLimitWhatIsHandedOut) {
  TempDir dir;
  testsupport::writefile(dir.file("f"), "data");
  PackAhead pool;
  EXPECT_FALSE(pool.hasroom(1));  // not started
  ASSERT_TRUE(pool.start(PackSettings{}, 2, 1000, 3));
  EXPECT_FALSE(pool.hasroom(251));  // over a quarter of the budget
  int keys[4];
  for (int& k : keys) {
    if (!pool.hasroom(250)) break;
    pool.offer(&k, dir.file("f"), 0, 250, 250);
  }
  EXPECT_FALSE(pool.hasroom(0));  // three jobs at most
  pool.take(&keys[0]);
  EXPECT_TRUE(pool.hasroom(250));
  pool.stop();
  EXPECT_FALSE(pool.hasroom(1));
  EXPECT_EQ(pool.take(&keys[1]), nullptr);
}

TEST(PackAhead, WorkerCountSetting) {
  unsetenv("ARVIK_WORKERS");
  unsigned cpus = packworkers();
  EXPECT_GE(cpus, 1u);
  const struct {
    const char* setting;
    unsigned workers;
  } cases[] = {{"1", 1}, {"12", 12}, {"100000", 256}, {"", cpus}, {"0", cpus}, {"-3", cpus}, {"4x", cpus}, {"many", cpus}};
  for (const auto& c : cases) {
    setenv("ARVIK_WORKERS", c.setting, 1);
    EXPECT_EQ(packworkers(), c.workers) << c.setting;
  }
  unsetenv("ARVIK_WORKERS");
}

TEST(PackAhead, UnreadableOrChangedFilesAreNotUsed) {
  TempDir dir;
  PackWorker w;
  PackSettings s;
  ASSERT_TRUE(startworker(w, s));
  PackedFile missing;
  missing.askedmethod = 8;
  packfile(w, dir.file("none"), missing);
  EXPECT_FALSE(missing.whole);
  mkdir(dir.file("sub").c_str(), 0755);
  packfile(w, dir.file("sub"), missing);
  EXPECT_FALSE(missing.whole);

  testsupport::writefile(dir.file("f"), "first text\n");
  PackedFile r;
  r.askedmethod = 8;
  packfile(w, dir.file("f"), r);
  ASSERT_TRUE(r.whole);
  EXPECT_TRUE(packedfits(r, dir.file("f"), 8));
  EXPECT_FALSE(packedfits(r, dir.file("f"), 0));
  // Rewritten with the same size since: the driver reads the file again.
  testsupport::writefile(dir.file("f"), "other text\n");
  struct utimbuf later {1700000000, 1700000000};
  utime(dir.file("f").c_str(), &later);
  EXPECT_FALSE(packedfits(r, dir.file("f"), 8));
}

TEST(PackAhead, DriverWritesAStaleResultAsTheFileIsNow) {
  TempDir dir;
  testsupport::writefile(dir.file("f"), std::string(5000, 'x'));
  PackWorker w;
  PackSettings s;
  ASSERT_TRUE(startworker(w, s));
  PackedFile r;
  r.askedmethod = 0;
  r.outputrewritable = true;  // a result that would be written whole at once
  packfile(w, dir.file("f"), r);
  ASSERT_TRUE(r.whole);
  testsupport::writefile(dir.file("f"), std::string(5000, 'y'));
  struct utimbuf later {1700000000, 1700000000};
  utime(dir.file("f").c_str(), &later);

  ArchiverState st;
  st.run.messagestream = stdout;
  st.options.methodchoice = 0;
  st.options.showprogress = false;
  std::FILE* out = std::fopen(dir.file("out").c_str(), "w+");
  ASSERT_NE(out, nullptr);
  st.write.output = out;
  ArchiveEntry e;
  e.diskname = dir.file("f");
  e.storedname = e.displayname = "f";
  EXPECT_EQ(packentry(st, e, out, &r), AR_SUCCESS);
  std::fclose(out);
  EXPECT_EQ(e.crc, testsupport::refcrc32(std::string(5000, 'y')));
  EXPECT_NE(testsupport::readfile(dir.file("out")).find(std::string(5000, 'y')), std::string::npos);
}

// A result made ahead goes out with its header final at once, where the
// driver would have written the header, the data, and the header again:
// the same bytes and the same entry, for each method, with and without
// line-end conversion, for a file that does not compress and one
// that is empty.
TEST(PackAhead, ResultWrittenAtOnceIsWhatTheDriverWrites) {
  TempDir dir;
  std::string noise;
  std::uint32_t x = 7;
  for (int i = 0; i < 3000; ++i) noise += static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  struct Case {
    std::string text;
    int method;
    int lineconversion;
  };
  const std::vector<Case> cases = {
      {"line one\nline two\n" + std::string(2000, 'z'), 8, 0},
      {"line one\nline two\n", 0, 0},
      {noise, 8, 0},  // deflate gains nothing: stored
      {"a\nb\nc\n", 8, 1},
      {"a\r\nb\r\n", 0, 2},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    testsupport::writefile(dir.file("f"), c.text);
    std::string archives[2];
    ArchiveEntry entries[2];
    for (int ahead = 0; ahead < 2; ++ahead) {
      PackSettings s;
      s.rewritable = true;
      s.lineconversion = c.lineconversion;
      PackWorker w;
      ASSERT_TRUE(startworker(w, s));
      PackedFile r;
      r.askedmethod = c.method;
      r.outputrewritable = true;
      packfile(w, dir.file("f"), r);
      ASSERT_TRUE(r.whole);
      ArchiverState st;
      st.run.messagestream = stdout;
      st.options.methodchoice = c.method;
      st.options.lineconversion = c.lineconversion;
      st.options.showprogress = false;
      std::FILE* out = std::fopen(dir.file("out").c_str(), "w+");
      ASSERT_NE(out, nullptr);
      st.write.output = out;
      ArchiveEntry& e = entries[ahead];
      e.diskname = dir.file("f");
      e.storedname = e.displayname = "f";
      EXPECT_EQ(packentry(st, e, out, ahead ? &r : nullptr), AR_SUCCESS);
      std::fclose(out);
      archives[ahead] = testsupport::readfile(dir.file("out"));
    }
    const std::string what = std::to_string(c.text.size()) + " bytes, method " + std::to_string(c.method);
    EXPECT_EQ(archives[1], archives[0]) << what;
    EXPECT_EQ(entries[1].crc, entries[0].crc) << what;
    EXPECT_EQ(entries[1].compsize, entries[0].compsize) << what;
    EXPECT_EQ(entries[1].size, entries[0].size) << what;
    EXPECT_EQ(entries[1].method, entries[0].method) << what;
    EXPECT_EQ(entries[1].flags, entries[0].flags) << what;
    EXPECT_EQ(entries[1].localflags, entries[0].localflags) << what;
    EXPECT_EQ(entries[1].needed, entries[0].needed) << what;
    EXPECT_EQ(entries[1].intattr, entries[0].intattr) << what;
  }
}

// A file found longer than its job's limit is not read on, in either
// method: the result is dropped and the driver packs the file as it is
// now. A file exactly at its limit is used.
TEST(PackAhead, FileGrownPastItsLimitGoesBackToTheDriver) {
  TempDir dir;
  const std::string start(3000, 's');
  PackSettings s;
  s.readcall = readgrowing;
  PackWorker w;
  ASSERT_TRUE(startworker(w, s));
  growingpath = dir.file("f");
  for (int method : {0, 8}) {
    testsupport::writefile(growingpath, start);
    grown = false;
    PackedFile r;
    r.askedmethod = method;
    r.datalimit = start.size();
    packfile(w, growingpath, r);
    EXPECT_TRUE(grown);
    EXPECT_FALSE(r.whole) << method;
    EXPECT_LT(r.insize, start.size() + storechunksize) << method;
    EXPECT_LT(r.data.capacity(), start.size() + storechunksize) << method;

    testsupport::writefile(growingpath, start);
    PackedFile exact;
    exact.askedmethod = method;
    exact.datalimit = start.size();
    packfile(w, growingpath, exact);  // grown is set: reads as usual
    EXPECT_TRUE(exact.whole) << method;
    EXPECT_EQ(exact.insize, start.size()) << method;
  }

  testsupport::writefile(growingpath, start);
  grown = false;
  PackAhead pool;
  ASSERT_TRUE(pool.start(s, 1, 1 << 20, 4));
  int key = 0;
  pool.offer(&key, growingpath, 0, start.size(), start.size());
  std::unique_ptr<PackedFile> r;
  while (!(r = pool.take(&key))) {  // until the worker has begun it
    usleep(1000);
    pool.offer(&key, growingpath, 0, start.size(), start.size());
  }
  pool.stop();
  ASSERT_TRUE(grown);
  EXPECT_FALSE(r->whole);

  ArchiverState st;
  st.run.messagestream = stdout;
  st.options.methodchoice = 0;
  st.options.showprogress = false;
  std::FILE* out = std::fopen(dir.file("out").c_str(), "w+");
  ASSERT_NE(out, nullptr);
  st.write.output = out;
  ArchiveEntry e;
  e.diskname = growingpath;
  e.storedname = e.displayname = "f";
  EXPECT_EQ(packentry(st, e, out, r.get()), AR_SUCCESS);
  std::fclose(out);
  const std::string now = start + std::string(growth, 'g');
  EXPECT_EQ(e.crc, testsupport::refcrc32(now));
  EXPECT_EQ(e.size, now.size());
}
