#!/bin/sh
# Extraction cost next to bsdtar on the same archives: a tree of about 8000
# small files (cost is system calls per file) and one 64 MiB entry, stored
# and deflated (cost is the copy or inflate loop and the writes). Archives
# are made with Python's zipfile; every extraction is checked.
#
# usage: bench/extract-files.sh [build-dir]   (default: build/release)
# Environment: BENCH_CORPUS (the corpus bench/make-corpus.sh makes, for
# mix.bin as the 64 MiB entry; default corpus/ of this tree).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build/release}" && pwd)
ravlin=$build/ravlin
[ -x "$ravlin" ] || { echo "no ravlin in $build (build it first)" >&2; exit 1; }
command -v bsdtar > /dev/null || { echo "bsdtar not installed (libarchive-tools)" >&2; exit 1; }

corpus=${BENCH_CORPUS:-$here/corpus}
[ -s "$corpus/mix.bin" ] || { echo "no corpus in $corpus: make one with bench/make-corpus.sh DIR and set BENCH_CORPUS=DIR" >&2; exit 1; }
corpus=$(cd "$corpus" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
python3 - "$corpus/mix.bin" <<'PY'
import os, random, sys, zipfile
random.seed(1)
words = [b'alpha', b'beta', b'gamma', b'delta', b'epsilon', b'zeta', b'eta', b'theta']
with zipfile.ZipFile('tree.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    for d in range(80):
        z.writestr('tree/d%02d/' % d, b'')
        for f in range(100):
            n = random.randint(100, 3000)
            z.writestr('tree/d%02d/f%03d.txt' % (d, f),
                       b' '.join(random.choice(words) for _ in range(n // 6)))
data = open(sys.argv[1], 'rb').read()
with zipfile.ZipFile('big-deflated.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('big.bin', data)
with zipfile.ZipFile('big-stored.zip', 'w', zipfile.ZIP_STORED) as z:
    z.writestr('big.bin', data)
PY

now() { date +%s.%N; }
best() {  # best of three wall-clock runs of "$@" in a fresh directory
  b=""
  for round in 1 2 3; do
    rm -rf out && mkdir out
    t0=$(now); (cd out && "$@" > /dev/null); t1=$(now)
    b=$(python3 -c "t = $t1 - $t0; print('%.3f' % (t if '$b' == '' else min(t, float('$b'))))")
  done
  echo "$b"
}
check() {  # compares the last extraction with Python's reading of the archive
  python3 - "$1" <<'PY'
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for i in z.infolist():
    if i.is_dir(): continue
    if open('out/' + i.filename, 'rb').read() != z.read(i):
        sys.exit('mismatch: ' + i.filename)
PY
}

printf '%-26s %10s %10s %8s\n' archive ravlin bsdtar ratio
for zip in tree.zip big-stored.zip big-deflated.zip; do
  tb=$(best bsdtar -xf "../$zip")
  tr=$(best "$ravlin" -qq -o "../$zip")
  check "$zip"
  python3 -c "print('%-26s %9.3fs %9.3fs %8.2f' % ('$zip', $tr, $tb, $tr / max($tb, 1e-6)))"
done
