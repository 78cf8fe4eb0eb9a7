// The record writers, raw copying and the replacing of the archive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "archiver/directory/records.h"
#include "archiver/state.h"
#include "support/support.h"

using namespace arvik;
using testsupport::TempDir;
using testsupport::readfile;
using testsupport::writefile;

namespace {

// Runs the body on a memory stream and returns the exact bytes it wrote. open_memstream settles
// the pointer and the size only on a flush or close, so the string is built after fclose. Building
// it with the size keeps the zero bytes that binary records hold, and the buffer is malloc'ed, so
// it is freed here.
std::string written(const std::function<void(std::FILE*)>& body) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* f = open_memstream(&data, &size);
  body(f);
  std::fclose(f);
  std::string s(data, size);
  std::free(data);
  return s;
}

// The values differ from field to field, so a swapped field or a wrong byte order shows in the
// comparison. flags and localflags differ on purpose too, as do the local and central extra
// fields. The lengths are set by hand: a test that changes a string must set its length as well.
ArchiveEntry sample() {
  ArchiveEntry e;
  e.madeby = 0x0317;
  e.needed = 20;
  e.flags = 0x0002;
  e.localflags = 0x0008;
  e.method = 8;
  e.dostime = 0x5A210000;
  e.crc = 0x11223344;
  e.compsize = 0x55667788;
  e.size = 0x99AABBCC;
  e.storedname = "dir/name.txt";
  e.namelen = 12;
  e.locextra = "LOCALX";
  e.locextralen = 6;
  e.cenextra = "CEN";
  e.cenextralen = 3;
  e.comment = "hi";
  e.commentlen = 2;
  e.disk = 0;
  e.intattr = 1;
  e.extattr = 0x81A40000;
  e.offset = 0x01020304;
  return e;
}

std::string le16(unsigned v) { std::string s; testsupport::put16(s, static_cast<std::uint16_t>(v)); return s; }
std::string le32(std::uint32_t v) { std::string s; testsupport::put32(s, v); return s; }
// Low half first, so le64(0x123456789) gives the bytes 89 67 45 23 01 00 00 00.
std::string le64(std::uint64_t v) { return le32(static_cast<std::uint32_t>(v)) + le32(static_cast<std::uint32_t>(v >> 32)); }

// A Unix-time block as makeextras writes it, standing for the entry's own
// extra field.
const std::string TIMEBLOCK = std::string("UT\5\0\1", 5) + le32(0x12345678);

}  // namespace

TEST(Records, LocalCentralDescriptorLayouts) {
  ArchiverState st;
  ArchiveEntry e = sample();
  std::string local = written([&](std::FILE* f) { EXPECT_EQ(writelocal(st, e, f), 0); });
  // The local header takes localflags and the local extra field, and holds neither the comment nor
  // the central attributes.
  std::string wantlocal = std::string("PK\3\4") + le16(20) + le16(0x0008) + le16(8) + le32(0x5A210000) +
                          le32(0x11223344) + le32(0x55667788) + le32(0x99AABBCC) + le16(12) + le16(6) +
                          "dir/name.txt" + "LOCALX";
  EXPECT_EQ(local, wantlocal);

  std::string central = written([&](std::FILE* f) { EXPECT_EQ(writecentral(st, e, f), 0); });
  // The central header takes flags, not localflags, and the central extra field. Its three lengths
  // stand together, 12, 3 and 2, and the strings follow the fixed part in the same order: name,
  // extra field, comment.
  std::string wantcentral = std::string("PK\1\2") + le16(0x0317) + le16(20) + le16(0x0002) + le16(8) +
                            le32(0x5A210000) + le32(0x11223344) + le32(0x55667788) + le32(0x99AABBCC) +
                            le16(12) + le16(3) + le16(2) + le16(0) + le16(1) + le32(0x81A40000) +
                            le32(0x01020304) + "dir/name.txt" + "CEN" + "hi";
  EXPECT_EQ(central, wantcentral);

  // The compressed size comes before the uncompressed one, as in the headers. While both fit in 32
  // bits the descriptor is 16 bytes long.
  std::string desc = written([&](std::FILE* f) { EXPECT_EQ(writedescriptor(st, e, f), 0); });
  EXPECT_EQ(desc, std::string("PK\7\x08") + le32(0x11223344) + le32(0x55667788) + le32(0x99AABBCC));
}

// Sizes past the 32-bit fields: a local header with a Zip64 block holds
// both sizes there, the central header only what overflowed (with the
// offset), always in front of the entry's own blocks; an old 0x0001 block
// in the fields is replaced. The descriptor has 8-byte sizes.
TEST(Records, Zip64BlocksWhereSizesOrOffsetOverflow) {
  ArchiverState st;
  ArchiveEntry e = sample();
  e.localzip64 = true;
  e.needed = 45;
  e.size = 0x123456789ull;
  e.compsize = 0x100;
  e.offset = 0x200000000ull;
  // An old Zip64 block: id 1, data length 8, then one 8-byte value, 12 bytes in all. The explicit
  // length 4 is needed because the literal holds zero bytes, at which a plain conversion to a
  // string would stop.
  const std::string stale = std::string("\1\0\x08\0", 4) + le64(7);
  // The old block stands in front of the time block here and behind it in the central field, so it
  // has to be found at either place.
  e.locextra = stale + TIMEBLOCK;
  e.locextralen = static_cast<std::uint16_t>(e.locextra.size());
  e.cenextra = TIMEBLOCK + stale;
  e.cenextralen = static_cast<std::uint16_t>(e.cenextra.size());

  std::string local = written([&](std::FILE* f) { EXPECT_EQ(writelocal(st, e, f), 0); });
  // The new block has 4 + 8 + 8 = 20 bytes. With the 9 bytes of TIMEBLOCK that makes the extra
  // length of 29; the 12 old bytes no longer count. The compressed size 0x100 would fit its field,
  // but localzip64 moves both sizes into the block.
  std::string localblock = std::string("\1\0\x10\0", 4) + le64(0x123456789ull) + le64(0x100);
  EXPECT_EQ(local, std::string("PK\3\4") + le16(45) + le16(0x0008) + le16(8) + le32(0x5A210000) + le32(0x11223344) +
                       le32(0xFFFFFFFF) + le32(0xFFFFFFFF) + le16(12) + le16(29) + "dir/name.txt" + localblock +
                       TIMEBLOCK);
  // The length is worked out without writing, and must agree with the writer also when a block is
  // replaced: 30 + 12 + 29 = 71, although locextralen still says 21.
  EXPECT_EQ(localheaderlength(e), local.size());

  std::string central = written([&](std::FILE* f) { EXPECT_EQ(writecentral(st, e, f), 0); });
  // Here only the size and the offset overflow. The compressed size stays in its own 32-bit field
  // as 0x100 and is left out of the block, so the offset follows the size directly.
  std::string centralblock = std::string("\1\0\x10\0", 4) + le64(0x123456789ull) + le64(0x200000000ull);
  EXPECT_EQ(central, std::string("PK\1\2") + le16(0x0317) + le16(45) + le16(0x0002) + le16(8) + le32(0x5A210000) +
                         le32(0x11223344) + le32(0x100) + le32(0xFFFFFFFF) + le16(12) + le16(29) + le16(2) + le16(0) +
                         le16(1) + le32(0x81A40000) + le32(0xFFFFFFFF) + "dir/name.txt" + centralblock + TIMEBLOCK +
                         "hi");
  // 46 fixed bytes, 12 of name, 29 of extra fields and 2 of comment make 89.
  EXPECT_EQ(centrallength(e), central.size());

  std::string desc = written([&](std::FILE* f) { EXPECT_EQ(writedescriptor(st, e, f), 0); });
  EXPECT_EQ(desc, std::string("PK\7\x08") + le32(0x11223344) + le64(0x100) + le64(0x123456789ull));
  // Signature and checksum take 4 bytes each and the two sizes 8 each: 4 + 4 + 8 + 8 = 24.
  EXPECT_EQ(descriptorlength(e), 24u);

  // Nothing overflows: the stale block goes, nothing takes its place.
  e.localzip64 = false;
  e.size = 5;
  e.offset = 0x1000;
  central = written([&](std::FILE* f) { EXPECT_EQ(writecentral(st, e, f), 0); });
  // The extra length is at byte 30 of the central header. Only the 9 bytes of TIMEBLOCK are left
  // of the 21 that cenextra holds.
  EXPECT_EQ(central.substr(30, 2), le16(9));
  // The extra field begins after the 46 fixed bytes and the 12-byte name.
  EXPECT_EQ(central.substr(46 + 12, 9), TIMEBLOCK);
}

// A value of exactly the 32-bit marker is itself in the Zip64 block (the
// marker in its field says only that it is there); one below stays.
TEST(Records, CentralZip64BlockFromTheMarkerUp) {
  struct Case {
    std::uint64_t size, compsize, offset;
    std::string block;  // the central Zip64 block wanted, "" for none
  };
  // The first row is one below the marker in every field and needs no block. The next three each
  // push one value to the marker, giving a block with 8 data bytes; the last pushes all three,
  // giving 3 * 8 = 24, which is 0x18.
  const Case cases[] = {
      {0xFFFFFFFEull, 0xFFFFFFFEull, 0xFFFFFFFEull, ""},
      {0xFFFFFFFFull, 0x100, 0x1000, std::string("\1\0\x08\0", 4) + le64(0xFFFFFFFFull)},
      {0x100, 0xFFFFFFFFull, 0x1000, std::string("\1\0\x08\0", 4) + le64(0xFFFFFFFFull)},
      {0x100, 0x100, 0xFFFFFFFFull, std::string("\1\0\x08\0", 4) + le64(0xFFFFFFFFull)},
      {0xFFFFFFFFull, 0xFFFFFFFFull, 0xFFFFFFFFull,
       std::string("\1\0\x18\0", 4) + le64(0xFFFFFFFFull) + le64(0xFFFFFFFFull) + le64(0xFFFFFFFFull)},
  };
  ArchiverState st;
  for (const Case& c : cases) {
    ArchiveEntry e = sample();
    e.size = c.size;
    e.compsize = c.compsize;
    e.offset = c.offset;
    const std::string central = written([&](std::FILE* f) { EXPECT_EQ(writecentral(st, e, f), 0); });
    // Compressed size and size stand side by side from byte 20. No value here is above 0xFFFFFFFF,
    // so the casts lose nothing, and a value equal to the marker is expected to look the same in
    // its field as the marker itself.
    EXPECT_EQ(central.substr(20, 8), le32(static_cast<std::uint32_t>(c.compsize)) + le32(static_cast<std::uint32_t>(c.size)));
    EXPECT_EQ(central.substr(42, 4), le32(static_cast<std::uint32_t>(c.offset)));
    // The 3 is the length of "CEN", the entry's own extra field, which must still follow the
    // block.
    EXPECT_EQ(central.substr(30, 2), le16(static_cast<unsigned>(c.block.size() + 3)));
    EXPECT_EQ(central.substr(46 + 12, c.block.size() + 3), c.block + "CEN") << c.size << " " << c.compsize;
    EXPECT_EQ(centrallength(e), central.size());
  }
}

TEST(Records, EndRecordAloneWhileEverythingFits) {
  ArchiverState st;
  // 65535 entries still count as fitting, although that number fills the 16-bit field: the limit
  // for the count is passed at 65536, while sizes and offsets overflow at the marker itself.
  std::string end = written([&](std::FILE* f) { EXPECT_EQ(writeend(st, 65535, 1234, 5678, 3, "abc", f), 0); });
  EXPECT_EQ(end, std::string("PK\5\6") + le16(0) + le16(0) + le16(65535) + le16(65535) + le32(1234) +
                     le32(5678) + le16(3) + "abc");
}

// Past 65535 entries, or with a directory whose size or offset reaches the
// 32-bit marker, a Zip64 end record and locator come first, and the end
// record holds the marker in just the fields that overflowed.
TEST(Records, Zip64EndRecordWhereTheDirectoryOverflows) {
  struct Case {
    std::uint64_t count, size, offset;
    std::string classic;
  };
  // The count of 65536 is the first that overflows, and the offset 0xFFFFFFFF the lowest that
  // does. In the third row the count and the size keep their real values in the end record,
  // because only the offset overflowed.
  const Case cases[] = {
      {70000, 1234, 5678, le16(0xFFFF) + le16(0xFFFF) + le32(1234) + le32(5678)},
      {65536, 1234, 5678, le16(0xFFFF) + le16(0xFFFF) + le32(1234) + le32(5678)},
      {2, 1234, 0xFFFFFFFFull, le16(2) + le16(2) + le32(1234) + le32(0xFFFFFFFF)},
      {2, 0x100000000ull, 0x200000000ull, le16(2) + le16(2) + le32(0xFFFFFFFF) + le32(0xFFFFFFFF)},
  };
  for (const Case& c : cases) {
    ArchiverState st;
    std::string end = written([&](std::FILE* f) { EXPECT_EQ(writeend(st, c.count, c.size, c.offset, 0, "", f), 0); });
    // The Zip64 end record starts right behind the central directory, and the locator has to point
    // to it. For the first row that is 5678 + 1234 = 6912.
    const std::uint64_t at = c.offset + c.size;
    // The 44 counts what follows the length field: 2 + 2 + 4 + 4 and four values of 8 bytes. The
    // record holds count, size and offset in full, even those that also fit in the end record.
    std::string want = std::string("PK\6\6") + le64(44) + le16(0x032D) + le16(45) + le32(0) + le32(0) +
                       le64(c.count) + le64(c.count) + le64(c.size) + le64(c.offset) + std::string("PK\6\7") +
                       le32(0) + le64(at) + le32(1) + std::string("PK\5\6") + le16(0) + le16(0) + c.classic +
                       le16(0);
    EXPECT_EQ(end, want) << c.count;
  }
}

TEST(Records, IncompleteVariablePartIsReported) {
  ArchiverState st;
  ArchiveEntry e = sample();
  // Opening this device works, but writing to it fails with "no space left", which gives a write
  // error without filling a disk.
  std::FILE* full = std::fopen("/dev/full", "w");
  if (!full) GTEST_SKIP() << "/dev/full not available";
  // Without a buffer the error comes up at the write itself. With one, records this short could
  // wait in memory and fail only at a later flush. setvbuf has to come before any other use of the
  // stream.
  std::setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_EQ(writelocal(st, e, full), AR_TEMPFILE);
  EXPECT_EQ(writecentral(st, e, full), AR_TEMPFILE);
  EXPECT_EQ(writeend(st, 1, 1, 1, 3, "abc", full), AR_TEMPFILE);
  std::fclose(full);
}

TEST(Records, FcopyCountsAndEndOfInput) {
  TempDir dir;
  std::string data(40000, '\0');
  // As 7 and 256 share no factor, the bytes repeat only every 256 positions, so a copy shifted by
  // less than that differs from the input.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  writefile(dir.file("in"), data);
  // Input that ends before the count is a short copy; only "everything"
  // may end anywhere.
  struct Case { std::uint64_t count; std::size_t expect; int status; };
  // Asking for 40001 of 40000 bytes still delivers all 40000 but reports AR_TRUNCATED, whereas
  // copyall reaches the same end and returns 0. A count of 0 copies nothing and is no error.
  for (Case c : {Case{0, 0, 0}, Case{1, 1, 0}, Case{16384, 16384, 0}, Case{16385, 16385, 0},
                 Case{39999, 39999, 0}, Case{40000, 40000, 0}, Case{40001, 40000, AR_TRUNCATED},
                 Case{50000, 40000, AR_TRUNCATED}, Case{copyall, 40000, 0}}) {
    std::FILE* in = std::fopen(dir.file("in").c_str(), "rb");
    std::FILE* out = std::fopen(dir.file("out").c_str(), "wb");
    EXPECT_EQ(fcopy(in, out, c.count), c.status) << c.count;
    std::fclose(in);
    // The output has to be closed before it is read back, or its last bytes could still be in the
    // buffer.
    std::fclose(out);
    EXPECT_EQ(readfile(dir.file("out")), data.substr(0, c.expect)) << c.count;
  }
}

TEST(Records, CopyEntryCopiesHeaderDataAndDescriptor) {
  TempDir dir;
  ArchiverState st;
  // Junk, then a local header (30 + 3 name + 2 extra), 5 data bytes and a
  // 16-byte descriptor, then more junk.
  std::string entry = std::string("PK\3\4") + std::string(22, 'h') + le16(3) + le16(2) + "abcXY" + "DATA!" +
                      std::string("PK\7\x08") + std::string(12, 'd');
  writefile(dir.file("old"), "JUNKJUNK" + entry + "TRAILER");
  ArchiveEntry e;
  // The offset is where the old archive holds the entry, behind the 8 bytes of junk.
  e.offset = 8;
  e.namelen = 3;
  e.locextralen = 2;
  e.compsize = 5;
  // Bit 3 of the local flags says that a descriptor follows the data. It is what makes the copy go
  // on for 16 bytes more after the 5 data bytes.
  e.localflags = 8;
  // The position in the new archive is counted in the state, not asked of the stream: the output
  // file is empty here, yet the entry is recorded at 100.
  st.write.outputoffset = 100;
  std::FILE* in = std::fopen(dir.file("old").c_str(), "rb");
  std::FILE* out = std::fopen(dir.file("new").c_str(), "wb");
  EXPECT_EQ(copyentry(st, e, in, out), 0);
  std::fclose(in);
  std::fclose(out);
  EXPECT_EQ(readfile(dir.file("new")), entry);
  // The entry now points into the new archive, so its old offset is gone after the call. The
  // running offset grows by 30 + 3 + 2 + 5 + 16 = 56, to 156.
  EXPECT_EQ(e.offset, 100u);
  EXPECT_EQ(st.write.outputoffset, 100u + entry.size());
}

TEST(Records, CopyEntryOfAnEntryCutShortFails) {
  TempDir dir;
  // A local header whose extra field and data run past the end of the file.
  std::string entry = std::string("PK\3\4") + std::string(22, 'h') + le16(1) + le16(300) + "a" + "some data";
  writefile(dir.file("old"), entry);
  // The file has only 40 bytes: 30 of header, 1 of name and 9 more, while the entry claims 300 of
  // extra field and 512 of data. Both ways of copying must notice: level 0 and level 2, where the
  // local header is written afresh.
  for (int level : {0, 2}) {
    ArchiverState st;
    st.options.repairlevel = level;
    ArchiveEntry e;
    e.storedname = "a";
    e.namelen = 1;
    e.locextralen = 300;
    e.compsize = 512;
    std::FILE* in = std::fopen(dir.file("old").c_str(), "rb");
    std::FILE* out = std::fopen(dir.file("new").c_str(), "wb");
    EXPECT_EQ(copyentry(st, e, in, out), AR_TRUNCATED) << level;
    std::fclose(in);
    std::fclose(out);
  }
}

TEST(Records, CopyEntryUnderFFWritesAFreshLocalHeader) {
  TempDir dir;
  ArchiverState st;
  st.options.repairlevel = 2;
  // The 22 filler bytes are no sensible header fields. If they turned up in the output, the old
  // header would have been copied instead of being made from the entry.
  std::string oldheader = std::string("PK\3\4") + std::string(22, 'h') + le16(1) + le16(0) + "n";
  writefile(dir.file("old"), oldheader + "12345");
  ArchiveEntry e;
  e.offset = 0;
  e.storedname = "n";
  e.namelen = 1;
  e.needed = 10;
  e.compsize = 5;
  e.size = 5;
  e.crc = 0xCBF53A1C;  // crc32("12345")
  std::FILE* in = std::fopen(dir.file("old").c_str(), "rb");
  std::FILE* out = std::fopen(dir.file("new").c_str(), "wb");
  EXPECT_EQ(copyentry(st, e, in, out), 0);
  std::fclose(in);
  std::fclose(out);
  // Version, checksum, sizes and name come from the entry; the fields left unset in it come out as
  // zero. Only the 5 data bytes are taken from the old file.
  std::string want = std::string("PK\3\4") + le16(10) + le16(0) + le16(0) + le32(0) + le32(0xCBF53A1C) +
                     le32(5) + le32(5) + le16(1) + le16(0) + "n" + "12345";
  EXPECT_EQ(readfile(dir.file("new")), want);
}

TEST(Records, TempNamesAreUniqueAndExclusive) {
  TempDir dir;
  ArchiverState st;
  st.options.tempdirectory = dir.path();
  // Neither file is created between the two calls, so the names must differ by themselves and not
  // because the first is already taken. The caller owns the returned strings and frees them.
  char* a = maketempname(st, "x.zip");
  char* b = maketempname(st, "x.zip");
  ASSERT_TRUE(a && b);
  std::string sa = a, sb = b;
  std::free(a);
  std::free(b);
  EXPECT_NE(sa, sb);
  EXPECT_EQ(sa.rfind(dir.path() + "/ar", 0), 0u);
  // The 9 characters after the directory are "/ar" and six more that make the name unique.
  EXPECT_EQ(sa.size(), dir.path().size() + 9);
  // No directory given: the current directory; "" gives "/".
  st.options.tempdirectory.reset();
  char* c = maketempname(st, "x.zip");
  EXPECT_EQ(std::string(c).rfind("ar", 0), 0u);
  std::free(c);
  st.options.tempdirectory = std::string();
  char* root = maketempname(st, "x.zip");
  EXPECT_EQ(std::string(root).rfind("/ar", 0), 0u);
  std::free(root);

  // An existing file or a link of the name is never opened.
  writefile(dir.file("target"), "precious");
  EXPECT_EQ(symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
  EXPECT_EQ(createexclusive(dir.file("link").c_str()), nullptr);
  // errno is checked before the next call, which could change it.
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(createexclusive(dir.file("target").c_str()), nullptr);
  // A link to nothing is the harder case: an open that creates files but is not exclusive would
  // follow it and make the file "nowhere".
  EXPECT_EQ(symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str()), 0);
  EXPECT_EQ(createexclusive(dir.file("dangling").c_str()), nullptr);
  EXPECT_FALSE(testsupport::exists(dir.file("nowhere")));
  EXPECT_EQ(readfile(dir.file("target")), "precious");
  std::FILE* f = createexclusive(dir.file("fresh").c_str());
  ASSERT_NE(f, nullptr);
  std::fclose(f);
}

TEST(Records, ReplaceRenamesAPlainArchiveInOneStep) {
  TempDir dir;
  ArchiverState st;
  writefile(dir.file("x.zip"), "old");
  writefile(dir.file("tmp"), "new archive");
  // The inode number is noted before the call, as the name "tmp" is gone afterwards. A rename
  // keeps the number, while a copy would end up under another.
  struct stat before;
  stat(dir.file("tmp").c_str(), &before);
  EXPECT_EQ(replace(st, dir.file("x.zip").c_str(), dir.file("tmp").c_str()), 0);
  struct stat after;
  stat(dir.file("x.zip").c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);  // renamed, not copied
  EXPECT_EQ(readfile(dir.file("x.zip")), "new archive");
  EXPECT_FALSE(testsupport::exists(dir.file("tmp")));
  // A new archive.
  writefile(dir.file("tmp2"), "second");
  EXPECT_EQ(replace(st, dir.file("y.zip").c_str(), dir.file("tmp2").c_str()), 0);
  EXPECT_EQ(readfile(dir.file("y.zip")), "second");
}

TEST(Records, ReplaceWritesThroughLinks) {
  TempDir dir;
  ArchiverState st;
  // The old content has 25 bytes and the new one 3, so a file that is overwritten but not cut to
  // length would show the old tail.
  writefile(dir.file("real.zip"), "a much longer old archive");
  // The link's target is relative and is resolved from the directory of the link, not from the
  // current one.
  EXPECT_EQ(symlink("real.zip", dir.file("link.zip").c_str()), 0);
  writefile(dir.file("tmp"), "new");
  EXPECT_EQ(replace(st, dir.file("link.zip").c_str(), dir.file("tmp").c_str()), 0);
  struct stat sb;
  // lstat looks at the link itself; stat would follow it and could not tell whether it had been
  // replaced by a plain file.
  ASSERT_EQ(lstat(dir.file("link.zip").c_str(), &sb), 0);
  EXPECT_TRUE(S_ISLNK(sb.st_mode));
  EXPECT_EQ(readfile(dir.file("real.zip")), "new");
  EXPECT_FALSE(testsupport::exists(dir.file("tmp")));

  // With a second hard link, a rename would give only one name the new archive and leave the other
  // with the old one. The contents must therefore be written into the existing file, and both
  // names show them.
  EXPECT_EQ(link(dir.file("real.zip").c_str(), dir.file("second.zip").c_str()), 0);
  writefile(dir.file("tmp"), "newer contents, longer than before");
  EXPECT_EQ(replace(st, dir.file("real.zip").c_str(), dir.file("tmp").c_str()), 0);
  EXPECT_EQ(readfile(dir.file("second.zip")), "newer contents, longer than before");
  EXPECT_EQ(readfile(dir.file("real.zip")), "newer contents, longer than before");
}

TEST(Records, ReplaceFailureKeepsTheTemporaryFile) {
  TempDir dir;
  ArchiverState st;
  // The archive's directory does not exist: nothing can be put there.
  writefile(dir.file("tmp"), "new");
  EXPECT_EQ(replace(st, dir.file("missing/x.zip").c_str(), dir.file("tmp").c_str()), AR_CREATEFAIL);
  // The temporary file holds the only copy of the finished archive, so a failed replace must not
  // delete it.
  EXPECT_EQ(readfile(dir.file("tmp")), "new");
}

TEST(Records, FileModes) {
  TempDir dir;
  writefile(dir.file("f"), "x");
  setfilemode(dir.file("f").c_str(), 0100640);
  // The mode comes back with the file type, 0100000 for a regular file, on top of the permissions
  // 0640. For a file that can't be examined the result is 0, which no existing file has.
  EXPECT_EQ(getfilemode(dir.file("f").c_str()), static_cast<mode_t>(0100640));
  EXPECT_EQ(getfilemode(dir.file("none").c_str()), 0u);
}

TEST(Records, Seekability) {
  TempDir dir;
  std::FILE* f = std::fopen(dir.file("f").c_str(), "wb");
  EXPECT_FALSE(isseekable(f));  // at offset 0
  std::fputs("abc", f);
  EXPECT_TRUE(isseekable(f));
  // The test for seeking must put the stream back where it was, or the next write would go to the
  // wrong place.
  EXPECT_EQ(ftell(f), 3);
  std::fclose(f);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::FILE* p = fdopen(fds[1], "w");
  std::fputs("abc", p);
  EXPECT_FALSE(isseekable(p));
  // This also closes fds[1]. It has to come before the reading end is closed: the buffered "abc"
  // is flushed here, and a write to a pipe without a reader raises SIGPIPE.
  std::fclose(p);
  close(fds[0]);
  // A device that accepts seeks does not hold the data where it was aimed.
  std::FILE* n = std::fopen("/dev/null", "w");
  ASSERT_NE(n, nullptr);
  std::fputs("abc", n);
  EXPECT_FALSE(isseekable(n));
  std::fclose(n);
}

TEST(Records, CopyingEntriesThatFollowEachOtherSeeksOnce) {
  // Twenty stored entries back to back, the way an archive holds them.
  testsupport::CountedSource source;
  std::vector<ArchiveEntry> entries(20);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::string name = "file" + std::to_string(i);
    // The first entry has no data at all, so an entry of just a header is covered too. The letters
    // run from a to t, which shows any mix-up between entries.
    std::string data(i * 7, static_cast<char>('a' + i));
    // The offset is taken before the entry is appended below, while the size of the data is still
    // the place where the entry will start.
    entries[i].offset = static_cast<std::uint32_t>(source.data.size());
    entries[i].namelen = static_cast<std::uint16_t>(name.size());
    entries[i].compsize = static_cast<std::uint32_t>(data.size());
    source.data += std::string("PK\3\4") + std::string(22, 'h') + le16(entries[i].namelen) +
                   le16(0) + name + data;
  }
  // Copies the entries in the given order, checks the bytes and returns the number of seeks.
  // Within this test the name hides the copyall count that fcopy takes.
  auto copyall = [&](const std::vector<std::size_t>& order) {
    ArchiverState st;
    // Both runs share one source, so its counter and position start afresh for each.
    source.seeks = 0;
    source.position = 0;
    std::FILE* in = testsupport::countingstream(source);
    std::string want;
    std::string got = written([&](std::FILE* out) {
      for (std::size_t i : order) {
        // copyentry changes the offset in the entry it is given. Working on a copy keeps the old
        // offsets for the second run.
        ArchiveEntry e = entries[i];
        EXPECT_EQ(copyentry(st, e, in, out), 0) << i;
        std::size_t end = i + 1 < entries.size() ? entries[i + 1].offset : source.data.size();
        want += source.data.substr(entries[i].offset, end - entries[i].offset);
      }
    });
    std::fclose(in);
    EXPECT_EQ(got, want);
    return source.seeks;
  };
  std::vector<std::size_t> inorder, reversed;
  for (std::size_t i = 0; i < entries.size(); ++i) inorder.push_back(i);
  reversed.assign(inorder.rbegin(), inorder.rend());
  // Each entry starts where the one before ended, so the stream is already in place. The one seek
  // allowed leaves room for the first entry.
  EXPECT_LE(copyall(inorder), 1);
  // Out of order every entry needs its seek, and still copies right.
  EXPECT_GE(copyall(reversed), static_cast<int>(entries.size()) - 1);
}
