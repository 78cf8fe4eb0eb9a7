// The codecs of both programs behind one small call each, for the targets
// that compare them with each other and with zlib.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/bytestreams.h"

namespace fuzzsupport {

// A sink whose context is a std::string: the runs are appended to it.
void appendsink(ByteSink& sink, std::span<const unsigned char> data);

// A difference the target exists to find: says what, and aborts so that
// the fuzzer keeps the input.
[[noreturn]] void fail(const char* what);

// Our deflate at level (1-9) as the archiver runs it on a file that cannot
// be stored instead; the raw stream.
std::string ourdeflate(std::string_view data, int level);

// Our inflate on a raw stream held whole in memory; inflate's result (0
// success), the output in out.
int ourinflate(std::string_view stream, std::string& out);

}  // namespace fuzzsupport
