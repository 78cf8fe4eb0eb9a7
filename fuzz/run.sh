#!/bin/sh
# Builds the fuzz targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, seeds their corpora (fixtures, archives made by
# peer tools, inputs of each target's own form) and runs each target for a
# while on its corpus; a finding makes the status non-zero and leaves the
# input as build/fuzz/<target>-crash-... (or -timeout-, -oom-).
# Usage: fuzz/run.sh [seconds per target, default 120] [target names...]
# FUZZ_PARALLEL targets run at once (default 2), FUZZ_JOBS compile jobs.
set -eu
seconds=${1:-120}
[ $# -gt 0 ] && shift
src=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD:-$src/build/fuzz}
jobs=${FUZZ_JOBS:-4}
parallel=${FUZZ_PARALLEL:-2}
all="archive_test archive_list decrypt archiver_directory archiver_repair names extrafield
     deflate_roundtrip inflate explode aesentry lzma xz bzip2 aes_archive zstd ppmd"
targets=${*:-$all}

CXX=${CXX:-clang++}
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$CXX" -DZIPTOOLS_FUZZ=ON -DZIPTOOLS_SANITIZE=ON \
  -DZIPTOOLS_TESTS=OFF -DZIPTOOLS_BENCH=OFF -DZIPTOOLS_WERROR=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
ninja -C "$build" -j"$jobs" fuzz_targets

corpus=$build/corpus
python3 "$src/fuzz/seeds.py" "$corpus" "$src/tests/fixtures" "${FUZZ_FIXTURES:-$src/../shared/fixtures}"

# Archives may hold a comment of up to 65535 bytes behind the end record.
maxlen() {
  case $1 in
    archive_*|archiver_*) echo 140000 ;;
    *) echo 65536 ;;
  esac
}

runone() {
  target=$1
  # Standard output and error of the programs go to /dev/null (libFuzzer
  # keeps its own reports).
  (cd "$build/fuzz" && ./"${target}_fuzz" -max_total_time="$seconds" -timeout=20 \
      -rss_limit_mb=2560 -max_len="$(maxlen "$target")" -close_fd_mask=3 \
      -artifact_prefix="$build/${target}-" -print_final_stats=1 \
      "$corpus/$target") >"$build/$target.log" 2>&1
}

status=0
set -- $targets
while [ $# -gt 0 ]; do
  pids=""
  group=""
  i=0
  while [ $# -gt 0 ] && [ $i -lt "$parallel" ]; do
    runone "$1" &
    pids="$pids $!"
    group="$group $1"
    shift
    i=$((i + 1))
  done
  failed=""
  set -- $group -- "$@"
  for pid in $pids; do
    wait "$pid" || failed="$failed $1"
    shift
  done
  shift
  for target in $group; do
    echo "== ${target}_fuzz for ${seconds}s"
    grep -E "^Done|ERROR|SUMMARY|stat::number_of_executed_units|stat::peak_rss" "$build/$target.log" || true
  done
  for target in $failed; do
    status=1
    echo "== ${target}_fuzz found a fault:"
    tail -n 60 "$build/$target.log"
  done
done
exit $status
