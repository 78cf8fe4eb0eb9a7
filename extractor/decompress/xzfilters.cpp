// Setting up a block's filters from their flags, and the dispatch by ID.
#include "extractor/decompress/xzfilters.h"

#include "extractor/decompress/lzmacore.h"

namespace ravlin {

namespace {

using Unfilter = std::size_t (*)(XzFilter&, unsigned char*, std::size_t);

struct BranchConverter {
  std::uint64_t id;
  std::uint32_t alignment;  // of the start offset
  Unfilter run;
};

// The second column must divide the start offset: 6 passes for ARMTHUMB (2) but fails for ARM (4).
// Delta is handled before any lookup, and an ID absent here, LZMA2 included, is unsupported.
constexpr BranchConverter BRANCH_CONVERTERS[] = {
    {XZ_FILTER_X86, 1, unfilterx86},   {XZ_FILTER_POWERPC, 4, unfilterpowerpc},
    {XZ_FILTER_IA64, 16, unfilteria64}, {XZ_FILTER_ARM, 4, unfilterarm},
    {XZ_FILTER_ARMTHUMB, 2, unfilterarmthumb}, {XZ_FILTER_SPARC, 4, unfiltersparc},
    {XZ_FILTER_ARM64, 4, unfilterarm64},
};

const BranchConverter* converter(std::uint64_t id) {
  for (const BranchConverter& b : BRANCH_CONVERTERS)
    if (b.id == id) return &b;
  return nullptr;
}

}  // namespace

int xzfiltersetup(XzFilter& f, std::uint64_t id, const unsigned char* props, std::size_t size) {
  f = XzFilter{};
  f.id = id;
  if (id == XZ_FILTER_DELTA) {
    if (size != 1) return LZMA_BADDATA;
    // The property byte holds the distance less one, so 0 gives 1 and 255 gives 256.
    f.distance = props[0] + 1u;
    return LZMA_OK;
  }
  const BranchConverter* b = converter(id);
  if (b == nullptr) return LZMA_UNSUPPORTED;
  // The start offset is optional: with no properties, start keeps the default from the reset
  // above.
  if (size == 4) {
    f.start = props[0] | props[1] << 8 | props[2] << 16 | std::uint32_t(props[3]) << 24;
    if (f.start % b->alignment != 0) return LZMA_BADDATA;
  } else if (size != 0) {
    return LZMA_BADDATA;
  }
  f.position = f.start;
  return LZMA_OK;
}

std::size_t xzfilterrun(XzFilter& f, unsigned char* buf, std::size_t n) {
  if (f.id == XZ_FILTER_DELTA) return unfilterdelta(f, buf, n);
  // The lookup result is used unchecked, so f must come from an xzfiltersetup that returned
  // LZMA_OK.
  const std::size_t done = converter(f.id)->run(f, buf, n);
  // Only finished bytes advance the position, so a cut instruction that comes again is converted
  // at its same address.
  f.position += static_cast<std::uint32_t>(done);
  return done;
}

}  // namespace ravlin
