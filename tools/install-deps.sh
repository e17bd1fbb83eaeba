#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, if any is
# missing. With --robustness also what the fuzz harnesses need (clang and its
# run-time libraries; llvm brings the symbolizer that makes reports readable).
# With --only PACKAGE... just those, for the scripts of the other legs.
set -euo pipefail

# Ninja builds with every core of the machine, as the presets ask.
packages=(cmake g++ ninja-build libgtest-dev libcli11-dev)
if [ "${1:-}" = --robustness ]; then
  packages+=(clang libclang-rt-14-dev llvm)
elif [ "${1:-}" = --only ]; then
  shift
  packages=("$@")
fi

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
