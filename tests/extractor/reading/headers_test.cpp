/*
 * Feeds hand-built little-endian header bytes and extra-field blocks to the archive reader and
 * checks what comes out. The header tests put the bytes in a Reader, seek, decode, and then look
 * at the decoded structures and the current entry inside the same state; the bytes begin just
 * after the signature, where the decoders expect to start. The extra-field tests need no archive:
 * they hand a byte string straight to scanextra, mostly through a helper that fills the outputs
 * with marker values first, so that a value written can be told from one left alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extractor/reading/headers.h"
#include "readertest.h"

using namespace ravlin;
using readertest::Reader;
using testsupport::put16;
using testsupport::put32;

namespace {

// The 42 bytes after a central signature, with distinct values per field.
std::string centralrest(std::uint16_t madeby, std::uint32_t extattr) {
  // The order and widths of these calls are the record layout: nine 16-bit and six 32-bit values,
  // 18 + 24 = 42 bytes. A changed width shifts every later field.
  std::string b;
  put16(b, madeby);
  put16(b, 0x0214);      // needed 2.0, host byte 2
  put16(b, 0x0809);      // flags
  put16(b, 8);           // method
  put32(b, 0x5A214321);  // dostime
  put32(b, 0xCAFEBABE);  // crc
  put32(b, 123456);      // compsize
  put32(b, 654321);      // size
  put16(b, 11);          // namelen
  put16(b, 22);          // extralen
  put16(b, 33);          // commentlen
  put16(b, 4);           // disk
  put16(b, 1);           // intattr
  put32(b, extattr);
  put32(b, 0x01020304);  // offset
  return b;
}

constexpr auto block = testsupport::extrablock;
using testsupport::le16s;
using testsupport::le32s;

// What one scanextra call returned and wrote. In the result, as the tests below read it, 0x01
// stands for a modification time, 0x02 for an access time and 0x100 for the UID/GID pair.
struct Scan {
  unsigned result;
  UnixTimes times;
  std::uint16_t ids[2];
};

Scan scan(const std::string& field, bool central, std::uint32_t dostime = 0x5A210000) {
  ExtractorState st;
  Scan s{};
  // Marker values: an untouched atime reads back as 111, an untouched mtime as 222 and untouched
  // ids as 7.
  s.times = {111, 222, 333};
  s.ids[0] = s.ids[1] = 7;
  s.result = scanextra(st,
                       std::span<const unsigned char>(
                           reinterpret_cast<const unsigned char*>(field.data()), field.size()),
                       central, dostime, &s.times, s.ids);
  return s;
}

}  // namespace

// Each field has a value of its own, so reading one from a neighbour's offset shows up. The 16-bit
// 0x0B32 is stored low byte first, hence madeby[0] is 0x32 and madeby[1], the host, is 0x0B or 11.
TEST(Headers, DecodeCentralTakesEveryFieldFromItsOffset) {
  Reader r(centralrest(0x0B32, 0x81A40020));
  ASSERT_EQ(seekarchive(*r, 0), ES_OK);
  ASSERT_EQ(readcentral(*r), ES_OK);
  const DecodedCentral& c = (*r).headers.centralheader;
  EXPECT_EQ(c.madeby[0], 0x32);
  EXPECT_EQ(c.madeby[1], 0x0B);
  EXPECT_EQ(c.needed[0], 0x14);
  EXPECT_EQ(c.needed[1], 0x02);
  EXPECT_EQ(c.flags, 0x0809);
  EXPECT_EQ(c.method, 8);
  EXPECT_EQ(c.dostime, 0x5A214321u);
  EXPECT_EQ(c.crc, 0xCAFEBABEu);
  EXPECT_EQ(c.compsize, 123456u);
  EXPECT_EQ(c.size, 654321u);
  EXPECT_EQ(c.namelen, 11);
  EXPECT_EQ(c.extralen, 22);
  EXPECT_EQ(c.commentlen, 33);
  EXPECT_EQ(c.disk, 4);
  EXPECT_EQ(c.intattr, 1);
  EXPECT_EQ(c.extattr, 0x81A40020u);
  EXPECT_EQ(c.offset, 0x01020304u);
  EXPECT_EQ((*r).headers.current->host, 11);
}

// One byte less than the 42 of a central header must already fail. Seeking to 20 leaves 21 bytes,
// too few for the 26 of a local header after its signature.
TEST(Headers, ShortHeadersAreTruncated) {
  Reader r(centralrest(0x0314, 0).substr(0, 41));
  ASSERT_EQ(seekarchive(*r, 0), ES_OK);
  EXPECT_EQ(readcentral(*r), ES_TRUNCATED);
  ASSERT_EQ(seekarchive(*r, 20), ES_OK);
  EXPECT_EQ(decodelocal(*r), ES_TRUNCATED);
}

// The host is the high byte of madeby: 0x0314 gives 3, and 0x1E14 gives 30, which is reported as
// 18. Lower-casing needs both the option and a host from the upper-case group; the volume flag
// needs attribute bit 0x08 and a host for which that bit has a meaning.
TEST(Headers, HostLowerCaseAndVolumeLabelSettings) {
  struct Case {
    std::uint16_t madeby;
    std::uint32_t extattr;
    int lowercaseoption;
    int host;
    unsigned flags;  // EI_LOWERCASE | EI_VOLUME part
  };
  const std::vector<Case> cases = {
      {0x0014, 0x20, 1, 0, EI_LOWERCASE},   // FAT, -L
      {0x0014, 0x20, 0, 0, 0},              // FAT without -L
      {0x0314, 0x20, 1, 3, 0},              // Unix keeps its case
      {0x0214, 0x20, 1, 2, EI_LOWERCASE},   // VMS
      {0x1114, 0x20, 1, 17, EI_LOWERCASE},  // Tandem
      {0x0614, 0x20, 1, 6, 0},              // HPFS is not upper-case only
      {0x0014, 0x08, 1, 0, EI_VOLUME},      // a FAT volume label is never lower-cased
      {0x0B14, 0x08, 0, 11, EI_VOLUME},     // NTFS
      {0x0314, 0x08, 0, 3, 0},              // the bit means nothing on Unix
      {0x1E14, 0x08, 1, 18, 0},             // host 30 becomes 18
  };
  for (const Case& c : cases) {
    // Both flags are set before decoding, so a row expecting 0 proves that readcentral clears
    // stale bits and does not merely leave them unset.
    Reader r(centralrest(c.madeby, c.extattr));
    (*r).options.lowercase = c.lowercaseoption;
    (*r).headers.current->flags = EI_LOWERCASE | EI_VOLUME | EI_ENCRYPTED;
    ASSERT_EQ(seekarchive(*r, 0), ES_OK);
    ASSERT_EQ(readcentral(*r), ES_OK);
    EXPECT_EQ((*r).headers.current->host, c.host) << std::hex << c.madeby;
    EXPECT_EQ((*r).headers.current->flags & (EI_LOWERCASE | EI_VOLUME), c.flags)
        << std::hex << c.madeby << " " << c.extattr;
    EXPECT_TRUE((*r).headers.current->flags & EI_ENCRYPTED);  // other bits untouched
  }
}

// With flag bit 0x0008 the CRC and sizes follow the data in a descriptor and are zero in the local
// header, so decodelocal has to take them from the current entry. Without the bit the header's own
// values win, even though the entry holds different ones.
TEST(Headers, LocalHeaderWithDescriptorTakesTheCentralValues) {
  for (std::uint16_t flags : {0x0000, 0x0008}) {
    std::string b;
    put16(b, 20);
    put16(b, flags);
    put16(b, 8);
    put32(b, 0x5A210000);
    put32(b, flags ? 0 : 0x11111111);
    put32(b, flags ? 0 : 1000);
    put32(b, flags ? 0 : 5000);
    put16(b, 5);
    put16(b, 9);
    Reader r(b);
    // These fields are filled by hand here in place of a central header read beforehand.
    EntryInfo& e = *(*r).headers.current;
    e.crc = 0x22222222;
    e.compressedsize = 77;
    e.size = 88;
    ASSERT_EQ(seekarchive(*r, 0), ES_OK);
    ASSERT_EQ(decodelocal(*r), ES_OK);
    const DecodedLocal& l = (*r).headers.localheader;
    EXPECT_EQ(l.flags, flags);
    EXPECT_EQ(l.method, 8);
    EXPECT_EQ(l.namelen, 5);
    EXPECT_EQ(l.extralen, 9);
    if (flags) {
      EXPECT_EQ(l.crc, 0x22222222u);
      EXPECT_EQ((*r).input.remaining, 77);
      EXPECT_EQ((*r).headers.entrysize, 88);
    } else {
      EXPECT_EQ(l.crc, 0x11111111u);
      EXPECT_EQ((*r).input.remaining, 1000);
      EXPECT_EQ((*r).headers.entrysize, 5000);
    }
  }
}

// Returned bits and filled fields are separate matters, and the central form shows it: flags 0x03
// come back as 0x03 although only a modification time is present and atime is not written. The
// empty 0x7855 block adds no 0x100.
TEST(ScanExtra, WhatTheArchiverWrites) {
  // Local form: universal time with modification and access time, then
  // UID/GID; central form: the same flags with the modification time only.
  std::string local = block(0x5455, "\x03" + le32s(1700000000) + le32s(1600000000)) +
                      block(0x7855, le16s(1000) + le16s(100));
  Scan s = scan(local, false);
  EXPECT_EQ(s.result, 0x103u);
  EXPECT_EQ(s.times.mtime, 1700000000);
  EXPECT_EQ(s.times.atime, 1600000000);
  EXPECT_EQ(s.ids[0], 1000);
  EXPECT_EQ(s.ids[1], 100);

  std::string central = block(0x5455, "\x03" + le32s(1700000000)) + block(0x7855, "");
  s = scan(central, true);
  EXPECT_EQ(s.result, 0x03u);
  EXPECT_EQ(s.times.mtime, 1700000000);
  EXPECT_EQ(s.times.atime, 111);  // not filled in
}

// Every row is scanned in the local form. The old Unix block holds the access time first, then the
// modification time, so 500 and 600 give mtime 600; its optional last four bytes are the ids,
// which turn 0x03 into 0x103.
TEST(ScanExtra, BlockRules) {
  const std::string oldunix = block(0x5855, le32s(500) + le32s(600) + le16s(5) + le16s(6));
  const std::string ut = block(0x5455, "\x01" + le32s(900));
  struct Case {
    const char* what;
    std::string field;
    std::uint32_t dostime;
    unsigned result;
    std::int32_t mtime;
  };
  // The DOS date is the high half of dostime: 0x0021 is 1 January 1980, the earliest day it can
  // express, and 0x5A21 lies in 2025. A time of -1 counts only with the former; otherwise its bit
  // is dropped, yet mtime has already been overwritten with -1. The overrunning block claims 9
  // bytes where 2 are left, and needs an explicit length because its text contains a zero byte.
  const std::vector<Case> cases = {
      {"flags 1 but no room for the time", block(0x5455, "\x01"), 0x5A210000, 0, 222},
      {"old Unix then universal time: universal wins", oldunix + ut, 0x5A210000, 0x101, 900},
      {"universal time then old Unix: old ignored", ut + oldunix, 0x5A210000, 0x01, 900},
      {"old Unix alone", oldunix, 0x5A210000, 0x103, 600},
      {"PKWARE Unix reads alike", block(0x000D, le32s(500) + le32s(600)), 0x5A210000, 0x03, 600},
      {"negative time with the pre-1980 DOS time", block(0x5455, "\x01" + le32s(-1)), 0x00210000, 0x01, -1},
      {"negative time otherwise dropped", block(0x5455, "\x01" + le32s(-1)), 0x5A210000, 0x00, -1},
      {"a block overrunning the field ends the walk", ut + std::string("\x55\x78\x09\x00\x01\x02", 6),
       0x5A210000, 0x01, 900},
      {"unknown blocks are skipped", block(0x1234, "abcdef") + ut, 0x5A210000, 0x01, 900},
      {"fewer than 4 bytes left", ut + "\x55\x54\x05", 0x5A210000, 0x01, 900},
      {"UID/GID first drops nothing but blocks old Unix", block(0x7855, le16s(1) + le16s(2)) + oldunix,
       0x5A210000, 0x100, 222},
      {"access time missing from a local block", block(0x5455, "\x03" + le32s(900)), 0x5A210000, 0x01, 900},
  };
  for (const Case& c : cases) {
    Scan s = scan(c.field, false, c.dostime);
    EXPECT_EQ(s.result, c.result) << c.what;
    EXPECT_EQ(s.times.mtime, c.mtime) << c.what;
  }
}

// A valid block still yields 0 when the caller passes no place to store its values, and so does an
// empty field.
TEST(ScanExtra, AbsentInputsReturnNothing) {
  ExtractorState st;
  std::string field = block(0x5455, "\x01" + le32s(900));
  auto span = std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(field.data()),
                                             field.size());
  EXPECT_EQ(scanextra(st, span, false, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(scanextra(st, span.first(0), false, 0, nullptr, nullptr), 0u);
  std::uint16_t ids[2] = {};
  // Only ids wanted: the universal-time block contributes nothing.
  EXPECT_EQ(scanextra(st, span, false, 0, nullptr, ids), 0u);
}
