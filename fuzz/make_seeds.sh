#!/usr/bin/env bash
# make_seeds.sh DIR: small valid FAT12/FAT16 images for the fuzzer to start
# from, made with dosfstools and mtools (attributes, nested directories, long
# names, deleted entries, fragmented files, labels).
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
out=$1
mkdir -p "$out"
PATH=$PATH:/usr/sbin:/sbin
for tool in mkfs.fat mcopy mmd mattrib mlabel mdel fsck.fat; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing (dosfstools, mtools)" >&2; exit 1; }
done
# Seed geometries are odd on purpose; mtools must not refuse them.
export MTOOLS_SKIP_CHECK=1
export MTOOLS_NO_VFAT=0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A file of n bytes with a fixed stamp, so seeds differ only where meant to.
make_file() {
  local path=$1 bytes=$2
  head -c "$bytes" /dev/zero | tr '\0' 'x' >"$path"
  printf 'end of %s\n' "$(basename "$path")" >>"$path"
  touch -d '2001-02-03 04:05:06' "$path"
}

put() { mcopy -m -o -i "$1" "$2" "::$3"; }

# format IMAGE KIB OPTIONS...
format() {
  local image=$1 kib=$2
  shift 2
  rm -f "$image"
  mkfs.fat -C "$@" "$image" "$kib" >/dev/null
}

check() {
  # A seed that does not pass fsck.fat is not a valid starting point.
  if ! fsck.fat -n "$1" >/dev/null; then
    echo "$0: $1 does not pass fsck.fat" >&2
    exit 1
  fi
}

make_file "$work/small" 40
make_file "$work/cluster" 600
make_file "$work/big" 9000
make_file "$work/huge" 30000

# 64 KiB FAT12, one sector per cluster, a small root, a label.
img=$out/fat12_64k.img
format "$img" 64 -F 12 -s 1 -r 32 -i 1a2b3c4d -n SEEDONE
mmd -i "$img" ::/DIR1 ::/DIR1/SUB
put "$img" "$work/small" /README.TXT
put "$img" "$work/cluster" /DIR1/DATA.BIN
put "$img" "$work/small" "/DIR1/SUB/a long file name.txt"
put "$img" "$work/small" /HIDDEN.SYS
mattrib -i "$img" +h +s +r ::/HIDDEN.SYS
mattrib -i "$img" +r ::/README.TXT
check "$img"

# 160 KiB FAT12, two sectors per cluster, deep nesting, long names in
# subdirectories, deleted entries, a fragmented file.
img=$out/fat12_160k.img
format "$img" 160 -F 12 -s 2 -r 64 -i 2b3c4d5e
mmd -i "$img" ::/A ::/A/B ::/A/B/C ::/A/B/C/D ::/A/B/C/D/E ::/Lower ::/SPACE\ DIR
put "$img" "$work/small" /A/B/C/D/E/DEEP.TXT
put "$img" "$work/cluster" "/A/B/mixed Case Name.Dat"
put "$img" "$work/small" /A/ONE.TXT
put "$img" "$work/small" /A/TWO.TXT
put "$img" "$work/small" /A/THREE.TXT
mdel -i "$img" ::/A/TWO.TXT
put "$img" "$work/cluster" /F1.BIN
put "$img" "$work/cluster" /F2.BIN
put "$img" "$work/cluster" /F3.BIN
mdel -i "$img" ::/F2.BIN
put "$img" "$work/big" /FRAG.BIN
put "$img" "$work/small" "/Lower/file.tar.gz"
put "$img" "$work/small" "/SPACE DIR/a+b.txt"
mattrib -i "$img" +h ::/A/B/C
mattrib -i "$img" +s "::/Lower/file.tar.gz"
mlabel -i "$img" ::SEEDTWO
check "$img"

# 200 KiB FAT12, 1024-byte clusters, one FAT, a full-ish disk.
img=$out/fat12_200k_one_fat.img
format "$img" 200 -F 12 -s 2 -f 1 -r 16 -i 3c4d5e6f -n SEED3
mmd -i "$img" ::/FULL
for n in 1 2 3 4 5; do put "$img" "$work/huge" "/FULL/PART$n.BIN"; done
put "$img" "$work/small" "/a name that is longer than thirteen units.txt"
mattrib -i "$img" +r +h +s "::/a name that is longer than thirteen units.txt"
check "$img"

# 128 KiB FAT12 with 1024-byte sectors.
img=$out/fat12_128k_1k_sectors.img
format "$img" 128 -F 12 -S 1024 -s 1 -r 32 -i 4d5e6f70 -n BIGSECTOR
mmd -i "$img" ::/X ::/X/Y
put "$img" "$work/big" /X/Y/BIG.BIN
put "$img" "$work/small" /X/LITTLE.TXT
check "$img"

# 64 KiB FAT12, empty and without a label.
img=$out/fat12_empty.img
format "$img" 64 -F 12 -s 4 -r 16 -i 5e6f7081
check "$img"

# The smallest FAT16 there is: just over 4086 one-sector clusters.
img=$out/fat16_2100k.img
format "$img" 2100 -F 16 -s 1 -r 64 -i 6f708192 -n SEEDFAT16
mmd -i "$img" ::/DIR16 ::/DIR16/NEST
put "$img" "$work/huge" /DIR16/HUGE.BIN
put "$img" "$work/cluster" "/DIR16/NEST/long name in fat16.txt"
put "$img" "$work/small" /SYSTEM.DAT
mattrib -i "$img" +s +h ::/SYSTEM.DAT
check "$img"

ls "$out"/*.img >/dev/null
