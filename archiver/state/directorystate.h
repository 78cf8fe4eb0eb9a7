// The old archive's entries as read from its central directory (or by the
// repair scan), and the entries the run adds to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace arvik {

struct ArchiveEntry {
  // Header fields, with the names of the records they come from.
  std::uint16_t madeby = 0;
  std::uint16_t needed = 0;
  std::uint16_t flags = 0;       // the central header's flags
  std::uint16_t localflags = 0;  // the local header's flags
  std::uint16_t method = 0;
  std::uint32_t dostime = 0;     // DosDateTime
  std::uint32_t crc = 0;
  // Sizes and offset hold their true values; the writers narrow them to the
  // 32-bit fields or move them into a Zip64 block, as each needs.
  std::uint64_t compsize = 0;
  std::uint64_t size = 0;
  std::uint16_t namelen = 0;
  std::uint16_t cenextralen = 0;
  std::uint16_t locextralen = 0;
  std::uint16_t commentlen = 0;
  std::uint16_t disk = 0;
  std::uint16_t intattr = 0;
  std::uint32_t extattr = 0;
  std::uint64_t offset = 0;      // of the local header (after any -A correction)
  // The local header carries a Zip64 block with both sizes (its 32-bit size
  // fields hold the marker); its data descriptor then has 8-byte sizes.
  bool localzip64 = false;

  // The three forms of the name: the stored (internal) form written in the
  // headers, the external form used in messages and matching, and the path
  // on disk. displayname and diskname equal each other until a name on the
  // command line selects the entry.
  std::string storedname;
  std::string displayname;
  std::string diskname;

  // Extra fields and comment. When the local and central extra fields of an
  // old entry are byte for byte the same, sharedextra is set: one field
  // serves as both (cenextra then holds the bytes and locextra is a copy;
  // "different buffers" in the sense of the diagnostics means !sharedextra).
  std::string locextra;
  std::string cenextra;
  bool sharedextra = false;
  std::string comment;

  // 0 copied unchanged; 1 rewritten or deleted; 2 kept but asked for a
  // comment (-c).
  int mark = 0;
  bool deleteafter = false;  // -m may delete the file although not rewritten

  ArchiveEntry* next = nullptr;
};

struct DirectoryState {
  ArchiveEntry* entrylist = nullptr;           // in central-directory order
  ArchiveEntry** entrytail = &entrylist;       // where the next one goes
  std::size_t entrycount = 0;
  // How many entries the archive held when it was read.
  std::size_t oldentrycount = 0;
  // Pointers to the entries sorted by storedname (new[]-allocated);
  // released after the duplicate check.
  ArchiveEntry** sortedentries = nullptr;

  std::string archivecomment;
  std::size_t archivecommentlength = 0;  // always archivecomment.size()

  // Where the old central directory begins, and how many bytes precede the
  // first entry.
  std::uint64_t oldcentraloffset = 0;
  std::uint64_t preamblesize = 0;
  // -FF left out an entry cut short, or kept one whose data fail their CRC:
  // the rebuilt archive is written, and the run ends with a nonzero status.
  bool repairlosses = false;

  DirectoryState() = default;
  DirectoryState(const DirectoryState&) = delete;
  DirectoryState& operator=(const DirectoryState&) = delete;
  // The program releases the list itself (releaseall); this covers states
  // that end otherwise.
  ~DirectoryState() {
    delete[] sortedentries;
    while (entrylist != nullptr) {
      ArchiveEntry* next = entrylist->next;
      delete entrylist;
      entrylist = next;
    }
  }
};

// Appends entry (allocated with new) to the list.
inline void appendentry(DirectoryState& d, ArchiveEntry* entry) {
  entry->next = nullptr;
  *d.entrytail = entry;
  d.entrytail = &entry->next;
  ++d.entrycount;
}

// Unlinks and deletes the entry that *link points at; returns the entry
// that followed it. link is the list head or the previous entry's next.
inline ArchiveEntry* removeentry(DirectoryState& d, ArchiveEntry** link) {
  ArchiveEntry* gone = *link;
  ArchiveEntry* following = gone->next;
  *link = following;
  if (d.entrytail == &gone->next) d.entrytail = link;
  delete gone;
  --d.entrycount;
  return following;
}

}  // namespace arvik
