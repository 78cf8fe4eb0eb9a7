#!/bin/sh
# Long name lists on a large archive: `ravlin -t` with 10,000 names and
# `arvik -d -@` deleting 10,000 names, each next to `7zz` doing the same on
# the same archive of 60,601 entries (600 directories of 100 files). Prints
# per command the median, minimum and maximum wall time of several runs
# taken in turn with the peer's, the median peak memory, and the ratio of
# our median to the peer's (below 1: ours is faster), with the number of
# CPUs of the machine.
#
# usage: bench/name-lists.sh [build-dir]   (default: build/release)
# Environment: RUNS (5), NAMES (10000), BENCH_CACHE (where the archive and
# the name list are kept, default build-dir/bench-cache/name-lists).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build/release}" && pwd)
[ -x "$build/arvik" ] && [ -x "$build/ravlin" ] || { echo "no programs in $build" >&2; exit 1; }
command -v 7zz >/dev/null || { echo "7zz is needed (Debian package 7zip)" >&2; exit 1; }
cache=${BENCH_CACHE:-$build/bench-cache/name-lists}
mkdir -p "$cache"

exec python3 - "$build" "$cache" "${RUNS:-5}" "${NAMES:-10000}" <<'PY'
import os, random, shutil, statistics, subprocess, sys, time, zipfile

build, cache, runs, count = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
archive = os.path.join(cache, 'entries60601.zip')
names = os.path.join(cache, 'names%d.txt' % count)
scratch = os.path.join(cache, 'scratch.zip')
peakfile = os.path.join(cache, 'peak.txt')

if not os.path.exists(archive):
    random.seed(17)
    words = [b'alpha', b'beta', b'gamma', b'delta', b'epsilon', b'zeta']
    with zipfile.ZipFile(archive + '.tmp', 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('tree/', b'')
        for d in range(600):
            z.writestr('tree/d%03d/' % d, b'')
            for f in range(100):
                body = b' '.join(random.choice(words) for _ in range(random.randint(5, 60)))
                z.writestr('tree/d%03d/f%03d.txt' % (d, f), body)
    os.rename(archive + '.tmp', archive)
if not os.path.exists(names):
    files = [n for n in zipfile.ZipFile(archive).namelist() if not n.endswith('/')]
    random.seed(18)
    with open(names, 'w') as out:
        out.write(''.join(n + '\n' for n in random.sample(files, count)))

def once(argv, stdin=None, fresh=False):
    """Wall seconds and peak resident KiB of one run."""
    if fresh:
        shutil.copyfile(archive, scratch)
    source = open(stdin) if stdin else subprocess.DEVNULL
    t0 = time.perf_counter()
    # /usr/bin/time reports the peak of the program alone (a child of this
    # interpreter would start from the interpreter's own size).
    code = subprocess.call(['/usr/bin/time', '-f', '%M', '-o', peakfile] + argv, stdin=source,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - t0
    if stdin:
        source.close()
    if code != 0:
        sys.exit('failed (%d): %s' % (code, ' '.join(argv[:4])))
    return wall, int(open(peakfile).read().split()[-1])

def summary(results):
    walls = [w for w, _ in results]
    return statistics.median(walls), min(walls), max(walls), \
        statistics.median(m for _, m in results)

def pair(ours, peer):
    """Ours and the peer in turn, run after run, so load from elsewhere on the
    machine falls on both alike; one warm-up each is not counted."""
    once(*ours)
    once(*peer)
    a, b = [], []
    for _ in range(runs):
        a.append(once(*ours))
        b.append(once(*peer))
    return summary(a), summary(b)

ravlin, arvik = os.path.join(build, 'ravlin'), os.path.join(build, 'arvik')
cases = [
    ('ravlin -t, %d names' % count,
     ([ravlin, '-t', archive] + open(names).read().split(), None, False),
     (['7zz', 't', '-tzip', archive, '@' + names], None, False)),
    ('arvik -d -@, %d names' % count,
     ([arvik, '-q', '-d', scratch, '-@'], names, True),
     (['7zz', 'd', '-tzip', scratch, '@' + names], None, True)),
]
print('load average %s' % open('/proc/loadavg').read().split()[0])
print('%d CPUs; archive of %d entries; %d runs each, medians (min-max)'
      % (os.cpu_count(), len(zipfile.ZipFile(archive).infolist()), runs))
print('%-26s %-26s %-26s %6s %9s %9s' % ('task', 'ours s', '7zz s', 'ratio', 'ours KiB', '7zz KiB'))
for title, ours, peer in cases:
    a, b = pair(ours, peer)
    print('%-26s %-26s %-26s %6.2f %9d %9d' % (
        title, '%.3f (%.3f-%.3f)' % a[:3], '%.3f (%.3f-%.3f)' % b[:3],
        a[0] / b[0], a[3], b[3]))
PY
