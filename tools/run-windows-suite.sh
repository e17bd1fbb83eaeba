#!/usr/bin/env bash
# Cross-builds the Windows installer image beside the default build's
# zpt-spu (as zpt-spu-windows.exe) and runs patches made with it under wine,
# beside the same patches made with the Linux image: the console text, the
# marks, the exit status and the files left must be the same, except for
# the system named in the banner. Then runs the end-to-end installer suites
# on the Windows image, which the kernel hands to wine. Run after
# `cmake --workflow --preset default`.
set -euo pipefail
cd "$(dirname "$0")/.."

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
bash tools/install-deps.sh --only g++-mingw-w64-x86-64-posix wine64 osslsigncode openssl
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

cmake --preset default -DZPT_TARGET_WINDOWS=ON >/dev/null
cmake --build --preset default
file build/zpt-spu-windows.exe
# The image is within its size and loads only the system's own library.
bash tools/check-installer-image.sh build/zpt-spu-windows.exe
zpt=$PWD/build/zpt

work=$(mktemp -d)
trap '"$wineserver" -k 2>/dev/null || true; rm -rf "$work"' EXIT
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all
# One server for every run: a program started while an idle server shuts
# down fails to start.
mkdir -p "$WINEPREFIX"
"$wineserver" -p
"$wine" wineboot --init >/dev/null 2>&1 || true

# Two releases: a file patched in place, one patched under another name, and
# a folder tree.
mkdir -p "$work/old/sub" "$work/new/sub"
head -c 300000 /dev/urandom >"$work/old/app.bin"
{ head -c 150000 "$work/old/app.bin"; printf 'a change'; tail -c +150009 "$work/old/app.bin"; } >"$work/new/app.bin"
printf 'settings, first release\n' >"$work/old/sub/conf.txt"
printf 'settings, second release\n' >"$work/new/sub/conf.txt"
printf 'secret\n' >"$work/pwd"

# run NAME SYSTEM ARGS...: runs the patch `NAME` in the folder of that system
# and keeps what it printed, its status and the list of files with their sums.
run() {
  local name=$1 system=$2 status=0
  shift 2
  local dir=$work/$system
  if [ "$system" = windows ]; then
    # wine now and then fails to start a program at all; the installer
    # prints its banner before it touches anything, so a run that printed
    # nothing changed nothing and is made again, up to twice.
    local try
    for try in 1 2 3; do
      status=0
      (cd "$dir" && "$wine" "$name.exe" "$@" >"$work/out" 2>"$work/err") || status=$?
      [ -s "$work/err" ] && break
      echo "wine printed nothing (status $status), try $try of 3" >&2
    done
  else
    (cd "$dir" && "./$name" "$@" >"$work/out" 2>"$work/err") || status=$?
  fi
  {
    echo "status $status"
    sed 's/(Windows)/(Linux)/' "$work/err"
    echo "marks: $(cat "$work/out")"
    (cd "$dir" && find . -type f ! -name '*.exe' ! -name 'tree' ! -name 'app' ! -name 'locked' ! -name 'cut' ! -name 'signed' -print0 |
      sort -z | xargs -0 md5sum)
  } >"$work/$name.$system"
}

for system in linux windows; do
  mkdir -p "$work/$system"
  cp -R "$work/old/." "$work/$system/"
  [ "$system" = windows ] && target=windows ext=.exe || target=linux-x86-64 ext=
  "$zpt" create "$work/old" "$work/new" -q -o "$work/$system/tree$ext" --target "$target" \
    --mtime 1000000000
  "$zpt" create "$work/old/app.bin" "$work/new/app.bin" -q -o "$work/$system/app$ext" \
    --target "$target" --old-name app.bin --new-name app2.bin --mtime 1000000000
  "$zpt" create "$work/old/app.bin" "$work/new/app.bin" -q -o "$work/$system/locked$ext" \
    --target "$target" --password-file "$work/pwd" --mtime 1000000000
done
# A patch cut short: the installer finds no module directory.
for system in linux windows; do
  [ "$system" = windows ] && ext=.exe || ext=
  head -c -100 "$work/$system/tree$ext" >"$work/$system/cut$ext"
  chmod +x "$work/$system/cut$ext"
done

steps=("tree -V" "cut" "locked -Pwrong" "app" "tree" "tree" "locked -Psecret")
for step in "${steps[@]}"; do
  read -r name args <<<"$step"
  for system in linux windows; do
    # shellcheck disable=SC2086
    run "$name" "$system" $args
  done
  if ! diff -u "$work/$name.linux" "$work/$name.windows"; then
    echo "windows and linux differ at: $step" >&2
    exit 1
  fi
  echo "== $step: the same on both ($(head -n1 "$work/$name.linux"))"
done
# Code signing appends a certificate behind the module directory: a patch
# signed after its modules were appended verifies and installs as the
# unsigned one does.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=zpt test signer" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" \
  -in "$work/windows/tree.exe" -out "$work/windows/signed.exe" >/dev/null
osslsigncode verify -CAfile "$work/cert.pem" -in "$work/windows/signed.exe" |
  grep -q "Signature verification: ok"
# zpt reads it as the installer does.
"$zpt" inspect "$work/windows/signed.exe" | grep "signed ("
cp "$work/linux/tree" "$work/linux/signed"
for system in linux windows; do
  find "$work/$system" -mindepth 1 -maxdepth 1 ! -name '*.exe' ! -name tree ! -name app \
    ! -name locked ! -name cut ! -name signed -exec rm -rf {} +
  cp -R "$work/old/." "$work/$system/"
  run signed "$system"
done
diff -u "$work/signed.linux" "$work/signed.windows"
echo "== signed after appending: verifies, and the same on both ($(head -n1 "$work/signed.linux"))"
echo "the Windows image behaves as the Linux one"

# The end-to-end suites that pack and run their own patches, on the Windows
# image: the kernel starts programs that begin with "MZ" through wine. Tests
# of Unix files and accounts skip themselves. The fault tests run a build of
# the same image with fault hooks in front of its Win32 calls.
binfmt=/proc/sys/fs/binfmt_misc
[ -e "$binfmt/register" ] || $sudo mount -t binfmt_misc binfmt_misc "$binfmt"
if [ ! -e "$binfmt/zpt-wine" ]; then
  printf ':zpt-wine:M::MZ::%s:' "$wine" | $sudo tee "$binfmt/register" >/dev/null
fi
ZPT_TESTS_INSTALLER=$PWD/build/zpt-spu-windows.exe ZPT_TESTS_SYSTEM=Windows ZPT_TESTS_EMULATED=1 \
  ZPT_TESTS_FAULT_INSTALLER=$PWD/build/zpt-spu-windows-faults.exe \
  build/zpt_tests --gtest_brief=1 --gtest_filter='FrontTest.*:InstallTest.*:MendsTest.*:SystemRulesTest.*:DamagedPatchTest.*:MachineFaultsTest.*:HostileFolderTest.*-HostileFolderTest.TwoRunsAtOnceLoseNothing'
echo "the Windows leg took ${SECONDS} s"
