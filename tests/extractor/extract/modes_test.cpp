// Modes of entries from their hosts' attributes and extra blocks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extractfixture.h"
#include "extractor/extract/modes.h"
#include "extractor/status.h"
#include "support/support.h"

using namespace ravlin;
using extracttest::captured;
using extracttest::makestate;
using testsupport::TempDir;

namespace {

void setentry(ExtractorState& st, int host, std::uint32_t attributes, std::string extra = "",
              const char* name = "file") {
  std::snprintf(st.headers.filename, sizeof st.headers.filename, "%s", name);
  st.headers.current->host = host;
  st.headers.centralheader.extattr = attributes;
  st.headers.extrafield.reset(new unsigned char[extra.size() + 1]);
  std::memcpy(st.headers.extrafield.get(), extra.data(), extra.size());
  st.headers.extrafieldlength = extra.size();
}

TEST(Modefromhost, HostsAndAttributes) {
  mode_t old = ::umask(022);
  std::string unixblock("\x6e\x75\x06\x00\x00\x00\x00\x00\xed\x81", 10);  // mode 0100755
  struct Case {
    int host;
    std::uint32_t attributes;
    std::string extra;
    unsigned mode;
    const char* name = "file";
  } cases[] = {
      {3, 0100640u << 16, "", 0100640},  // Unix mode kept as is, no umask
      {3, 0, unixblock, 0100755},
      {3, 0x01, std::string("\x0c\x00\x00\x00", 4), 0444 & ~022u},
      {3, 0, "", 0644},                 // no mode at all: a new file's
      {3, 0, "", 0755, "dir/"},         // and a new directory's
      {3, 0x10, "", 0644},              // only MS-DOS bits, without a block to read them by
      {0, 0x01, "", 0444 & ~022u},  // read-only FAT file
      {0, 0x10, "", 0755},          // FAT directory: 0777 less the umask
      {0, 0x00, "", 0644},
      {1, 5u << 17, "", 0555 & ~022u},  // Amiga
      {11, 0x20, "", 0644},             // NTFS: the MS-DOS rule from nothing
      // Directories may be searched wherever they may be read.
      {0, 0x00, "", 0755, "META-INF/"},  // what Java tools write
      {0, 0x01, "", 0555, "META-INF/"},
      {3, 040644u << 16, "", 040755, "d/"},
      {3, 040640u << 16, "", 040750, "d/"},
      {3, 040400u << 16, "", 040500, "d/"},
      {3, 040000u << 16, "", 040000, "d/"},  // a mode is kept, nothing to search by
      {11, 0x20, "", 0755, "d/"},
      {1, 4u << 17, "", 0555 & ~022u, "d/"},  // Amiga read-only
  };
  for (const auto& c : cases) {
    auto st = makestate();
    setentry(*st, c.host, c.attributes, c.extra, c.name);
    EXPECT_EQ(modefromhost(*st), 0);
    EXPECT_EQ(st->headers.current->mode, c.mode)
        << "host " << c.host << " attr " << c.attributes << " " << c.name;
  }
  // The search bits follow the read bits left by the mask.
  ::umask(077);
  auto st = makestate();
  setentry(*st, 0, 0, "", "META-INF/");
  modefromhost(*st);
  EXPECT_EQ(st->headers.current->mode, 0700u);
  setentry(*st, 3, 0, "", "dir/");
  modefromhost(*st);
  EXPECT_EQ(st->headers.current->mode, 0700u);
  setentry(*st, 3, 0, "", "file");
  modefromhost(*st);
  EXPECT_EQ(st->headers.current->mode, 0600u);
  ::umask(old);
}

}  // namespace
