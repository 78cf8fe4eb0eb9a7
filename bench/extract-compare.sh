#!/bin/sh
# Whole-program extraction of a tree of many files by several builds of
# ravlin, side by side: into a fresh directory, and over the files of a
# previous extraction with -o, each with 1 and 8 workers. The runs of the
# builds alternate, so that a change of load on the machine falls on all of
# them alike; the figures are medians (ms).
#
# Usage: bench/extract-compare.sh NAME=PROGRAM ...
# Environment: TREE (default /usr/include), BENCH_CACHE (default
# /tmp/ravlin-bench-compare), RUNS (9).
set -eu
[ $# -gt 0 ] || { echo "usage: $0 NAME=PROGRAM ..." >&2; exit 1; }
unset RAVLIN RAVLINOPT OSTREL OSTRELOPT
tree=${TREE:-/usr/include}
cache=${BENCH_CACHE:-/tmp/ravlin-bench-compare}
runs=${RUNS:-9}
command -v bsdtar >/dev/null || { echo "bsdtar is needed" >&2; exit 1; }
mkdir -p "$cache"
zip=$cache/tree.zip
if [ ! -s "$zip" ]; then
  rm -rf "$cache/src" && mkdir -p "$cache/src"
  cp -r "$tree" "$cache/src/tree"
  (cd "$cache/src" && bsdtar --format zip -cf "$zip.tmp" tree) && mv "$zip.tmp" "$zip"
fi

# Milliseconds of one run of ravlin ($1) with $2 workers; $3 is "fresh"
# (an empty directory) or "over" (the files of a previous run, -o).
once() {
  if [ "$3" = fresh ]; then
    rm -rf "$cache/out"
  else
    [ -d "$cache/out" ] || RAVLIN_WORKERS=8 "$1" -qq "$zip" -d "$cache/out" >/dev/null 2>&1 || true
  fi
  t0=$(date +%s%N)
  RAVLIN_WORKERS=$2 "$1" -qq -o "$zip" -d "$cache/out" >/dev/null 2>&1 || true
  t1=$(date +%s%N)
  echo $(( (t1 - t0) / 1000000 ))
}

median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }

echo "cores usable: $(nproc); load: $(cut -d' ' -f1-3 /proc/loadavg); runs: $runs;" \
  "entries: $(find "$cache/src/tree" | wc -l)"
for mode in fresh over; do
  for workers in 1 8; do
    for build in "$@"; do : > "$cache/times.${build%%=*}"; done
    i=0
    while [ $i -lt "$runs" ]; do
      for build in "$@"; do
        once "${build#*=}" "$workers" "$mode" >> "$cache/times.${build%%=*}"
      done
      i=$((i + 1))
    done
    line=$(printf '%-6s %d worker(s):' "$mode" "$workers")
    for build in "$@"; do
      line="$line $(printf ' %s %5s ms' "${build%%=*}" "$(median $(cat "$cache/times.${build%%=*}"))")"
    done
    echo "$line"
  done
done
