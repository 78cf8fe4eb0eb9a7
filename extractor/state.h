// The extractor's one program-wide record. Each subsystem owns one part of
// it, declared in that subsystem's folder; routines take the whole record by
// reference and touch only the parts they own or read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "extractor/status.h"
#include "extractor/state/frontstate.h"
#include "extractor/state/readstate.h"
#include "extractor/state/extractstate.h"
#include "extractor/decompress/decompressstate.h"
#include "extractor/decompress/methods.h"
#include "extractor/state/liststate.h"

namespace ravlin {

// Stored data are copied, and their CRC taken, this many bytes at a time,
// by the main thread through slidewindow and by the workers alike.
inline constexpr std::size_t WINDOW_SIZE = 32768;

struct ExtractorState {
  OptionsState options;    // front/: settings from the command line
  ConsoleState console;    // messages/: message output, pager, meter
  DriverState driver;      // front/: the archive driver
  InputState input;        // reading/: the input buffer and seeking
  HeaderState headers;     // reading/: current headers, EntryInfo block
  ExtractState extract;    // extract/: the loop, output, file system
  DecryptState decrypt;    // extract/: passwords and keys
  InflateState inflate;    // decompress/: inflate's window and tables
  ExplodeState explode;    // decompress/: explode's window
  MethodDecoders methods;  // decompress/: bzip2, LZMA and xz, made as entries need them
  ListState list;          // listing/: totals and list-mode settings

  // The stored-data copy's buffer (see WINDOW_SIZE).
  alignas(64) unsigned char slidewindow[WINDOW_SIZE] = {};
};

}  // namespace ravlin
