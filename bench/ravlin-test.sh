#!/bin/sh
# Whole-program inflate speed: `ravlin -t` on a 64 MiB deflated entry next
# to `bsdtar -xOf ... > /dev/null` and `7zz t`, best of several runs each,
# with the ratios of the peers' times to ours (above 1: ravlin is faster).
#
# Environment: RAVLIN_PROGRAM (the program, default build/release/ravlin of this
# tree), BENCH_CORPUS (the corpus bench/make-corpus.sh makes, default corpus/
# of this tree), BENCH_CACHE (where the archive is kept, default
# build/release/bench-cache/inflate of this tree), RUNS (5).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
ravlin=${RAVLIN_PROGRAM:-$here/../build/release/ravlin}
# RAVLIN and the other option variables would add options to every run.
unset RAVLIN RAVLINOPT OSTREL OSTRELOPT
corpus=${BENCH_CORPUS:-$here/../corpus}
cache=${BENCH_CACHE:-$here/../build/release/bench-cache/inflate}
runs=${RUNS:-5}

[ -x "$ravlin" ] || { echo "no ravlin at $ravlin (set RAVLIN_PROGRAM)" >&2; exit 1; }
[ -s "$corpus/mix.bin" ] || { echo "no corpus in $corpus: make one with bench/make-corpus.sh DIR and set BENCH_CORPUS=DIR" >&2; exit 1; }
corpus=$(cd "$corpus" && pwd)
mkdir -p "$cache"
zip=$cache/mix-deflate6.zip
if [ ! -s "$zip" ]; then
  python3 - "$corpus/mix.bin" "$zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[2] + '.tmp', 'w', zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    z.write(sys.argv[1], 'mix.bin')
import os
os.rename(sys.argv[2] + '.tmp', sys.argv[2])
PY
fi

# Best wall time of $runs runs of a command, in milliseconds.
best() {
  b=
  i=0
  while [ $i -lt "$runs" ]; do
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
    t1=$(date +%s%N)
    t=$(( (t1 - t0) / 1000000 ))
    if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
    i=$((i + 1))
  done
  echo "$b"
}

bsdtarout() { bsdtar -xOf "$zip" > /dev/null; }

size=$(stat -c %s "$corpus/mix.bin")
echo "entry: mix.bin, $size bytes, deflated to $(stat -c %s "$zip") (level 6); best of $runs"
ours=$(best "$ravlin" -t "$zip")
printf '  %-22s %6d ms  %7.1f MB/s\n' "ravlin -t" "$ours" "$(echo "$size / $ours / 1000" | bc -l)"
for peer in bsdtar 7zz; do
  if ! command -v $peer >/dev/null 2>&1; then
    echo "  $peer not installed"
    continue
  fi
  if [ $peer = bsdtar ]; then
    t=$(best bsdtarout); label="bsdtar -xOf >/dev/null"
  else
    t=$(best 7zz t "$zip"); label="7zz t"
  fi
  printf '  %-22s %6d ms  %7.1f MB/s  ratio %.2fx\n' "$label" "$t" \
    "$(echo "$size / $t / 1000" | bc -l)" "$(echo "$t / $ours" | bc -l)"
done
