// The decrypting source and the encrypting sink of WinZip AES entries.
#include "common/aesstreams.h"

#include <algorithm>

namespace {

// Copies out.size() bytes from the source; false when it ends first.
bool takebytes(ByteSource& raw, std::span<unsigned char> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    // The view is refilled only once it is empty, so a field split across two runs is still
    // gathered whole. On failure the bytes already copied stay taken from raw.
    if (raw.avail == 0 && !raw.more()) return false;
    const std::size_t n = std::min(raw.avail, out.size() - got);
    std::copy_n(raw.next, n, out.data() + got);
    raw.next += n;
    raw.avail -= n;
    got += n;
  }
  return true;
}

// The next run of encrypted bytes in raw's view, at most limit; empty at
// the end of raw.
std::span<const unsigned char> nextrun(ByteSource& raw, std::uint64_t limit) {
  if (raw.avail == 0 && !raw.more()) return {};
  // The minimum is taken in 64 bits, so a limit too large for size_t is not cut short before the
  // comparison.
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(raw.avail, limit));
  std::span<const unsigned char> run(raw.next, n);
  raw.next += n;
  raw.avail -= n;
  return run;
}

bool refilldecrypted(ByteSource& source) {
  auto& s = *static_cast<AesDecryptSource*>(source.context);
  if (s.left == 0 || s.ended) return false;
  // Stopping at left keeps the authentication code behind the data in raw. With 20000 bytes left
  // and plenty in view, the runs are 16384 and then 3616.
  const auto run = nextrun(*s.raw, std::min<std::uint64_t>(s.left, AES_STREAM_BUFFER));
  if (run.empty()) {
    // left stays above zero here, which aessourcefinish later reports as AES_DATA_SHORT.
    s.ended = true;
    return false;
  }
  aesentrydecrypt(s.cipher, run, s.buffer);
  s.left -= run.size();
  source.next = s.buffer;
  source.avail = run.size();
  source.unread = s.left;
  return true;
}

void writeencrypted(ByteSink& sink, std::span<const unsigned char> data) {
  auto& s = *static_cast<AesEncryptSink*>(sink.context);
  // data is read-only, so it is encrypted through the buffer in pieces: 40000 bytes go out as
  // 16384, 16384 and 7232.
  for (std::size_t done = 0; done < data.size(); done += AES_STREAM_BUFFER) {
    const std::size_t n = std::min(AES_STREAM_BUFFER, data.size() - done);
    aesentryencrypt(s.cipher, data.subspan(done, n), s.buffer);
    s.out->put({s.buffer, n});
  }
}

}  // namespace

int aesreadprefix(ByteSource& raw, unsigned strength, AesPrefix& prefix) {
  prefix = AesPrefix{};
  prefix.saltsize = aessaltsize(strength);
  if (prefix.saltsize == 0) return -1;
  if (!takebytes(raw, {prefix.salt, prefix.saltsize})) return -1;
  return takebytes(raw, prefix.verifier) ? 0 : -1;
}

void aessourcestart(AesDecryptSource& s, ByteSource& raw, std::uint64_t datasize,
                    const AesEntryKeys& keys) {
  s.raw = &raw;
  s.left = datasize;
  s.ended = false;
  aesentrystart(s.cipher, keys);
  s.source = ByteSource{};
  s.source.unread = datasize;
  s.source.refill = refilldecrypted;
  s.source.context = &s;
}

int aessourcefinish(AesDecryptSource& s) {
  // Bytes still in the buffer were authenticated when they were decrypted, so only those not yet
  // taken from raw are added. They need no decrypting, since the code covers the encrypted form.
  while (s.left > 0 && !s.ended) {
    const auto run = nextrun(*s.raw, s.left);
    if (run.empty()) break;
    hmacsha1update(s.cipher.mac, run);
    s.left -= run.size();
  }
  unsigned char stored[AES_CODE_SIZE];
  if (s.left > 0 || !takebytes(*s.raw, stored)) return AES_DATA_SHORT;
  return aesentrycheck(s.cipher, stored) ? AES_CODE_MATCHES : AES_CODE_DIFFERS;
}

void aessinkstart(AesEncryptSink& s, ByteSink& out, const AesEntryKeys& keys,
                  std::span<const unsigned char> salt) {
  s.out = &out;
  aesentrystart(s.cipher, keys);
  s.sink.write = writeencrypted;
  s.sink.context = &s;
  // Salt and verifier bypass the cipher and its code, in the order aesreadprefix takes them.
  out.put(salt);
  out.put(keys.verifier);
}

// Call once, after the encoder's last write, because taking the code spends the cipher.
void aessinkfinish(AesEncryptSink& s) {
  unsigned char code[AES_CODE_SIZE];
  aesentrycode(s.cipher, code);
  s.out->put(code);
}
