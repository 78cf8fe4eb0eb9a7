#!/bin/sh
# An archive through a pipe against the same archive in a file: `ravlin -t`
# and extraction (`-d`), each run as `ravlin ... archive.zip` and as
# `cat archive.zip | ravlin ... -`, taken in turn. Prints per command the
# median, minimum and maximum wall time, the median peak memory
# (/usr/bin/time -f %M), the ratio of the pipe's median to the file's, and
# the time `cat archive.zip | cat > /dev/null` alone takes (what the pipe
# costs before ravlin does anything), with the number of CPUs the run may
# use and the load average at the end.
#
# usage: bench/stdin-archive.sh [build-dir]   (default: build/release)
# On fewer CPUs: taskset -c 0,1 bench/stdin-archive.sh (cat, ravlin and
# the timing all share them).
# Environment: RUNS (5), SIZE_MIB (1024, the data put into the archive),
# BENCH_CACHE (where the archive is kept, default /tmp/ravlin-bench-stdin;
# the extraction and the temporary copies go there too).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build/release}" && pwd)
[ -x "$build/ravlin" ] && [ -x "$build/arvik" ] || { echo "no ravlin or arvik in $build" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (Debian package time)" >&2; exit 1; }
unset RAVLIN RAVLINOPT OSTREL OSTRELOPT ARVIK ARVIKOPT
cache=${BENCH_CACHE:-/tmp/ravlin-bench-stdin}
mkdir -p "$cache"

exec python3 - "$build" "$cache" "${RUNS:-5}" "${SIZE_MIB:-1024}" <<'PY'
import os, random, shutil, statistics, subprocess, sys

build, cache, runs, mib = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
ravlin, arvik = os.path.join(build, 'ravlin'), os.path.join(build, 'arvik')
zip_ = os.path.join(cache, f'mixed-{mib}.zip')
if not os.path.exists(zip_):
    # Half incompressible, half text of random words, in files of 64 MiB.
    tree = os.path.join(cache, 'tree')
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(tree)
    rnd = random.Random(1)
    words = [''.join(rnd.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rnd.randint(2, 9)))
             for _ in range(5000)]
    for n in range(max(1, mib // 64)):
        with open(os.path.join(tree, f'part{n:03d}'), 'wb') as f:
            if n % 2 == 0:
                f.write(os.urandom(64 << 20))
                continue
            left = 64 << 20
            while left > 0:
                block = ('\n'.join(' '.join(rnd.choice(words) for _ in range(12))
                                   for _ in range(2000)) + '\n').encode()[:left]
                f.write(block)
                left -= len(block)
    subprocess.run([arvik, '-rq', zip_ + '.tmp', 'tree'], cwd=cache, check=True)
    os.rename(zip_ + '.tmp', zip_)
    shutil.rmtree(tree)

out = os.path.join(cache, 'out')
env = dict(os.environ, TMPDIR=cache)

def timed(shell):
    shutil.rmtree(out, ignore_errors=True)
    r = subprocess.run(['/bin/sh', '-c', shell], cwd=cache, env=env, capture_output=True,
                       text=True)
    wall, rss = r.stderr.strip().splitlines()[-1].split()
    return float(wall), int(rss)

t = '/usr/bin/time -f "%e %M"'
commands = [
    ('-t   file', f'{t} {ravlin} -qt {zip_} > /dev/null'),
    ('-t   pipe', f'cat {zip_} | {t} {ravlin} -qt - > /dev/null'),
    ('-d   file', f'{t} {ravlin} -qo -d out {zip_}'),
    ('-d   pipe', f'cat {zip_} | {t} {ravlin} -qo -d out -'),
    ('cat | cat', f'cat {zip_} | {t} cat > /dev/null'),
]
subprocess.run(['cat', zip_], stdout=subprocess.DEVNULL)  # into the page cache
results = {label: [] for label, _ in commands}
for _ in range(runs):
    for label, shell in commands:
        results[label].append(timed(shell))
shutil.rmtree(out, ignore_errors=True)

print(f'archive: {os.path.getsize(zip_)} bytes; {runs} runs each; '
      f'{len(os.sched_getaffinity(0))} CPUs; load {os.getloadavg()[0]:.1f}')
medians = {}
for label, _ in commands:
    walls = [w for w, _ in results[label]]
    medians[label] = statistics.median(walls)
    rss = statistics.median(r for _, r in results[label])
    line = (f'  {label}  median {medians[label]:5.2f} s  min {min(walls):5.2f}  '
            f'max {max(walls):5.2f}  peak RSS {rss / 1024:6.1f} MiB')
    if label.endswith('pipe'):
        line += f'  pipe/file {medians[label] / medians[label[:4] + " file"]:.2f}x'
    print(line)
PY
