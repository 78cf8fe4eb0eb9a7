#!/bin/sh
# Whole-program test of the corpus tree (the four files bench/make-corpus.sh
# makes, 128 MiB) in one archive per later method: `ravlin -t` next to
# `7zz t` of the same archive, both on every core. The bzip2, LZMA, xz and
# PPMd archives are made by 7zz (-mm=BZip2, LZMA, XZ, PPMd at its default
# level); the Zstandard one (method 93) from the frames of the zstd tool
# (-19 --long=24, with content sizes and checksums), put into a ZIP by
# Python. A method that this ravlin skips, or that the 7zz at hand does not
# read, is left out of the table. The commands take turns, run after run;
# the median wall time and the largest peak memory of each are shown, with
# our time over 7zz's (below 1: ours is faster).
#
# Environment: RAVLIN_PROGRAM (default build/release/ravlin of this tree),
# BENCH_CORPUS (the corpus, default corpus/ of this tree), BENCH_CACHE
# (where the archives are kept, default build/release/bench-cache/methods
# of this tree), RUNS (default 5), METHODS (default "BZip2 LZMA XZ PPMd
# Zstd"), BENCH_WORKERS (ravlin's RAVLIN_WORKERS; default every core).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
ravlin=${RAVLIN_PROGRAM:-$here/../build/release/ravlin}
unset RAVLIN RAVLINOPT OSTREL OSTRELOPT RAVLIN_WORKERS
# BENCH_WORKERS, when set, is ravlin's number of workers (else every core).
[ -n "${BENCH_WORKERS:-}" ] && export RAVLIN_WORKERS="$BENCH_WORKERS"
corpus=${BENCH_CORPUS:-$here/../corpus}
cache=${BENCH_CACHE:-$here/../build/release/bench-cache/methods}
runs=${RUNS:-5}
methods=${METHODS:-BZip2 LZMA XZ PPMd Zstd}
files="text.bin binary.bin data.bin mix.bin"

[ -x "$ravlin" ] || { echo "no ravlin at $ravlin (set RAVLIN_PROGRAM)" >&2; exit 1; }
[ -s "$corpus/mix.bin" ] || { echo "no corpus in $corpus: make one with bench/make-corpus.sh DIR and set BENCH_CORPUS=DIR" >&2; exit 1; }
command -v 7zz >/dev/null 2>&1 || { echo "7zz is needed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed for the peak memory" >&2; exit 1; }
corpus=$(cd "$corpus" && pwd)
mkdir -p "$cache"

# A ZIP of the corpus files whose entries are the zstd tool's frames.
zstdzip() {
  command -v zstd >/dev/null 2>&1 && command -v python3 >/dev/null 2>&1 || return 1
  for f in $files; do zstd -q -f -19 --long=24 -T0 -o "$cache/$f.zst" "$corpus/$f"; done
  python3 - "$1" "$corpus" "$cache" $files <<'EOF'
import struct, sys, zlib
out, corpus, cache, names = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
data, central = bytearray(), bytearray()
for name in names:
    raw = open(f"{corpus}/{name}", "rb").read()
    packed = open(f"{cache}/{name}.zst", "rb").read()
    crc, n = zlib.crc32(raw), name.encode()
    head = struct.pack("<HHHHHIIIHH", 63, 0, 93, 0, 0x5A21, crc, len(packed), len(raw), len(n), 0)
    central += b"PK\x01\x02" + struct.pack("<H", 0x0314) + head + struct.pack("<HHHII", 0, 0, 0, 0o100644 << 16, len(data)) + n
    data += b"PK\x03\x04" + head + n + packed
end = struct.pack("<HHHHIIH", 0, 0, len(names), len(names), len(central), len(data), 0)
open(out, "wb").write(bytes(data + central) + b"PK\x05\x06" + end)
EOF
  rm -f "$cache"/*.zst
}

make() {
  out=$cache/corpus-$1.zip
  [ -s "$out" ] && return 0
  rm -f "$out.tmp.zip"
  if [ "$1" = Zstd ]; then
    zstdzip "$out.tmp.zip" || return 1
  else
    (cd "$corpus" && 7zz a -tzip -bd -mm="$1" "$out.tmp.zip" $files >/dev/null) || return 1
  fi
  mv "$out.tmp.zip" "$out"
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Appends the wall time (ms) and peak memory (KiB) of one run to files.
timed() {
  name=$1
  shift
  t0=$(date +%s%N)
  /usr/bin/time -f %M -o "$tmp/rss" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
  t1=$(date +%s%N)
  echo $(( (t1 - t0) / 1000000 )) >> "$tmp/$name.ms"
  cat "$tmp/rss" >> "$tmp/$name.kb"
}
median() { sort -n "$tmp/$1.ms" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
peak() { sort -n "$tmp/$1.kb" | tail -n 1; }

size=0
for f in $files; do size=$((size + $(stat -c %s "$corpus/$f"))); done
echo "corpus: $files, $size bytes; median of $runs alternating runs on $(nproc) cores;" \
  "ravlin on ${RAVLIN_WORKERS:-every core's} worker(s)"
printf '  %-6s %11s  %9s %12s  %9s %12s  %s\n' method archive ravlin peak "7zz t" peak "ours/7zz"
for m in $methods; do
  make "$m" || { echo "  $m: no archive (tool missing or failed)"; continue; }
  zip=$cache/corpus-$m.zip
  "$ravlin" -tqq "$zip" >/dev/null 2>&1 || { echo "  $m: ravlin does not read it"; continue; }
  peer=1
  7zz t "$zip" >/dev/null 2>&1 || peer=0
  rm -f "$tmp"/*.ms "$tmp"/*.kb
  i=0
  while [ $i -lt "$runs" ]; do
    timed ours "$ravlin" -t "$zip"
    [ $peer = 1 ] && timed peer 7zz t "$zip"
    i=$((i + 1))
  done
  if [ $peer = 1 ]; then
    printf '  %-6s %9d B  %6d ms %8d KiB  %6d ms %8d KiB  %.2fx\n' "$m" "$(stat -c %s "$zip")" \
      "$(median ours)" "$(peak ours)" "$(median peer)" "$(peak peer)" "$(echo "$(median ours) / $(median peer)" | bc -l)"
  else
    printf '  %-6s %9d B  %6d ms %8d KiB  %9s %12s  -\n' "$m" "$(stat -c %s "$zip")" \
      "$(median ours)" "$(peak ours)" "(7zz cannot read it)" ""
  fi
done
