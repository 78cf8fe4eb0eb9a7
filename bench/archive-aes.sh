#!/bin/sh
# The cost of AES-256 encryption when archiving: `arvik -r -E` of the corpus
# tree next to the same run without encryption, with one worker and with
# the default (every CPU the process may use). Prints per command the
# median, minimum and maximum wall time of several runs taken in turn, the
# median peak memory (/usr/bin/time -f %M) and the output size, then the
# ratio of the encrypted median to the plain one (the goal: at most 1.3),
# with the number of CPUs the run may use.
#
# usage: bench/archive-aes.sh [build-dir]   (default: build/release)
# Environment: BENCH_CORPUS (the corpus bench/make-corpus.sh makes, default
# corpus/ of this tree), BENCH_CACHE (where the archives go, default
# build-dir/bench-cache/archive-aes), RUNS (5).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build/release}" && pwd)
[ -x "$build/arvik" ] || { echo "no arvik in $build" >&2; exit 1; }
# ARVIK and ARVIKOPT would add options to every run.
unset ARVIK ARVIKOPT
corpus=${BENCH_CORPUS:-$here/corpus}
[ -s "$corpus/mix.bin" ] || { echo "no corpus in $corpus: make one with bench/make-corpus.sh DIR and set BENCH_CORPUS=DIR" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (Debian package time)" >&2; exit 1; }
corpus=$(cd "$corpus" && pwd)
cache=${BENCH_CACHE:-$build/bench-cache/archive-aes}
mkdir -p "$cache"

exec python3 - "$build" "$corpus" "$cache" "${RUNS:-5}" <<'PY'
import os, statistics, subprocess, sys

build, corpus, cache, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
arvik = os.path.join(build, 'arvik')
out = os.path.join(cache, 'out.zip')
peakfile = os.path.join(cache, 'peak.txt')
parent, tree = os.path.split(corpus)

def once(argv, env):
    """Wall seconds and peak resident KiB of one run, and the output's size."""
    if os.path.exists(out):
        os.unlink(out)
    r = subprocess.run(['/usr/bin/time', '-o', peakfile, '-f', '%e %M'] + argv, cwd=parent,
                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if r.returncode != 0:
        sys.exit('failed (%d): %s' % (r.returncode, ' '.join(argv)))
    wall, peak = open(peakfile).read().split()[-2:]
    return float(wall), int(peak), os.path.getsize(out)

def env(workers):
    e = dict(os.environ)
    e.pop('ARVIK_WORKERS', None)
    if workers:
        e['ARVIK_WORKERS'] = str(workers)
    return e

cases = []
for workers, label in ((0, 'default workers'), (1, '1 worker')):
    cases.append((label, 'plain', [arvik, '-rq', out, tree], env(workers)))
    cases.append((label, 'AES-256', [arvik, '-rq', '-P', 'bench password', '-E', out, tree], env(workers)))
cpus = len(os.sched_getaffinity(0))
print('CPUs this run may use: %d (of %d); load average %s' % (cpus, os.cpu_count(),
      open('/proc/loadavg').read().split()[0]))
# The commands take turns, run after run, so load from elsewhere on the
# machine falls on all of them alike; one warm-up round is not counted.
samples = {(label, kind): [] for label, kind, _, _ in cases}
for round in range(runs + 1):
    for label, kind, argv, e in cases:
        m = once(argv, e)
        if round:
            samples[(label, kind)].append(m)
medians = {}
for label, kind, _, _ in cases:
    s = samples[(label, kind)]
    times = [t for t, _, _ in s]
    medians[(label, kind)] = statistics.median(times)
    print('%-16s %-8s median %6.2f s  min %6.2f  max %6.2f  peak %7.1f MiB  size %9d' %
          (label, kind, statistics.median(times), min(times), max(times),
           statistics.median(p for _, p, _ in s) / 1024, s[-1][2]), flush=True)
for label in ('default workers', '1 worker'):
    print('%-16s AES-256 / plain %.2f' % (label, medians[(label, 'AES-256')] / medians[(label, 'plain')]))
print('load average at the end %s' % open('/proc/loadavg').read().split()[0])
os.unlink(out)
PY
