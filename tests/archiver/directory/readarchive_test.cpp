// Reading an existing archive: end-record search, central directory,
// local-header checks with their warnings, descriptors, preambles, -A.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "archiver/directory/readarchive.h"
#include "archiver/state.h"
#include "support/support.h"

using namespace testsupport;
using namespace arvik;

namespace {

// What one run of readarchive left behind, split by channel so that a test can demand text on one
// and silence on the other.
struct Reading {
  // Stays -1 until readarchive has returned, so a result of 0 cannot come from a run that never
  // happened.
  int status = -1;
  std::string err;       // warnings
  std::string messages;  // messagestream
};

// Reads bytes as the archive x.zip with the options set by setup.
Reading readbytes(arvik::ArchiverState& st, const std::string& bytes) {
  // The caller sets its options on st beforehand and inspects st.directory afterwards. Only
  // archivename and messagestream are overwritten here, so a test that expects a message has to
  // build it from st.options.archivename.
  TempDir dir;
  std::string path = dir.file("x.zip");
  EXPECT_TRUE(writefile(path, bytes));
  st.options.archivename = path;
  // Messages go to an anonymous temporary file, which keeps them apart from the warnings captured
  // on stderr and lets a test compare both texts exactly.
  std::FILE* messages = std::tmpfile();
  st.run.messagestream = messages;
  // The capture surrounds readarchive alone. It must end before the expectations below run, or
  // their own output could land in r.err.
  testing::internal::CaptureStderr();
  Reading r;
  r.status = arvik::readarchive(st);
  r.err = testing::internal::GetCapturedStderr();
  // C requires a repositioning call between writing to a stream and reading from it. Without it
  // the reading would also start at the end and find nothing.
  std::rewind(messages);
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, messages)) > 0) r.messages.append(buffer, n);
  std::fclose(messages);
  // st belongs to the caller and outlives this call, so it must not keep a pointer to the stream
  // just closed.
  st.run.messagestream = stdout;
  // The reader never writes to the archive.
  EXPECT_EQ(readfile(path), bytes);
  return r;
}

// Builds the archive that most offset arithmetic below relies on: "a.txt" takes 30 + 5 + 6 = 41
// bytes and "dir/b.txt" 30 + 9 + 10 = 49, so without a stub the directory starts at 90. A stub
// goes in first and is therefore counted in the recorded offsets.
std::string twoentries(std::string_view stub = {}) {
  ZipBuilder z;
  z.raw(stub);
  z.addstored("a.txt", "alpha\n");
  z.addstored("dir/b.txt", "beta beta\n").comment = "entry comment";
  return z.finish("archive comment");
}

}  // namespace

// Checks that the list keeps the order of the central directory and that the fields derived from
// each record agree with the bytes twoentries wrote.
TEST(ReadArchive, ReadsEntriesInOrderWithAllCentralFields) {
  arvik::ArchiverState st;
  Reading r = readbytes(st, twoentries());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.messages, "");  // no preamble
  auto& d = st.directory;
  ASSERT_EQ(d.entrycount, 2u);
  EXPECT_EQ(d.oldentrycount, 2u);
  EXPECT_EQ(d.archivecomment, "archive comment");
  EXPECT_EQ(d.archivecommentlength, 15u);
  EXPECT_EQ(d.preamblesize, 0u);
  const arvik::ArchiveEntry* a = d.entrylist;
  const arvik::ArchiveEntry* b = a->next;
  EXPECT_EQ(a->storedname, "a.txt");
  EXPECT_EQ(a->displayname, "a.txt");
  EXPECT_EQ(a->diskname, "a.txt");
  EXPECT_EQ(a->size, 6u);
  EXPECT_EQ(a->crc, refcrc32("alpha\n"));
  // The high byte 3 names Unix as the system, the low byte 0x14 is 20, meaning version 2.0.
  EXPECT_EQ(a->madeby, 0x0314);
  // On Unix the file mode sits in the upper 16 bits of the external attributes, here a regular
  // file with permissions 644.
  EXPECT_EQ(a->extattr, 0100644u << 16);
  EXPECT_EQ(a->offset, 0u);
  EXPECT_EQ(b->storedname, "dir/b.txt");
  EXPECT_EQ(b->comment, "entry comment");
  EXPECT_EQ(b->commentlen, 13u);
  // The second local header follows the first entry directly: 30 fixed bytes, 5 of name and 6 of
  // data give 41.
  EXPECT_EQ(b->offset, 30u + 5 + 6);
  // The central directory starts right after the second entry's data.
  EXPECT_EQ(d.oldcentraloffset, 41u + 30 + 9 + 10);
  EXPECT_EQ(b->next, nullptr);

  // Lookup by name must return the very nodes of the list, not copies. "a.tx" is a proper prefix
  // of a stored name and "zzz" sorts after all of them, so neither a partial match nor a search
  // running off the end may succeed.
  ASSERT_NE(d.sortedentries, nullptr);
  EXPECT_EQ(arvik::findentry(st, "dir/b.txt"), b);
  EXPECT_EQ(arvik::findentry(st, "a.txt"), a);
  EXPECT_EQ(arvik::findentry(st, "a.tx"), nullptr);
  EXPECT_EQ(arvik::findentry(st, "zzz"), nullptr);
}

// An absent archive is no error: an unset name, "-" and a path that does not exist each give
// status 0 and leave the directory empty. Lookups must still work then and return null.
TEST(ReadArchive, NoArchiveMeansANewOne) {
  arvik::ArchiverState st;
  EXPECT_EQ(arvik::readarchive(st), 0);  // no name
  st.options.archivename = "-";
  EXPECT_EQ(arvik::readarchive(st), 0);
  st.options.archivename = "/nonexistent/dir/x.zip";
  EXPECT_EQ(arvik::readarchive(st), 0);
  EXPECT_EQ(st.directory.entrycount, 0u);
  EXPECT_EQ(arvik::findentry(st, "a"), nullptr);
}

// Uses an independent writer, so that a mistake shared by ZipBuilder and the reader cannot hide.
// The bytes are copied into readbytes' own x.zip before they are read.
TEST(ReadArchive, ReadsWhatPythonWrites) {
  TempDir dir;
  std::string path = dir.file("py.zip");
  auto py = python(
      "import zipfile,sys\n"
      "with zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED) as z:\n"
      "  z.writestr('one.txt','one '*100)\n"
      "  z.writestr('sub/','')\n"
      "  z.writestr(zipfile.ZipInfo('two.bin'),bytes(range(256)))\n"
      "  z.comment=b'made by python'\n",
      {path});
  // Any failure of the script skips the test, not just a missing interpreter.
  if (py.status != 0) GTEST_SKIP() << "python3 not available";
  arvik::ArchiverState st;
  Reading r = readbytes(st, readfile(path));
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(st.directory.entrycount, 3u);
  EXPECT_EQ(st.directory.entrylist->storedname, "one.txt");
  EXPECT_EQ(st.directory.entrylist->method, 8);
  EXPECT_EQ(st.directory.archivecomment, "made by python");
  // A directory entry is found under its name with the trailing slash.
  EXPECT_NE(arvik::findentry(st, "sub/"), nullptr);
}

// The file consists of the 22-byte end record alone. With nothing to sort, the table of sorted
// entries must stay null instead of being an allocation of length zero.
TEST(ReadArchive, EmptyArchiveHasNoEntries) {
  ZipBuilder z;
  arvik::ArchiverState st;
  Reading r = readbytes(st, z.finish());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(st.directory.entrycount, 0u);
  EXPECT_EQ(st.directory.sortedentries, nullptr);
}

// The end signature is searched backwards in 4096-byte blocks aligned to
// the end; these place it across a block boundary, deep inside a long
// comment, and in a file shorter than one block.
TEST(ReadArchive, FindsTheLastEndSignatureWherever) {
  // The fixed end record has 22 bytes, so its signature starts 22 + commentsize bytes before the
  // end. With 0 that is in the last block; with 65535, the most a 16-bit length can state, it is
  // 65557 bytes back and thus in the 17th block.
  for (std::size_t commentsize : {0u, 4093u, 4094u, 4095u, 4096u, 8190u, 65535u}) {
    ZipBuilder z;
    z.addstored("f", "data");
    std::string comment(commentsize, 'c');
    arvik::ArchiverState st;
    Reading r = readbytes(st, z.finish(comment));
    EXPECT_EQ(r.status, 0) << commentsize << r.err;
    EXPECT_EQ(st.directory.entrycount, 1u) << commentsize;
    EXPECT_EQ(st.directory.archivecomment.size(), commentsize);
  }
}

TEST(ReadArchive, NotAZipFile) {
  // An empty file, one shorter than the four signature bytes, and one that spans more than two
  // search blocks (10000 > 8192) must all end in the same status and the same two-line warning.
  for (std::string bytes : {std::string(), std::string("PK\5"), std::string(10000, 'x')}) {
    arvik::ArchiverState st;
    Reading r = readbytes(st, bytes);
    EXPECT_EQ(r.status, AR_BADSTRUCT);
    EXPECT_EQ(r.err,
              "\tarvik warning: missing end signature--probably not a zip file (did you\n"
              "\tarvik warning: remember to use binary mode when you transferred it?)\n");
  }
}

// Clearing showprogress suppresses text only. Callers still learn of the failure from the status,
// which has to equal that of the loud run.
TEST(ReadArchive, QuietSilencesTheWarningsButNotTheStatus) {
  arvik::ArchiverState st;
  st.options.showprogress = false;
  Reading r = readbytes(st, "no zip here");
  EXPECT_EQ(r.status, AR_BADSTRUCT);
  EXPECT_EQ(r.err, "");
}

TEST(ReadArchive, TruncatedArchives) {
  std::string whole = twoentries();
  // Cut inside the end record: its fixed part cannot be read.
  {
    arvik::ArchiverState st;
    // The search runs from the back because the end record is the last structure. Keeping 10 bytes
    // from there leaves the signature intact, so it is found, but 12 of the 22 fixed bytes are
    // gone.
    std::size_t endat = whole.rfind(std::string("PK\5\6", 4));
    Reading r = readbytes(st, whole.substr(0, endat + 10));
    EXPECT_EQ(r.status, AR_TRUNCATED);
  }
  // The comment is longer than what is left.
  {
    arvik::ArchiverState st;
    // The record still announces a comment of 15 bytes while only 12 follow it.
    Reading r = readbytes(st, whole.substr(0, whole.size() - 3));
    EXPECT_EQ(r.status, AR_TRUNCATED);
  }
  // A central header cut short.
  {
    ZipBuilder z;
    z.addstored("a", "x");
    std::string central;
    ZipBuilder c;
    CentralSpec spec;
    spec.name = "a";
    c.central(spec);
    // A central header has 46 fixed bytes, 4 of them signature. The 20 kept here leave 16 after
    // the signature, and the end record adds 22: 38 bytes where 42 are needed.
    std::string bytes = z.bytes() + c.bytes().substr(0, 20);
    ZipBuilder e;
    EndSpec end;
    // The counts, size and offset agree with the shortened directory, so the reader gets as far as
    // the header itself and does not stop at a contradiction in the end record.
    end.diskentries = end.totalentries = 1;
    end.centralsize = 20;
    end.centraloffset = static_cast<std::uint32_t>(z.bytes().size());
    e.end(end);
    arvik::ArchiverState st;
    Reading r = readbytes(st, bytes + e.bytes());
    // The 42 fixed bytes run into the end record and past the file's end.
    EXPECT_EQ(r.status, AR_TRUNCATED);
  }
}

// The end record sits at offset 10, and a directory of 1000 bytes in front of it would have to
// begin before the start of the file. The reader must report the failed positioning instead of
// reading from wherever it stands.
TEST(ReadArchive, CentralDirectoryLargerThanTheFileIsRefused) {
  ZipBuilder z;
  EndSpec end;
  end.centralsize = 1000;
  z.raw("0123456789").end(end);
  arvik::ArchiverState st;
  Reading r = readbytes(st, z.bytes());
  EXPECT_EQ(r.status, AR_BADSTRUCT);
  EXPECT_NE(r.err.find("fseek"), std::string::npos) << r.err;
}

// The end record is built by hand because the two counts have to disagree. The directory holds one
// header, as diskentries says, while totalentries claims two; this alone must not make the archive
// unreadable.
TEST(ReadArchive, DifferingEndCountsOnlyWarn) {
  ZipBuilder z;
  z.addstored("a", "x");
  // Taken before any central record is written, so these are the local entries only and their
  // length is the true start of the directory.
  std::string start = z.bytes();
  CentralSpec c = z.centrals()[0];
  ZipBuilder central;
  central.central(c);
  EndSpec end;
  end.diskentries = 1;
  end.totalentries = 2;
  end.centralsize = static_cast<std::uint32_t>(central.bytes().size());
  end.centraloffset = static_cast<std::uint32_t>(start.size());
  central.end(end);
  arvik::ArchiverState st;
  Reading r = readbytes(st, start + central.bytes());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "\tarvik warning: multiple disk information ignored\n");
  EXPECT_EQ(st.directory.entrycount, 1u);
}

// Entries are numbered from 1 in the warning, since a nameless entry cannot be identified
// otherwise. Reading stops with the entries before it still in the list.
TEST(ReadArchive, ZeroLengthNameIsRefusedWithItsNumber) {
  ZipBuilder z;
  z.addstored("a", "x");
  z.addstored("", "y");
  arvik::ArchiverState st;
  Reading r = readbytes(st, z.finish());
  EXPECT_EQ(r.status, AR_BADSTRUCT);
  EXPECT_EQ(r.err, "\tarvik warning: zero-length name for entry #2\n");
  EXPECT_EQ(st.directory.entrycount, 1u);  // the bad one is not kept
}

// Each case breaks one thing about the local header of entry "bad".
struct LocalFault {
  // A name for the case, used only in failure output.
  const char* what;
  // Changes one or both headers before they are written. It is a plain function pointer, so the
  // lambdas in the table cannot capture anything.
  void (*apply)(LocalSpec&, CentralSpec&);
  // Compared for equality with everything written to stderr, so a second, unplanned warning fails
  // the case too.
  const char* warning;
};

TEST(ReadArchive, LocalHeaderFaults) {
  // The faults are kept narrow. "BAD" has the length of "bad", so only the comparison of bytes can
  // object, whereas "bad2" already differs in length.
  const LocalFault faults[] = {
      {"offset points elsewhere", [](LocalSpec&, CentralSpec& c) { c.offset += 1; },
       "\tarvik warning: local header not found for bad\n"},
      {"name length", [](LocalSpec& l, CentralSpec&) { l.name = "bad2"; },
       "\tarvik warning: name lengths in local and central differ for bad\n"},
      {"name bytes", [](LocalSpec& l, CentralSpec&) { l.name = "BAD"; },
       "\tarvik warning: names in local and central differ for bad\n"},
      {"descriptor flag without descriptor",
       [](LocalSpec& l, CentralSpec& c) {
         // The flag is set on both sides, so the headers agree. What fails is the look behind the
         // data, where the central directory follows and no descriptor.
         l.flags = 8;
         c.flags = 8;
       },
       "\tarvik warning: extended local header not found for bad\n"},
  };
  for (const LocalFault& f : faults) {
    ZipBuilder z;
    // An intact entry goes first. It shows that the warning names the faulty entry and not simply
    // the first one.
    z.addstored("good", "fine");
    LocalSpec l;
    l.name = "bad";
    l.crc = refcrc32("data");
    // Local and central values start out equal, so the change made by apply is the sole
    // difference.
    l.compsize = l.size = 4;
    CentralSpec c;
    c.name = "bad";
    c.crc = l.crc;
    c.compsize = c.size = 4;
    // The offset has to be taken before the local header is added, while the builder still stands
    // at the place where it will begin.
    c.offset = static_cast<std::uint32_t>(z.offset());
    f.apply(l, c);
    z.local(l).raw("data");
    z.centrals().push_back(c);
    arvik::ArchiverState st;
    Reading r = readbytes(st, z.finish());
    EXPECT_EQ(r.status, AR_BADSTRUCT) << f.what;
    EXPECT_EQ(r.err, f.warning) << f.what;
  }
}

TEST(ReadArchive, TimesThatDifferListEveryByte) {
  ZipBuilder z;
  CentralSpec& c = z.addstored("t", "x");
  // addstored returns the central record, so the local header keeps 0x5A210000 and the central one
  // becomes 0x5A210101. Stored low byte first, the two changed bytes come first in the time field,
  // at offsets 6 and 7 counted from behind the signature.
  c.dostime = 0x5A210000 ^ 0x00000101;  // two bytes of the time differ
  std::string bytes = z.finish();
  {
    arvik::ArchiverState st;
    Reading r = readbytes(st, bytes);
    EXPECT_EQ(r.status, AR_BADSTRUCT);
    EXPECT_EQ(r.err,
              "\tarvik warning: local and central headers differ for t\n"
              "\tarvik warning:  offset 6--local = 00, central = 01\n"
              "\tarvik warning:  offset 7--local = 00, central = 01\n");
  }
  {
    arvik::ArchiverState st;
    st.options.adjustoffsets = true;  // tolerated with -A; central values kept
    Reading r = readbytes(st, bytes);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("local and central headers differ for t"), std::string::npos);
    // The central time is the one kept, with both altered bytes.
    EXPECT_EQ(st.directory.entrylist->dostime, 0x5A210101u);
  }
}

// The local flags stay 0, so a comparison of all 16 bits would refuse this entry. Both values are
// stored separately, each as its own header has it.
TEST(ReadArchive, HighFlagBitsAreNotCompared) {
  ZipBuilder z;
  z.addstored("f", "x").flags = 0xE000;  // the three top bits, central only
  arvik::ArchiverState st;
  Reading r = readbytes(st, z.finish());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(st.directory.entrylist->flags, 0xE000);  // full central flags kept
  EXPECT_EQ(st.directory.entrylist->localflags, 0);
}

// With flag 8 the CRC and sizes follow the data. The local header here is never given the CRC, and
// gets the compressed size only in the second pass; both forms must be accepted without complaint.
TEST(ReadArchive, DataDescriptorSuppliesTheLocalValues) {
  const std::string content = "described";
  for (bool localsizes : {false, true}) {
    ZipBuilder z;
    LocalSpec l;
    l.name = "d";
    l.flags = 8;
    if (localsizes) l.compsize = static_cast<std::uint32_t>(content.size());
    // Order matters: header, data, then descriptor, since the reader expects it right behind the 9
    // bytes of content.
    z.local(l).raw(content).descriptor(refcrc32(content), 9, 9);
    CentralSpec c;
    c.name = "d";
    c.flags = 8;
    c.crc = refcrc32(content);
    c.compsize = c.size = 9;
    z.centrals().push_back(c);
    arvik::ArchiverState st;
    Reading r = readbytes(st, z.finish());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(st.directory.entrylist->localflags, 8);
  }
}

TEST(ReadArchive, PreambleCountedInTheOffsetsIsFound) {
  std::string stub(1000, 's');
  arvik::ArchiverState st;
  Reading r = readbytes(st, twoentries(stub));
  ASSERT_EQ(r.status, 0) << r.err;
  // The stub went in before the first entry, so the recorded offsets already include it and
  // nothing needs correcting. The size is only reported.
  EXPECT_EQ(st.directory.preamblesize, 1000u);
  EXPECT_EQ(r.messages, st.options.archivename + ": found a preamble of 1000 bytes\n");
}

TEST(ReadArchive, PreambleNotInTheOffsetsNeedsAdjusting) {
  // Offsets written as if the stub were not there.
  std::string archive = twoentries();
  // The stub is put in front after the archive was finished, so the recorded offsets 0 and 41 are
  // each 1000 too low. Offset 0 now points at stub bytes, which is why the plain reading stops at
  // the first entry.
  std::string bytes = std::string(1000, 's') + archive;
  {
    arvik::ArchiverState st;
    Reading r = readbytes(st, bytes);
    EXPECT_EQ(r.status, AR_BADSTRUCT);
    EXPECT_EQ(r.err, "\tarvik warning: local header not found for a.txt\n");
  }
  {
    arvik::ArchiverState st;
    st.options.adjustoffsets = true;
    Reading r = readbytes(st, bytes);
    ASSERT_EQ(r.status, 0) << r.err;
    // Adjusting adds the 1000 bytes to each recorded offset: 0 becomes 1000 and 41 becomes 1041.
    EXPECT_EQ(st.directory.entrylist->offset, 1000u);
    EXPECT_EQ(st.directory.entrylist->next->offset, 1041u);
    EXPECT_EQ(r.messages,
              st.options.archivename + ": adjusting offsets for a preamble of 1000 bytes\n");
  }
  {
    arvik::ArchiverState st;
    st.options.adjustoffsets = true;
    // Quiet mode drops the notice about the preamble as well, yet the adjustment itself still has
    // to succeed.
    st.options.showprogress = false;
    Reading r = readbytes(st, bytes);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.messages, "");
  }
}

TEST(ReadArchive, SharedExtraFieldWhenBothAreEqual) {
  // Two bytes of id, two of size (5), one of flags and four of time make 9. The length is passed
  // explicitly because the literal contains a zero byte that would otherwise end it.
  std::string ut("UT\5\0\3\1\2\3\4", 9);
  ZipBuilder z;
  LocalSpec l;
  l.name = "same";
  l.extra = ut;
  z.local(l);
  CentralSpec c;
  c.name = "same";
  c.extra = ut;
  z.centrals().push_back(c);
  LocalSpec l2;
  l2.name = "diff";
  // An empty block of 4 bytes is appended to the local side only, giving 13 bytes against 9. The
  // common beginning must not be enough to treat the fields as shared.
  l2.extra = ut + std::string("ux\0\0", 4);
  CentralSpec c2;
  c2.name = "diff";
  c2.extra = ut;
  // Needed for the second entry, and taken before its local header is written; the first one
  // begins at offset 0.
  c2.offset = static_cast<std::uint32_t>(z.offset());
  z.local(l2);
  z.centrals().push_back(c2);
  arvik::ArchiverState st;
  Reading r = readbytes(st, z.finish());
  ASSERT_EQ(r.status, 0) << r.err;
  const arvik::ArchiveEntry* a = st.directory.entrylist;
  EXPECT_TRUE(a->sharedextra);
  EXPECT_EQ(a->locextra, ut);
  EXPECT_FALSE(a->next->sharedextra);
  EXPECT_EQ(a->next->locextralen, 13);
  EXPECT_EQ(a->next->cenextralen, 9);
}

TEST(ReadArchive, DiagnosticsUnderVerbose) {
  ZipBuilder z;
  z.addstored("plain", "x");  // 0x0314, needs 1.0: nothing to say
  CentralSpec& odd = z.addstored("odd", "y");
  // Both bytes are 0x14: the high one is the system number 20, the low one the version 20, printed
  // as 2.0. Likewise needed = 45 is printed as 4.5 on system 0, its high byte.
  odd.madeby = 0x1414;  // system 20
  odd.needed = 45;
  odd.intattr = 7;
  odd.disk = 0;
  std::string bytes = z.finish();
  // needed is compared with the local header: keep them equal.
  std::size_t local = bytes.find("odd") - 30;
  // addstored has already written the local header, so the central record can no longer influence
  // it and the byte is patched in place. The version needed lies directly behind the 4-byte
  // signature.
  bytes[local + 4] = 45;
  arvik::ArchiverState st;
  st.options.verbosity = 1;
  Reading r = readbytes(st, bytes);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "\tarvik warning: made by version 2.0 on system type 20: odd\n"
            "\tarvik warning: needs ravlin 4.5 on system type 0: odd\n"
            "\tarvik warning: unknown internal attributes = 0x0007: odd\n");
}

// Calls the diagnostics directly on a hand-made entry. Only the length fields are filled, not the
// extra data, and the three calls walk through differing fields, a local field alone, and one
// field shared by both headers.
TEST(ReadArchive, DiagnosticsOfExtraFields) {
  arvik::ArchiverState st;
  st.options.verbosity = 1;
  arvik::ArchiveEntry e;
  e.displayname = "n";
  e.needed = 20;
  e.localflags = e.flags = 0x20;
  e.locextralen = 4;
  e.cenextralen = 8;
  testing::internal::CaptureStderr();
  arvik::entrydiagnostics(st, e);
  e.flags = 0;
  e.localflags = 0;
  e.cenextralen = 0;
  arvik::entrydiagnostics(st, e);
  e.sharedextra = true;
  e.cenextralen = 4;
  arvik::entrydiagnostics(st, e);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\tarvik warning: undefined bits used in flags = 0x0020: n\n"
            "\tarvik info: local extra (4 bytes) != central extra (8 bytes): n\n"
            "arvik info: n has 4 bytes of local extra data\n"
            "arvik info: n has 4 bytes of extra data\n");
}

// Where char is signed, 0xE9 is negative and a plain comparison would put it before "z". The order
// must not depend on that. A name that is a prefix of another comes first.
TEST(NameCompare, UnsignedBytes) {
  EXPECT_LT(arvik::namecompare("a", "b"), 0);
  EXPECT_GT(arvik::namecompare("\xe9", "z"), 0);  // above 127 sorts last
  EXPECT_EQ(arvik::namecompare("same", "same"), 0);
  EXPECT_LT(arvik::namecompare("ab", "abc"), 0);
}

// Archives written by other tools.
TEST(ReadArchive, ArchivesFromOtherTools) {
  {
    arvik::ArchiverState st;
    Reading r = readbytes(st, readfile(fixture("test.zip")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(st.directory.entrycount, 2u);
    EXPECT_EQ(st.directory.archivecomment, "This is a zipfile comment.");
    EXPECT_NE(findentry(st, "gophercolor16x16.png"), nullptr);
  }
  {
    arvik::ArchiverState st;
    Reading r = readbytes(st, readfile(fixture("dd.zip")));  // signed descriptor
    ASSERT_EQ(r.status, 0) << r.err;
    // Masked, because the case is about the descriptor flag and not about the other bits this
    // writer may set.
    EXPECT_EQ(st.directory.entrylist->localflags & 8, 8);
  }
  {
    arvik::ArchiverState st;
    Reading r = readbytes(st, readfile(fixture("Zip.EntryComment.zip")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(st.directory.entrylist->comment, "This is a comment on test.txt");
  }
  {
    // Descriptors without their signature cannot be told from data.
    arvik::ArchiverState st;
    Reading r = readbytes(st, readfile(fixture("go-no-datadesc-sig.zip")));
    EXPECT_EQ(r.status, AR_BADSTRUCT);
    EXPECT_EQ(r.err, "\tarvik warning: extended local header not found for foo.txt\n");
  }
  {
    // 20 bytes in front that the offsets do not count: only -A reads it.
    std::string bytes = readfile(fixture("readme.trailingzip"));
    arvik::ArchiverState st;
    Reading r = readbytes(st, bytes);
    EXPECT_EQ(r.status, AR_BADSTRUCT);
    EXPECT_EQ(r.err, "\tarvik warning: local header not found for README\n");
    // A second state is used, so nothing left by the refused reading can influence the adjusted
    // one.
    arvik::ArchiverState adjusted;
    adjusted.options.adjustoffsets = true;
    r = readbytes(adjusted, bytes);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(adjusted.directory.preamblesize, 20u);
    EXPECT_EQ(adjusted.directory.archivecomment.size(), 1125u);
  }
}

// An end record that promises more entries than the directory holds where
// it says: reading on would lose the missing ones at the rewrite.
TEST(ReadArchive, FewerCentralHeadersThanTheEndRecordCounts) {
  ZipBuilder z;
  z.addstored("a", "1");
  z.addstored("b", "2");
  z.addstored("c", "3");
  std::string whole = z.finish();
  // There is no archive comment, so the end record is exactly the last 22 bytes.
  std::size_t endat = whole.size() - 22;
  struct Case {
    const char* what;
    std::string bytes;
    const char* warning;
  };
  std::vector<Case> cases;
  {
    // The directory size in the end record is 10 bytes short: the reading
    // starts inside the first central header and finds nothing.
    std::string b = whole;
    // The directory size is stored low byte first at offset 12 of the end record. Changing one
    // byte suffices because it is at least 10, so no borrow reaches the next one.
    b[endat + 12] = static_cast<char>(static_cast<unsigned char>(b[endat + 12]) - 10);
    cases.push_back({"size short", b, "\tarvik warning: central directory has 0 entries, end record says 3\n"});
  }
  {
    // The last central header was cut out of the directory.
    std::size_t lastcentral = whole.rfind(std::string("PK\1\2", 4));
    // Everything from the last central header up to the end record is dropped; the end record
    // itself, with its count of 3, stays as it was.
    std::string b = whole.substr(0, lastcentral) + whole.substr(endat);
    std::size_t e = b.size() - 22;
    // The distance from the first to the last central header is the length of the two that remain.
    // Writing it back keeps the start of the directory right, so the count is the only
    // contradiction left. Otherwise this would repeat the case above.
    std::uint32_t size = static_cast<std::uint32_t>(lastcentral - (whole.find(std::string("PK\1\2", 4))));
    for (int i = 0; i < 4; ++i) b[e + 12 + i] = static_cast<char>(size >> (8 * i));
    cases.push_back({"header missing", b, "\tarvik warning: central directory has 2 entries, end record says 3\n"});
  }
  for (const Case& c : cases) {
    arvik::ArchiverState st;
    Reading r = readbytes(st, c.bytes);
    EXPECT_EQ(r.status, AR_BADSTRUCT) << c.what;
    EXPECT_EQ(r.err, c.warning) << c.what;
  }
}

// Every local entry must lie inside the file: copying one that does not
// would come up short and misplace everything after it.
TEST(ReadArchive, LocalEntryRunningPastTheEndIsRefused) {
  ZipBuilder z;
  z.addstored("a", std::string(512, 'a'));
  std::string bytes = z.finish();
  struct Case {
    // Offset 28 holds the length of the local extra field and offset 18 the low half of the
    // compressed size.
    std::size_t at;        // a byte of the first local header
    std::uint16_t value;   // set there (16 bits)
  };
  // The local extra length (28) pushes the data past the end; so does a
  // central compressed size too large for the file, kept equal locally.
  for (Case c : {Case{28, 300}, Case{18, 4000}}) {
    std::string hostile = bytes;
    // With an extra length of 300 the data would end at 30 + 1 + 300 + 512 = 843, and with a size
    // of 4000 at 4031, while the file has little more than 600 bytes.
    hostile[c.at] = static_cast<char>(c.value & 0xFF);
    hostile[c.at + 1] = static_cast<char>(c.value >> 8);
    // The central record has its compressed size at offset 20. It has to follow the local change,
    // or the reader would object to differing headers before it ever checks the end of the data.
    if (c.at == 18) {
      std::size_t central = hostile.find(std::string("PK\1\2", 4));
      hostile[central + 20] = hostile[c.at];
      hostile[central + 21] = hostile[c.at + 1];
    }
    arvik::ArchiverState st;
    Reading r = readbytes(st, hostile);
    EXPECT_EQ(r.status, AR_TRUNCATED) << c.at;
    EXPECT_NE(r.err.find("entry runs past the end of the zip file: a"), std::string::npos) << r.err;
  }
}

// Central records pointing into one local entry are refused by name; the
// reader says -F/-FF is the way to rewrite such an archive.
TEST(ReadArchive, OverlappingEntriesAreRefused) {
  ZipBuilder z;
  z.addstored("first", "payload one\n");
  // The name begins with an escape sequence that clears a terminal. The warnings must show it in
  // visible form, as ^[.
  z.addstored("\x1b[2Jbomb", "payload two\n");
  // Two more records for the second local entry.
  z.centrals().push_back(z.centrals()[1]);
  z.centrals().push_back(z.centrals()[1]);
  arvik::ArchiverState st;
  Reading r = readbytes(st, z.finish());
  EXPECT_EQ(r.status, AR_BADSTRUCT) << r.err;
  // Three records now point to the second entry, which makes two overlapping neighbours and so two
  // lines, followed by one closing hint.
  EXPECT_EQ(r.err,
            "\tarvik warning: local data of ^[[2Jbomb overlaps that of ^[[2Jbomb\n"
            "\tarvik warning: local data of ^[[2Jbomb overlaps that of ^[[2Jbomb\n"
            "\tarvik warning: entries share data; -F or -FF rebuilds the archive from its local entries\n");

  // An entry whose local header lies inside another's stored data.
  ZipBuilder innerzip;
  innerzip.addstored("inner", "hidden\n");
  std::string inner = innerzip.bytes();
  ZipBuilder nested;
  nested.addstored("outer", "head" + inner + "tail");
  CentralSpec hidden = innerzip.centrals()[0];
  // The inner header starts behind the outer one's 30 fixed bytes, 5 of name and the 4 of "head",
  // at 39. Its record still carried the offset it had in its own archive.
  hidden.offset = 30 + 5 + 4;
  nested.centrals().push_back(hidden);
  arvik::ArchiverState st2;
  r = readbytes(st2, nested.finish());
  EXPECT_EQ(r.status, AR_BADSTRUCT) << r.err;
  EXPECT_NE(r.err.find("local data of inner overlaps that of outer\n"), std::string::npos) << r.err;

  // Entries that only touch are fine.
  ZipBuilder fine;
  // The first entry ends at 30 + 3 + 1 = 34, exactly where the second begins, so a comparison that
  // counts equality as overlap would fail here.
  fine.addstored("one", "1");
  fine.addstored("two", "2");
  arvik::ArchiverState ok;
  EXPECT_EQ(readbytes(ok, fine.finish()).status, 0);
}

TEST(ReadArchive, CheckingLocalHeadersNeedsNoSeekPerEntry) {
  ZipBuilder z;
  constexpr int count = 50;
  // The data sizes run from 0 to 49, so the headers are not evenly spaced and an empty entry is
  // among them.
  for (int i = 0; i < count; ++i) z.addstored("f" + std::to_string(i), std::string(i, 'x'));
  // The stream made from it reads its data and counts its seeks, so it must live until the stream
  // is closed.
  CountedSource source;
  source.data = z.finish();
  std::FILE* f = countingstream(source);
  ASSERT_NE(f, nullptr);
  arvik::ArchiverState st;
  testing::internal::CaptureStderr();
  EXPECT_EQ(arvik::readdirectory(st, f), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  std::fclose(f);
  EXPECT_EQ(st.directory.entrycount, static_cast<std::size_t>(count));
  // The end record, the directory and one window of local headers.
  EXPECT_LT(source.seeks, 10);
}
