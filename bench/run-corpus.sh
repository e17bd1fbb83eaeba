#!/usr/bin/env bash
# Module size and build time of `zpt module` at -1, the default (-6) and -9
# for every OLD/NEW pair of a corpus, beside the NEW size and beside
# xdelta3 -9 -S none (which, like a module, stores new bytes uncompressed).
#
#   bash bench/run-corpus.sh [CORPUS_DIR]     # default: bench/corpus (git-ignored)
#   REPEAT=3 bash bench/run-corpus.sh ...      # best of 3 runs (a shared machine)
#
# CORPUS_DIR/pairs.tsv lists name, OLD path, NEW path and a description, one
# pair a line (the shared make-corpus.sh script, given CORPUS_DIR, builds it).
# Runs one job at a time. Prints a Markdown table; sizes in bytes, times in
# seconds of wall-clock time. The module size leaves out the installer that
# a patch carries once (about 240 KB).
set -euo pipefail
cd "$(dirname "$0")/.."
corpus=${1:-bench/corpus}
zpt=build/zpt
[ -x "$zpt" ] || { echo "build first: cmake --workflow --preset default" >&2; exit 1; }
command -v xdelta3 >/dev/null || { echo "needs xdelta3 (apt-get install xdelta3)" >&2; exit 1; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Runs "$@" REPEAT times and prints the shortest wall-clock time in seconds.
timed() {
  local start end best=""
  for _ in $(seq "${REPEAT:-1}"); do
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    best=$(echo "$start $end $best" | awk '{t = $2 - $1; if ($3 != "" && $3 < t) t = $3; printf "%.2f", t}')
  done
  echo "$best"
}

echo "| pair | NEW | zpt -1 | time | zpt default | time | zpt -9 | time | xdelta3 -9 | time |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
while IFS=$'\t' read -r name old new _; do
  row="| $name | $(stat -c %s "$new")"
  for level in -1 -6 -9; do
    t=$(timed "$zpt" module -q "$level" "$old" "$new" -o "$out/module")
    row="$row | $(stat -c %s "$out/module") | $t"
  done
  t=$(timed xdelta3 -9 -S none -e -f -s "$old" "$new" "$out/xdelta")
  row="$row | $(stat -c %s "$out/xdelta") | $t |"
  echo "$row"
done < "$corpus/pairs.tsv"
