#!/usr/bin/env bash
# Scaling benchmark: flopgen copying n small files onto the root of a 32 MB
# FAT16 image, against mtools doing the run's job (mdeltree, mlabel, mcopy,
# one sync of the image), with bare mcopy beside, for each n in one run.
# Usage: bench/scaling.sh [BUILD_DIR [OTHER_BUILD_DIR]]
# BUILD_DIR (default ../build beside this script) is judged; a second build
# (say, an older one) is timed beside it for comparison. Exits 1 when a
# target fails.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
other=${2:+$(cd "$2" && pwd)}
sizes=${SCALING_SIZES:-"500 1000 2000 4000"}
runs=${BENCH_RUNS:-5}
(( runs >= 3 )) || { echo "BENCH_RUNS must be at least 3" >&2; exit 2; }

export TZ=UTC0 LC_ALL=C MTOOLS_SKIP_CHECK=1

for t in hyperfine mkfs.fat mcopy mdeltree mlabel mdir fsck.fat python3 sync; do
  command -v "$t" >/dev/null || { echo "missing tool: $t" >&2; exit 2; }
done
[[ -x /usr/bin/time ]] || { echo "missing tool: /usr/bin/time" >&2; exit 2; }
[[ -x $build/flopgen ]] || { echo "no flopgen in $build" >&2; exit 2; }
[[ -z $other || -x $other/flopgen ]] || { echo "no flopgen in $other" >&2; exit 2; }

source "$here/lib.sh"
make_work scaling

# A blank 32 MB FAT16 volume whose root holds 4096 entries, copied afresh
# before every run.
blank=$work/blank.img
mkfs.fat -C -F 16 -r 4096 "$blank" 32768 >/dev/null
img=$work/target.img
fresh="cp $(printf %q "$blank") $(printf %q "$img")"

# flopgen looks for DISKS beside its real path: each build's binary is
# copied beside the layout of one disk, DISKS/ENG/DISK1.
place() {  # place NAME BUILD N: a copy of the binary with n files beside it
  local dir=$work/$1-$3
  mkdir -p "$dir/DISKS/ENG"
  cp "$2/flopgen" "$dir/flopgen"
  ln -s "$work/src-$3" "$dir/DISKS/ENG/DISK1"
}

fail=0
declare -A per_file
results=()
for n in $sizes; do
  src=$work/src-$n
  mkdir "$src"
  python3 - "$src" "$n" <<'EOF'
import os, sys
folder, n = sys.argv[1], int(sys.argv[2])
for i in range(1, n + 1):
    path = os.path.join(folder, "F%04d.TXT" % i)
    with open(path, "wb") as f:
        f.write(bytes((i + k) % 256 for k in range(100)))
    os.utime(path, (1000000000 + 2 * i, 1000000000 + 2 * i))
EOF
  place new "$build" "$n"
  commands=(-n flopgen "printf ey | FLOPGEN_DRIVE_A=$(printf %q "$img") PATH=$(printf %q "$build:$PATH") $(printf %q "$work/new-$n/flopgen") a")
  if [[ -n $other ]]; then
    place old "$other" "$n"
    commands+=(--prepare "$fresh" -n other "printf ey | FLOPGEN_DRIVE_A=$(printf %q "$img") PATH=$(printf %q "$other:$PATH") $(printf %q "$work/old-$n/flopgen") a")
  fi
  commands+=(--prepare "$fresh" -n mcopy "mcopy -i $(printf %q "$img") -m $(printf %q "$src")/* ::/")
  # The run's job in mtools: wipe, label, copy, and the image made durable
  # once (flopgen syncs before it calls a disk done).
  commands+=(--prepare "$fresh" -n job "mdeltree -i $(printf %q "$img") '::*' 2>/dev/null; mlabel -i $(printf %q "$img") ::ZU_OR && mcopy -i $(printf %q "$img") -m $(printf %q "$src")/* ::/ && sync $(printf %q "$img")")

  # Untimed first: the copy must be whole and sound.
  eval "$fresh"
  printf ey | FLOPGEN_DRIVE_A="$img" PATH="$build:$PATH" "$work/new-$n/flopgen" a >"$work/run-$n.log" 2>&1 || {
    echo "flopgen failed at n=$n; last lines:"; tail -n 5 "$work/run-$n.log" | sed 's/^/  | /'; exit 1; }
  listed=$(mdir -i "$img" -b ::/ | wc -l)
  fsck_rc=0
  fsck.fat -n "$img" >"$work/fsck-$n.log" 2>&1 || fsck_rc=$?
  if (( listed != n || fsck_rc != 0 )); then
    echo "n=$n: $listed files on the image, fsck.fat exit $fsck_rc"; fail=$((fail + 1))
  fi
  eval "$fresh"
  printf ey | FLOPGEN_DRIVE_A="$img" PATH="$build:$PATH" /usr/bin/time -f %M -o "$work/rss-$n" \
    "$work/new-$n/flopgen" a >/dev/null 2>&1 || true
  rss=$(tail -n 1 "$work/rss-$n")

  hyperfine --style none --runs "$runs" --warmup 1 --export-json "$work/times-$n.json" \
    --prepare "$fresh" "${commands[@]}" >"$work/hyperfine-$n.log" 2>&1 || { cat "$work/hyperfine-$n.log"; exit 1; }
  read -r fl mc ot jb < <(python3 - "$work/times-$n.json" <<'EOF'
import json, statistics, sys
medians = {r["command"]: statistics.median(r["times"]) for r in json.load(open(sys.argv[1]))["results"]}
print(medians["flopgen"], medians["mcopy"], medians.get("other", 0), medians["job"])
EOF
)
  per_file[$n]=$(python3 -c "print($fl / $n)")
  results+=("$n $fl $mc $ot $rss $jb")
done

echo
echo "copying n files of 100 bytes onto the root of a 32 MB FAT16 image (median of $runs runs each)"
printf '  %6s  %12s  %12s  %12s  %10s' n "flopgen/file" "mcopy/file" "job/file" "ratio"
[[ -n $other ]] && printf '  %12s' "other/file"
printf '  %8s\n' "RSS KiB"
for line in "${results[@]}"; do
  read -r n fl mc ot rss jb <<<"$line"
  read -r flu mcu jbu ratio otu < <(python3 -c "print('%.1f %.1f %.1f %.3f %.1f' % ($fl / $n * 1e6, $mc / $n * 1e6, $jb / $n * 1e6, $fl / $jb, $ot / $n * 1e6))")
  v=PASS
  python3 -c "import sys; sys.exit(0 if $fl <= $jb else 1)" || { v=FAIL; fail=$((fail + 1)); }
  printf '  %6d  %10s us  %10s us  %10s us  %6s %s' "$n" "$flu" "$mcu" "$jbu" "$ratio" "$v"
  [[ -n $other ]] && printf '  %9s us' "$otu"
  printf '  %8s\n' "$rss"
done
first=${sizes%% *}
last=${sizes##* }
growth=$(python3 -c "print('%.2f' % (${per_file[$last]} / ${per_file[$first]}))")
v=PASS
python3 -c "import sys; sys.exit(0 if $growth <= 1.5 else 1)" || { v=FAIL; fail=$((fail + 1)); }
echo "  time per file at n=$last / at n=$first: $growth (target <= 1.5)  $v"
echo "  targets: flopgen at most the mtools job's time at every n (ratio: flopgen / job)"
# What a file costs beyond the run's fixed work, between the first two n.
if (( ${#results[@]} >= 2 )); then
  python3 -c '
import sys
a, b = (l.split() for l in sys.argv[1:3])
n1, n2 = int(a[0]), int(b[0])
per = lambda i: (float(b[i]) - float(a[i])) / (n2 - n1) * 1e6
print("  one file more, from n=%d to n=%d: flopgen %.1f us, mcopy %.1f us, job %.1f us" % (n1, n2, per(1), per(2), per(5)))
' "${results[0]}" "${results[1]}"
fi
for line in "${results[@]}"; do
  read -r n _ _ _ rss _ <<<"$line"
  (( rss < 16384 )) || { echo "  n=$n: peak RSS $rss KiB (target < 16384)  FAIL"; fail=$((fail + 1)); }
done

# --- The same files onto the root of a blank 1.44 MB diskette, up to its
# 224 entries less one for the label. Per file net of the run at n = 0,
# where the dialogue and LABEL are all there is.
floppy_sizes=${FLOPPY_SIZES:-"10 100 223"}
mkfs.fat -C "$work/floppy.img" 1440 >/dev/null
fresh_floppy="cp $(printf %q "$work/floppy.img") $(printf %q "$img")"
floppy_results=()
for n in 0 $floppy_sizes; do
  src=$work/floppy-src-$n
  mkdir "$src"
  for ((i = 1; i <= n; i++)); do printf '%0100d' "$i" >"$(printf '%s/F%04d.TXT' "$src" "$i")"; done
  dir=$work/floppy-$n
  mkdir -p "$dir/DISKS/ENG"
  cp "$build/flopgen" "$dir/flopgen"
  ln -s "$src" "$dir/DISKS/ENG/DISK1"
  run="printf ey | FLOPGEN_DRIVE_A=$(printf %q "$img") PATH=$(printf %q "$build:$PATH") $(printf %q "$dir/flopgen") a"
  eval "$fresh_floppy"
  eval "$run" >"$work/floppy-run-$n.log" 2>&1 || { echo "flopgen failed on the 1.44 MB root at n=$n"; exit 1; }
  listed=$(mdir -i "$img" -b ::/ 2>/dev/null | wc -l)
  fsck_rc=0
  fsck.fat -n "$img" >/dev/null 2>&1 || fsck_rc=$?
  if (( listed != n || fsck_rc != 0 )); then
    echo "1.44 MB root, n=$n: $listed files on the image, fsck.fat exit $fsck_rc"; fail=$((fail + 1))
  fi
  eval "$fresh_floppy"
  eval "/usr/bin/time -f %M -o $(printf %q "$work/floppy-rss-$n") sh -c $(printf %q "$run")" >/dev/null 2>&1 || true
  hyperfine --style none --runs "$runs" --warmup 1 --export-json "$work/floppy-times-$n.json" \
    --prepare "$fresh_floppy" -n flopgen "$run" >"$work/floppy-hyperfine-$n.log" 2>&1 ||
    { cat "$work/floppy-hyperfine-$n.log"; exit 1; }
  median=$(python3 -c "import json, statistics, sys; print(statistics.median(json.load(open(sys.argv[1]))['results'][0]['times']))" "$work/floppy-times-$n.json")
  floppy_results+=("$n $median $(tail -n 1 "$work/floppy-rss-$n")")
done
echo
echo "copying n files of 100 bytes onto the root of a 1.44 MB diskette (median of $runs runs each, net of n = 0)"
printf '  %6s  %12s  %12s  %8s\n' n "gross ms" "net/file" "RSS KiB"
zero=0
declare -A floppy_per_file
for line in "${floppy_results[@]}"; do
  read -r n t rss <<<"$line"
  if (( n == 0 )); then zero=$t; fi
  per=$(python3 -c "print('%.1f' % (max($t - $zero, 1e-9) / max($n, 1) * 1e6))")
  # Unrounded for the growth: at n = 10 the net time may round to 0.0.
  (( n > 0 )) && floppy_per_file[$n]=$(python3 -c "print(max($t - $zero, 1e-9) / max($n, 1))")
  printf '  %6d  %12.1f  %9s us  %8s\n' "$n" "$(python3 -c "print($t * 1000)")" "$( ((n > 0)) && echo "$per" || echo -)" "$rss"
  (( rss < 16384 )) || { echo "  n=$n: peak RSS $rss KiB (target < 16384)  FAIL"; fail=$((fail + 1)); }
done
first=${floppy_sizes%% *}
last=${floppy_sizes##* }
growth=$(python3 -c "print('%.2f' % (${floppy_per_file[$last]} / ${floppy_per_file[$first]}))")
v=PASS
python3 -c "import sys; sys.exit(0 if $growth <= 1.5 else 1)" || { v=FAIL; fail=$((fail + 1)); }
echo "  time per file at n=$last / at n=$first: $growth (target <= 1.5)  $v"

if (( fail > 0 )); then
  echo "RESULT: FAIL ($fail)"
  exit 1
fi
echo "RESULT: PASS"
