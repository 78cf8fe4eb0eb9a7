// The filters an .xz block may chain in front of LZMA2: the branch
// converters, which turn the absolute addresses an encoder wrote into
// call and branch instructions back into relative ones, and the delta
// filter. Each converts a run in place and says how many of its bytes are
// final; the rest (less than XZ_FILTER_LOOKAHEAD, an instruction cut by the
// run's end) must come again with the bytes that follow, or are left as
// they are at the end of the block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "extractor/decompress/lzmastate.h"

namespace ravlin {

// Filter IDs.
inline constexpr std::uint64_t XZ_FILTER_DELTA = 0x03;
inline constexpr std::uint64_t XZ_FILTER_X86 = 0x04;
inline constexpr std::uint64_t XZ_FILTER_POWERPC = 0x05;
inline constexpr std::uint64_t XZ_FILTER_IA64 = 0x06;
inline constexpr std::uint64_t XZ_FILTER_ARM = 0x07;
inline constexpr std::uint64_t XZ_FILTER_ARMTHUMB = 0x08;
inline constexpr std::uint64_t XZ_FILTER_SPARC = 0x09;
inline constexpr std::uint64_t XZ_FILTER_ARM64 = 0x0A;
inline constexpr std::uint64_t XZ_FILTER_LZMA2 = 0x21;

std::size_t unfilterx86(XzFilter& f, unsigned char* buf, std::size_t n);
std::size_t unfilterpowerpc(XzFilter& f, unsigned char* buf, std::size_t n);
std::size_t unfilteria64(XzFilter& f, unsigned char* buf, std::size_t n);
std::size_t unfilterarm(XzFilter& f, unsigned char* buf, std::size_t n);
std::size_t unfilterarmthumb(XzFilter& f, unsigned char* buf, std::size_t n);
std::size_t unfiltersparc(XzFilter& f, unsigned char* buf, std::size_t n);
std::size_t unfilterarm64(XzFilter& f, unsigned char* buf, std::size_t n);
std::size_t unfilterdelta(XzFilter& f, unsigned char* buf, std::size_t n);

// Sets a filter up from its ID and properties: LZMA_OK, LZMA_UNSUPPORTED
// for an unknown ID, LZMA_BADDATA for properties it cannot have.
int xzfiltersetup(XzFilter& f, std::uint64_t id, const unsigned char* props, std::size_t size);
// Runs f over a run.
std::size_t xzfilterrun(XzFilter& f, unsigned char* buf, std::size_t n);

}  // namespace ravlin
