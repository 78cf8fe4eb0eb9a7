/*
 * Hands out 12-byte units from one block and takes them back, addressing everything by offset.
 * heapreserve must succeed and heapreset must run before the first allocation. allocunits looks in
 * the free list of the class, then in the gap between lounit and hiunit, then for a larger free
 * run to split, and last in the space just above the text. Free runs carry a mark and their size
 * in their own memory, which is how neighbours are merged and how the lowest ones are found for
 * the text area.
 */
#include "extractor/decompress/ppmdalloc.h"

#include <cstdlib>

namespace ravlin {

namespace {

// Layout of a free run: the mark, the next run of its list, its units.
constexpr std::uint32_t NODE_NEXT = 4;
constexpr std::uint32_t NODE_UNITS = 8;

std::uint32_t bytesof(unsigned nu) { return nu * PPMD_UNIT; }

std::uint32_t nodeunits(const PpmdHeap& h, std::uint32_t node) { return h.get32(node + NODE_UNITS); }

// Puts the units past the first newcls' worth of a run of class oldcls
// back into the free lists.
void splitblock(PpmdHeap& h, std::uint32_t run, unsigned oldcls, unsigned newcls) {
  const unsigned nu = classunits(oldcls) - classunits(newcls);
  std::uint32_t rest = run + bytesof(classunits(newcls));
  unsigned cls = unitclass(nu);
  // The rest may match no class exactly. Cutting 15 units to 1 leaves 14, so 12 are listed here
  // and the other 2 go to class 1; for sizes up to 4 the class is the units less one.
  if (classunits(cls) != nu) {
    const unsigned k = classunits(--cls);
    insertnode(h, rest + bytesof(k), nu - k - 1);
  }
  insertnode(h, rest, cls);
}

// Cuts a merged run into runs of the classes and lists them.
void listrun(PpmdHeap& h, std::uint32_t node, unsigned nu) {
  for (; nu > 128; nu -= 128, node += bytesof(128)) insertnode(h, node, PPMD_CLASSES - 1);
  unsigned cls = unitclass(nu);
  if (classunits(cls) != nu) {
    const unsigned k = classunits(--cls);
    insertnode(h, node + bytesof(k), nu - k - 1);
  }
  insertnode(h, node, cls);
}

// Merges every free run with the free runs that follow it in memory, then
// lists the merged runs again, in the order they were met.
void gluefreeblocks(PpmdHeap& h) {
  std::uint32_t head = 0;
  std::uint32_t* link = &head;
  std::uint32_t tail = 0;  // the last run chained, whose next field link is
  h.gluecount = PPMD_GLUE_PERIOD;
  for (auto& c : h.freecount) c = 0;
  // The word at lounit may still hold an old mark, and a run ending there would then swallow the
  // unused middle.
  if (h.lounit != h.hiunit) h.put32(h.lounit, 0);

  for (unsigned cls = 0; cls < PPMD_CLASSES; ++cls) {
    std::uint32_t next = h.freelist[cls];
    h.freelist[cls] = 0;
    while (next != 0) {
      const std::uint32_t node = next;
      if (nodeunits(h, node) != 0) {
        if (tail != 0) h.put32(tail + NODE_NEXT, node); else *link = node;
        tail = node;
        for (;;) {
          const std::uint32_t after = node + bytesof(nodeunits(h, node));
          if (h.get32(after) != PPMD_FREE_MARK) break;
          h.put32(node + NODE_UNITS, nodeunits(h, node) + nodeunits(h, after));
          h.put32(after + NODE_UNITS, 0);
        }
      }
      next = h.get32(node + NODE_NEXT);
    }
  }
  if (tail != 0) h.put32(tail + NODE_NEXT, 0);

  while (head != 0) {
    const std::uint32_t node = head;
    head = h.get32(node + NODE_NEXT);
    const unsigned nu = nodeunits(h, node);
    // A run chained early may have been absorbed by one met after it, which leaves it with zero
    // units.
    if (nu != 0) listrun(h, node, nu);
  }
}

}  // namespace

bool heapreserve(PpmdHeap& h, std::uint32_t size) {
  if (h.mem != nullptr && h.size == size) return true;
  heaprelease(h);
  // Puts the top of the block on a multiple of 4 and keeps origin at least 1, so offset 0 can mean
  // null. A size of 1001 gives origin 3 and a top of 1004.
  const std::uint32_t origin = 4 - (size & 3);
  // One unit of slack above the top keeps a merge's look past the last
  // run inside the block.
  auto* mem = static_cast<unsigned char*>(std::calloc(std::size_t{origin} + size + PPMD_UNIT, 1));
  if (mem == nullptr) return false;
  h.mem = mem;
  h.size = size;
  h.origin = origin;
  return true;
}

void heaprelease(PpmdHeap& h) {
  std::free(h.mem);
  h.mem = nullptr;
  h.size = 0;
}

void heapreset(PpmdHeap& h) {
  for (auto& f : h.freelist) f = 0;
  for (auto& c : h.freecount) c = 0;
  h.text = h.origin;
  h.hiunit = h.text + h.size;
  // The units get seven eighths, rounded down to whole units. For 1 MiB that is 10922 * 7 * 12 =
  // 917448 bytes, which leaves 131128 for the text.
  h.lounit = h.unitsstart = h.hiunit - h.size / 8 / PPMD_UNIT * 7 * PPMD_UNIT;
  // Zero makes the first call of allocunitsrare merge the free runs.
  h.gluecount = 0;
}

// The mark, link and size overwrite the run's first 12 bytes, so anything still needed from it
// must be copied out before.
void insertnode(PpmdHeap& h, std::uint32_t node, unsigned cls) {
  h.put32(node, PPMD_FREE_MARK);
  h.put32(node + NODE_NEXT, h.freelist[cls]);
  h.put32(node + NODE_UNITS, classunits(cls));
  h.freelist[cls] = node;
  ++h.freecount[cls];
}

std::uint32_t removenode(PpmdHeap& h, unsigned cls) {
  const std::uint32_t node = h.freelist[cls];
  h.freelist[cls] = h.get32(node + NODE_NEXT);
  --h.freecount[cls];
  return node;
}

std::uint32_t allocunitsrare(PpmdHeap& h, unsigned cls) {
  if (h.gluecount == 0) {
    gluefreeblocks(h);
    if (h.freelist[cls] != 0) return removenode(h, cls);
  }
  unsigned i = cls;
  do {
    if (++i == PPMD_CLASSES) {
      const std::uint32_t bytes = bytesof(classunits(cls));
      --h.gluecount;
      // The gap must exceed the request, so the units cannot grow down onto the text.
      if (h.unitsstart - h.text <= bytes) return 0;
      h.unitsstart -= bytes;
      return h.unitsstart;
    }
  } while (h.freelist[i] == 0);
  const std::uint32_t run = removenode(h, i);
  splitblock(h, run, i, cls);
  return run;
}

std::uint32_t allocunits(PpmdHeap& h, unsigned cls) {
  if (h.freelist[cls] != 0) return removenode(h, cls);
  const std::uint32_t bytes = bytesof(classunits(cls));
  if (bytes <= h.hiunit - h.lounit) {
    const std::uint32_t run = h.lounit;
    h.lounit += bytes;
    return run;
  }
  return allocunitsrare(h, cls);
}

std::uint32_t alloccontext(PpmdHeap& h) {
  if (h.hiunit != h.lounit) return h.hiunit -= PPMD_UNIT;
  if (h.freelist[0] != 0) return removenode(h, 0);
  return allocunitsrare(h, 0);
}

void freeunits(PpmdHeap& h, std::uint32_t run, unsigned nu) { insertnode(h, run, unitclass(nu)); }

void freelowunit(PpmdHeap& h, std::uint32_t unit) {
  if (unit != h.unitsstart) {
    insertnode(h, unit, 0);
    return;
  }
  h.unitsstart += PPMD_UNIT;
}

std::uint32_t shrinkunits(PpmdHeap& h, std::uint32_t run, unsigned oldnu, unsigned newnu) {
  const unsigned c0 = unitclass(oldnu), c1 = unitclass(newnu);
  if (c0 == c1) return run;
  if (h.freelist[c1] != 0) {
    const std::uint32_t moved = removenode(h, c1);
    copyunits(h, moved, run, newnu);
    insertnode(h, run, c0);
    return moved;
  }
  splitblock(h, run, c0, c1);
  return run;
}

std::uint32_t moveunitsup(PpmdHeap& h, std::uint32_t run, unsigned nu) {
  const unsigned cls = unitclass(nu);
  // An empty list has head 0, which is below the run, so nothing moves. Otherwise a run moves only
  // if it starts within 16 KiB of unitsstart and the free one lies higher, which clears the bottom
  // for expandtextarea.
  if (run > h.unitsstart + 16 * 1024 || run > h.freelist[cls]) return run;
  const std::uint32_t moved = removenode(h, cls);
  copyunits(h, moved, run, nu);
  if (run != h.unitsstart) insertnode(h, run, cls);
  else h.unitsstart += bytesof(classunits(cls));
  return moved;
}

void expandtextarea(PpmdHeap& h) {
  std::uint32_t count[PPMD_CLASSES] = {};
  if (h.lounit != h.hiunit) h.put32(h.lounit, 0);
  std::uint32_t node = h.unitsstart;
  while (h.get32(node) == PPMD_FREE_MARK) {
    // A mark of 0 tells the loop below which runs to unlink, and count tells it when a list needs
    // no further search.
    h.put32(node, 0);
    ++count[unitclass(nodeunits(h, node))];
    node += bytesof(nodeunits(h, node));
  }
  h.unitsstart = node;
  // Drops the runs now marked 0 from their lists.
  for (unsigned cls = 0; cls < PPMD_CLASSES; ++cls) {
    std::uint32_t* link = &h.freelist[cls];
    std::uint32_t owner = 0;  // run whose next field is the link, 0 for the head
    while (count[cls] != 0) {
      std::uint32_t n = owner == 0 ? *link : h.get32(owner + NODE_NEXT);
      while (h.get32(n) == 0) {
        n = h.get32(n + NODE_NEXT);
        if (owner == 0) *link = n; else h.put32(owner + NODE_NEXT, n);
        --h.freecount[cls];
        if (--count[cls] == 0) break;
      }
      owner = n;
    }
  }
}

std::uint32_t usedmemory(const PpmdHeap& h) {
  std::uint32_t units = 0;
  for (unsigned cls = 0; cls < PPMD_CLASSES; ++cls) units += h.freecount[cls] * classunits(cls);
  // Text already written counts as used, since only the gap above it is taken off.
  return h.size - (h.hiunit - h.lounit) - (h.unitsstart - h.text) - bytesof(units);
}

}  // namespace ravlin
