/*
 * Writes an archive to a temporary file, builds an extractor state around it and runs one routine
 * with its output captured. Control goes from initstate through the caller's setup to the driver
 * fields, the decoded end record and a seek to the central directory, and then to the caller's
 * call. Driver and input fields set here after setup overwrite what setup put in them. UtcZone
 * swaps the TZ variable for its lifetime and then restores it.
 */
#include "harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "common/records.h"
#include "extractor/front/options.h"
#include "extractor/reading/input.h"
#include "support/support.h"

namespace listharness {

using namespace ravlin;

Captured runlisting(const std::string& archive,
                    const std::function<void(ExtractorState&)>& setup,
                    const std::function<int(ExtractorState&)>& call) {
  testsupport::TempDir dir;
  std::string path = dir.file("test.zip");
  testsupport::writefile(path, archive);

  auto owner = std::make_unique<ExtractorState>();
  ExtractorState& st = *owner;
  initstate(st);
  setup(st);

  auto inbuf = std::make_unique<unsigned char[]>(INPUT_BUFFER_SIZE + INBUFHOLD);
  auto outbuf = std::make_unique<unsigned char[]>(OUTPUT_BUFFER_SIZE + 1);
  st.input.inbuf = inbuf.get();
  st.input.inptr = inbuf.get();
  st.input.incount = 0;
  // A full buffer starting here would end below offset 0, so no real archive offset can look
  // already loaded.
  st.input.bufferstart = -static_cast<std::int64_t>(INPUT_BUFFER_SIZE) - 1;
  st.driver.outbuf = outbuf.get();
  st.driver.archivefile = "test.zip";
  st.driver.archivesize = static_cast<std::int64_t>(archive.size());
  st.driver.archivefd = open(path.c_str(), O_RDONLY);

  std::size_t at = archive.rfind(std::string("PK\x05\x06", 4));
  if (at == std::string::npos || at + 22 > archive.size()) {
    close(st.driver.archivefd);
    return Captured{};
  }
  const unsigned char* e = reinterpret_cast<const unsigned char*>(archive.data()) + at + 4;
  DecodedEnd& end = st.driver.endrecord;
  end.thisdisk = le16(e);
  end.centraldisk = le16(e + 2);
  end.diskentries = le16(e + 4);
  end.totalentries = le16(e + 6);
  end.centralsize = le32(e + 8);
  end.centraloffset = le32(e + 12);
  end.commentlen = le16(e + 16);
  st.driver.endoffset = static_cast<std::int64_t>(at);
  st.driver.expectedendoffset = static_cast<std::int64_t>(end.centraloffset) + end.centralsize;
  st.driver.extrabytes = st.driver.endoffset - st.driver.expectedendoffset;

  Captured c = capture([&]() {
    int r = seekarchive(st, end.centraloffset);
    if (r != ES_OK) return r;
    return call(st);
  });
  close(st.driver.archivefd);
  // The state is declared before the buffers and so destroyed after them; these pointers are
  // dropped before the buffers go.
  st.input.inbuf = nullptr;
  st.driver.outbuf = nullptr;
  return c;
}

UtcZone::UtcZone() {
  const char* old = std::getenv("TZ");
  had_ = old != nullptr;
  if (old) saved_ = old;
  setenv("TZ", "UTC", 1);
  tzset();
}

UtcZone::~UtcZone() {
  // An unset TZ is told apart from an empty one and is removed again, not set to "".
  if (had_)
    setenv("TZ", saved_.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace listharness
