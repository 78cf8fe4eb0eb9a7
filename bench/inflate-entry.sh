#!/bin/sh
# Whole-program inflate of one 64 MiB entry: `ravlin -t` next to
# `bsdtar -xOf ... > /dev/null`, and ravlin on the same data deflated and
# enhanced-deflated by 7zz. The commands take turns, run after run, so load
# on the machine falls on all of them alike; the median of each is shown
# with its ratio to the ravlin -t of the first archive (below 1: faster).
#
# Environment: RAVLIN_PROGRAM (default build/release/ravlin of this tree),
# BENCH_CORPUS (the corpus bench/make-corpus.sh makes, default corpus/ of this
# tree), BENCH_CACHE (where the archives are kept, default
# build/release/bench-cache/inflate of this tree), RUNS (default 7).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
ravlin=${RAVLIN_PROGRAM:-$here/../build/release/ravlin}
# RAVLIN and the other option variables would add options to every run.
unset RAVLIN RAVLINOPT OSTREL OSTRELOPT
corpus=${BENCH_CORPUS:-$here/../corpus}
cache=${BENCH_CACHE:-$here/../build/release/bench-cache/inflate}
runs=${RUNS:-7}

[ -x "$ravlin" ] || { echo "no ravlin at $ravlin (set RAVLIN_PROGRAM)" >&2; exit 1; }
[ -s "$corpus/mix.bin" ] || { echo "no corpus in $corpus: make one with bench/make-corpus.sh DIR and set BENCH_CORPUS=DIR" >&2; exit 1; }
corpus=$(cd "$corpus" && pwd)
mkdir -p "$cache"
zip=$cache/mix-deflate6.zip
if [ ! -s "$zip" ]; then
  python3 - "$corpus/mix.bin" "$zip" <<'PY'
import sys, zipfile, os
with zipfile.ZipFile(sys.argv[2] + '.tmp', 'w', zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    z.write(sys.argv[1], 'mix.bin')
os.rename(sys.argv[2] + '.tmp', sys.argv[2])
PY
fi
z7=$cache/mix-7zz-deflate.zip
z64=$cache/mix-7zz-deflate64.zip
if command -v 7zz >/dev/null 2>&1; then
  for m in Deflate Deflate64; do
    out=$cache/mix-7zz-$(echo $m | tr 'A-Z' 'a-z').zip
    [ -s "$out" ] || (cd "$corpus" && 7zz a -tzip -mm=$m -mx=5 "$out.tmp.zip" mix.bin >/dev/null &&
                      mv "$out.tmp.zip" "$out")
  done
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Appends the wall time of one run of a command, in milliseconds, to a file.
timed() {
  file=$1
  shift
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  t1=$(date +%s%N)
  echo $(( (t1 - t0) / 1000000 )) >> "$tmp/$file"
}
median() { sort -n "$tmp/$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
bsdtarout() { bsdtar -xOf "$1" > /dev/null; }

i=0
while [ $i -lt "$runs" ]; do
  timed ravlin "$ravlin" -t "$zip"
  command -v bsdtar >/dev/null 2>&1 && timed bsdtar bsdtarout "$zip"
  if [ -s "$z64" ]; then
    timed ravlin7 "$ravlin" -t "$z7"
    timed ravlin64 "$ravlin" -t "$z64"
  fi
  i=$((i + 1))
done

size=$(stat -c %s "$corpus/mix.bin")
ours=$(median ravlin)
echo "entry: mix.bin, $size bytes; median of $runs alternating runs on $(nproc) cores"
row() {
  [ -s "$tmp/$2" ] || return 0
  t=$(median "$2")
  printf '  %-40s %6d ms  %7.1f MB/s  %.2fx\n' "$1" "$t" "$(echo "$size / $t / 1000" | bc -l)" \
    "$(echo "$t / $ours" | bc -l)"
}
row "ravlin -t (zipfile, level 6)" ravlin
row "bsdtar -xOf >/dev/null (same archive)" bsdtar
row "ravlin -t (7zz Deflate -mx=5)" ravlin7
row "ravlin -t (7zz Deflate64 -mx=5)" ravlin64
