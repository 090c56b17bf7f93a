#!/usr/bin/env bash
# The reference run: the same labelled diskette images flopgen writes, made
# with mtools. Usage: mtools_images.sh DISKS/ENG OUTDIR
# Writes OUTDIR/DISK1.IMG, DISK2.IMG ... for DISK1, DISK2 ... in DISKS/ENG.
set -euo pipefail

src=${1:?usage: mtools_images.sh DISKS/ENG OUTDIR}
out=${2:?usage: mtools_images.sh DISKS/ENG OUTDIR}
# Plain image files have no drive geometry to check against.
export MTOOLS_SKIP_CHECK=1

# Count the disks as flopgen does: DISK1, DISK2 ... up to the first gap.
n=1
while [[ -d $src/DISK$n ]]; do
  img=$out/DISK$n.IMG
  mformat -C -f 1440 -i "$img" ::
  mlabel -i "$img" ::ZU_OR
  files=("$src/DISK$n"/*)
  if [[ -e ${files[0]} ]]; then
    mcopy -m -i "$img" "${files[@]}" ::
  fi
  n=$((n + 1))
done
