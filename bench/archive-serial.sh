#!/bin/sh
# What the archiver's serial part costs: `arvik -rq` of 20,000 tiny files
# (under 200 bytes each, in 100 directories) and of a copy of /usr/include,
# with the default workers and with one (ARVIK_WORKERS=1), next to
# `7zz a -tzip -mx1` (-snl for the tree, which has links) and, when
# BASELINE names another build's arvik, that build with the default
# workers. The commands take turns, run after run; prints the median,
# minimum and maximum wall time, the median peak memory (/usr/bin/time
# -f %M), and the ratios of our default to the others (below 1: ours is
# faster), with the CPUs the run may use and the load. Run it under
# `taskset -c 0,1` for two cores.
#
# usage: bench/archive-serial.sh [build-dir]   (default: build/release)
# Environment: RUNS (5), BASELINE, BENCH_CACHE (default
# build-dir/bench-cache/archive-serial).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build/release}" && pwd)
[ -x "$build/arvik" ] || { echo "no arvik in $build" >&2; exit 1; }
command -v 7zz >/dev/null || { echo "7zz is needed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (Debian package time)" >&2; exit 1; }
cache=${BENCH_CACHE:-$build/bench-cache/archive-serial}
mkdir -p "$cache"

exec python3 - "$build" "$cache" "${RUNS:-5}" "${BASELINE:-}" <<'PY'
import os, random, shutil, statistics, subprocess, sys

build, cache, runs, baseline = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
tiny = os.path.join(cache, 'tiny')
tree = os.path.join(cache, 'include')
peakfile = os.path.join(cache, 'peak.txt')
if not os.path.isdir(tiny):
    random.seed(20000)
    for d in range(100):
        os.makedirs(os.path.join(tiny + '.tmp', 'd%03d' % d))
        for i in range(200):
            with open(os.path.join(tiny + '.tmp', 'd%03d' % d, 'f%03d.txt' % i), 'w') as f:
                f.write('x' * random.randint(10, 200) + '\n')
    os.rename(tiny + '.tmp', tiny)
if not os.path.isdir(tree):
    shutil.copytree('/usr/include', tree + '.tmp', symlinks=True)
    os.rename(tree + '.tmp', tree)

def once(argv, env, target):
    """Wall seconds and peak resident KiB of one run."""
    if os.path.exists(target):
        os.unlink(target)
    r = subprocess.run(['/usr/bin/time', '-o', peakfile, '-f', '%e %M'] + argv, cwd=cache,
                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if r.returncode not in (0, 18):
        sys.exit('failed (%d): %s' % (r.returncode, ' '.join(argv)))
    wall, peak = open(peakfile).read().split()[-2:]
    return float(wall), int(peak)

def env(workers):
    e = dict(os.environ)
    e.pop('ARVIK_WORKERS', None)
    if workers:
        e['ARVIK_WORKERS'] = str(workers)
    return e

arvik = os.path.join(build, 'arvik')
out = os.path.join(cache, 'out.zip')
cases = []
for corpus, links in (('tiny', []), ('include', ['-snl'])):
    cases += [
        (corpus, 'arvik, default workers', [arvik, '-rq', out, corpus], env(0)),
        (corpus, 'arvik, 1 worker', [arvik, '-rq', out, corpus], env(1)),
        (corpus, '7zz -mx1', ['7zz', 'a', '-tzip', '-mx1'] + links + [out, corpus], None),
    ]
    if baseline:
        cases.append((corpus, 'baseline, default', [baseline, '-rq', out, corpus], env(0)))
cpus = len(os.sched_getaffinity(0))
print('CPUs this run may use: %d (of %d); load average %s' % (cpus, os.cpu_count(),
      open('/proc/loadavg').read().split()[0]))
samples = {(c, n): [] for c, n, _, _ in cases}
for round in range(runs + 1):  # the first round warms the caches
    for corpus, name, argv, e in cases:
        m = once(argv, e, out)
        if round:
            samples[(corpus, name)].append(m)
medians = {}
for corpus, name, _, _ in cases:
    s = samples[(corpus, name)]
    times = [t for t, _ in s]
    medians[(corpus, name)] = statistics.median(times)
    print('%-8s %-24s median %6.3f s  min %6.3f  max %6.3f  peak %7.1f MiB' %
          (corpus, name, statistics.median(times), min(times), max(times),
           statistics.median(p for _, p in s) / 1024), flush=True)
for corpus in ('tiny', 'include'):
    ours = medians[(corpus, 'arvik, default workers')]
    for peer in ('arvik, 1 worker', '7zz -mx1', 'baseline, default'):
        if (corpus, peer) in medians:
            print('%-8s ours / %-18s %.2f' % (corpus, peer, ours / medians[(corpus, peer)]))
print('load average at the end %s' % open('/proc/loadavg').read().split()[0])
PY
