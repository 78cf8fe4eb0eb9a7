#!/bin/sh
# Whether the workers pay on entries of every size: `ravlin -tqq` and
# `ravlin -qq -d out` of archives of 100,000 and 250,000 one-byte entries
# (made with Python's zipfile), of a tree of /usr/include (made with
# arvik) and of one 64 MiB entry (the tree's files joined), each with the
# default workers and with RAVLIN_WORKERS=1. Prints
# the median wall time of RUNS runs, the peak resident memory beside it and
# the ratio of the default to one worker (at most 1: the default is not
# slower), with the cores the process may use.
#
# usage: bench/ravlin-tiny.sh [build-dir]   (default: build/release)
# Environment: RUNS (5), BENCH_CACHE (where the archives are kept, default
# build-dir/bench-cache/tiny), TREE (the tree archived, /usr/include).
# Run under `taskset -c 0,1` to measure on two cores.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build/release}" && pwd)
ravlin=$build/ravlin arvik=$build/arvik
unset RAVLIN RAVLINOPT OSTREL OSTRELOPT RAVLIN_WORKERS
[ -x "$ravlin" ] && [ -x "$arvik" ] || { echo "no ravlin or arvik in $build (build it first)" >&2; exit 1; }
runs=${RUNS:-5}
tree=${TREE:-/usr/include}
cache=${BENCH_CACHE:-$build/bench-cache/tiny}
mkdir -p "$cache"
for n in 100000 250000; do
  [ -s "$cache/tiny$n.zip" ] && continue
  python3 - "$cache/tiny$n.zip" "$n" <<'PY'
import os, sys, zipfile
path, n = sys.argv[1], int(sys.argv[2])
with zipfile.ZipFile(path + '.tmp', 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(n):
        z.writestr('d%03d/f%06d' % (i // 1000, i), bytes([i % 251]))
os.rename(path + '.tmp', path)
PY
done
if [ ! -s "$cache/big.zip" ]; then
  # One 64 MiB entry: the tree's files one after the other.
  python3 - "$cache/big.zip" "$tree" <<'PY'
import os, sys, zipfile
path, tree, want = sys.argv[1], sys.argv[2], 64 << 20
parts, have = [], 0
while have < want:
    for root, dirs, files in sorted(os.walk(tree)):
        for f in sorted(files):
            p = os.path.join(root, f)
            if have < want and os.path.isfile(p) and not os.path.islink(p):
                parts.append(open(p, 'rb').read())
                have += len(parts[-1])
with zipfile.ZipFile(path + '.tmp', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('big.bin', b''.join(parts)[:want])
os.rename(path + '.tmp', path)
PY
fi
if [ ! -s "$cache/tree.zip" ]; then
  (cd "$(dirname "$tree")" && "$arvik" -qr "$cache/tree.tmp.zip" "$(basename "$tree")" >/dev/null)
  mv "$cache/tree.tmp.zip" "$cache/tree.zip"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cores=$(nproc)

# One run of "$@" in a fresh out/: wall seconds and peak kilobytes.
once() {
  rm -rf "$work/out" && mkdir "$work/out"
  (cd "$work" && /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>&1) || { echo "failed: $*" >&2; exit 1; }
  cat "$work/time"
}
# Median wall time and median peak memory of $runs runs.
measure() {
  i=0
  : > "$work/runs"
  while [ $i -lt "$runs" ]; do once "$@" >> "$work/runs"; i=$((i + 1)); done
  python3 - "$work/runs" <<'PY'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1])]
print('%.3f %d' % (statistics.median(float(r[0]) for r in rows),
                   statistics.median(int(r[1]) for r in rows) // 1024))
PY
}
# Runs "$@" with the default workers and with one; prints a row.
row() {
  label=$1; shift
  set -- $(measure env "$@") $(measure env RAVLIN_WORKERS=1 "$@")
  python3 -c "print('%-22s %9.3fs %5d MiB %9.3fs %5d MiB %7.2f' % ('$label', $1, $2, $3, $4, $1 / max($3, 1e-6)))"
}

echo "cores: $cores, runs: $runs (median)"
printf '%-22s %10s %9s %10s %9s %7s\n' case default peak one peak ratio
for zip in tiny100000 tiny250000 tree big; do
  row "$zip -tqq" "$ravlin" -tqq "$cache/$zip.zip"
  row "$zip -qq -d out" "$ravlin" -qq "$cache/$zip.zip" -d out
done
