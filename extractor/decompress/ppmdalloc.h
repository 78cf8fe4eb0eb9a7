// The PPMd model's memory: one block holding the text area (the symbols
// seen, growing up from the bottom) and the units (12-byte cells for
// contexts and runs of symbol states), handed out from both ends of the
// free middle and kept, once freed, in lists by size class. Everything in
// the block is addressed by its offset from the block's start; offset 0 is
// the null reference.
#pragma once

#include <cstdint>
#include <cstring>

namespace ravlin {

inline constexpr std::uint32_t PPMD_UNIT = 12;
inline constexpr unsigned PPMD_CLASSES = 38;
// First word of a free run.
inline constexpr std::uint32_t PPMD_FREE_MARK = 0xFFFFFFFFu;
// Allocations that fail before the free runs are merged again.
inline constexpr std::uint32_t PPMD_GLUE_PERIOD = 1u << 13;

// Units in each size class (1-4, then steps of 2, 3 and 4 up to 128), and
// the smallest class that holds a number of units.
struct UnitClasses {
  unsigned char units[PPMD_CLASSES];
  unsigned char ofunits[128];
};

constexpr UnitClasses makeunitclasses() {
  UnitClasses t{};
  unsigned n = 0, c = 0;
  for (unsigned step = 1; step <= 4; ++step) {
    const unsigned count = step == 4 ? PPMD_CLASSES - 12 : 4;
    for (unsigned i = 0; i < count; ++i) t.units[c++] = static_cast<unsigned char>(n += step);
  }
  for (unsigned k = 0, cl = 0; k < 128; ++k) {
    if (t.units[cl] < k + 1) ++cl;
    t.ofunits[k] = static_cast<unsigned char>(cl);
  }
  return t;
}

inline constexpr UnitClasses PPMD_UNIT_CLASSES = makeunitclasses();
static_assert(PPMD_UNIT_CLASSES.units[PPMD_CLASSES - 1] == 128);

inline unsigned classunits(unsigned cls) { return PPMD_UNIT_CLASSES.units[cls]; }
inline unsigned unitclass(unsigned nu) { return PPMD_UNIT_CLASSES.ofunits[nu - 1]; }

struct PpmdHeap {
  unsigned char* mem = nullptr;
  std::uint32_t size = 0;     // the model's memory as the stream asks for it
  std::uint32_t origin = 0;   // offset of the text area's start
  std::uint32_t text = 0;     // next free byte of the text area
  std::uint32_t unitsstart = 0;
  std::uint32_t lounit = 0;   // the free middle: [lounit, hiunit)
  std::uint32_t hiunit = 0;
  std::uint32_t gluecount = 0;
  std::uint32_t freelist[PPMD_CLASSES] = {};
  std::uint32_t freecount[PPMD_CLASSES] = {};

  unsigned char* at(std::uint32_t off) { return mem + off; }
  std::uint16_t get16(std::uint32_t off) const {
    std::uint16_t v;
    std::memcpy(&v, mem + off, 2);
    return v;
  }
  std::uint32_t get32(std::uint32_t off) const {
    std::uint32_t v;
    std::memcpy(&v, mem + off, 4);
    return v;
  }
  void put16(std::uint32_t off, std::uint16_t v) { std::memcpy(mem + off, &v, 2); }
  void put32(std::uint32_t off, std::uint32_t v) { std::memcpy(mem + off, &v, 4); }
};

// Reserves the block for a model of size bytes (keeping one of the same
// size); false when there is no memory for it. Pages are taken lazily, so
// only what the model comes to use becomes resident.
bool heapreserve(PpmdHeap& h, std::uint32_t size);
void heaprelease(PpmdHeap& h);
// Empties the block: no free runs, the text area an eighth of it.
void heapreset(PpmdHeap& h);

// A run of the units of a class, 0 when memory is exhausted.
std::uint32_t allocunits(PpmdHeap& h, unsigned cls);
std::uint32_t allocunitsrare(PpmdHeap& h, unsigned cls);
// One unit for a context, taken from the top of the free middle first.
std::uint32_t alloccontext(PpmdHeap& h);
void insertnode(PpmdHeap& h, std::uint32_t node, unsigned cls);
std::uint32_t removenode(PpmdHeap& h, unsigned cls);
void freeunits(PpmdHeap& h, std::uint32_t run, unsigned nu);
// Frees one unit; the lowest unit goes back to the text area instead.
void freelowunit(PpmdHeap& h, std::uint32_t unit);
// Shrinks a run of oldnu units to newnu, moving it where that frees more.
std::uint32_t shrinkunits(PpmdHeap& h, std::uint32_t run, unsigned oldnu, unsigned newnu);
// Moves a run near the bottom of the units to a free run higher up.
std::uint32_t moveunitsup(PpmdHeap& h, std::uint32_t run, unsigned nu);
// Gives the free runs at the bottom of the units to the text area.
void expandtextarea(PpmdHeap& h);
// Bytes of units in use.
std::uint32_t usedmemory(const PpmdHeap& h);

inline void copyunits(PpmdHeap& h, std::uint32_t to, std::uint32_t from, unsigned nu) {
  std::memmove(h.at(to), h.at(from), std::size_t{nu} * PPMD_UNIT);
}

}  // namespace ravlin
