#!/usr/bin/env bash
# System calls of one flopgen run on run.sh's 30-disk payload, LABEL
# children included: the total and per diskette (strace -c -f), the writes
# to the image files per diskette (strace -ff -y), and the ten most frequent
# calls. Works on any build, so older and newer builds can be compared.
# Usage: bench/syscalls.sh [BUILD_DIR]   (default ../build beside this script)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
tool=$here/benchtool.py
disks=30

export TZ=UTC0 LC_ALL=C

for t in strace python3; do
  command -v "$t" >/dev/null || { echo "missing tool: $t" >&2; exit 2; }
done
[[ -x $build/flopgen ]] || { echo "no flopgen in $build" >&2; exit 2; }
[[ -x $build/label ]] || echo "note: no label command in $build; its calls are not counted"

source "$here/lib.sh"
make_work syscalls

place_payload "$build" "$disks"

# traced_run OUTDIR STRACE_ARGS...: one flopgen run into a fresh OUTDIR;
# fails unless it leaves every image.
traced_run() {
  local out=$1 rc=0 made
  shift
  mkdir "$out"
  printf %s "$keys" |
    FLOPGEN_DRIVE_A="$out/DISK%d.IMG" PATH="$build:$PATH" strace "$@" "$work/bin/flopgen" a \
      >"$out.log" 2>&1 || rc=$?
  made=$(find "$out" -name 'DISK*.IMG' | wc -l)
  if (( rc != 0 || made != disks )); then
    echo "flopgen run failed: exit $rc, $made of $disks images; last lines:" >&2
    tail -n 8 "$out.log" | sed 's/^/  | /' >&2
    return 1
  fi
}

traced_run "$work/out-count" -c -f -o "$work/summary.txt"
mkdir "$work/ff"
traced_run "$work/out-ff" -ff -y -s 0 -o "$work/ff/log"

{ read -r total errors; mapfile -t top; } < <(python3 "$tool" calls "$work/summary.txt" --top 10)
# The calls a diskette's durability and its LABEL's start cost, wherever they rank.
count_of() {
  python3 "$tool" calls "$work/summary.txt" --top 1000 | awk -v c="$1" 'NR > 1 && $1 == c { n = $2 } END { print n + 0 }'
}
syncs=$(count_of fdatasync)
signal_calls=$(count_of rt_sigaction)
per_prog=$(python3 "$tool" perprogram "$work/ff/log")
read -r img_writes shared_maps img_by_prog img_by_call < <(python3 "$tool" writecalls "$work/ff/log" "$work/out-ff")

per_disk() { awk -v a="$1" -v n="$disks" 'BEGIN { printf "%.1f", a / n }'; }
# "a=1,b=2" as "a 0.0, b 0.1" per diskette.
per_disk_list() {
  local item out=""
  IFS=, read -ra items <<<"$1"
  for item in "${items[@]}"; do
    out+="${out:+, }${item%%=*} $(per_disk "${item#*=}")"
  done
  echo "$out"
}

echo "flopgen system calls: $build"
echo "  payload             $disks disks, $nfiles files, $payload bytes (seed digest $digest)"
printf '  total calls         %d (%d failed), flopgen and its LABEL children (strace -c -f)\n' "$total" "$errors"
printf '  per diskette        %s; by program: %s (strace -ff)\n' "$(per_disk "$total")" "$(per_disk_list "$per_prog")"
printf '  image writes        %s per diskette (%d in all); by program: %s; by call: %s\n' \
  "$(per_disk "$img_writes")" "$img_writes" "$(per_disk_list "$img_by_prog")" "$(per_disk_list "$img_by_call")"
(( shared_maps == 0 )) || echo "    $shared_maps shared writable mappings of images: their stores are not counted"
printf '  syncs, signals      fdatasync %s, rt_sigaction %s per diskette\n' "$(per_disk "$syncs")" "$(per_disk "$signal_calls")"
echo "  top 10 calls        calls  per diskette  failed"
for row in "${top[@]}"; do
  read -r name calls failed <<<"$row"
  printf '    %-18s %7d  %12s  %6d\n' "$name" "$calls" "$(per_disk "$calls")" "$failed"
done
