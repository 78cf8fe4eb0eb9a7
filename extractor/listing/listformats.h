// The entry printers of the list personality (one-line and verbose forms),
// and the text pieces they are made of. The pieces are plain functions of
// header values so that each column can be checked on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "extractor/state.h"

namespace ravlin {

// One-line form of the current entry (short, medium and long formats). The
// walk has read the extra field into memory (or failed to, with
// extrastatus; none is then held); the comment is still to be read.
int listshort(ExtractorState& st, int extrastatus);
// Verbose description of the current entry, read like listshort; expected is
// the walk's expected offset of the next local header (0: none), read and
// updated.
// Moves an expected offset that exists (is not 0) by `by`, stopping at the
// ends of its type: the sizes and offsets it adds up come from the archive.
void adjustexpected(std::int64_t& expected, std::int64_t by);
int listlong(ExtractorState& st, std::int64_t& expected, int extrastatus);

// Entry time as the list personality shows it.
struct TimeText {
  char text[32];
};
// unixtime, when given, wins over dostime; utc selects UTC instead of local
// time for it. The form follows the current format and -T.
TimeText listtime(const ExtractorState& st, std::uint32_t dostime, const std::int64_t* unixtime,
                  bool utc);
// The same with the format settings spelled out.
TimeText formattime(bool verbose, bool decimal, std::uint32_t dostime,
                    const std::int64_t* unixtime, bool utc);

// Appends a Macintosh type and creator code (8 bytes) to a report.
void appendmactype(std::string& out, const unsigned char* codes);

// Host names by clamped host number (0..18); hostlongname is empty for 18.
std::string_view hostshortname(int host);
std::string_view hostlongname(int host);

// "stor", "defN", "i8:3", "u012", ...
void methodshort(unsigned method, unsigned flags, char (&out)[12]);
// "deflated", "unknown (12)", ...
void methodlong(unsigned method, char (&out)[24]);
// "normal", "maximum", "fast", "superfast" by flag bits 2-1.
std::string_view deflatesubtype(unsigned flags);

// The attribute column of the one-line form (at most 16 characters):
// host is the clamped host number, version the version-made-by byte.
void attributefield(int host, unsigned version, std::uint32_t extattr, std::string_view name,
                    char (&out)[24]);
// The ten-character Unix mode string; verbose shows set-group-id without
// group execute as "l" instead of "S".
void unixmodestring(unsigned mode, bool verbose, char (&out)[12]);
// The nine characters of Amiga protection bits (high half of the external
// attributes): kind, then h s p a r w e d.
void amigastring(unsigned bits, char (&out)[12]);
// The VMS protection groups of a mode: groups 0..2 as letters of R W E D.
void vmsgroup(unsigned mode, int group, char (&out)[12]);

// Host groups shared by both printers.
bool isdoslike(int host);

// printf-style append with a bounded intermediate buffer.
void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The report on a central extra field, block by block, as printed after
// "The central-directory extra field contains:". emit receives the text in
// pieces; error pieces are flagged. rawhost is the version-made-by host
// byte; storedname the name as the header stored it (a Unicode path block
// is checked against it); expected is adjusted for the local blocks the
// central ones announce.
using ExtraEmitter = std::function<void(std::string_view text, bool error)>;
// zip64marks (ZIP64_HAS_* bits) name the values the header keeps in its
// 0x0001 block; storedname is the name as the header stored it.
void describeextra(std::span<const unsigned char> field, unsigned rawhost,
                   std::string_view storedname, std::int64_t& expected, const ExtraEmitter& emit,
                   unsigned zip64marks = 0);

}  // namespace ravlin
