#!/bin/sh
# Deflate on one core, whole program: `arvik -LEVEL -j out.zip FILE` with one
# worker next to `gzip -LEVEL -c FILE > /dev/null`, on two 12 MiB files cut
# from the corpus (the start of its text and of its machine code). Every
# command is pinned to the same core and they take turns, run after run, so
# load on the machine falls on all of them alike. For each the medians of
# wall and processor time (user + system) and the peak resident memory are
# shown, with the ratio of processor time to gzip's (below 1: faster).
#
#   bench/deflate-gzip.sh [levels, default "1 6 9"]
#
# Environment: ARVIK_PROGRAM (default build/release/arvik of this tree),
# ARVIK_BASELINE (a second arvik, e.g. an older build, timed in the same
# turns), BENCH_CORPUS (the corpus bench/make-corpus.sh makes, default
# corpus/ of this tree), BENCH_CORE (the core, default the last one), RUNS
# (default 11).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
arvik=${ARVIK_PROGRAM:-$here/../build/release/arvik}
baseline=${ARVIK_BASELINE:-}
corpus=${BENCH_CORPUS:-$here/../corpus}
core=${BENCH_CORE:-$(($(nproc) - 1))}
runs=${RUNS:-11}
levels=${1:-1 6 9}
# Option variables would add options to every run.
unset ARVIK ARVIKOPT GZIP

[ -x "$arvik" ] || { echo "no arvik at $arvik (set ARVIK_PROGRAM)" >&2; exit 1; }
[ -s "$corpus/text.bin" ] && [ -s "$corpus/binary.bin" ] ||
  { echo "no corpus in $corpus: make one with bench/make-corpus.sh DIR and set BENCH_CORPUS=DIR" >&2; exit 1; }
command -v gzip >/dev/null 2>&1 || { echo "gzip is not installed" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
piece=12582912  # 12 MiB
head -c $piece "$corpus/text.bin" > "$tmp/text12"
head -c $piece "$corpus/binary.bin" > "$tmp/binary12"

echo "12 MiB files, one worker, pinned to core $core of $(nproc); medians of $runs alternating runs"
for file in text12 binary12; do
  for level in $levels; do
    python3 - "$tmp" "$file" "$level" "$core" "$runs" "$arvik" "$baseline" <<'PY'
import os, statistics, subprocess, sys, time

tmp, name, level, core, runs, arvik, baseline = sys.argv[1:8]
path = os.path.join(tmp, name)
out = os.path.join(tmp, "out.zip")
env = dict(os.environ, ARVIK_WORKERS="1")
peakfile = os.path.join(tmp, "peak")
# time(1) reports the peak memory of the program alone, not that of this
# interpreter, which the forked child starts with.
pin = ["/usr/bin/time", "-f", "%M", "-o", peakfile, "taskset", "-c", core]
commands = [("gzip -%s -c" % level, pin + ["gzip", "-" + level, "-c", path])]
commands.append(("arvik -%s -j" % level, pin + [arvik, "-q", "-" + level, "-j", out, path]))
if baseline:
    commands.append(("baseline arvik -%s -j" % level, pin + [baseline, "-q", "-" + level, "-j", out, path]))

def once(argv):
    if os.path.exists(out):
        os.unlink(out)
    sink = open(os.devnull, "wb")
    t0 = time.monotonic()
    proc = subprocess.Popen(argv, stdout=sink, stderr=subprocess.DEVNULL, env=env)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - t0
    sink.close()
    if status != 0:
        sys.exit("failed: " + " ".join(argv))
    with open(peakfile) as f:
        peak = int(f.read().split()[-1])
    # The usage includes that of time and taskset, which is negligible.
    return wall, usage.ru_utime + usage.ru_stime, peak

results = {label: [] for label, _ in commands}
for _ in range(int(runs)):
    for label, argv in commands:
        results[label].append(once(argv))
ref = statistics.median(r[1] for r in results[commands[0][0]])
for label, _ in commands:
    rs = results[label]
    wall = statistics.median(r[0] for r in rs)
    cpu = statistics.median(r[1] for r in rs)
    peak = max(r[2] for r in rs)
    print("  %-9s %-24s wall %7.1f ms  cpu %7.1f ms  %5.2fx gzip  peak %6d KiB"
          % (name, label, wall * 1e3, cpu * 1e3, cpu / ref, peak))
PY
  done
done
