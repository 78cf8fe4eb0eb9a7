#!/bin/sh
# Listing the central directory of an archive of 60000 entries (the walk is
# one read per entry, so the cost is formatting and writing): ravlin -l and
# -v, ostrel -s and -v, next to bsdtar -tvf, 7zz l and Python's zipfile on
# the same archive. Prints the time of each and the ratio to ravlin -l.
#
# usage: bench/list-directory.sh [build-dir]   (default: build/release)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build/release}" && pwd)
ravlin=$build/ravlin
ostrel=$build/ostrel
[ -x "$ravlin" ] || { echo "no ravlin in $build (build it first)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
python3 - <<'PY'
import zipfile
with zipfile.ZipFile('big.zip', 'w') as z:
    for i in range(60000):
        zi = zipfile.ZipInfo('dir%02d/file%05d.txt' % (i % 97, i), (2020, 5, 17, 13, 45, 30))
        zi.external_attr = 0o100644 << 16
        z.writestr(zi, b'')
PY

now() { date +%s.%N; }
time1() {
  start=$(now)
  "$@" > /dev/null 2>&1 || true
  end=$(now)
  python3 -c "print('%.3f' % ($end - $start))"
}

base=$(time1 "$ravlin" -l big.zip)
report() {
  python3 -c "print('%-24s %8s s  %6.2fx' % ('$1', '$2', $2 / max($base, 1e-6)))"
}
report "ravlin -l" "$base"
report "ravlin -v" "$(time1 "$ravlin" -v big.zip)"
report "ostrel -s" "$(time1 "$ostrel" big.zip)"
report "ostrel -v" "$(time1 "$ostrel" -v big.zip)"
if command -v bsdtar > /dev/null; then report "bsdtar -tvf" "$(time1 bsdtar -tvf big.zip)"; fi
if command -v 7zz > /dev/null; then report "7zz l" "$(time1 7zz l big.zip)"; fi
report "python -m zipfile -l" "$(time1 python3 -m zipfile -l big.zip)"
