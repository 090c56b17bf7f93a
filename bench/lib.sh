# Pieces the bench scripts share; sourced, not run.

# make_work NAME: sets work to a fresh folder under $TMPDIR, removed at
# exit unless BENCH_KEEP=1.
make_work() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/flopgen-$1.XXXXXX")
  if [[ ${BENCH_KEEP:-0} == 1 ]]; then
    echo "work folder kept: $work"
  else
    trap 'rm -rf "$work"' EXIT
  fi
}

# place_payload BUILD DISKS: copies BUILD's flopgen into $work/bin, since it
# looks for DISKS beside its real path, and writes the seeded payload there;
# sets src, payload, nfiles, digest and keys (the language, then yes for each disk).
place_payload() {
  mkdir "$work/bin"
  cp "$1/flopgen" "$work/bin/flopgen"
  src=$work/bin/DISKS/ENG
  read -r payload nfiles digest < <(python3 "$here/benchtool.py" payload "$src" --disks "$2")
  keys="e$(printf 'y%.0s' $(seq "$2"))"
}
