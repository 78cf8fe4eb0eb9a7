#!/bin/sh
# Whole-program testing and extraction of a tree of many files: `ravlin -t`
# of an archive of a copy of /usr/include (made by bsdtar) next to
# `bsdtar -xOf ... > /dev/null` (and `ravlin -p`, which writes on one
# thread), `ravlin` extracting it into a fresh directory next to
# `bsdtar -xf`, and `ravlin -t` of one 64 MiB deflated entry next to
# `bsdtar -xOf`. Each is run with one worker, four and the default (the
# extraction with the counts in WORKER_COUNTS);
# medians of several runs, the ratio to bsdtar (below 1: ravlin is faster)
# and the peak resident size (KiB).
#
# Environment: RAVLIN_PROGRAM (default build/release/ravlin of this tree), TREE
# (default /usr/include), BENCH_CORPUS (the corpus bench/make-corpus.sh makes,
# for mix.bin; default corpus/ of this tree), BENCH_CACHE (default
# build/release/bench-cache/tree of this tree), RUNS (7), PIN (a CPU list for
# taskset, e.g. 0,1; default none), WORKER_COUNTS (the worker counts the
# extraction is also run with besides one and the default, default 4; e.g.
# "2 4 6 8 12 15" to choose the default by).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
ravlin=${RAVLIN_PROGRAM:-$here/../build/release/ravlin}
# RAVLIN and the other option variables would add options to every run.
unset RAVLIN RAVLINOPT OSTREL OSTRELOPT
tree=${TREE:-/usr/include}
corpus=${BENCH_CORPUS:-$here/../corpus}
cache=${BENCH_CACHE:-$here/../build/release/bench-cache/tree}
runs=${RUNS:-7}
pin=${PIN:-}
counts=${WORKER_COUNTS:-4}

[ -x "$ravlin" ] || { echo "no ravlin at $ravlin (set RAVLIN_PROGRAM)" >&2; exit 1; }
command -v bsdtar >/dev/null || { echo "bsdtar is needed" >&2; exit 1; }
[ -s "$corpus/mix.bin" ] || { echo "no corpus in $corpus: make one with bench/make-corpus.sh DIR and set BENCH_CORPUS=DIR" >&2; exit 1; }
corpus=$(cd "$corpus" && pwd)
mkdir -p "$cache"
zip=$cache/tree.zip
if [ ! -s "$zip" ]; then
  rm -rf "$cache/src" && mkdir -p "$cache/src"
  cp -r "$tree" "$cache/src/tree"
  (cd "$cache/src" && bsdtar --format zip -cf "$zip.tmp" tree) && mv "$zip.tmp" "$zip"
fi
big=$cache/big.zip
if [ ! -s "$big" ]; then
  python3 - "$corpus/mix.bin" "$big" <<'PY'
import os, sys, zipfile
src, dst = sys.argv[1:3]
data = open(src, 'rb').read()
while len(data) < 64 << 20: data += data
with zipfile.ZipFile(dst + '.tmp', 'w', zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    z.writestr('big.bin', data[:64 << 20])
os.rename(dst + '.tmp', dst)
PY
fi

pinned() { if [ -n "$pin" ]; then taskset -c "$pin" "$@"; else "$@"; fi; }

# Median wall time (ms) and median peak memory (KiB) of $runs runs of a
# shell command; a fresh directory $cache/out is made before each run.
measure() {
  times= mems=
  i=0
  while [ $i -lt "$runs" ]; do
    rm -rf "$cache/out" && mkdir "$cache/out"
    t0=$(date +%s%N)
    pinned /usr/bin/time -f %M -o "$cache/mem" sh -c "$1" >/dev/null 2>&1 || true
    t1=$(date +%s%N)
    times="$times $(( (t1 - t0) / 1000000 ))"
    mems="$mems $(cat "$cache/mem")"
    i=$((i + 1))
  done
  tm=$(printf '%s\n' $times | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
  mm=$(printf '%s\n' $mems | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
  echo "$tm $mm"
}

row() {  # name, ravlin command, peer time
  set -- "$1" "$2" "$3" $(measure "$2")
  printf '%-34s %7s ms %8s KiB  %5s x bsdtar\n' "$1" "$4" "$5" \
    "$(awk -v a="$4" -v b="$3" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
}

echo "cores usable: $(nproc)${pin:+ (pinned to $pin)}; load: $(cut -d' ' -f1-3 /proc/loadavg); runs: $runs"
set -- $(measure "bsdtar -xOf '$zip' > /dev/null")
peertest=$1
printf '%-34s %7s ms %8s KiB\n' "bsdtar -xOf tree > /dev/null" "$1" "$2"
row "ravlin -tqq tree, 1 worker" "RAVLIN_WORKERS=1 '$ravlin' -tqq '$zip'" "$peertest"
row "ravlin -tqq tree, 4 workers" "RAVLIN_WORKERS=4 '$ravlin' -tqq '$zip'" "$peertest"
row "ravlin -tqq tree, default" "'$ravlin' -tqq '$zip'" "$peertest"
row "ravlin -p tree > /dev/null" "'$ravlin' -p '$zip' > /dev/null" "$peertest"
set -- $(measure "bsdtar -xf '$zip' -C '$cache/out'")
peerextract=$1
printf '%-34s %7s ms %8s KiB\n' "bsdtar -xf tree" "$1" "$2"
row "ravlin -qq tree -d out, 1 worker" "RAVLIN_WORKERS=1 '$ravlin' -qq '$zip' -d '$cache/out'" "$peerextract"
for n in $counts; do
  row "ravlin -qq tree -d out, $n workers" "RAVLIN_WORKERS=$n '$ravlin' -qq '$zip' -d '$cache/out'" "$peerextract"
done
row "ravlin -qq tree -d out, default" "'$ravlin' -qq '$zip' -d '$cache/out'" "$peerextract"
set -- $(measure "bsdtar -xOf '$big' > /dev/null")
peerbig=$1
printf '%-34s %7s ms %8s KiB\n' "bsdtar -xOf 64 MiB > /dev/null" "$1" "$2"
row "ravlin -tqq 64 MiB entry" "'$ravlin' -tqq '$big'" "$peerbig"
