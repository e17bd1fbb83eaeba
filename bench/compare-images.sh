#!/usr/bin/env bash
# Two installer images side by side on every pair of a corpus: each pair's
# patch made once with each image as its program image (the same modules
# behind both), the patch sizes, and the time of the full run in place
# (backup, checks, times), the two images' runs taken in turn, A B A B, so
# that a machine's drift hits both alike. Prints a Markdown table.
#
#   bash bench/compare-images.sh IMAGE_A IMAGE_B [CORPUS_DIR]   # default bench/corpus
#   REPEAT=9 bash bench/compare-images.sh ...                   # runs of each (default 7)
#
# IMAGE_A is usually an earlier build's build/zpt-spu (git worktree add, build
# it there), IMAGE_B this build's.
set -euo pipefail
cd "$(dirname "$0")/.."
image_a=$(realpath "${1:?usage: compare-images.sh IMAGE_A IMAGE_B [CORPUS_DIR]}")
image_b=$(realpath "${2:?usage: compare-images.sh IMAGE_A IMAGE_B [CORPUS_DIR]}")
corpus=${3:-bench/corpus}
repeat=${REPEAT:-7}
zpt=$PWD/build/zpt
[ -x "$zpt" ] || { echo "build first: cmake --workflow --preset default" >&2; exit 1; }
[ -f "$corpus/pairs.tsv" ] || { echo "no $corpus/pairs.tsv: build the corpus first" >&2; exit 1; }
corpus=$(cd "$corpus" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run_once PATCH OLD: seconds of one run of PATCH in place over a copy of OLD.
run_once() {
  rm -rf "$work/run" && mkdir "$work/run" && cp "$2" "$work/run/target"
  cat "$2" "$1" >/dev/null
  local start end
  start=$(date +%s%N)
  (cd "$work/run" && "$1" >/dev/null 2>&1) || true
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN {printf "%.4f\n", ns / 1e9}'
}

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

echo "| pair | patch with A | patch with B | install A (s) | install B (s) | B / A |"
echo "|---|---:|---:|---:|---:|---:|"
while IFS=$'\t' read -r name old new _; do
  [ -z "$name" ] && continue
  case $old in /*) ;; *) old=$corpus/$old ;; esac
  case $new in /*) ;; *) new=$corpus/$new ;; esac
  for side in a b; do
    image=$image_a
    [ "$side" = b ] && image=$image_b
    "$zpt" create -q -f "$old" "$new" -o "$work/$side.patch" --old-name target \
      --new-name target --stub "$image"
  done
  : >"$work/a.times"
  : >"$work/b.times"
  for _ in $(seq "$repeat"); do
    run_once "$work/a.patch" "$old" >>"$work/a.times"
    cmp -s "$work/run/target" "$new" || { echo "$name: A's run does not give NEW" >&2; exit 1; }
    run_once "$work/b.patch" "$old" >>"$work/b.times"
    cmp -s "$work/run/target" "$new" || { echo "$name: B's run does not give NEW" >&2; exit 1; }
  done
  ta=$(median <"$work/a.times")
  tb=$(median <"$work/b.times")
  printf '| %s | %s | %s | %s | %s | %s |\n' "$name" "$(stat -c %s "$work/a.patch")" \
    "$(stat -c %s "$work/b.patch")" "$ta" "$tb" "$(awk -v a="$ta" -v b="$tb" 'BEGIN {printf "%.2f", b / a}')"
done <"$corpus/pairs.tsv"
