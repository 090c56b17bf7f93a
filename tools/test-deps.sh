#!/bin/sh
# test-deps.sh [--fuzz]: installs, with apt-get, the Debian packages the build
# and its tests need and this machine lacks: the compiler, CMake, GoogleTest,
# and the tools that judge what flopgen writes (fsck.fat, mtools, DOSBox, and
# qemu-system-i386 that boots a diskette),
# render and lint the man pages (groff, mandoc), make and judge the package
# (dpkg-shlibdeps, file, lintian),
# watch a run's calls (strace) and make the bench's payload (python3).
# --fuzz adds clang and libFuzzer's runtime for the fuzz target.
# Does nothing when everything is there; uses sudo only when not root.
set -eu

fuzz=no
case "${1:-}" in
  "") ;;
  --fuzz) fuzz=yes ;;
  *) echo "usage: $0 [--fuzz]" >&2; exit 2 ;;
esac

# has COMMAND: on PATH, or in the system folders a user's PATH may leave out.
has() {
  command -v "$1" >/dev/null 2>&1 || [ -x "/usr/sbin/$1" ] || [ -x "/sbin/$1" ]
}

missing=""
need() { missing="$missing $1"; }

has g++ || need g++
has cmake || need cmake
[ -f /usr/include/gtest/gtest.h ] || need libgtest-dev
{ has fsck.fat && has mkfs.fat; } || need dosfstools
for tool in mdir mcopy mlabel mattrib minfo mdel; do
  has "$tool" || { need mtools; break; }
done
has dosbox || need dosbox
has qemu-system-i386 || need qemu-system-x86
has groff || need groff-base
has dpkg-shlibdeps || need dpkg-dev
has lintian || need lintian
has mandoc || need mandoc
has file || need file
has strace || need strace
has python3 || need python3
if [ "$fuzz" = yes ]; then
  has clang++ || need clang
  found_fuzzer=no
  for runtime in /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a; do
    [ -f "$runtime" ] && found_fuzzer=yes
  done
  [ "$found_fuzzer" = yes ] || need libclang-rt-14-dev
fi

[ -z "$missing" ] && exit 0

echo "test-deps: installing$missing" >&2
if ! has apt-get; then
  echo "test-deps: no apt-get here; install the packages$missing by hand" >&2
  exit 1
fi
if [ "$(id -u)" -eq 0 ]; then
  as_root=""
elif has sudo; then
  # A password prompt only where someone can answer it.
  if [ -t 0 ]; then as_root="sudo"; else as_root="sudo -n"; fi
else
  echo "test-deps: not root and no sudo; as root run: apt-get install$missing" >&2
  exit 1
fi
# $missing and $as_root are word lists on purpose.
# shellcheck disable=SC2086
$as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
# shellcheck disable=SC2086
$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
