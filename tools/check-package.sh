#!/usr/bin/env bash
# Makes the Debian package from the default build, checks it with lintian,
# installs it with dpkg and makes and runs a patch with the installed zpt;
# then removes the package again. Run after `cmake --workflow --preset default`.
set -euo pipefail
cd "$(dirname "$0")/.."

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
bash tools/install-deps.sh --only dpkg-dev lintian file

bash tools/check-installer-image.sh build/zpt-spu
(cd build && cpack -G DEB)
deb=$(ls build/zpt_*_*.deb)
echo "== lintian $deb"
lintian --fail-on error,warning "$deb"

echo "== dpkg -i $deb"
$sudo dpkg -i "$deb"
trap '$sudo dpkg -r zpt >/dev/null' EXIT
zpt --version
man -w zpt zpt-spu

work=$(mktemp -d)
trap 'rm -rf "$work"; $sudo dpkg -r zpt >/dev/null' EXIT
printf 'version one of the file, with text that stays\n' >"$work/old.txt"
printf 'version two of the file, with text that stays\n' >"$work/new.txt"
(cd "$work" && zpt create old.txt new.txt --old-name app.txt --new-name app.txt -o patch)
cp "$work/old.txt" "$work/app.txt"
status=0
(cd "$work" && ./patch) || status=$?
[ "$status" -eq 1 ] || { echo "the installed zpt's patch ended with $status" >&2; exit 1; }
cmp "$work/app.txt" "$work/new.txt"
echo "the installed zpt made a patch that installs"
