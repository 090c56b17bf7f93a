#!/bin/sh
# Fails when a library needs a symbol that only a library above it defines:
# a call up the layers that the include graph does not show. Fails too when
# an object of the drives or of the FAT driver ends the process: they
# return a fault, and the service that called them ends the run.
# Usage: tools/layer-check.sh BUILD_DIR
set -eu
build=$1
source=$(cd "$(dirname "$0")/.." && pwd)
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

# The objects of platform/drives and platform/fat, as the archives name them.
for folder in drives fat; do
  for file in "$source/platform/$folder"/*.cpp; do
    echo "$(basename "$file").o"
  done
done | sort -u > "$work/returning.objects"
for library in flopgen_fat flopgen_platform; do
  nm -A -u "$build/lib$library.a" | awk '{ split($1, at, ":"); print at[2], $NF }' | while read -r object symbol; do
    grep -qx "$object" "$work/returning.objects" || continue
    name=$(echo "$symbol" | c++filt)
    for end in exit _exit _Exit quick_exit abort "flopgen::dos_exit(int)" "flopgen::dos_abort_run(char const*)" \
               "flopgen::dos_interrupt()"; do
      if [ "$name" = "$end" ]; then echo "$object (lib$library.a) ends the process: it calls $name"; fi
    done
  done > "$work/ending"
  if [ -s "$work/ending" ]; then
    cat "$work/ending"
    found=1
  fi
done
exit $found
