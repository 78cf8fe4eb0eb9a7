// The output side of a run: where the new archive is being written and
// what fatal must undo on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/types.h>

namespace arvik {

struct WriteState {
  // What is on disk while the run writes: tempfilename is the temporary
  // archive, the archive itself when appending in place (appendinplace), or
  // "-" for standard output; empty when there is nothing to undo.
  // tempfilestream is the stream open on it, null once closed.
  std::string tempfilename;
  std::FILE* tempfilestream = nullptr;
  bool appendinplace = false;

  // The stream being written and the old archive open for copying.
  std::FILE* output = nullptr;
  std::FILE* instream = nullptr;
  // The 16384-byte full buffer of output.
  std::unique_ptr<char[]> outputbuffer;

  // Offset in the output at which the next record is written. Kept in 64
  // bits so that an archive outgrowing the 32-bit fields of the format is
  // noticed and refused instead of silently wrapping.
  std::uint64_t outputoffset = 0;

  // Position of the output stream where the archive began (nonzero only
  // for standard output redirected into a file that already held data), and
  // whether local headers may be rewritten in place: not on a pipe, and not
  // on a descriptor opened for appending, where every write lands at the end.
  std::int64_t outputbase = 0;
  bool norewrite = false;

  // Permissions of the old archive, given back to the new one; 0 for none.
  mode_t keepmode = 0;
};

}  // namespace arvik
