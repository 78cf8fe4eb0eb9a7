#!/bin/sh
# Makes the benchmark corpus: about 64 MiB in four files under DIR.
#   text.bin    32 MiB of a tar of /usr/include (C and C++ headers)
#   binary.bin  24 MiB of the largest shared library of the machine's
#               library folder (machine code)
#   data.bin     8 MiB of the third largest (on Debian the ICU data)
#   mix.bin     the three one after the other
# The tar lists its files sorted by name with fixed owners and times, and the
# libraries are chosen by size and then name, so the same installed packages
# give the same bytes; the script prints what it took and the checksums, so
# figures from different runs and machines can be told apart.
#
# usage: bench/make-corpus.sh DIR   (or BENCH_CORPUS=DIR bench/make-corpus.sh)
# Needs tar, find and sha256sum (every Debian machine has them). An existing
# complete corpus in DIR is kept.
set -eu
dir=${1:-${BENCH_CORPUS:-}}
[ -n "$dir" ] || { echo "usage: $0 DIR (or set BENCH_CORPUS)" >&2; exit 2; }

TEXT_BYTES=33554432
BINARY_BYTES=25165824
DATA_BYTES=8388608

complete() {
  [ "$(stat -c %s "$dir/text.bin" 2>/dev/null)" = $TEXT_BYTES ] &&
    [ "$(stat -c %s "$dir/binary.bin" 2>/dev/null)" = $BINARY_BYTES ] &&
    [ "$(stat -c %s "$dir/data.bin" 2>/dev/null)" = $DATA_BYTES ] &&
    [ "$(stat -c %s "$dir/mix.bin" 2>/dev/null)" = $((TEXT_BYTES + BINARY_BYTES + DATA_BYTES)) ]
}

# Writes exactly $2 bytes of the standard input to $1, or fails.
takebytes() {
  head -c "$2" > "$1.tmp"
  [ "$(stat -c %s "$1.tmp")" = "$2" ] || { echo "$0: too little input for $1 (wanted $2 bytes)" >&2; exit 1; }
  mv "$1.tmp" "$1"
}

mkdir -p "$dir"
if complete; then
  echo "corpus in $dir is complete"
  exit 0
fi

libdir=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch 2>/dev/null || true)
[ -d "$libdir" ] || libdir=/usr/lib
libs=$(find "$libdir" -maxdepth 1 -type f -name '*.so*' -printf '%s %p\n' | sort -k1,1n -k2,2 | tail -n 3)
[ "$(echo "$libs" | wc -l)" = 3 ] || { echo "$0: fewer than three shared libraries in $libdir" >&2; exit 1; }
big=$(echo "$libs" | tail -n 1 | cut -d' ' -f2)
third=$(echo "$libs" | head -n 1 | cut -d' ' -f2)

# The tar is cut short by head; its status on the broken pipe does not count.
{ tar cf - -C /usr --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner include 2>/dev/null || true; } |
  takebytes "$dir/text.bin" $TEXT_BYTES
takebytes "$dir/binary.bin" $BINARY_BYTES < "$big"
takebytes "$dir/data.bin" $DATA_BYTES < "$third"
cat "$dir/text.bin" "$dir/binary.bin" "$dir/data.bin" > "$dir/mix.bin.tmp"
mv "$dir/mix.bin.tmp" "$dir/mix.bin"

echo "text.bin: tar of /usr/include; binary.bin: $big; data.bin: $third"
(cd "$dir" && sha256sum text.bin binary.bin data.bin mix.bin)
