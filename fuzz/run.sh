#!/usr/bin/env bash
# run.sh DIR SECONDS [libFuzzer options...]: builds the FAT image fuzzer in
# DIR, makes the seed images and fuzzes for SECONDS. Exits nonzero when a
# crash, leak, timeout, out-of-memory or inconsistent volume was found; the
# reproducers are in DIR/findings. The corpus in DIR/corpus is kept for the
# next run. CI: run.sh build-fuzz 240 -seed=1 -runs=20000.
#
# A long campaign: FUZZ_CAMPAIGN=N run.sh DIR SECONDS runs N fuzzing
# processes at once for SECONDS of wall time (N x SECONDS of CPU: N=12 and
# 300 seconds make one CPU-hour), sharing and merging one corpus, and goes on
# past findings so that all of them are collected; each worker's log is in
# DIR/campaign. Replay one finding: DIR/fat_image_fuzz DIR/findings/FILE.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 DIR SECONDS [libFuzzer options...]" >&2
  exit 2
fi
dir=$1
seconds=$2
shift 2
repo=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

cmake -S "$repo" -B "$dir" -DCMAKE_CXX_COMPILER=clang++ -DFLOPGEN_FUZZ=ON -DFLOPGEN_TESTS=OFF >/dev/null
cmake --build "$dir" --target fat_image_fuzz -j"$(nproc)"

rm -rf "$dir/seeds" "$dir/regressions"
bash "$repo/fuzz/make_seeds.sh" "$dir/seeds"
# Images that once found a fault run first, every time.
mkdir -p "$dir/regressions"
shopt -s nullglob
for packed in "$repo"/fuzz/regressions/*.img.gz; do
  gzip -dc "$packed" >"$dir/regressions/$(basename "$packed" .gz)"
done
mkdir -p "$dir/corpus" "$dir/findings"
# The fuzzer's scratch image; a crashed run leaves its own behind.
rm -rf "$dir/tmp"
mkdir -p "$dir/tmp"
# The largest input must fit whole, or its mutations lose the end of the volume.
max_len=$(find "$dir/seeds" "$dir/regressions" -type f -printf '%s\n' | sort -n | tail -1)

campaign=()
if [ -n "${FUZZ_CAMPAIGN:-}" ]; then
  rm -rf "$dir/campaign"
  mkdir -p "$dir/campaign"
  campaign=(-fork="$FUZZ_CAMPAIGN" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  cd "$dir/campaign"
fi

before=$(find "$dir/findings" -type f | wc -l)
status=0
# Sanitizer reports must abort the run, not scroll past.
TMPDIR="$dir/tmp" \
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  "$dir/fat_image_fuzz" -max_total_time="$seconds" -timeout=10 -max_len="$max_len" -rss_limit_mb=2048 \
  -artifact_prefix="$dir/findings/" -print_final_stats=1 "${campaign[@]}" "$@" "$dir/corpus" "$dir/seeds" "$dir/regressions" || status=$?
after=$(find "$dir/findings" -type f | wc -l)

if [ "$status" -ne 0 ] || [ "$after" -gt "$before" ]; then
  echo "fuzz/run.sh: the fuzzer found a problem (status $status); reproducers:" >&2
  find "$dir/findings" -type f -newer "$dir/seeds" >&2 || true
  exit 1
fi
echo "fuzz/run.sh: nothing found (in at most $seconds seconds)"
