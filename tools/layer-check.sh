#!/bin/sh
# Fails when a library needs a symbol that only a library above it defines:
# a call up the layers that the include graph does not show.
# Usage: tools/layer-check.sh BUILD_DIR
set -eu
build=$1
# Bottom up, as they link.
libraries="flopgen_runtime flopgen_fat flopgen_platform flopgen_core"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for library in $libraries; do
  archive="$build/lib$library.a"
  [ -f "$archive" ] || { echo "layer-check: no $archive" >&2; exit 2; }
  nm -g --defined-only "$archive" | awk 'NF == 3 { print $3 }' | sort -u > "$work/$library.defined"
  nm -u "$archive" | awk '{ print $NF }' | sort -u > "$work/$library.needed"
done
found=0
for library in $libraries; do
  above=""
  seen=no
  for other in $libraries; do
    [ "$seen" = yes ] && above="$above $other"
    [ "$other" = "$library" ] && seen=yes
  done
  for other in $above; do
    comm -12 "$work/$library.needed" "$work/$other.defined" | while read -r symbol; do
      echo "lib$library.a needs $(echo "$symbol" | c++filt), which only lib$other.a defines"
    done > "$work/found"
    if [ -s "$work/found" ]; then
      cat "$work/found"
      found=1
    fi
  done
done
exit $found
