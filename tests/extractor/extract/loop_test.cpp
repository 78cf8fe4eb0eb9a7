/*
 * Checks how checkexisting rates a file on disk against an entry's time: 1 when the file is as new
 * or newer, 0 when it is older, -1 when there is none. Each case uses a new directory, file and
 * state.
 */
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extractfixture.h"
#include "extractor/extract/loop.h"
#include "support/support.h"

using namespace ravlin;
using extracttest::makestate;
using testsupport::TempDir;

namespace {

TEST(Checkexisting, ComparesWithTheEntryTime) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const std::time_t entry = 1735689600;  // DOS time 0x5A210000 in UTC
  std::string ut;
  // A timestamp field: its ID, the length 5, a flag byte saying a modification time follows, and
  // that time in four bytes.
  testsupport::put16(ut, 0x5455);
  testsupport::put16(ut, 5);
  ut += '\x01';
  testsupport::put32(ut, static_cast<std::uint32_t>(entry));
  struct Case {
    std::time_t disk;
    bool utfield;
    int expected;
  } cases[] = {
      {entry, false, 1},
      {entry - 1, false, 1},  // odd disk time rounds up to the DOS step
      {entry - 2, false, 0},
      {entry + 5, false, 1},
      {entry - 1, true, 0},  // an exact time is compared as it is
      {entry, true, 1},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string path = dir.file("f");
    testsupport::writefile(path, "x");
    struct utimbuf t = {c.disk, c.disk};
    ::utime(path.c_str(), &t);
    auto st = makestate();
    st->options.quiet = 1;
    // Set in every case, so the extra field must win where present: a file one second older gives
    // 1 without it and 0 with it.
    st->headers.localheader.dostime = 0x5A210000;
    if (c.utfield) {
      st->headers.extrafield.reset(new unsigned char[ut.size()]);
      std::memcpy(st->headers.extrafield.get(), ut.data(), ut.size());
      st->headers.extrafieldlength = ut.size();
    }
    EXPECT_EQ(checkexisting(*st, path.c_str()), c.expected) << c.disk - entry << " " << c.utfield;
    EXPECT_EQ(checkexisting(*st, dir.file("none").c_str()), -1);
  }
}

}  // namespace
