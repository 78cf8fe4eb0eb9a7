#!/bin/sh
# Builds the fuzz targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, seeds their corpora with valid streams, and
# runs each for a while.  Usage: fuzz/run.sh [seconds per target, default 120]
set -eu
seconds=${1:-120}
src=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD:-$src/build/fuzz}
jobs=${FUZZ_JOBS:-4}

CXX=${CXX:-clang++}
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$CXX" -DZIPTOOLS_FUZZ=ON -DZIPTOOLS_SANITIZE=ON \
  -DZIPTOOLS_TESTS=OFF -DZIPTOOLS_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
ninja -C "$build" -j"$jobs" inflate_fuzz explode_fuzz

corpus=$build/corpus
mkdir -p "$corpus/inflate" "$corpus/explode"
# Seeds: raw deflate streams of a few kinds, and imploded entries of the
# fixtures (prefixed with the variant byte and size that explode_fuzz reads).
if command -v python3 >/dev/null 2>&1; then
  python3 - "$corpus" "$src/tests/fixtures" <<'PY'
import os, sys, zlib, struct, random
out, fixtures = sys.argv[1], sys.argv[2]
random.seed(1)
samples = [b'', b'a', bytes(1000), os.urandom(3000),
           b''.join(random.choice([b'the ', b'zip ', b'data\n', b'x' * 40]) for _ in range(3000))]
n = 0
for s in samples:
    for level in (0, 1, 6, 9):
        for strategy in (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FIXED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE):
            c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
            open(os.path.join(out, 'inflate', 'seed%03d' % n), 'wb').write(c.compress(s) + c.flush())
            n += 1
n = 0
for name in sorted(os.listdir(fixtures)):
    if not name.endswith('.zip'):
        continue
    z = open(os.path.join(fixtures, name), 'rb').read()
    at = 0
    while at + 30 <= len(z) and z[at:at + 4] == b'PK\x03\x04':
        flags, method = struct.unpack_from('<HH', z, at + 6)
        csize, usize, nlen, elen = struct.unpack_from('<IIHH', z, at + 18)
        data = z[at + 30 + nlen + elen: at + 30 + nlen + elen + csize]
        if method == 6 and usize < 4 * 65536:
            units = (usize + 3) // 4
            open(os.path.join(out, 'explode', 'seed%03d' % n), 'wb').write(
                bytes([flags & 6, units & 255, units >> 8]) + data)
            n += 1
        at += 30 + nlen + elen + csize
PY
fi

status=0
for target in inflate explode; do
  echo "== ${target}_fuzz for ${seconds}s"
  (cd "$build/fuzz" && ./${target}_fuzz -max_total_time="$seconds" -timeout=10 -max_len=65536 \
      -artifact_prefix="$build/" -print_final_stats=1 \
      "$corpus/$target") >"$build/$target.log" 2>&1 || status=1
  grep -E "^Done|ERROR|SUMMARY|stat::number_of_executed_units|stat::peak_rss" "$build/$target.log" || true
done
exit $status
