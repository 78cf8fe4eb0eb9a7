// The status messages, warnings, the error line of fatal and its second
// entry, and the other lines on standard error.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "archiver/errors/fatal.h"
#include "archiver/errors/messages.h"
#include "archiver/state.h"

using namespace arvik;

// A code without a message gives an empty string, never a null pointer, and that holds for numbers
// between the known codes and for negative ones.
TEST(StatusMessages, EveryCode) {
  EXPECT_STREQ(statusmessage(AR_TRUNCATED), "Unexpected end of zip file");
  EXPECT_STREQ(statusmessage(AR_TESTFAILED), "Zip file invalid or could not spawn ravlin");
  EXPECT_STREQ(statusmessage(AR_NOTHING), "Nothing to do!");
  EXPECT_STREQ(statusmessage(AR_BADARGS), "Invalid command arguments");
  EXPECT_STREQ(statusmessage(AR_CANTOPEN), "File not found or no read permission");
  EXPECT_STREQ(statusmessage(1), "");
  EXPECT_STREQ(statusmessage(17), "");
  EXPECT_STREQ(statusmessage(19), "");
  EXPECT_STREQ(statusmessage(-1), "");
}

TEST(Warn, QuietSilencesIt) {
  ArchiverState st;
  testing::internal::CaptureStderr();
  // The two parts are joined as they are; the tab, the prefix and the newline are added. Only this
  // call may show up in the captured text.
  warn(st, "text ", "detail");
  st.options.showprogress = false;
  warn(st, "hidden", "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\tarvik warning: text detail\n");
}

TEST(Fatal, NoDetailNoLineAndNoIoPrefixForOtherCodes) {
  // Without a detail the process still ends with the code, but nothing goes to standard error.
  EXPECT_EXIT(
      {
        ArchiverState st;
        st.run.messagestream = stdout;
        fatal(st, AR_BADSTRUCT, nullptr);
      },
      testing::ExitedWithCode(AR_BADSTRUCT), "^$");
  // errno is set, yet its text must not appear: this error is no I/O failure, and a left-over
  // errno would mislead.
  EXPECT_EXIT(
      {
        ArchiverState st;
        st.run.messagestream = stdout;
        errno = ENOENT;
        error(st, "oops");
      },
      testing::ExitedWithCode(AR_INTERNAL), "^\narvik error: Internal logic error \\(oops\\)\n$");
}

// A failure inside fatal's own clean-up never turns into success.
TEST(Fatal, ASecondEntryExitsAtOnceWithItsStatus) {
  // The count of 1 stands for a first call still at work. The second one skips even its own error
  // line.
  EXPECT_EXIT(
      {
        ArchiverState st;
        st.errors.fatalentries = 1;
        fatal(st, AR_WRITEFAIL, "again");
      },
      testing::ExitedWithCode(AR_WRITEFAIL), "^$");
}

// The clean-up the front installs runs after the error line.
TEST(Fatal, RunsTheInstalledCleanUpAfterTheErrorLine) {
  // The order shows in the captured text: "cleaned" follows the finished error line.
  EXPECT_EXIT(
      {
        ArchiverState st;
        st.run.messagestream = stdout;
        st.errors.cleanup = [](ArchiverState&) { std::fputs("cleaned\n", stderr); };
        fatal(st, AR_NOMEMORY, "here");
      },
      testing::ExitedWithCode(AR_NOMEMORY), "^\narvik error: Out of memory \\(here\\)\ncleaned\n$");
}

TEST(ErrorLines, FormattedLinesReasonsAndDots) {
  testing::internal::CaptureStderr();
  errorline("arvik info: %s has %ld bytes\n", "name", 12L);
  // systemerror takes its reason from errno, so it is set directly before the call.
  errno = ENOENT;
  systemerror("fseek");
  // Dots carry no newline, so two calls make ".." on one line.
  progressdot();
  progressdot();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "arvik info: name has 12 bytes\nfseek: No such file or directory\n..");
}
