#!/usr/bin/env bash
# The main job end to end: builds the two programs (build/zpt, the patch
# builder, and build/zpt-spu, the installer image), makes a patch that turns the
# folder examples/old into examples/new, runs it on a copy of examples/old
# and compares the result with examples/new.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
cmake --preset default >/dev/null
# Only the programs: the test suite is built by the README's test command.
cmake --build --preset default --target zpt zpt-spu
echo "built: build/zpt and build/zpt-spu"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo
echo "== zpt create examples/old examples/new -o patch"
build/zpt create examples/old examples/new -o "$work/patch"

echo
echo "== zpt check: every module rebuilds NEW from examples/old (in memory)"
build/zpt check "$work/patch" --dir examples/old

echo
echo "== the patch, run in a copy of examples/old"
cp -R examples/old "$work/site"
# The installer ends with status 1 when its last module was installed.
status=0
(cd "$work/site" && "$work/patch") || status=$?
echo
echo "(installer exit status $status)"
[ "$status" -eq 1 ]

echo
echo "== the copy compared with examples/new (backup copies *.OLD aside)"
# A changed file is patched in place and keeps a backup copy; the file only
# in NEW (share/locale/de/messages.ini) is made from the OLD file most like
# it, in folders that the installer makes; nothing is only in OLD.
diff -r -x '*.OLD' "$work/site" examples/new
echo "identical: the patched copy equals examples/new"
