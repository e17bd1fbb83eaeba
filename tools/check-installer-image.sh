#!/usr/bin/env bash
# Fails unless the installer image starts on any Linux of its architecture:
# no program interpreter and no shared library it needs, or else no symbol
# of the C library newer than glibc 2.17. Prints the image's size.
#   bash tools/check-installer-image.sh build/zpt-spu
set -euo pipefail
image=${1:?usage: check-installer-image.sh IMAGE}

headers=$(readelf --program-headers --dynamic --wide "$image")
size=$(stat -c %s "$image")
if ! grep -q 'INTERP' <<<"$headers" && ! grep -q '(NEEDED)' <<<"$headers"; then
  echo "$image: $size bytes, fully static"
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
