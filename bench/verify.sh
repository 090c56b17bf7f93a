#!/usr/bin/env bash
# What reading each write back costs: flopgen writing the bench's disks one
# after another onto one loop device (the operator swapping the diskette at
# each prompt), with FLOPGEN_VERIFY=off and =on timed side by side in one
# hyperfine run. Needs root (losetup). Usage: bench/verify.sh [BUILD_DIR]
# (default ../build beside this script); BENCH_DISKS (default 10).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
disks=${BENCH_DISKS:-10}
runs=${BENCH_RUNS:-7}

export TZ=UTC0 LC_ALL=C MTOOLS_SKIP_CHECK=1

for t in hyperfine losetup mkfs.fat fsck.fat python3 strace; do
  command -v "$t" >/dev/null || { echo "missing tool: $t" >&2; exit 2; }
done
[[ -x $build/flopgen && -x $build/label ]] || { echo "no flopgen and label in $build" >&2; exit 2; }
(( $(id -u) == 0 )) || { echo "needs root for a loop device" >&2; exit 2; }

source "$here/lib.sh"
make_work verify
echo "generating payload ..."
place_payload "$build" "$disks"

mkfs.fat -C "$work/backing.img" 1440 >/dev/null
device=$(losetup --find --show "$work/backing.img")
trap 'losetup --detach "$device"; rm -rf "$work"' EXIT

run() {
  printf %s "$keys" | FLOPGEN_VERIFY=$1 FLOPGEN_DRIVE_A=$device PATH="$build:$PATH" "$work/bin/flopgen" a >/dev/null
}
export -f run
export keys device build work

for mode in off on; do
  run "$mode" || { echo "the run with FLOPGEN_VERIFY=$mode failed" >&2; exit 1; }
  fsck.fat -n "$device" >/dev/null || { echo "FLOPGEN_VERIFY=$mode left an unsound diskette" >&2; exit 1; }
done

# Bytes written to and read back from the device by flopgen itself.
traced() {
  strace -f -qq -y -e trace=pwrite64,pread64 -o "$work/trace-$1" bash -c "run $1"
  python3 - "$work/trace-$1" "$device" <<'EOF'
import re, sys
written = read = 0
for line in open(sys.argv[1]):
    m = re.search(r'(pwrite64|pread64)\(\d+<([^>]*)>, .*, (\d+), \d+\) += (\d+)', line)
    if not m or m.group(2) != sys.argv[2]:
        continue
    if m.group(1) == 'pwrite64':
        written += int(m.group(4))
    else:
        read += int(m.group(4))
print(written, read)
EOF
}
read -r off_written off_read < <(traced off)
read -r on_written on_read < <(traced on)

hyperfine --shell=bash --style basic --runs "$runs" --warmup 1 --export-json "$work/verify.json" \
  -n "verify off" "run off" -n "verify on" "run on" >"$work/hyperfine.log"
python3 - "$work/verify.json" "$disks" "$off_written" "$off_read" "$on_written" "$on_read" <<'EOF'
import json, statistics, sys
results = {r["command"]: statistics.median(r["times"]) for r in json.load(open(sys.argv[1]))["results"]}
disks = int(sys.argv[2])
off, on = results["verify off"], results["verify on"]
ow, orr, nw, nr = map(int, sys.argv[3:7])
print(f"{disks} disks onto one loop device, medians")
print(f"  verify off: {off * 1000:8.1f} ms  ({off / disks * 1000:.1f} ms per disk), written {ow} B, read {orr} B")
print(f"  verify on:  {on * 1000:8.1f} ms  ({on / disks * 1000:.1f} ms per disk), written {nw} B, read {nr} B")
print(f"  verified / unverified: {on / off:.2f} x; read back per byte written: {(nr - orr) / max(nw, 1):.2f}")
EOF
