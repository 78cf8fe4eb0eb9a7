#!/bin/sh
# Whole-corpus check that arvik's deflate data is GNU gzip's, byte for byte,
# at every level: each file of the given trees (default: the corpus and
# /usr/include) is copied with a 300-byte tail that repeats nothing, so that
# no match runs into the end of the input (the one place where the two
# differ, see tests/archiver/deflate/gzippeer_test.cpp); the copies are
# archived with `arvik -r -LEVEL` and each entry's raw data is compared with
# the output of `gzip -LEVEL -n -c` less its header and trailer. Entries
# arvik stores are skipped, and so are files that with the tail are over 16
# MiB, which arvik deflates in pieces. Prints the files compared and the
# differences; exits 1 on any difference.
#
#   bench/deflate-identity.sh [levels, default "1 2 3 4 5 6 7 8 9"] [DIR|FILE ...]
#
# Environment: ARVIK_PROGRAM (default build/release/arvik of this tree),
# BENCH_CORPUS (default corpus/ of this tree), JOBS (gzip runs at once, 8).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
arvik=${ARVIK_PROGRAM:-$here/../build/release/arvik}
corpus=${BENCH_CORPUS:-$here/../corpus}
levels=${1:-1 2 3 4 5 6 7 8 9}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] || set -- "$corpus" /usr/include
unset ARVIK ARVIKOPT GZIP
[ -x "$arvik" ] || { echo "no arvik at $arvik (set ARVIK_PROGRAM)" >&2; exit 1; }
command -v gzip >/dev/null 2>&1 || { echo "gzip is not installed" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 - "$tmp" "$arvik" "$levels" "${JOBS:-8}" "$@" <<'PY'
import concurrent.futures, os, random, shutil, struct, subprocess, sys, zipfile

tmp, arvik, levels, jobs = sys.argv[1], sys.argv[2], sys.argv[3].split(), int(sys.argv[4])
tree = os.path.join(tmp, "tree")
os.mkdir(tree)
tail = random.Random(99).randbytes(300)
PIECES_ABOVE = 16 << 20  # arvik's threshold for deflating in pieces
names = []
for root in sys.argv[5:]:
    paths = [root] if os.path.isfile(root) else [
        os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs]
    for path in sorted(paths):
        if os.path.islink(path) or not os.path.isfile(path):
            continue
        if os.path.getsize(path) + len(tail) > PIECES_ABOVE:
            continue
        name = "f%06d" % len(names)
        with open(path, "rb") as src, open(os.path.join(tree, name), "wb") as dst:
            shutil.copyfileobj(src, dst)
            dst.write(tail)
        names.append((name, path))
print("%d files, levels %s" % (len(names), " ".join(levels)))

def rawentry(zf, raw, info):
    # The entry's data follows its local header, whose name and extra
    # field lengths may differ from the central directory's.
    at = info.header_offset
    namelen, extralen = struct.unpack("<HH", raw[at + 26:at + 30])
    start = at + 30 + namelen + extralen
    return raw[start:start + info.compress_size]

def gzipraw(name, level):
    with open(os.path.join(tree, name), "rb") as f:
        out = subprocess.run(["gzip", "-" + level, "-n", "-c"], stdin=f, stdout=subprocess.PIPE, check=True).stdout
    return out[10:-8]

bad = 0
env = dict(os.environ, ARVIK_WORKERS="1")
for level in levels:
    out = os.path.join(tmp, "l%s.zip" % level)
    subprocess.run([arvik, "-q", "-r", "-D", "-" + level, out, "."], cwd=tree, env=env, check=True)
    with open(out, "rb") as f:
        raw = f.read()
    zf = zipfile.ZipFile(out)
    entries = {i.filename: i for i in zf.infolist()}
    compared = 0
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        theirs = dict(zip([n for n, _ in names], pool.map(lambda n: gzipraw(n[0], level), names)))
    for name, path in names:
        info = entries[name]
        if info.compress_type != zipfile.ZIP_DEFLATED:
            continue
        compared += 1
        ours = rawentry(zf, raw, info)
        if ours != theirs[name]:
            bad += 1
            at = next((i for i, (a, b) in enumerate(zip(ours, theirs[name])) if a != b), min(len(ours), len(theirs[name])))
            print("level %s: %s differs (ours %d bytes, gzip %d, first difference at %d)"
                  % (level, path, len(ours), len(theirs[name]), at))
    print("level %s: %d deflated entries compared" % (level, compared))
print("%d differences" % bad)
sys.exit(1 if bad else 0)
PY
