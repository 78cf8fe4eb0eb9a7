#!/bin/sh
# Updating one file in an archive of 10000 entries against writing the
# whole archive again: the update copies the unchanged entries raw, so it
# should cost about one sequential copy of the archive.
#
# usage: bench/archive-update.sh [build-dir]   (default: build/release)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build/release}" && pwd)
arvik=$build/arvik
[ -x "$arvik" ] || { echo "no arvik in $build (build it first)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir tree
python3 - <<'PY'
import os, random
random.seed(1)
words = [b'alpha', b'beta', b'gamma', b'delta', b'epsilon', b'zeta', b'eta', b'theta']
for d in range(100):
    os.makedirs('tree/d%03d' % d)
    for f in range(100):
        n = random.randint(200, 6000)
        with open('tree/d%03d/f%03d.txt' % (d, f), 'wb') as out:
            out.write(b' '.join(random.choice(words) for _ in range(n // 6)))
PY

now() { date +%s.%N; }
elapsed() { python3 -c "print('%.3f' % ($2 - $1))"; }

"$arvik" -q -r -D base.zip tree
entries=$(python3 -c "import zipfile; print(len(zipfile.ZipFile('base.zip').infolist()))")
size=$(wc -c < base.zip)

best_full=""
best_update=""
for round in 1 2 3; do
  rm -f full.zip
  t0=$(now); "$arvik" -q -r -D full.zip tree; t1=$(now)
  full=$(elapsed "$t0" "$t1")
  cp base.zip upd.zip
  echo "changed in round $round" >> tree/d050/f050.txt
  t0=$(now); "$arvik" -q upd.zip tree/d050/f050.txt; t1=$(now)
  update=$(elapsed "$t0" "$t1")
  best_full=$(python3 -c "print(min(x for x in [$full, ${best_full:-$full}]))")
  best_update=$(python3 -c "print(min(x for x in [$update, ${best_update:-$update}]))")
done
python3 -c "import zipfile; z=zipfile.ZipFile('upd.zip'); assert z.testzip() is None and len(z.infolist()) == $entries"

echo "archive: $entries entries, $size bytes"
echo "full rewrite (arvik -r):        ${best_full} s"
echo "update one entry (arvik x f):   ${best_update} s"
python3 -c "print('full / update ratio: %.1f' % ($best_full / max($best_update, 1e-6)))"
