#!/bin/sh
# Whole-program test of one 64 MiB AES-256 deflated entry: `ravlin -t -P`
# on it next to `ravlin -t` on the same entry unencrypted and `7zz t -p` on
# the same AES archive. Both archives are made by 7zz with the same deflate
# settings, so the two ravlin runs inflate the same stream and differ only
# by the decryption (key derivation, AES-CTR, HMAC-SHA1). The commands
# take turns, run after run; the median wall time and the largest peak
# memory of each are shown, with the ratio to the AES run of ravlin (above
# 1: slower than ours).
#
# Environment: RAVLIN_PROGRAM (default build/release/ravlin of this tree),
# BENCH_CORPUS (the corpus bench/make-corpus.sh makes, default corpus/ of
# this tree), BENCH_CACHE (where the archives are kept, default
# build/release/bench-cache/aes of this tree), RUNS (default 5).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
ravlin=${RAVLIN_PROGRAM:-$here/../build/release/ravlin}
# RAVLIN and the other option variables would add options to every run.
unset RAVLIN RAVLINOPT OSTREL OSTRELOPT
corpus=${BENCH_CORPUS:-$here/../corpus}
cache=${BENCH_CACHE:-$here/../build/release/bench-cache/aes}
runs=${RUNS:-5}
password=bench-password

[ -x "$ravlin" ] || { echo "no ravlin at $ravlin (set RAVLIN_PROGRAM)" >&2; exit 1; }
[ -s "$corpus/mix.bin" ] || { echo "no corpus in $corpus: make one with bench/make-corpus.sh DIR and set BENCH_CORPUS=DIR" >&2; exit 1; }
command -v 7zz >/dev/null 2>&1 || { echo "7zz is needed to make the archives" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed for the peak memory" >&2; exit 1; }
corpus=$(cd "$corpus" && pwd)
mkdir -p "$cache"
plain=$cache/mix-deflate.zip
aes=$cache/mix-deflate-aes256.zip
make() {
  out=$1
  shift
  [ -s "$out" ] && return 0
  rm -f "$out.tmp.zip"
  (cd "$corpus" && 7zz a -tzip -mm=Deflate -mx=5 -mmt=1 "$@" "$out.tmp.zip" mix.bin >/dev/null)
  mv "$out.tmp.zip" "$out"
}
make "$plain"
make "$aes" -mem=AES256 -p"$password"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Appends the wall time (ms) and peak memory (KiB) of one run to files.
timed() {
  name=$1
  shift
  t0=$(date +%s%N)
  /usr/bin/time -f %M -o "$tmp/rss" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  t1=$(date +%s%N)
  echo $(( (t1 - t0) / 1000000 )) >> "$tmp/$name.ms"
  cat "$tmp/rss" >> "$tmp/$name.kb"
}
median() { sort -n "$tmp/$1.ms" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
peak() { sort -n "$tmp/$1.kb" | tail -n 1; }

i=0
while [ $i -lt "$runs" ]; do
  timed aes "$ravlin" -t -P "$password" "$aes"
  timed plain "$ravlin" -t "$plain"
  timed peer 7zz t -p"$password" "$aes"
  i=$((i + 1))
done

size=$(stat -c %s "$corpus/mix.bin")
ours=$(median aes)
echo "entry: mix.bin, $size bytes, deflated by 7zz -mx=5 to $(stat -c %s "$plain") ($(stat -c %s "$aes") with AES-256);"
echo "median of $runs alternating runs on $(nproc) cores"
row() {
  t=$(median "$2")
  printf '  %-36s %6d ms  %7.1f MB/s  %7d KiB peak  %.2fx\n' "$1" "$t" \
    "$(echo "$size / $t / 1000" | bc -l)" "$(peak "$2")" "$(echo "$t / $ours" | bc -l)"
}
row "ravlin -t -P (AES-256)" aes
row "ravlin -t (unencrypted)" plain
row "7zz t -p (AES-256)" peer
