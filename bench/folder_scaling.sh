#!/usr/bin/env bash
# Benchmark: a folder drive at n = 500, 1000, 2000 and 4000 small files:
# flopgen wiping it against `rm -rf`, and flopgen copying n files onto it
# against `cp -p`. Usage: bench/folder_scaling.sh [BUILD_DIR [BEFORE_DIR]]
# BEFORE_DIR, another build's folder holding flopgen, is measured in the
# same run for comparison (not judged). Exits 1 if a target fails.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
before=${2:+$(cd "$2" && pwd)}
runs=${BENCH_RUNS:-5}
sizes=${BENCH_SIZES:-"500 1000 2000 4000"}
(( runs >= 3 )) || { echo "BENCH_RUNS must be at least 3" >&2; exit 2; }
export TZ=UTC0 LC_ALL=C

for t in hyperfine python3; do
  command -v "$t" >/dev/null || { echo "missing tool: $t" >&2; exit 2; }
done
[[ -x $build/flopgen ]] || { echo "no flopgen in $build" >&2; exit 2; }
[[ -z $before || -x $before/flopgen ]] || { echo "no flopgen in $before" >&2; exit 2; }

source "$here/lib.sh"
make_work scaling

# n small files with 8.3 names and even-second dates, in $work/files-n.
make_files() {
  local n=$1 dir=$work/files-$1
  mkdir -p "$dir"
  python3 - "$dir" "$n" <<'EOF'
import os, sys
folder, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    path = os.path.join(folder, "F%06d.TXT" % i)
    with open(path, "wb") as f:
        f.write(b"%06d small file\n" % i * (1 + i % 7))
    stamp = 600000000 + 2 * i
    os.utime(path, (stamp, stamp))
EOF
}

# A layout beside each program: DISKS/ENG/DISK1 holding the files of
# files-n (copy), or nothing (wipe, and the empty run at n = 0).
# flopgen looks for DISKS beside its real path, so the binaries are copied.
make_layout() {
  local name=$1 source=$2 dir=$work/$1
  mkdir -p "$dir/DISKS/ENG/DISK1"
  [[ -z $source ]] || cp -p "$source"/. -r "$dir/DISKS/ENG/DISK1/"
  cp "$build/flopgen" "$dir/flopgen-after"
  [[ -z $before ]] || cp "$before/flopgen" "$dir/flopgen-before"
}

drive=$work/drive
q() { printf %q "$1"; }
# One run: language E, one disk, Y to go on. LABEL finds nothing on a folder.
flopgen_cmd() { echo "printf ey | FLOPGEN_DRIVE_A=$(q "$drive") PATH=$(q "$build:$PATH") $(q "$work/$1/flopgen-$2") a >/dev/null 2>&1"; }
filled() { echo "rm -rf $(q "$drive") && cp -p -r $(q "$work/files-$1") $(q "$drive")"; }
empty="rm -rf $(q "$drive") && mkdir $(q "$drive")"

make_files 0
make_layout empty ""
versions=after
[[ -z $before ]] || versions="after before"

for n in 0 $sizes; do
  (( n == 0 )) || { make_files "$n"; make_layout "wipe-$n" ""; make_layout "copy-$n" "$work/files-$n"; }
  wipe=wipe-$n copy=copy-$n
  (( n > 0 )) || { wipe=empty; copy=empty; }
  args=()
  for v in $versions; do
    args+=(--prepare "$(filled "$n")" -n "wipe-$v" "$(flopgen_cmd "$wipe" "$v")")
    args+=(--prepare "$empty" -n "copy-$v" "$(flopgen_cmd "$copy" "$v")")
  done
  args+=(--prepare "$(filled "$n")" -n rm "rm -rf $(q "$drive")")
  args+=(--prepare "$empty" -n cp "cp -p -r $(q "$work/files-$n")/. $(q "$drive")/")
  echo "n = $n ..." >&2
  hyperfine -w 1 -r "$runs" --export-json "$work/times-$n.json" --style none "${args[@]}" >"$work/hyperfine-$n.log" 2>&1 ||
    { cat "$work/hyperfine-$n.log" >&2; exit 2; }
done

# Each figure is net of the same command's run at n = 0 (the program's start,
# its dialogue, the LABEL child; rm's and cp's own start), so it is the
# time the files cost.
python3 - "$work" "$versions" $sizes <<'EOF'
import json, statistics, sys
work, versions, sizes = sys.argv[1], sys.argv[2].split(), [int(s) for s in sys.argv[3:]]
def medians(n):
    with open(f"{work}/times-{n}.json") as f:
        return {r["command"]: statistics.median(r["times"]) for r in json.load(f)["results"]}
zero = medians(0)
net = {n: {k: max(v - zero[k], 1e-9) for k, v in medians(n).items()} for n in sizes}
gross = {n: medians(n) for n in sizes}
print(f"flopgen on a folder drive, medians of {len(json.load(open(f'{work}/times-0.json'))['results'][0]['times'])} runs; "
      f"times net of each command's run at n = 0 (flopgen {zero['wipe-after']*1000:.1f} ms, "
      f"rm {zero['rm']*1000:.1f} ms, cp {zero['cp']*1000:.1f} ms)")
failed = False
def row(label, key, other, limit):
    global failed
    print(f"\n{label}            n   µs/file  whole run ms   ratio to {other}")
    for n in sizes:
        for v in versions:
            k = f"{key}-{v}"
            per = net[n][k] / n * 1e6
            ratio = net[n][k] / net[n][other]
            judged = v == "after"
            ok = ratio <= limit
            failed |= judged and not ok
            mark = ("PASS" if ok else "FAIL") if judged else "(not judged)"
            print(f"  {v:6} {n:6} {per:9.1f} {gross[n][k]*1000:13.1f} {ratio:8.2f} (≤ {limit}) {mark}")
        print(f"  {other:6} {n:6} {net[n][other] / n * 1e6:9.1f} {gross[n][other]*1000:13.1f}")
    for v in versions:
        k = f"{key}-{v}"
        growth = (net[sizes[-1]][k] / sizes[-1]) / (net[sizes[0]][k] / sizes[0])
        judged = v == "after"
        ok = growth <= 1.5
        failed |= judged and not ok
        mark = ("PASS" if ok else "FAIL") if judged else "(not judged)"
        print(f"  {v}: time per file at n = {sizes[-1]} is {growth:.2f} × that at n = {sizes[0]} (≤ 1.5) {mark}")
row("wipe", "wipe", "rm", 3.0)
row("copy", "copy", "cp", 2.0)
sys.exit(1 if failed else 0)
EOF
