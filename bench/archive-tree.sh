#!/bin/sh
# Creating archives with all cores: `arvik -r` at the default level on a
# copy of /usr/include, next to `7zz a -tzip -mx1 -snl` and
# `bsdtar --format zip -cf`, with one worker and with the default (every CPU
# the process may use); then one 64 MiB file next to `pigz`. Prints per
# command the median, minimum and maximum wall time of several runs taken in
# turn with the other commands, the median peak memory (/usr/bin/time -f %M),
# the output size, and the ratio of our median to the peer's (below 1: ours
# is faster), with the number of CPUs the run may use. Run it under
# `taskset -c 0,1` for two cores.
#
# usage: bench/archive-tree.sh [build-dir]   (default: build/release)
# Environment: RUNS (5), BENCH_CACHE (where the tree and the file are kept,
# default build-dir/bench-cache/archive-tree).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build/release}" && pwd)
[ -x "$build/arvik" ] || { echo "no arvik in $build" >&2; exit 1; }
for tool in 7zz bsdtar pigz; do
  command -v $tool >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (Debian package time)" >&2; exit 1; }
cache=${BENCH_CACHE:-$build/bench-cache/archive-tree}
mkdir -p "$cache"

exec python3 - "$build" "$cache" "${RUNS:-5}" <<'PY'
import os, random, shutil, statistics, subprocess, sys

build, cache, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
tree = os.path.join(cache, 'include')
big = os.path.join(cache, 'big64')
out = os.path.join(cache, 'out')
peakfile = os.path.join(cache, 'peak.txt')
if not os.path.isdir(tree):
    shutil.copytree('/usr/include', tree + '.tmp', symlinks=True)
    os.rename(tree + '.tmp', tree)
if not os.path.exists(big):
    # Half text, half incompressible, in 1 MiB pieces.
    random.seed(64)
    words = [b'alpha ', b'beta ', b'gamma\n', b'delta ', b'struct ', b'{\n', b'};\n']
    with open(big + '.tmp', 'wb') as f:
        for i in range(64):
            if i % 2:
                f.write(random.randbytes(1 << 20))
            else:
                f.write(b''.join(random.choice(words) for _ in range(200000))[:1 << 20])
    os.rename(big + '.tmp', big)

def once(argv, cwd, env, target):
    """Wall seconds and peak resident KiB of one run, and the output's size."""
    if os.path.exists(target):
        os.unlink(target)
    r = subprocess.run(['/usr/bin/time', '-o', peakfile, '-f', '%e %M'] + argv, cwd=cwd,
                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if r.returncode not in (0, 18):
        sys.exit('failed (%d): %s' % (r.returncode, ' '.join(argv)))
    wall, peak = open(peakfile).read().split()[-2:]
    return float(wall), int(peak), os.path.getsize(target) if os.path.exists(target) else 0

def env(workers):
    e = dict(os.environ)
    e.pop('ARVIK_WORKERS', None)
    if workers:
        e['ARVIK_WORKERS'] = str(workers)
    return e

arvik = os.path.join(build, 'arvik')
zipout = os.path.join(cache, 'out.zip')
cases = [
    ('tree', 'arvik, 1 worker', [arvik, '-rq', zipout, 'include'], env(1)),
    ('tree', 'arvik, default workers', [arvik, '-rq', zipout, 'include'], env(0)),
    ('tree', '7zz -mx1', ['7zz', 'a', '-tzip', '-mx1', '-snl', zipout, 'include'], None),
    ('tree', 'bsdtar', ['bsdtar', '--format', 'zip', '-cf', zipout, 'include'], None),
    ('file', 'arvik, default workers', [arvik, '-q', zipout, 'big64'], env(0)),
    ('file', 'pigz', ['sh', '-c', 'pigz -c big64 > out.zip'], None),
]
cpus = len(os.sched_getaffinity(0))
print('CPUs this run may use: %d (of %d); load average %s' % (cpus, os.cpu_count(),
      open('/proc/loadavg').read().split()[0]))
# The commands take turns, run after run, so load from elsewhere on the
# machine falls on all of them alike; one warm-up round is not counted.
samples = {(corpus, name): [] for corpus, name, _, _ in cases}
for round in range(runs + 1):
    for corpus, name, argv, e in cases:
        m = once(argv, cache, e, zipout)
        if round:
            samples[(corpus, name)].append(m)
results = {}
for corpus, name, _, _ in cases:
    times = [t for t, _, _ in samples[(corpus, name)]]
    m = (statistics.median(times), min(times), max(times),
         statistics.median(p for _, p, _ in samples[(corpus, name)]), samples[(corpus, name)][-1][2])
    results[(corpus, name)] = m
    print('%-5s %-24s median %6.2f s  min %6.2f  max %6.2f  peak %7.1f MiB  size %9d' %
          (corpus, name, m[0], m[1], m[2], m[3] / 1024, m[4]), flush=True)
ours = results[('tree', 'arvik, default workers')][0]
for peer in ('arvik, 1 worker', '7zz -mx1', 'bsdtar'):
    print('tree: ours / %-16s %.2f' % (peer, ours / results[('tree', peer)][0]))
print('file: ours / pigz             %.2f' % (results[('file', 'arvik, default workers')][0] /
                                              results[('file', 'pigz')][0]))
print('load average at the end %s' % open('/proc/loadavg').read().split()[0])
PY
