#!/usr/bin/env bash
# Files too large for one module: zpt's chains beside xdelta3 on the large
# synthetic pairs, in place on the file system the corpus lies on. For each
# pair: the patch's size, the time and peak memory to make it, the time to
# install it in place (the backup copy, every check and flush), the
# installer's peak anonymous memory (sampled from /proc every 10 ms), the
# floor an installation in place cannot beat (a durable copy of NEW and one
# of OLD, dd conv=fsync), and xdelta3 -9 -S none with its -d (which keeps no
# backup and flushes nothing). A chain too long for one patch is made in
# parts, which are run in turn: the sizes and times are those of all parts.
#
#   bash bench/chain-bench.sh CORPUS [PAIR...]   # default pairs: synth-200m synth-512m synth-2g
#   REPEAT=5 bash bench/chain-bench.sh CORPUS    # medians of 5 runs (default 3)
#
# Each pair is CORPUS/NAME/old and CORPUS/NAME/new, as the shared corpus
# script's gen-synth.py makes them (SIZE_MIB SEED OUTDIR 80 80 80 5000 for
# 240 edits, insertions and deletions of up to 5,000 bytes).
set -euo pipefail
cd "$(dirname "$0")/.."
corpus=${1:?usage: bench/chain-bench.sh CORPUS [PAIR...]}
shift
pairs=("$@")
[ ${#pairs[@]} -gt 0 ] || pairs=(synth-200m synth-512m synth-2g)
repeat=${REPEAT:-3}
zpt=$PWD/build/zpt
[ -x "$zpt" ] || { echo "build first: cmake --workflow --preset default" >&2; exit 1; }
command -v xdelta3 >/dev/null || { echo "needs xdelta3 (apt-get install xdelta3)" >&2; exit 1; }
corpus=$(cd "$corpus" && pwd)
work=$(mktemp -d "$corpus/.chain-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
seconds() { local start=$1; awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN {printf "%.2f", e - s}'; }

# Runs "$@" in the background and prints its wall time and peak RssAnon (KiB).
timed_anon() {
  local start peak=0 anon
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    anon=$(awk '/RssAnon/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
    if [ -n "$anon" ] && [ "$anon" -gt "$peak" ]; then peak=$anon; fi
    sleep 0.01
  done
  wait "$pid" || true
  echo "$(seconds "$start") $peak"
}

printf '| pair | patch | create | install in place | floor | ratio | anon. memory | xdelta3 patch | xdelta3 -d |\n'
printf '|---|---:|---:|---:|---:|---:|---:|---:|---:|\n'
for name in "${pairs[@]}"; do
  old=$corpus/$name/old
  new=$corpus/$name/new
  [ -f "$old" ] && [ -f "$new" ] || { echo "no pair $name in $corpus" >&2; continue; }
  mkdir -p "$work/o" "$work/n"
  ln -sf "$old" "$work/o/big.bin"
  ln -sf "$new" "$work/n/big.bin"
  start=$(date +%s.%N)
  create_mem=$( { /usr/bin/time -f '%M' "$zpt" create "$work/o/big.bin" "$work/n/big.bin" \
                    -o "$work/up.run" -q -f >/dev/null; } 2>&1 | tail -1)
  create_s=$(seconds "$start")
  # A chain too long for one patch comes in parts, run in turn.
  patches=()
  for patch in "$work"/up*.run; do patches+=("$(basename "$patch")"); done
  patch_bytes=$(cat "$work"/up*.run | wc -c)
  xdelta3 -9 -S none -f -e -s "$old" "$new" "$work/x.vcdiff"
  xdelta_bytes=$(stat -c %s "$work/x.vcdiff")
  installs=()
  anons=()
  floors=()
  xdeltas=()
  for _ in $(seq "$repeat"); do
    rm -rf "$work/run"
    mkdir "$work/run"
    cp "$old" "$work/run/big.bin"
    cp "$work"/up*.run "$work/run/"
    sync
    cat "$old" "$new" >/dev/null
    t=0
    a=0
    for patch in "${patches[@]}"; do
      read -r pt pa < <(cd "$work/run" && timed_anon "./$patch")
      t=$(awk -v x="$t" -v y="$pt" 'BEGIN {printf "%.2f", x + y}')
      if [ "$pa" -gt "$a" ]; then a=$pa; fi
    done
    cmp -s "$work/run/big.bin" "$new" || { echo "$name: the patch did not rebuild NEW" >&2; exit 1; }
    installs+=("$t")
    anons+=("$a")
    rm -rf "$work/run"
    sync
    start=$(date +%s.%N)
    dd if="$new" of="$work/floor-new" bs=4M conv=fsync status=none
    dd if="$old" of="$work/floor-old" bs=4M conv=fsync status=none
    floors+=("$(seconds "$start")")
    rm -f "$work/floor-new" "$work/floor-old"
    sync
    start=$(date +%s.%N)
    xdelta3 -d -f -s "$old" "$work/x.vcdiff" "$work/x.out"
    xdeltas+=("$(seconds "$start")")
    rm -f "$work/x.out"
  done
  install=$(printf '%s\n' "${installs[@]}" | median)
  floor=$(printf '%s\n' "${floors[@]}" | median)
  anon=$(printf '%s\n' "${anons[@]}" | sort -n | tail -1)
  xdelta=$(printf '%s\n' "${xdeltas[@]}" | median)
  ratio=$(awk -v i="$install" -v f="$floor" 'BEGIN {printf "%.2fx", i / f}')
  printf '| %s | %s B | %s s, %s MiB | %s s | %s s | %s | %s MiB | %s B | %s s |\n' \
    "$name" "$patch_bytes" "$create_s" "$((create_mem / 1024))" "$install" "$floor" "$ratio" \
    "$((anon / 1024))" "$xdelta_bytes" "$xdelta"
  rm -f "$work"/up*.run "$work/x.vcdiff"
done
