#!/usr/bin/env bash
# flopgen on the simulated floppy drive of floppy-sim, on diskettes unlike
# the bench's 30 images: each workload's modeled time against its floor, at
# 0 and 5 ms per command, verify off and on, and each diskette left checked.
# Usage: bench/diskettes.sh [BUILD_DIR]   (default ../build beside this script)
# FLOPPY_SIM names the floppy-sim folder (default ../shared/floppy-sim beside
# the checkout); BENCH_REPS runs per case (3), BENCH_WORKLOADS a subset,
# BENCH_KEEP=1 keeps the work folder. Needs root, FUSE and loop devices.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
sim=${FLOPPY_SIM:-$here/../../shared/floppy-sim}
reps=${BENCH_REPS:-3}
tool=$here/diskettes.py

if [[ ! -x $sim/run.sh || ! -f $sim/fsim.c ]]; then
  echo "diskettes.sh: no floppy-sim at $sim (set FLOPPY_SIM to its folder)" >&2
  exit 2
fi
sim=$(cd "$sim" && pwd)
(( $(id -u) == 0 )) || { echo "diskettes.sh: the simulated drive needs root (losetup, FUSE)" >&2; exit 2; }
[[ -e /dev/fuse ]] || { echo "diskettes.sh: no /dev/fuse" >&2; exit 2; }
for t in mformat mcopy mlabel mattrib mmd mdel fsck.fat losetup blockdev fusermount3 python3; do
  command -v "$t" >/dev/null || { echo "diskettes.sh: missing tool: $t" >&2; exit 2; }
done
[[ -x $build/flopgen && -x $build/label ]] || { echo "diskettes.sh: no flopgen and label in $build" >&2; exit 2; }

export TZ=UTC0 LC_ALL=C MTOOLS_SKIP_CHECK=1
source "$here/lib.sh"
make_work diskettes
# fsim is built once, outside the shared folder (floppy-sim's own helper).
here_saved=$here
here=$sim
source "$sim/fsim-build.sh"
fsim_build >&2
here=$here_saved

# The keys: the language, then one per disk; before each disk after the
# first the operator puts the next diskette in.
keys_for() { printf 'e'; printf 'y%.0s' $(seq "$1"); }
swaps_for() { local s="" i; for ((i = 2; i <= $1; i++)); do s+="${s:+,}$i"; done; printf '%s' "$s"; }

# floor_of OUT DISKS OPTS VERIFY MEDIA_DIR RUN_DIR EXTRA: per diskette, the
# cheapest of per-track, per-cylinder and per-run requests, as measure.sh takes it.
floor_of() {
  local out=$1 disks=$2 verify=$4 media=$5 run=$6 k u t best line
  local -a opts extra
  read -ra opts <<<"$3"
  read -ra extra <<<"$7"
  : >"$out"
  for ((k = 1; k <= disks; k++)); do
    # a diskette the run did not leave has no floor; the report says so
    [[ -f $run/medium-$k.img ]] || continue
    best="" line=""
    for u in track cylinder run; do
      t=$("$fsim" floor --quiet $verify --unit=$u "${opts[@]}" "${extra[@]}" \
        "$media/medium-$k.img" "$run/medium-$k.img")
      local s
      s=$(sed -n 's/^modeled_s=//p' <<<"$t")
      if [[ -z $best ]] || awk -v a="$s" -v b="$best" 'BEGIN { exit !(a < b) }'; then
        best=$s line=$(sed "s/^medium=1 /medium=$k unit=$u /" <<<"$t")
      fi
    done
    echo "$line" >>"$out"
  done
}

selected=${BENCH_WORKLOADS:-}
while read -r name disks opts _ _; do
  [[ -z $selected || " $selected " == *" $name "* ]] || continue
  [[ $opts == - ]] && opts=""
  echo "workload $name ..." >&2
  python3 "$tool" make "$work" "$name" "$here/benchtool.py"
  base=$work/$name
  cp "$build/flopgen" "$base/layout/flopgen"
  sys_sectors=$(python3 "$tool" sysarea "$base/media/medium-1.img")
  read -ra model <<<"$opts"
  media=()
  for ((k = 1; k <= disks; k++)); do media+=(-m "$base/media/medium-$k.img"); done
  # The reads no wipe can do without (musts), spin-up left out: the floor has it.
  : >"$base/musts.txt"
  for ((k = 1; k <= disks; k++)); do
    python3 "$tool" musts "$base/media/medium-$k.img" >"$base/musts-$k.req"
    line="medium=$k"
    for o in 0 5; do
      line+=" ms$o=$("$fsim" replay --quiet "${model[@]}" --overhead-ms=$o <"$base/musts-$k.req" |
        awk -F= '$1 == "modeled_s" { m = $2 } $1 == "spinup_s" { s = $2 }
          END { printf "%.3f", m - s }' RS='[ \n]')"
    done
    echo "$line" >>"$base/musts.txt"
  done
  for v in off on; do
    verify=""
    [[ $v == on ]] && verify=--verify
    for ((r = 1; r <= reps; r++)); do
      dir=$base/runs/$v-r$r
      mkdir -p "$dir"
      "$sim/run.sh" --quiet "${model[@]}" "${media[@]}" -o "$dir" -- sh -c "FLOPGEN_VERIFY=$v \
        FLOPGEN_DRIVE_A=\$FSIM_DEV PATH='$build':/usr/sbin:/usr/bin:/sbin:/bin \
        '$sim/keyfeed.py' '$(keys_for "$disks")' --next-before '$(swaps_for "$disks")' -- \
        '$base/layout/flopgen' a >'$dir/out.txt' 2>&1" >"$dir/summary.txt" 2>"$dir/run.err" || true
      "$fsim" replay --quiet "${model[@]}" --overhead-ms=5 <"$dir/requests.log" >"$dir/stats-5ms.txt"
      floor_of "$dir/floor.txt" "$disks" "$opts" "$verify" "$base/media" "$dir" ""
      floor_of "$dir/floor-5ms.txt" "$disks" "$opts" "$verify" "$base/media" "$dir" "--overhead-ms=5"
      : >"$dir/checks.txt"
      for ((k = 1; k <= disks; k++)); do
        if [[ -f $dir/medium-$k.img ]]; then
          python3 "$tool" check "$dir/medium-$k.img" "$base/layout/DISKS/ENG/DISK$k" | sed "s/^/disk $k: /" >>"$dir/checks.txt"
        else
          echo "disk $k: no diskette left" >>"$dir/checks.txt"
        fi
      done
      python3 "$sim/analyze.py" log "$dir/requests.log" --system-sectors="$sys_sectors" >"$dir/analysis.txt"
      # replay marks a new diskette by its figures, analyze.py by an N line
      "$fsim" replay "${model[@]}" --overhead-ms=5 <"$dir/requests.log" |
        awk '/^medium=/ { next_medium = 1 } /^[RW] / { if (next_medium && seen) print "N"; next_medium = 0; seen = 1; print }' \
        >"$dir/requests-5ms.log"
      python3 "$sim/analyze.py" log "$dir/requests-5ms.log" --system-sectors="$sys_sectors" >"$dir/analysis-5ms.txt"
    done
  done
done < <(python3 "$tool" list)

rc=0
python3 "$tool" report "$work" | tee "$work/results.md" || rc=$?
if [[ ${BENCH_KEEP:-0} == 1 ]]; then
  echo "per run: requests.log, analysis.txt and analysis-5ms.txt (time by kind of request), floor*.txt, checks.txt in $work/*/runs"
fi
exit "$rc"
