#!/usr/bin/env bash
# Benchmark: flopgen writing 30 labelled 1.44 MB FAT12 images, judged
# against the durable floor (each image built in memory, written once and
# synced once, then LABEL), with mtools shown beside. Usage: bench/run.sh [BUILD_DIR]
# (default ../build beside this script). Exits nonzero if a target fails.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
tool=$here/benchtool.py
disks=30
runs=${BENCH_RUNS:-7}
(( runs >= 7 )) || { echo "BENCH_RUNS must be at least 7" >&2; exit 2; }

# FAT stores local time; a zone without DST makes every time round-trip.
export TZ=UTC0 LC_ALL=C MTOOLS_SKIP_CHECK=1

for t in hyperfine strace mformat mlabel mcopy mdir fsck.fat python3 cmp; do
  command -v "$t" >/dev/null || { echo "missing tool: $t" >&2; exit 2; }
done
[[ -x /usr/bin/time ]] || { echo "missing tool: /usr/bin/time" >&2; exit 2; }
[[ -x $build/flopgen ]] || { echo "no flopgen in $build" >&2; exit 2; }

source "$here/lib.sh"
make_work bench

echo "generating payload ..."
place_payload "$build" "$disks"

# run_flopgen OUTDIR [WRAPPER...]: one flopgen run into a fresh OUTDIR.
run_flopgen() {
  local out=$1
  shift
  rm -rf "$out"
  mkdir -p "$out"
  printf %s "$keys" |
    FLOPGEN_DRIVE_A="$out/DISK%d.IMG" PATH="$build:$PATH" "$@" "$work/bin/flopgen" a
}

fail=0
# judge STATUS: sets v to PASS (status 0) or FAIL, counting failures. Not
# called in $(...), where the count would be lost.
judge() {
  if [[ $1 == 0 ]]; then v=PASS; else fail=$((fail + 1)); v=FAIL; fi
}

# --- Does flopgen run at all? An untimed run first, so that a broken build
# is reported plainly instead of as a hyperfine error.
flopgen_ok=1
pre_rc=0
run_flopgen "$work/out-pre" >"$work/pre.log" 2>&1 || pre_rc=$?
pre_imgs=$(find "$work/out-pre" -name 'DISK*.IMG' | wc -l)
if (( pre_rc != 0 || pre_imgs != disks )); then
  flopgen_ok=0
  echo "flopgen run failed: exit $pre_rc, $pre_imgs of $disks images; last lines:"
  tail -n 8 "$work/pre.log" | sed 's/^/  | /'
  echo
fi
[[ -x $build/label ]] || echo "note: no label command in $build; images will lack ZU_OR"

# --- Timing. Each run starts with an empty output folder.
fl_out=$work/out-flopgen
mt_out=$work/out-mtools
fl_cmd="printf %s $keys | FLOPGEN_DRIVE_A=$(printf %q "$fl_out/DISK%d.IMG") PATH=$(printf %q "$build:$PATH") $(printf %q "$work/bin/flopgen") a"
mt_cmd="bash $(printf %q "$here/mtools_images.sh") $(printf %q "$src") $(printf %q "$mt_out")"
hf=(hyperfine --style basic --runs "$runs" --warmup 1 --export-json "$work/times.json")
mkdir -p "$fl_out" "$mt_out"
echo "timing ($runs runs each) ..."
# The floors (bench/bare_copy.cpp): each image built in memory and written
# with one write, then LABEL run on it as a separate process; the same with
# each LABEL overlapping the reading of the next disk; and the durable floor,
# each image synced once. flopgen is judged against the durable one only:
# it promises a diskette is on the medium before it says it is done.
floor_out=$work/out-floor
overlap_out=$work/out-floor-overlap
durable_out=$work/out-floor-durable
floor_ok=0
if [[ ! -x $build/label ]]; then
  echo "no label command in $build" >"$work/bare_copy.err"
elif c++ -O2 -o "$work/bare_copy" "$here/bare_copy.cpp" 2>"$work/bare_copy.err"; then
  floor_ok=1
fi
floor_cmd="$(printf %q "$work/bare_copy") $(printf %q "$src") $(printf %q "$floor_out") $(printf %q "$build/label")"
overlap_cmd="$(printf %q "$work/bare_copy") --overlap $(printf %q "$src") $(printf %q "$overlap_out") $(printf %q "$build/label")"
durable_cmd="$(printf %q "$work/bare_copy") --sync $(printf %q "$src") $(printf %q "$durable_out") $(printf %q "$build/label")"
if (( flopgen_ok && floor_ok )); then
  "${hf[@]}" \
    --prepare "rm -rf $(printf %q "$fl_out") && mkdir $(printf %q "$fl_out")" -n flopgen "$fl_cmd" \
    --prepare "rm -rf $(printf %q "$mt_out") && mkdir $(printf %q "$mt_out")" -n mtools "$mt_cmd" \
    --prepare "rm -rf $(printf %q "$floor_out") && mkdir $(printf %q "$floor_out")" -n floor "$floor_cmd" \
    --prepare "rm -rf $(printf %q "$overlap_out") && mkdir $(printf %q "$overlap_out")" -n floor-overlap "$overlap_cmd" \
    --prepare "rm -rf $(printf %q "$durable_out") && mkdir $(printf %q "$durable_out")" -n durable-floor "$durable_cmd" \
    >"$work/hyperfine.log" 2>&1 || { cat "$work/hyperfine.log"; exit 1; }
  read -r fl_med fl_n mt_med mt_n ratio < <(python3 "$tool" medians "$work/times.json" flopgen mtools)
  read -r floor_med _ _ _ floor_ratio < <(python3 "$tool" medians "$work/times.json" floor mtools)
  read -r overlap_med _ _ _ overlap_ratio < <(python3 "$tool" medians "$work/times.json" floor-overlap mtools)
  read -r durable_med _ _ _ durable_ratio < <(python3 "$tool" medians "$work/times.json" durable-floor mtools)
  read -r _ _ _ _ durable_x < <(python3 "$tool" medians "$work/times.json" flopgen durable-floor)
elif (( flopgen_ok )); then
  "${hf[@]}" \
    --prepare "rm -rf $(printf %q "$fl_out") && mkdir $(printf %q "$fl_out")" -n flopgen "$fl_cmd" \
    --prepare "rm -rf $(printf %q "$mt_out") && mkdir $(printf %q "$mt_out")" -n mtools "$mt_cmd" \
    >"$work/hyperfine.log" 2>&1 || { cat "$work/hyperfine.log"; exit 1; }
  read -r fl_med fl_n mt_med mt_n ratio < <(python3 "$tool" medians "$work/times.json" flopgen mtools)
else
  "${hf[@]}" \
    --prepare "rm -rf $(printf %q "$mt_out") && mkdir $(printf %q "$mt_out")" -n mtools "$mt_cmd" \
    >"$work/hyperfine.log" 2>&1 || { cat "$work/hyperfine.log"; exit 1; }
  # Medians of mtools against itself, only to read its figure.
  read -r _ _ mt_med mt_n _ < <(python3 "$tool" medians "$work/times.json" mtools mtools)
fi

# --- Bytes written to the images, by flopgen and the LABEL children alike.
trace_calls=execve,write,pwrite64,writev,pwritev,pwritev2,sendfile,copy_file_range,splice,mmap
if (( flopgen_ok )); then
  mkdir "$work/strace"
  st_rc=0
  run_flopgen "$work/out-strace" strace -ff -y -s 0 -e trace=$trace_calls \
    -o "$work/strace/log" >/dev/null 2>"$work/strace.err" || st_rc=$?
  written=-1 shared_maps=0 written_by="not counted"
  read -r written shared_maps written_by < <(python3 "$tool" writes "$work/strace/log" "$work/out-strace") || true
  limit=$((payload * 105 / 100 + 65536 * disks))

  # --- Peak memory: flopgen alone (VmHWM at exit) and with its children (rusage).
  rss_self=0 rss_rc=99
  read -r rss_self rss_rc < <(run_flopgen "$work/out-rss" python3 "$tool" peakrss 2>"$work/rss.err") || true
  time_rc=0
  run_flopgen "$work/out-time" /usr/bin/time -f %M -o "$work/time.txt" >/dev/null 2>&1 || time_rc=$?
  rss_all=$(tail -n 1 "$work/time.txt" 2>/dev/null || echo "?")
fi
# The same count for mtools, for comparison only.
mkdir "$work/strace-mt" "$work/out-mt-strace"
strace -ff -y -s 0 -e trace=$trace_calls -o "$work/strace-mt/log" \
  bash "$here/mtools_images.sh" "$src" "$work/out-mt-strace" 2>/dev/null
read -r mt_written _ _ < <(python3 "$tool" writes "$work/strace-mt/log" "$work/out-mt-strace")

# --- Correctness of the images left by the last timed run.
# check_images WHO OUTDIR: prints one line per problem; fails if there is any.
check_images() {
  local who=$1 out=$2 bad=0 n img rc text f
  local scratch=$work/check-$who
  for ((n = 1; n <= disks; n++)); do
    img=$out/DISK$n.IMG
    if [[ ! -f $img ]]; then
      echo "  $who DISK$n: image missing"; bad=$((bad + 1)); continue
    fi
    rc=0
    text=$(fsck.fat -n "$img" 2>&1) || rc=$?
    # Anything besides the banner and the summary line is a finding.
    text=$(grep -Ev -e '^fsck\.fat [0-9]' -e '^.+: [0-9]+ files, [0-9]+/[0-9]+ clusters$' <<<"$text" || true)
    if (( rc != 0 )) || [[ -n $text ]]; then
      echo "  $who DISK$n: fsck.fat -n exit $rc: $(head -n 3 <<<"$text" | tr '\n' ' ')"
      bad=$((bad + 1))
    fi
    text=$(mlabel -s -i "$img" :: 2>&1 | sed 's/^ *//; s/ *$//') || true
    if [[ $text != "Volume label is ZU_OR" ]]; then
      echo "  $who DISK$n: label: $text"; bad=$((bad + 1))
    fi
    # DOS keeps the label in the boot sector as well (offset 43, 11 bytes).
    text=$(dd if="$img" bs=1 skip=43 count=11 status=none)
    if [[ $text != "ZU_OR      " ]]; then
      echo "  $who DISK$n: boot sector label '$text'"; bad=$((bad + 1))
    fi
    # The root must hold exactly the source files, same bytes, same dates.
    if ! diff <(ls -A "$src/DISK$n") <(mdir -a -b -i "$img" :: 2>&1 | sed 's|^::/||' | sort) >/dev/null; then
      echo "  $who DISK$n: root listing differs from the source"; bad=$((bad + 1)); continue
    fi
    rm -rf "$scratch"
    mkdir -p "$scratch"
    if ! mcopy -m -n -i "$img" '::*' "$scratch/" >/dev/null 2>&1; then
      echo "  $who DISK$n: mcopy back failed"; bad=$((bad + 1)); continue
    fi
    for f in "$src/DISK$n"/*; do
      f=${f##*/}
      if ! cmp -s "$src/DISK$n/$f" "$scratch/$f"; then
        echo "  $who DISK$n/$f: contents differ"; bad=$((bad + 1))
      elif [[ $(stat -c %Y "$src/DISK$n/$f") != $(stat -c %Y "$scratch/$f") ]]; then
        echo "  $who DISK$n/$f: date differs"; bad=$((bad + 1))
      fi
    done
  done
  rm -rf "$scratch"
  return $((bad > 0 ? 1 : 0))
}

echo "checking images ..."
mt_check=0
check_images mtools "$mt_out" >"$work/check-mtools.txt" || mt_check=1
fl_check=1
if (( flopgen_ok )); then
  fl_check=0
  check_images flopgen "$fl_out" >"$work/check-flopgen.txt" || fl_check=1
fi

# --- Summary.
le() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; }
echo
echo "flopgen benchmark: $disks disks, $nfiles files, payload $payload bytes (seed digest $digest)"
printf '  mtools reference    median %.3f s over %d runs; writes %d bytes to its images\n' \
  "$mt_med" "$mt_n" "$mt_written"
if (( flopgen_ok )); then
  printf '  flopgen             median %.3f s over %d runs = %.3f of the mtools time\n' "$fl_med" "$fl_n" "$ratio"
  if (( floor_ok )); then
    printf '  floor               median %.3f s = %.3f of the mtools time (images built in memory, one write each, %d LABEL processes)\n' \
      "$floor_med" "$floor_ratio" "$disks"
    printf '  floor, LABEL overlapped  median %.3f s = %.3f of the mtools time (LABEL runs while the next disk is read)\n' \
      "$overlap_med" "$overlap_ratio"
    printf '  durable floor       median %.3f s = %.3f of the mtools time (the floor and one fdatasync per image)\n' \
      "$durable_med" "$durable_ratio"
    printf '  flopgen over floor  %.2f x (%.2f x the overlapped floor)\n' \
      "$(awk -v a="$fl_med" -v b="$floor_med" 'BEGIN { print a / b }')" "$(awk -v a="$fl_med" -v b="$overlap_med" 'BEGIN { print a / b }')"
    r=0; le "$durable_x" 1.25 || r=1; judge $r
    printf '  time ratio          %.3f flopgen/durable floor (target <= 1.25)  %s\n' "$durable_x" "$v"
  else
    judge 1
    echo "  durable floor       not measured, so time not judged: $(head -n 1 "$work/bare_copy.err")  $v"
  fi
  r=0; (( st_rc == 0 && shared_maps == 0 && written >= 0 && written <= limit )) || r=1; judge $r
  printf '  bytes to images     %d (%s; limit %d = 1.05 x payload + 64 KiB x %d)  %s\n' \
    "$written" "$written_by" "$limit" "$disks" "$v"
  (( shared_maps == 0 )) || echo "    $shared_maps shared writable mappings of images: writes not countable"
  (( st_rc == 0 )) || echo "    traced run exited $st_rc"
  r=0; (( rss_rc == 0 && rss_self > 0 && rss_self < 8192 )) || r=1; judge $r
  printf '  peak RSS flopgen    %d KiB alone (target < 8192); %s KiB with LABEL children (another run)  %s\n' \
    "$rss_self" "$rss_all" "$v"
  (( rss_rc == 0 && time_rc == 0 )) || echo "    memory runs exited $rss_rc / $time_rc"
else
  judge 1
  echo "  flopgen             did not run: time, bytes and memory not measured  $v"
fi
judge $fl_check
if (( flopgen_ok )); then
  echo "  flopgen images      fsck, label, contents and dates checked  $v"
  sed -n 1,20p "$work/check-flopgen.txt"
else
  echo "  flopgen images      none to check  $v"
fi
judge $mt_check
echo "  mtools images       fsck, label, contents and dates checked  $v"
sed -n 1,20p "$work/check-mtools.txt"
if (( fail )); then
  echo "RESULT: FAIL ($fail)"
  exit 1
fi
echo "RESULT: PASS"
