// The seam between the decompressors and the extractor: a source over
// fetchbyte, sinks over flushout and memoryout, and the notes inflate
// reports as results.
#include "extractor/extract/decoders.h"

#include <cstring>
#include <span>

#include "common/bytestreams.h"
#include "extractor/decompress/explode.h"
#include "extractor/decompress/inflate.h"
#include "extractor/decompress/methods.h"
#include "extractor/extract/aesdecrypt.h"
#include "extractor/extract/output.h"
#include "extractor/messages/messages.h"
#include "extractor/reading/input.h"

namespace ravlin {

namespace {

ExtractorState& owner(void* context) { return *static_cast<ExtractorState*>(context); }

// The view is the unread part of the input buffer; once it is used up,
// fetchbyte brings in the next block of the entry.
bool refillentry(ByteSource& source) {
  ExtractorState& st = owner(source.context);
  InputState& in = st.input;
  in.inptr = const_cast<unsigned char*>(source.next);
  in.incount = 0;
  // Data decoded past the entry's declared size end its input.
  const int c = st.extract.oversized ? -1 : fetchbyte(st);
  if (c < 0) {
    source.next = in.inptr;
    source.avail = 0;
    source.unread = 0;
    return false;
  }
  source.next = in.inptr - 1;
  source.avail = static_cast<std::size_t>(in.incount) + 1;
  source.unread = in.remaining > 0 ? static_cast<std::uint64_t>(in.remaining) : 0;
  return true;
}

ByteSource entrysource(ExtractorState& st) {
  InputState& in = st.input;
  ByteSource source;
  source.next = in.inptr;
  source.avail = in.incount > 0 ? static_cast<std::size_t>(in.incount) : 0;
  source.unread = in.remaining > 0 ? static_cast<std::uint64_t>(in.remaining) : 0;
  source.refill = refillentry;
  source.context = &st;
  return source;
}

// What the decoder left in view goes back to the input buffer, where the
// next header is read from.
void returninput(ExtractorState& st, const ByteSource& source) {
  st.input.inptr = const_cast<unsigned char*>(source.next);
  st.input.incount = static_cast<int>(source.avail);
}

void toflushout(ByteSink& sink, std::span<const unsigned char> data) {
  flushout(owner(sink.context), data, 0);
}

void tomemoryout(ByteSink& sink, std::span<const unsigned char> data) {
  memoryout(owner(sink.context), data);
}

ByteSink entrysink(ExtractorState& st) {
  ByteSink sink;
  sink.write = st.extract.memorymode ? tomemoryout : toflushout;
  sink.context = &st;
  return sink;
}

// The two notes on incomplete codes, through the installed message routine
// (msgout unless a front end has put its own in the slot).
void note(ExtractorState& st, const char* text) {
  if (st.options.quiet != 0) return;
  if (st.console.message != nullptr)
    st.console.message(st.console, text, std::strlen(text), MSG_ERROR);
  else
    msgout(st.console, text, std::strlen(text), MSG_ERROR);
}

}  // namespace

int inflateentry(ExtractorState& st, bool enhanced) {
  ByteSource raw = entrysource(st);
  EntryStage stage;
  ByteSource& source = stagebegin(st, stage, raw);
  ByteSink sink = entrysink(st);
  int r = enhanced ? inflate64(st.inflate, source, sink) : inflate(st.inflate, source, sink);
  stageend(st, stage);
  returninput(st, raw);
  if (r == INFLATE_INCOMPLETELIT) {
    note(st, "(incomplete l-tree)  ");
    r = INFLATE_BADDATA;
  } else if (r == INFLATE_INCOMPLETEDIST) {
    note(st, "(incomplete d-tree)  ");
    r = INFLATE_BADDATA;
  }
  return r;
}

int explodeentry(ExtractorState& st, std::int64_t& usedcsize) {
  const DecodedLocal& lh = st.headers.localheader;
  ByteSource raw = entrysource(st);
  EntryStage stage;
  ByteSource& source = stagebegin(st, stage, raw);
  ByteSink sink = entrysink(st);
  const int r = explode(st.explode, source, sink, lh.flags, lh.size);
  stageend(st, stage);
  returninput(st, raw);
  if (r == EXPLODE_UNUSED)
    usedcsize = static_cast<std::int64_t>(lh.compsize) - st.explode.unused;
  return r;
}

int methodentry(ExtractorState& st, unsigned method) {
  ByteSource raw = entrysource(st);
  EntryStage stage;
  ByteSource& source = stagebegin(st, stage, raw);
  ByteSink sink = entrysink(st);
  const int r = decodemethod(st.methods, method, source, sink, st.headers.entrysize, st.headers.localheader.flags);
  stageend(st, stage);
  returninput(st, raw);
  return r;
}

void storedentry(ExtractorState& st) {
  ByteSource raw = entrysource(st);
  EntryStage stage;
  ByteSource& source = stagebegin(st, stage, raw);
  ByteSink sink = entrysink(st);
  while (st.extract.diskfull == 0 && !st.extract.oversized && (source.avail > 0 || source.more())) {
    sink.put({source.next, source.avail});
    source.next += source.avail;
    source.avail = 0;
  }
  stageend(st, stage);
  returninput(st, raw);
}

}  // namespace ravlin
