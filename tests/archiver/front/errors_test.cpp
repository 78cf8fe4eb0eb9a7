// fatal's clean-up (temporary file, in-place restore), the interrupt
// handler, the deletion of moved files, and the archive time for -o.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "archiver/directory/filetimes.h"
#include "archiver/directory/readarchive.h"
#include "archiver/directory/undo.h"
#include "archiver/front/errors.h"
#include "archiver/state.h"
#include "support/support.h"

using namespace testsupport;
using namespace arvik;

namespace {

// Appends a new entry to the directory of the state and returns it, so that a test can set further
// fields. The entry is allocated here and freed with the list, by releaseall or finishrun, not by
// the caller.
ArchiveEntry* addentry(ArchiverState& st, const std::string& stored, const std::string& disk, int mark) {
  auto* e = new ArchiveEntry;
  e->storedname = stored;
  e->displayname = stored;
  e->diskname = disk;
  e->namelen = static_cast<std::uint16_t>(stored.size());
  e->mark = mark;
  appendentry(st.directory, e);
  return e;
}

}  // namespace

TEST(Fatal, RemovesTheTemporaryFileAndLeavesTheArchive) {
  TempDir dir;
  std::string archive = dir.file("x.zip"), temp = dir.file("arAAAAAA");
  ASSERT_TRUE(writefile(archive, "old archive"));
  // EXPECT_EXIT runs the block in a child process, since fatal does not return. Changes to files
  // are seen by the checks below, changes to the state are not. The exit code 99 tells a failed
  // set-up apart from the status wanted. errno is set right before fatal, because for this code
  // its reason is printed first.
  EXPECT_EXIT(
      {
        ArchiverState st;
        st.run.messagestream = stdout;
        st.options.archivename = archive;
        st.write.tempfilename = temp;
        installfatalcleanup(st);
        st.write.tempfilestream = std::fopen(temp.c_str(), "w");
        if (!armunlink(st)) std::_Exit(99);
        std::fputs("half written", st.write.tempfilestream);
        errno = ENOSPC;
        fatal(st, AR_TEMPFILE, temp.c_str());
      },
      testing::ExitedWithCode(AR_TEMPFILE),
      "^arvik I/O error: No space left on device\n\narvik error: Temporary file failure \\(.*arAAAAAA\\)\n$");
  EXPECT_FALSE(exists(temp));
  EXPECT_EQ(readfile(archive), "old archive");
}

TEST(OnInterrupt, WhileFatalUndoesTheSignalIsOnlyRecorded) {
  // While holding is set the handler must return, or the undoing would be broken off half-way. The
  // block reaches its own exit with 42 only if the handler came back and left the signal in
  // pending.
  EXPECT_EXIT(
      {
        ArchiverState st;
        interruptstate = &st;
        st.write.undo.holding = 1;
        oninterrupt(SIGINT);
        std::_Exit(st.write.undo.pending == SIGINT ? 42 : 1);
      },
      testing::ExitedWithCode(42), "^$");
  // With nothing held the handler ends the process itself. The entry and the temporary file are
  // not set here, so it must cope with having nothing to undo.
  EXPECT_EXIT(
      {
        ArchiverState st;
        st.run.messagestream = stdout;
        interruptstate = &st;
        oninterrupt(SIGTERM);
      },
      testing::ExitedWithCode(AR_INTERRUPTED), "^\n\narvik error: Interrupted \\(aborting\\)\n$");
}

// The handler undoes by itself: the temporary archive goes, and after the
// new archive is in place the message says the archive was updated.
TEST(OnInterrupt, RemovesTheTemporaryFileOrReportsTheUpdate) {
  TempDir dir;
  std::string temp = dir.file("arBBBBBB");
  // The file is made by the parent, so its absence afterwards is the work of the handler in the
  // child. No clean-up for fatal is installed there: armunlink alone has to be enough.
  ASSERT_TRUE(writefile(temp, "half"));
  EXPECT_EXIT(
      {
        ArchiverState st;
        interruptstate = &st;
        st.write.tempfilename = temp;
        if (!armunlink(st)) std::_Exit(99);
        oninterrupt(SIGINT);
      },
      testing::ExitedWithCode(AR_INTERRUPTED), "^\n\narvik error: Interrupted \\(aborting\\)\n$");
  EXPECT_FALSE(exists(temp));
  // After commit the new archive counts as in place, so the message names it instead of saying
  // "aborting", while the exit status stays the same.
  EXPECT_EXIT(
      {
        ArchiverState st;
        interruptstate = &st;
        st.options.archivename = "x.zip";
        commit(st);
        oninterrupt(SIGINT);
      },
      testing::ExitedWithCode(AR_INTERRUPTED), "^\n\narvik error: Interrupted \\(x.zip was updated\\)\n$");
}

TEST(Fatal, RestoresAnArchiveThatWasBeingAppendedInPlace) {
  TempDir dir;
  std::string archive = dir.file("x.zip");
  ZipBuilder z;
  z.addstored("one", "first entry");
  z.addstored("two", "second entry");
  // The whole archive is kept, with its comment, so that the restored file can be compared byte
  // for byte.
  std::string original = z.finish("the comment");
  ASSERT_TRUE(writefile(archive, original));

  // readarchive comes first, as it finds the old central directory, whose offset is also where the
  // junk is written. armrestore has to run before that write destroys the directory. The entry
  // "new" is in the list by the time of the failure and must not find its way into the restored
  // archive.
  EXPECT_EXIT(
      {
        ArchiverState st;
        st.run.messagestream = stdout;
        st.options.archivename = archive;
        installfatalcleanup(st);
        if (readarchive(st) != 0 || armrestore(st) != 0) std::_Exit(99);
        // A new entry was half appended where the central directory was.
        std::FILE* f = std::fopen(archive.c_str(), "r+");
        std::fseek(f, st.directory.oldcentraloffset, SEEK_SET);
        std::string junk(5000, 'J');
        std::fwrite(junk.data(), 1, junk.size(), f);
        addentry(st, "new", "new", 1);  // not part of the old archive
        st.write.tempfilename = archive;
        st.write.tempfilestream = f;
        st.write.appendinplace = true;
        fatal(st, AR_INTERRUPTED, "aborting");
      },
      testing::ExitedWithCode(AR_INTERRUPTED),
      "attempting to restore .*x.zip to its previous state\n");
  // The 5000 bytes of junk reach far beyond the old end of this small archive, so putting the
  // directory back is not enough: the file must be cut to its old length as well.
  EXPECT_EQ(readfile(archive), original);

  // The same undone by the interrupt handler itself, with data still
  // buffered in the stream.
  EXPECT_EXIT(
      {
        ArchiverState st;
        interruptstate = &st;
        st.options.archivename = archive;
        if (readarchive(st) != 0 || armrestore(st) != 0) std::_Exit(99);
        std::FILE* f = std::fopen(archive.c_str(), "r+");
        std::fseek(f, st.directory.oldcentraloffset, SEEK_SET);
        std::string junk(70000, 'K');
        std::fwrite(junk.data(), 1, junk.size(), f);
        oninterrupt(SIGINT);
      },
      testing::ExitedWithCode(AR_INTERRUPTED),
      "Interrupted \\(aborting\\)\nattempting to restore .*x.zip to its previous state\n$");
  // Here the stream is neither closed nor known to the state. What is left in its buffer must not
  // reach the file after the restore.
  EXPECT_EQ(readfile(archive), original);
}

TEST(RemoveMoved, FilesThenEmptiedDirectoriesDeepestFirst) {
  TempDir dir;
  std::string d = dir.file("d"), e = dir.file("d/e");
  ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(e.c_str(), 0755), 0);
  ASSERT_TRUE(writefile(d + "/a", "a"));
  ASSERT_TRUE(writefile(e + "/b", "b"));
  ASSERT_TRUE(writefile(dir.file("kept"), "k"));
  ArchiverState st;
  std::FILE* messages = std::tmpfile();
  st.run.messagestream = messages;
  // The deletion lines compared below are printed at this verbosity.
  st.options.verbosity = 1;
  // The directories are listed ahead of their contents, the order in which they could not be
  // removed. Files have to go first, then d/e, and only then d.
  addentry(st, "d/", d + "/", 1);
  addentry(st, "d/a", d + "/a", 1);
  addentry(st, "d/e/", e + "/", 1);
  addentry(st, "d/e/b", e + "/b", 0)->deleteafter = true;  // up to date: deleted too
  // Neither marked nor flagged for deletion, so this file must survive.
  addentry(st, "kept", dir.file("kept"), 0);
  EXPECT_EQ(removemoved(st), 0);
  EXPECT_FALSE(exists(d));
  EXPECT_TRUE(exists(dir.file("kept")));
  // The stream was last written to, and C asks for a repositioning before it is read.
  std::rewind(messages);
  char buf[4096] = {};
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, messages);
  std::fclose(messages);
  // The files appear in list order and the directories in reverse, e before d. The spaces after
  // "(if empty)" are part of the line.
  EXPECT_EQ(std::string(buf, n),
            "arvik diagnostic: deleting file " + d + "/a\n" + "arvik diagnostic: deleting file " + e +
                "/b\n" + "deleting directory " + e + " (if empty)                \n" +
                "deleting directory " + d + " (if empty)                \n");
  releaseall(st);
}

TEST(RemoveMoved, WithoutDirectoryEntriesTheParentGoesWhenEmpty) {
  TempDir dir;
  std::string d = dir.file("d"), other = dir.file("o");
  ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  ASSERT_TRUE(writefile(d + "/a", "a"));
  ASSERT_TRUE(writefile(other + "/x", "x"));
  ASSERT_TRUE(writefile(other + "/stays", "s"));
  ArchiverState st;
  st.run.messagestream = stdout;
  // No entry names the directories now, so the parents to remove must come from the paths of the
  // deleted files.
  st.options.adddirentries = false;
  addentry(st, "d/a", d + "/a", 1);
  addentry(st, "o/x", other + "/x", 1);
  addentry(st, "gone", dir.file("gone"), 1);  // a file that vanished
  testing::internal::CaptureStderr();
  // A file that can't be deleted brings a warning but no failure: the result is still 0 and the
  // other files are gone.
  EXPECT_EQ(removemoved(st), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\tarvik warning: error deleting " + dir.file("gone") + "\n");
  EXPECT_FALSE(exists(d));
  EXPECT_TRUE(exists(other + "/stays"));  // not empty: kept without a word
  releaseall(st);
}

TEST(FinishRun, StampsTheArchiveWithItsNewestFileEntry) {
  TempDir dir;
  std::string archive = dir.file("x.zip");
  ASSERT_TRUE(writefile(archive, "zip"));
  ArchiverState st;
  st.options.archivename = archive;
  st.options.stampwithlatest = true;
  // The mark is 0 for all three, so an entry counts for the time whether or not it was marked.
  addentry(st, "old", "old", 0)->dostime = makedostime(2001, 2, 3, 4, 5, 6);
  // DOS times hold the seconds in steps of two, so an even second comes back unchanged.
  addentry(st, "new", "new", 0)->dostime = makedostime(2010, 7, 8, 9, 10, 12);
  addentry(st, "dir/", "dir/", 0)->dostime = makedostime(2020, 1, 1, 0, 0, 0);  // skipped
  EXPECT_EQ(finishrun(st, 0), 0);
  struct stat s;
  ASSERT_EQ(stat(archive.c_str(), &s), 0);
  // The file time is turned back into DOS form for the comparison, which keeps the test
  // independent of the time zone.
  EXPECT_EQ(unixtodos(s.st_mtime), makedostime(2010, 7, 8, 9, 10, 12));
  EXPECT_EQ(st.directory.entrylist, nullptr);  // released
}

TEST(FinishRun, OnlyDirectoriesOrNothingJustWarn) {
  TempDir dir;
  std::string archive = dir.file("x.zip");
  ASSERT_TRUE(writefile(archive, "zip"));
  // A fixed old time is set first, so that any stamping of the archive would show.
  struct utimbuf t{1000000000, 1000000000};
  ASSERT_EQ(utime(archive.c_str(), &t), 0);
  for (bool withdir : {false, true}) {
    ArchiverState st;
    st.options.archivename = archive;
    st.options.stampwithlatest = true;
    if (withdir) addentry(st, "dir/", "dir/", 0)->dostime = makedostime(2020, 1, 1, 0, 0, 0);
    testing::internal::CaptureStderr();
    // The status passed in comes back unchanged; the warning does not replace it.
    EXPECT_EQ(finishrun(st, AR_CANTOPEN), AR_CANTOPEN);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              withdir ? "\tarvik warning: zip file has only directories, can't make it as old as latest entry\n"
                      : "\tarvik warning: zip file is empty, can't make it as old as latest entry\n");
    struct stat s;
    ASSERT_EQ(stat(archive.c_str(), &s), 0);
    // With no file entry there is no time to take, so the archive must keep the one it had. In the
    // second round the directory's 2020 must not be used in its place.
    EXPECT_EQ(s.st_mtime, 1000000000);
  }
}
