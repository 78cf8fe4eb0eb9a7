#!/bin/sh
# One large file archived at -6: `arvik -6` of a 256 MiB file (the
# corpus's mix.bin four times) with the default workers (every CPU the
# process may use), with 1, 2 and 15 workers, and on two CPUs (taskset -c
# 0,1), beside `pigz -6` and `7zz a -tzip -mx1` of the same file. Prints per
# command the median, minimum and maximum wall time of several runs taken
# in turn, the median peak memory (/usr/bin/time -f %M) and the output
# size; then the ratios the goals are stated in (arvik / pigz at most 1.0,
# arvik / 7zz -mx1 at most 0.25), the deflated size against gzip -6's
# single stream of the same file (which our deflate writes byte for byte
# below the threshold; the goal: within 0.3 %), and whether the archives
# of every worker count are the same bytes.
#
# usage: bench/archive-large.sh [build-dir]   (default: build/release)
# Environment: BENCH_CORPUS (the corpus bench/make-corpus.sh makes, default
# corpus/ of this tree), BENCH_CACHE (where the input and outputs go,
# default build-dir/bench-cache/archive-large), RUNS (5), BASELINE (another
# arvik, e.g. a build of main, timed beside ours with the default workers
# and on two CPUs).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build/release}" && pwd)
[ -x "$build/arvik" ] || { echo "no arvik in $build" >&2; exit 1; }
# ARVIK and ARVIKOPT would add options to every run.
unset ARVIK ARVIKOPT
corpus=${BENCH_CORPUS:-$here/corpus}
[ -s "$corpus/mix.bin" ] || { echo "no corpus in $corpus: make one with bench/make-corpus.sh DIR and set BENCH_CORPUS=DIR" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (Debian package time)" >&2; exit 1; }
for tool in pigz 7zz gzip taskset; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
corpus=$(cd "$corpus" && pwd)
cache=${BENCH_CACHE:-$build/bench-cache/archive-large}
mkdir -p "$cache"
large="$cache/large.bin"
if [ ! -s "$large" ]; then
  cat "$corpus/mix.bin" "$corpus/mix.bin" "$corpus/mix.bin" "$corpus/mix.bin" >"$large.part"
  mv "$large.part" "$large"
fi

exec python3 - "$build" "$cache" "${RUNS:-5}" "${BASELINE:-}" <<'PY'
import os, statistics, subprocess, sys, zipfile

build, cache, runs, baseline = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
arvik = os.path.join(build, 'arvik')
large = os.path.join(cache, 'large.bin')
peakfile = os.path.join(cache, 'peak.txt')
two = ['taskset', '-c', '0,1']

def env(workers=None):
    e = dict(os.environ)
    e.pop('ARVIK_WORKERS', None)
    if workers:
        e['ARVIK_WORKERS'] = str(workers)
    return e

def once(argv, out, e, stdout=None):
    """Wall seconds and peak resident KiB of one run, and the output's size."""
    if os.path.exists(out):
        os.unlink(out)
    sink = open(out, 'wb') if stdout else subprocess.DEVNULL
    r = subprocess.run(['/usr/bin/time', '-o', peakfile, '-f', '%e %M'] + argv, cwd=cache, env=e,
                       stdout=sink, stderr=subprocess.DEVNULL)
    if stdout:
        sink.close()
    if r.returncode != 0:
        sys.exit('failed (%d): %s' % (r.returncode, ' '.join(argv)))
    wall, peak = open(peakfile).read().split()[-2:]
    return float(wall), int(peak), os.path.getsize(out)

def out(name):
    return os.path.join(cache, name)

# (label, argv, output, environment, output on standard output)
cases = [
    ('arvik -6', [arvik, '-q6', out('default.zip'), 'large.bin'], out('default.zip'), env(), False),
    ('arvik -6 1 worker', [arvik, '-q6', out('w1.zip'), 'large.bin'], out('w1.zip'), env(1), False),
    ('arvik -6 2 workers', [arvik, '-q6', out('w2.zip'), 'large.bin'], out('w2.zip'), env(2), False),
    ('arvik -6 15 workers', [arvik, '-q6', out('w15.zip'), 'large.bin'], out('w15.zip'), env(15), False),
    ('arvik -6 2 CPUs', two + [arvik, '-q6', out('two.zip'), 'large.bin'], out('two.zip'), env(), False),
    ('pigz -6', ['pigz', '-6', '-c', 'large.bin'], out('pigz.gz'), env(), True),
    ('pigz -6 2 CPUs', two + ['pigz', '-6', '-c', 'large.bin'], out('pigz2.gz'), env(), True),
    ('7zz -tzip -mx1', ['7zz', 'a', '-tzip', '-mx1', out('7zz.zip'), 'large.bin'], out('7zz.zip'), env(), False),
]
if baseline:
    cases.append(('baseline -6', [baseline, '-q6', out('base.zip'), 'large.bin'], out('base.zip'), env(), False))
    cases.append(('baseline -6 2 CPUs', two + [baseline, '-q6', out('base2.zip'), 'large.bin'], out('base2.zip'),
                  env(), False))
cpus = len(os.sched_getaffinity(0))
print('input %d bytes; CPUs this run may use: %d (of %d); load average %s' % (
      os.path.getsize(large), cpus, os.cpu_count(), open('/proc/loadavg').read().split()[0]))
# The commands take turns, run after run, so load from elsewhere on the
# machine falls on all of them alike; one warm-up round is not counted.
samples = {c[0]: [] for c in cases}
for round in range(runs + 1):
    for label, argv, output, e, tostdout in cases:
        m = once(argv, output, e, tostdout)
        if round:
            samples[label].append(m)
median = {}
for label, *_ in cases:
    s = samples[label]
    times = [t for t, _, _ in s]
    median[label] = statistics.median(times)
    print('%-22s median %6.2f s  min %6.2f  max %6.2f  peak %7.1f MiB  size %10d' %
          (label, median[label], min(times), max(times), statistics.median(p for _, p, _ in s) / 1024, s[-1][2]),
          flush=True)
print('arvik / pigz -6:          %.2f (2 CPUs: %.2f)' % (median['arvik -6'] / median['pigz -6'],
                                                        median['arvik -6 2 CPUs'] / median['pigz -6 2 CPUs']))
print('arvik / 7zz -tzip -mx1:   %.2f' % (median['arvik -6'] / median['7zz -tzip -mx1']))
if baseline:
    print('arvik / baseline:         %.2f (2 CPUs: %.2f)' % (median['arvik -6'] / median['baseline -6'],
                                                            median['arvik -6 2 CPUs'] / median['baseline -6 2 CPUs']))
# gzip's stream without its 10-byte header and 8-byte trailer (-n: no name).
onestream = len(subprocess.run(['gzip', '-6', '-n', '-c', large], stdout=subprocess.PIPE, check=True).stdout) - 18
deflated = zipfile.ZipFile(out('default.zip')).getinfo('large.bin').compress_size
print('deflated %d against one stream %d: %+.3f %%' % (deflated, onestream, 100.0 * (deflated - onestream) / onestream))
same = all(open(out(n), 'rb').read() == open(out('w1.zip'), 'rb').read() for n in ('w2.zip', 'w15.zip'))
print('1, 2 and 15 workers write the same bytes: %s' % ('yes' if same else 'NO'))
print('load average at the end %s' % open('/proc/loadavg').read().split()[0])
PY
