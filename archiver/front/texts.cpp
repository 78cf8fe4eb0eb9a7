// The fixed screens of the archiver: help, version and licence.
#include "archiver/front/texts.h"

#include <cstdio>
#include <cstdlib>

#include <initializer_list>
#include <iterator>

#include "common/builddate.h"
#include "common/version.h"

namespace arvik {

namespace {

// Printed through %s, so a percent sign in it would be plain text. The first line of licencelines
// holds the same sentence as a separate literal, so a change to one has to be made in both.
constexpr const char* notice = "Copyright (c) 2025-2026 the Tolvane ziptools authors.";
// This is itself a printf format: its single %s takes the program name, and a literal percent sign
// would have to be written as %%. With "arvik" it prints: Type 'arvik "-L"' for software license.
constexpr const char* licencehint = "Type '%s \"-L\"' for software license.";

// Used by the version screen only; filled with the program name, the
// version and the date.
constexpr const char* bannerlines[] = {
    "This is %s %s (%s), by Tolvane.",
    "Currently maintained by the Tolvane ziptools team.",
    "Please report problems through the project's issue tracker.",
    "",
    "Latest sources can be found in the project's source repository;",
    "executables are built from them by the usual package channels.",
    "",
};

// Each filled with the version and the date.
constexpr const char* usagelines[] = {
    "Arvik %s (%s). Usage:",
    "arvik [-options] [-b path] [-t mmddyyyy] [-n suffixes] [zipfile list] [-xi list]",
    "  The default action is to add or replace zipfile entries from list, which",
    "  can include the special name - to compress standard input.",
    "  If zipfile and list are omitted, arvik compresses stdin to stdout.",
    "  -f   freshen: only changed files  -u   update: only changed or new files",
    "  -d   delete entries in zipfile    -m   move into zipfile (delete files)",
    "  -r   recurse into directories     -j   junk (don't record) directory names",
    "  -0   store only                   -l   convert LF to CR LF (-ll CR LF to LF)",
    "  -1   compress faster              -9   compress better",
    "  -q   quiet operation              -v   verbose operation/print version info",
    "  -c   add one-line comments        -z   add zipfile comment",
    "  -@   read names from stdin        -o   make zipfile as old as latest entry",
    "  -x   exclude the following names  -i   include only the following names",
    "  -F   fix zipfile (-FF try harder) -D   do not add directory entries",
    "  -A   adjust self-extracting exe   -J   junk zipfile prefix",
    "  -T   test zipfile integrity       -X   eXclude eXtra file attributes",
    "  -y   store symbolic links as the link instead of the referenced file",
    "  -R   PKZIP recursion (see manual) -E   encrypt with AES-256",
    "  -e   encrypt                      -n   don't compress these suffixes",
};

// Unlike bannerlines and usagelines, these lines are printed through %s and not used as formats,
// so a percent sign here needs no doubling.
constexpr const char* licencelines[] = {
    "Copyright (c) 2025-2026 the Tolvane ziptools authors.",
    "",
    "Contributors to arvik and ravlin, in order of joining: the Tolvane",
    "ziptools team, its reviewers, and everyone who sent a problem report.",
    "",
    "Permission is granted to anyone to use this software for any purpose,",
    "including commercial applications, and to alter it and redistribute it",
    "freely, subject to the conditions below.",
    "",
    "DISCLAIMER",
    "",
    "This software is provided \"as is\", without warranty of any kind,",
    "express or implied, including but not limited to the warranties of",
    "merchantability, fitness for a particular purpose and non-infringement.",
    "In no event shall the authors, contributors or distributors be liable",
    "for any direct, indirect, incidental, special, exemplary or",
    "consequential damages, however caused and on any theory of liability,",
    "whether in contract, strict liability or tort (including negligence or",
    "otherwise), arising in any way out of the use of or inability to use",
    "this software, even if advised of the possibility of such damage.",
    "",
    "CONDITIONS FOR REDISTRIBUTION",
    "",
    "1. Redistributions of source code must keep the above copyright notice,",
    "   the list of contributors, this disclaimer and these conditions.",
    "",
    "2. Redistributions in binary form, including self-extracting archives",
    "   and programs built on this code, must reproduce the same notice,",
    "   list, disclaimer and conditions in their documentation or other",
    "   materials that come with the distribution.",
    "",
    "3. Altered versions must be plainly marked as such and must not be",
    "   presented as the original software; they must not be given the",
    "   names of the original programs without a clear mark of the change.",
    "",
    "4. The names of the authors and contributors may not be used to",
    "   endorse or promote products derived from this software without",
    "   their prior written permission.",
    "",
    "End of licence terms.",
};
// The counts catch a forgotten comma: two adjacent string literals would silently join into one
// line, leaving usagelines with 19 elements instead of 20, and the build would stop here. Adding
// or removing a line means changing its number too.
static_assert(std::size(usagelines) == 20);
static_assert(std::size(bannerlines) == 7);
static_assert(std::size(licencelines) == 40);

// Common opening of the help and version screens. showlicence does without it because its table
// starts with the notice itself.
void showheading() {
  std::printf("%s\n", notice);
  std::printf(licencehint, "arvik");
  std::printf("\n");
}

#if defined(__clang__)
// Clang is tested first because it also defines __GNUC__ and would otherwise be reported as gcc.
// The trailing space in the name separates it from the version, as the format in showversion puts
// the two side by side.
constexpr const char* compilername = "clang ";
constexpr const char* compilerversion = __clang_version__;
#elif defined(__GNUC__)
constexpr const char* compilername = "gcc ";
constexpr const char* compilerversion = __VERSION__;
#else
constexpr const char* compilername = "a C++ compiler";
constexpr const char* compilerversion = "";
#endif

#if defined(__linux__)
constexpr const char* osname = "Unix";
// Brings its own leading space, because showversion prints it directly after osname: the two give
// "Unix (Linux)".
constexpr const char* osqualifier = " (Linux)";
#else
constexpr const char* osname = "Unix";
constexpr const char* osqualifier = "";
#endif

// Build options that change what this program does.
constexpr const char* buildoptions[] = {
    "USE_EF_UT_TIME",
    "CRC32_CLMUL",
};

}  // namespace

// Each line of usagelines serves as the printf format and gets the version and the date. Only the
// first line has conversions for them; printf ignores surplus arguments, so the same call suits
// the others. A literal percent sign in a usage line must therefore be written as %%.
void showhelp() {
  showheading();
  for (const char* line : usagelines) {
    std::printf(line, ZIPTOOLS_VERSION, ZIPTOOLS_DATE);
    std::printf("\n");
  }
}

void showversion() {
  showheading();
  for (const char* line : bannerlines) {
    // The table line is the format here as well: the first takes all three arguments in the order
    // name, version, date, and the rest take none. A new line may use them only in that order.
    std::printf(line, "Arvik", ZIPTOOLS_VERSION, ZIPTOOLS_DATE);
    std::printf("\n");
  }
  // The six strings fill "%s%s for %s%s%s%s" in order. The last four run together, so " on "
  // carries the spaces that set the system off from the build date.
  std::printf("Compiled with %s%s for %s%s%s%s.\n\n", compilername, compilerversion, osname,
              osqualifier, " on ", ZIPTOOLS_BUILD_DATE);
  std::printf("Arvik special compilation options:\n");
  // The names are plain strings, listed whatever macros the build defines.
  for (const char* option : buildoptions) std::printf("\t%s\n", option);
  std::printf("\t[encryption, version %d.%d%s of %s]\n", 2, 9, "", ZIPTOOLS_DATE);
  std::printf("\nArvik environment options:\n");
  // An unset variable and one set to nothing both show as "[none]"; the null test has to come
  // first, since getenv returns null for an unset name. %16s aligns the names on the right:
  // "ARVIK" gets 11 spaces before it and "ARVIKOPT" 8, so the colons line up.
  for (const char* name : {"ARVIK", "ARVIKOPT"}) {
    const char* value = std::getenv(name);
    std::printf("%16s:  %s\n", name, value != nullptr && *value != '\0' ? value : "[none]");
  }
}

// Writes the table alone, one newline after each element, with no heading and no version or date
// filled in.
void showlicence() {
  for (const char* line : licencelines) std::printf("%s\n", line);
}

}  // namespace arvik
