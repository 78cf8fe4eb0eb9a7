// The WinZip AES stages over arbitrary stored bytes: the prefix, the key
// derivation with a fixed password, the decrypting source whether or not
// the verifier matched (so the framing is reached on every input), the
// authentication code at the end, and the 0x9901 block's decoder on the
// first bytes. Byte 0: bits 0-1 the strength (0 is unknown), bits 2-7 the
// largest run the raw source hands out at a time, minus one; the rest is
// the entry's stored data.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>

#include "common/aesblock.h"
#include "common/aesstreams.h"

namespace {

struct ChoppedRaw {
  std::span<const unsigned char> data;
  std::size_t pos = 0;
  std::size_t run = 1;
};

bool refillraw(ByteSource& s) {
  auto& raw = *static_cast<ChoppedRaw*>(s.context);
  if (raw.pos == raw.data.size()) return false;
  const std::size_t n = std::min(raw.run, raw.data.size() - raw.pos);
  s.next = raw.data.data() + raw.pos;
  s.avail = n;
  raw.pos += n;
  s.unread = raw.data.size() - raw.pos;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const unsigned strength = data[0] & 3;
  const std::span<const unsigned char> stored(data + 1, size - 1);
  WinZipAesBlock block;
  if (decodewinzipaes(stored, block)) (void)winzipaesusable(block);

  ChoppedRaw raw{stored, 0, static_cast<std::size_t>(data[0] >> 2) + 1};
  ByteSource source;
  source.refill = refillraw;
  source.context = &raw;
  source.unread = stored.size();
  AesPrefix prefix;
  std::uint64_t datasize = 0;
  if (aesreadprefix(source, strength, prefix) != 0) return 0;
  if (!aesdatasize(stored.size(), strength, datasize)) return 0;
  AesEntryKeys keys;
  if (aesderivekeys("fuzz", strength, {prefix.salt, prefix.saltsize}, keys) != 0) return 0;
  (void)aesverifiermatches(keys, prefix.verifier);

  auto stage = std::make_unique<AesDecryptSource>();
  aessourcestart(*stage, source, datasize, keys);
  ByteSource& plain = stage->source;
  // Reads half of what each refill gives, so the rest is left to finish.
  std::uint64_t taken = 0;
  while ((plain.avail > 0 || plain.more()) && taken < datasize / 2) {
    const std::size_t n = (plain.avail + 1) / 2;
    plain.next += n;
    plain.avail -= n;
    taken += n;
  }
  const int result = aessourcefinish(*stage);
  return result == AES_CODE_MATCHES || result == AES_CODE_DIFFERS || result == AES_DATA_SHORT ? 0
                                                                                              : -1;
}
