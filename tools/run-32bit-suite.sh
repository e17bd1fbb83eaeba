#!/usr/bin/env bash
# Builds the programs and the test suite for 32-bit x86 (-m32) and runs the
# suite, so that width mistakes in the 32-bit arithmetic show. Where the
# kernel runs no 32-bit programs, they run under qemu's user-mode emulator,
# registered with the kernel for 32-bit x86 programs.
set -euo pipefail
cd "$(dirname "$0")/.."

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
bash tools/install-deps.sh --only g++-multilib
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
# A 32-bit program on a 64-bit kernel sees the kernel's machine name; under
# the emulator it sees i686.
cat >"$probe/probe.cpp" <<'CPP'
#include <sys/utsname.h>
#include <cstdio>
int main() { utsname u; uname(&u); std::puts(u.machine); }
CPP
g++ -m32 "$probe/probe.cpp" -o "$probe/probe"
if ! "$probe/probe" >/dev/null 2>&1; then
  echo "this kernel runs no 32-bit programs: running them under qemu-i386"
  bash tools/install-deps.sh --only qemu-user-static
  binfmt=/proc/sys/fs/binfmt_misc
  [ -e "$binfmt/register" ] || $sudo mount -t binfmt_misc binfmt_misc "$binfmt"
  # ELF, 32-bit, little-endian, executable or shared object, machine 386.
  [ -e "$binfmt/zpt-i386" ] || printf '%s' ':zpt-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' |
    $sudo tee "$binfmt/register" >/dev/null
fi
machine=$("$probe/probe")
if [ "$machine" != x86_64 ]; then
  echo "32-bit programs run emulated ($machine)"
  export ZPT_TESTS_EMULATED=1
fi

cmake --workflow --preset m32
