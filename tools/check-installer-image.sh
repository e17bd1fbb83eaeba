#!/usr/bin/env bash
# Fails unless the installer image starts on any Linux of its architecture
# and stays within its size limit: no program interpreter and no shared
# library it needs (or else no symbol of the C library newer than glibc
# 2.17), and, for a 64-bit image (x86-64, ARM64: the project's own run-time
# code beneath it), no relocation its start-up code does not apply (only
# relative ones) and at most 64 KiB. Every patch carries the image, so the limit is the floor of
# every patch. Prints the image's size.
#   bash tools/check-installer-image.sh build/zpt-spu
#   ZPT_IMAGE_LIMIT=bytes overrides the limit (0: none)
set -euo pipefail
image=${1:?usage: check-installer-image.sh IMAGE}
limit=${ZPT_IMAGE_LIMIT:-65536}

# A Windows image (build/zpt-spu-windows.exe) fails when it grows past
# 96 KiB or loads any library but the system's KERNEL32.dll.
if [[ $image == *.exe ]]; then
  windows_limit=98304
  size=$(stat -c %s "$image")
  objdump=$(command -v x86_64-w64-mingw32-objdump || echo objdump)
  dlls=$("$objdump" -p "$image" | sed -n 's/^[[:space:]]*DLL Name: //p')
  others=$(grep -vix 'KERNEL32.dll' <<<"$dlls" || true)
  if [ -n "$others" ]; then
    echo "$image: loads libraries other than KERNEL32.dll:" $others >&2
    exit 1
  fi
  if [ "$size" -gt "$windows_limit" ]; then
    echo "$image: $size bytes, more than $windows_limit" >&2
    exit 1
  fi
  echo "$image: $size bytes, loads" $dlls
  exit 0
fi

headers=$(readelf --program-headers --dynamic --wide "$image")
size=$(stat -c %s "$image")
if ! grep -q 'INTERP' <<<"$headers" && ! grep -q '(NEEDED)' <<<"$headers"; then
  # The 64-bit images run on the project's own run-time code; a 32-bit one
  # carries the C library and has no limit.
  ours=0
  if readelf --file-header "$image" | grep -Eq 'Machine: +(Advanced Micro Devices X86-64|AArch64)'; then
    ours=1
  fi
  if [ "$ours" = 1 ]; then
    kinds=$(readelf --relocs --wide "$image" | awk '/^ *[0-9a-f]+ +[0-9a-f]+ +R_/ {print $3}' | sort -u)
    if grep -qv '_RELATIVE$' <<<"${kinds:-R_NONE_RELATIVE}"; then
      echo "$image: relocations the start-up code does not apply: $(grep -v '_RELATIVE$' <<<"$kinds" | tr '\n' ' ')" >&2
      exit 1
    fi
    if [ "$limit" -gt 0 ] && [ "$size" -gt "$limit" ]; then
      echo "$image: $size bytes, over its limit of $limit bytes" >&2
      exit 1
    fi
    echo "$image: $size bytes (limit $limit), fully static"
  else
    echo "$image: $size bytes, fully static"
  fi
  exit 0
fi
newest=$(readelf --dyn-syms --wide "$image" | grep -o 'GLIBC_[0-9.]*' | sort -Vu | tail -1)
if [ -z "$newest" ] || [ "$(printf '%s\n' "$newest" GLIBC_2.17 | sort -V | tail -1)" = GLIBC_2.17 ]; then
  echo "$image: $size bytes, needs ${newest:-no versioned symbol of the C library}"
  exit 0
fi
echo "$image: needs $newest, newer than GLIBC_2.17:" >&2
readelf --dyn-syms --wide "$image" | grep "$newest" >&2
exit 1
