#!/bin/bash
# Whether two builds of arvik make the same archives: byte for byte, with
# the same messages and status, with one worker and with the default, on a
# tree of many files (a copy of /usr/include unless TREE says), on 20,000
# tiny files, and on the test fixtures; for new archives at several levels
# and options, and for updates (-u, -f, -d, -g) of an old one. Prints one
# line per difference and a count at the end; exits 1 when any differ.
#
# usage: bench/archive-compare.sh OLD-ARVIK NEW-ARVIK
# Environment: TREE (/usr/include), BENCH_CACHE (/tmp/arvik-compare).
set -eu
[ $# -eq 2 ] || { echo "usage: $0 OLD-ARVIK NEW-ARVIK" >&2; exit 1; }
old=$(realpath "$1")
new=$(realpath "$2")
here=$(cd "$(dirname "$0")/.." && pwd)
cache=${BENCH_CACHE:-/tmp/arvik-compare}
mkdir -p "$cache"
if [ ! -d "$cache/trees/tree" ]; then
  rm -rf "$cache/trees" && mkdir -p "$cache/trees"
  cp -r "${TREE:-/usr/include}" "$cache/trees/tree"
  python3 - "$cache/trees/tiny" <<'PY'
import os, random, sys
random.seed(20000)
for d in range(100):
    os.makedirs(os.path.join(sys.argv[1], 'd%03d' % d))
    for i in range(200):
        with open(os.path.join(sys.argv[1], 'd%03d' % d, 'f%03d.txt' % i), 'w') as f:
            f.write('line %d of %d\n' % (i, d) * random.randint(1, 12))
PY
  mkdir -p "$cache/trees/fixtures"
  cp "$here"/tests/fixtures/* "$cache/trees/fixtures/"
  ln -s ../fixtures/bla.zip "$cache/trees/tiny/link"
  ln -s nowhere "$cache/trees/tiny/dangling"
fi
# Reading a file or listing a directory may move its access time, which
# the archive records: one read of everything first, so that both builds
# see the same times.
find "$cache/trees" -type f -exec cat {} + >/dev/null

differences=0
# compare NAME ARGS...: both builds with the same arguments, the archive
# named @ (each build's own name; a copy of base.zip when BASE is set).
compare() {
  what=$1
  shift
  for workers in 1 default; do
    for build in old new; do
      eval program=\$$build
      rm -f "$cache/trees/$build.zip"
      [ -n "${BASE:-}" ] && cp "$cache/base.zip" "$cache/trees/$build.zip"
      args=()
      for a in "$@"; do [ "$a" = @ ] && args+=("$build.zip") || args+=("$a"); done
      set +e
      if [ $workers = 1 ]; then
        (cd "$cache/trees" && ARVIK_WORKERS=1 "$program" "${args[@]}" >"$cache/$build.out" 2>"$cache/$build.err" </dev/null)
      else
        (cd "$cache/trees" && env -u ARVIK_WORKERS "$program" "${args[@]}" >"$cache/$build.out" 2>"$cache/$build.err" </dev/null)
      fi
      echo $? >"$cache/$build.status"
      set -e
      sed "s/$build\.zip/X.zip/g" "$cache/$build.out" >"$cache/$build.out2"
      sed "s/$build\.zip/X.zip/g" "$cache/$build.err" >"$cache/$build.err2"
      [ -f "$cache/trees/$build.zip" ] && mv "$cache/trees/$build.zip" "$cache/$build.zip" ||
        rm -f "$cache/$build.zip"
    done
    for part in status out2 err2; do
      if ! cmp -s "$cache/old.$part" "$cache/new.$part"; then
        echo "differ ($part): $what, workers $workers"
        differences=$((differences + 1))
      fi
    done
    if [ -f "$cache/old.zip" ] || [ -f "$cache/new.zip" ]; then
      if ! cmp -s "$cache/old.zip" "$cache/new.zip"; then
        echo "differ (archive): $what, workers $workers"
        differences=$((differences + 1))
      fi
    fi
  done
}
for level in -0 -1 -6 -9; do
  compare "tree $level" -rq $level '@' tree
done
compare "tree -l" -rql '@' tree
compare "tiny" -rq '@' tiny
compare "tiny -y" -rqy '@' tiny
compare "tiny verbose" -rv '@' tiny/d001 tiny/d002
compare "tiny progress" -r '@' tiny/d003
compare "fixtures -D -X" -rDXq '@' fixtures
compare "tree -n" -rq -n .h '@' tree/linux
compare "to a pipe" -rq - tiny/d004

# Updates of an old archive made by the old build.
(cd "$cache/trees" && env -u ARVIK_WORKERS "$old" -rq "$cache/base.zip" tiny fixtures >/dev/null 2>&1)
find "$cache/trees/tiny/d005" -type f -exec touch {} +
BASE=1
compare "-u" -urq '@' tiny fixtures
compare "-f" -frq '@' tiny
compare "-d" -dq '@' 'tiny/d006/*'
compare "-g add" -gq '@' tree/stdio.h
unset BASE

echo "differences: $differences"
[ $differences -eq 0 ]
