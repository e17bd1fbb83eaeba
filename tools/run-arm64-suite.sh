#!/usr/bin/env bash
# Cross-builds the installer image for 64-bit ARM Linux beside the default
# build's zpt-spu (as zpt-spu-linux-arm64) and runs the end-to-end installer
# tests on it under qemu's user-mode emulator, registered with the kernel
# for 64-bit ARM programs. Run after `cmake --workflow --preset default`.
set -euo pipefail
cd "$(dirname "$0")/.."

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
bash tools/install-deps.sh --only g++-aarch64-linux-gnu qemu-user-static

binfmt=/proc/sys/fs/binfmt_misc
[ -e "$binfmt/register" ] || $sudo mount -t binfmt_misc binfmt_misc "$binfmt"
if ! grep -qs qemu-aarch64 "$binfmt"/*; then
  # ELF, 64-bit, little-endian, executable or shared object, machine AArch64.
  printf '%s' ':zpt-aarch64:M::\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00:\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-aarch64-static:F' |
    $sudo tee "$binfmt/register" >/dev/null
fi

cmake --preset default -DZPT_TARGET_LINUX_ARM64=ON >/dev/null
cmake --build --preset default
image=build/zpt-spu-linux-arm64
bash tools/check-installer-image.sh "$image"
file "$image"

# The suites that run the installer image on patches they pack themselves;
# the fault tests preload a library into a native build instead.
export ZPT_TESTS_INSTALLER=$PWD/$image ZPT_TESTS_EMULATED=1
build/zpt_tests --gtest_brief=1 \
  --gtest_filter='FrontTest.*:InstallTest.*:MendsTest.*:SystemRulesTest.*:DamagedPatchTest.*:HostileFolderTest.*-HostileFolderTest.TwoRunsAtOnceLoseNothing'
