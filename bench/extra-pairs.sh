#!/usr/bin/env bash
# Adds to a corpus the pairs that the corpus script lacks, fetched from the
# npm registry, and lists them in its pairs.tsv (once: a pair already listed
# is fetched again but not listed twice).
#
#   bash bench/extra-pairs.sh [CORPUS_DIR]     # default: bench/corpus (git-ignored)
#
# esbuild-minor: a native executable's minor release, whose module at the
# default level is millions of 4-byte blocks of every mode (about 55 in a
# hundred CopyOld, 31 MergeOld, 10 SeekOld, 4 Literal).
# Needs: npm, tar.
set -euo pipefail
out=${1:-bench/corpus}
mkdir -p "$out"
out=$(cd "$out" && pwd)

# name | npm package | OLD version | NEW version | file in the package | description
PAIRS=(
  "esbuild-minor|@esbuild/linux-x64|0.27.7|0.28.0|bin/esbuild|native executable (Go, ELF x86-64), consecutive minor releases: 4-byte blocks"
)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fetch_file() { # package version path dest
  local d="$tmp/$(echo "$1@$2" | tr '/@' '__')" tgz
  mkdir -p "$d"
  tgz=$(cd "$d" && npm pack --loglevel=error "$1@$2" | tail -n1)
  tar -xzf "$d/$tgz" -C "$d"
  cp "$d/package/$3" "$4"
  rm -rf "$d"
}

touch "$out/pairs.tsv"
for row in "${PAIRS[@]}"; do
  IFS='|' read -r name pkg v_old v_new path desc <<<"$row"
  echo "== $name: $pkg $v_old -> $v_new"
  rm -rf "${out:?}/$name"
  mkdir -p "$out/$name"
  fetch_file "$pkg" "$v_old" "$path" "$out/$name/old"
  fetch_file "$pkg" "$v_new" "$path" "$out/$name/new"
  if ! cut -f1 "$out/pairs.tsv" | grep -qx "$name"; then
    printf '%s\t%s\t%s\t%s\n' "$name" "$out/$name/old" "$out/$name/new" "$desc" >>"$out/pairs.tsv"
  fi
done
echo "done: $(wc -l <"$out/pairs.tsv") pairs in $out"
