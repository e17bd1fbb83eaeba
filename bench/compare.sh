#!/usr/bin/env bash
# zpt side by side with the tools users would pick instead, for every
# OLD/NEW pair of a corpus: patch size, time and peak memory to make the
# patch, time and peak memory to apply it, and the floor an installation
# cannot beat: a durable copy of NEW (dd conv=fsync), plus one of OLD for a
# run in place, which also keeps a backup copy.
#
#   bash bench/compare.sh [CORPUS_DIR]        # default: bench/corpus (git-ignored)
#   REPEAT=5 bash bench/compare.sh ...         # median of 5 runs (default 3)
#   ZPT_ONLY=1 bash bench/compare.sh ...       # zpt's rows and the floors only;
#                                              # the peers' rows are kept from
#                                              # the last bench/results.tsv
#   PEERS=xdelta3 bash bench/compare.sh ...    # of the peers, only these are
#                                              # measured again (xdelta3,
#                                              # bsdiff, zstd); the others'
#                                              # rows are kept likewise
#
# CORPUS_DIR/pairs.tsv lists name, OLD path, NEW path and a description, one
# pair a line (the shared make-corpus.sh script, given CORPUS_DIR, builds it).
# Writes bench/RESULTS.md (Markdown) and bench/results.tsv (one row a pair
# and tool). Tools: zpt create and its patch run in place (backup, checks,
# times: the real job) and to a new name, and in place at -1; xdelta3 -9 -S none and -9;
# bsdiff/bspatch (left out above BSDIFF_MAX_MB, default 100: it needs about
# 17 times the file in memory); zstd -19 --long=27 --patch-from. Times are
# wall-clock seconds, memory is the peak resident set in MiB; before every
# timed run the pair's files are read once, so that each tool finds them in
# the page cache. Run one job at a time on an otherwise quiet machine. Peak memory counts the pages of
# files a tool maps as well as its own.
set -euo pipefail
cd "$(dirname "$0")/.."
corpus=${1:-bench/corpus}
repeat=${REPEAT:-3}
bsdiff_max=$(( ${BSDIFF_MAX_MB:-100} << 20 ))
zpt=$PWD/build/zpt
[ -x "$zpt" ] || { echo "build first: cmake --workflow --preset default" >&2; exit 1; }
[ -f "$corpus/pairs.tsv" ] || { echo "no $corpus/pairs.tsv: build the corpus first" >&2; exit 1; }
for tool in xdelta3 bsdiff bspatch zstd; do
  command -v "$tool" >/dev/null || { echo "needs $tool (apt-get install xdelta3 bsdiff zstd)" >&2; exit 1; }
done
corpus=$(cd "$corpus" && pwd)
zpt_only=${ZPT_ONLY:-0}
peers=${PEERS-xdelta3 bsdiff zstd}
warm=""  # the files each timed run finds in the page cache, quoted for eval
[ "$zpt_only" = 1 ] && peers=""
# measured TOOL: true when the peer TOOL is measured in this run.
measured() { case " $peers " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tsv=bench/results.tsv
if [ "$peers" != "xdelta3 bsdiff zstd" ]; then
  [ -f "$tsv" ] || { echo "ZPT_ONLY and PEERS need the other rows of an earlier run in $tsv" >&2; exit 1; }
  cp "$tsv" "$work/previous.tsv"
fi
# keep PAIR PATTERN: the earlier run's rows of PAIR whose tool matches PATTERN.
keep() { awk -F'\t' -v pair="$1" -v tool="$2" '$1 == pair && $2 ~ tool' "$work/previous.tsv" >>"$tsv"; }
printf 'pair\ttool\tpatch_bytes\tcreate_s\tcreate_mib\tapply_s\tapply_mib\tfloor_s\n' >"$tsv"

# measure SETUP COMMAND...: runs SETUP (untimed) and then COMMAND, REPEAT
# times; prints the median wall-clock seconds and the largest peak memory in
# MiB.
measure() {
  local setup=$1
  shift
  local times=() peak=0
  for _ in $(seq "$repeat"); do
    eval "$setup"
    [ -n "$warm" ] && eval "cat $warm" >/dev/null
    # A failed run shows in the comparison of its output with NEW.
    local start end
    start=$(date +%s%N)
    /usr/bin/time -f '%M' -o "$work/time" "$@" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    times+=("$(awk -v ns=$((end - start)) 'BEGIN {printf "%.3f", ns / 1e9}')")
    local kib
    kib=$(tail -n1 "$work/time")
    [ "$kib" -gt "$peak" ] && peak=$kib
  done
  local median
  median=$(printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  echo "$median $(( (peak + 1023) / 1024 ))"
}

# The floors: a durable copy of NEW; for a run in place, of OLD as well.
# Timed as a patch run is, through /usr/bin/time and sh -c, so that the
# start of the commands costs the floor what it costs the run: on a small
# virtual machine, starting them takes several milliseconds more than
# starting dd alone, a good part of a small pair's floor.
floor() {
  local old=$1 new=$2 inplace=$3
  local copies="dd if='$new' of='$work/floor-a' bs=1M conv=fsync status=none"
  if [ "$inplace" = 1 ]; then
    copies="$copies && dd if='$old' of='$work/floor-b' bs=1M conv=fsync status=none"
  fi
  local t m
  read -r t m < <(measure "rm -f '$work/floor-a' '$work/floor-b'" sh -c "$copies; test \$? = 0")
  rm -f "$work/floor-a" "$work/floor-b"
  echo "$t"
}

row() { printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$@" >>"$tsv"; }

check_same() { # produced expected label
  cmp -s "$1" "$2" || { echo "$3: the applied patch does not give NEW" >&2; exit 1; }
}

# zpt_row PAIR LABEL OLD NEW OLD_NAME NEW_NAME FLOOR [OPTION...]: makes the
# patch with the names stored as given (and the options), runs it where
# OLD_NAME holds OLD, checks that NEW_NAME then holds NEW, and adds the row.
zpt_row() {
  local pair=$1 label=$2 old=$3 new=$4 old_name=$5 new_name=$6 floor_s=$7
  shift 7
  local patch=$work/zpt.patch run=$work/run t m at am
  read -r t m < <(measure "rm -f '$patch'" \
    "$zpt" create "$@" "$old" "$new" -o "$patch" --old-name "$old_name" --new-name "$new_name")
  read -r at am < <(measure \
    "rm -rf '$run'; mkdir '$run'; cp '$old' '$run/$old_name'; cp '$patch' '$run/'" \
    sh -c "cd '$run' && ./zpt.patch; test \$? = 1")
  check_same "$run/$new_name" "$new" "$label"
  row "$pair" "$label" "$(stat -c %s "$patch")" "$t" "$m" "$at" "$am" "$floor_s"
}

while IFS=$'\t' read -r name old new _; do
  [ -z "$name" ] && continue
  case $old in /*) ;; *) old=$corpus/$old ;; esac
  case $new in /*) ;; *) new=$corpus/$new ;; esac
  echo "== $name" >&2
  size=$(stat -c %s "$new")
  warm="'$old' '$new'"
  floor_new=$(floor "$old" "$new" 0)
  floor_inplace=$(floor "$old" "$new" 1)

  # zpt in place: the file bearing the NEW name holds OLD and is patched.
  zpt_row "$name" "zpt in place" "$old" "$new" target target "$floor_inplace"
  # zpt to a new name beside OLD.
  zpt_row "$name" "zpt new name" "$old" "$new" old new "$floor_new"
  # zpt's fastest level, in place.
  zpt_row "$name" "zpt -1 in place" "$old" "$new" target target "$floor_inplace" -1
  measured xdelta3 || keep "$name" '^xdelta3'
  measured xdelta3 && for flags in "-9 -S none" "-9"; do
    # shellcheck disable=SC2086
    read -r t m < <(measure "rm -f '$work/x.vcdiff'" xdelta3 -e $flags -f -s "$old" "$new" "$work/x.vcdiff")
    ps=$(stat -c %s "$work/x.vcdiff")
    read -r at am < <(measure "rm -f '$work/x.out'" xdelta3 -d -f -s "$old" "$work/x.vcdiff" "$work/x.out")
    check_same "$work/x.out" "$new" "xdelta3 $flags"
    row "$name" "xdelta3 $flags" "$ps" "$t" "$m" "$at" "$am" "$floor_new"
  done

  if ! measured bsdiff; then
    keep "$name" '^bsdiff'
  elif [ "$size" -le "$bsdiff_max" ]; then
    read -r t m < <(measure "rm -f '$work/b.patch'" bsdiff "$old" "$new" "$work/b.patch")
    ps=$(stat -c %s "$work/b.patch")
    read -r at am < <(measure "rm -f '$work/b.out'" bspatch "$old" "$work/b.out" "$work/b.patch")
    check_same "$work/b.out" "$new" "bsdiff"
    row "$name" "bsdiff" "$ps" "$t" "$m" "$at" "$am" "$floor_new"
  else
    row "$name" "bsdiff" "-" "-" "-" "-" "-" "$floor_new"
  fi

  if ! measured zstd; then
    keep "$name" '^zstd'
    continue
  fi
  read -r t m < <(measure "rm -f '$work/z.zst'" \
    zstd -q -19 --long=27 --patch-from="$old" "$new" -o "$work/z.zst")
  ps=$(stat -c %s "$work/z.zst")
  read -r at am < <(measure "rm -f '$work/z.out'" \
    zstd -q -d --long=27 --patch-from="$old" "$work/z.zst" -o "$work/z.out")
  check_same "$work/z.out" "$new" "zstd"
  row "$name" "zstd -19 --long=27" "$ps" "$t" "$m" "$at" "$am" "$floor_new"
done <"$corpus/pairs.tsv"

# The Markdown report: one table a pair, with the applying time over the
# floor and zpt's time over each peer's.
{
  echo "# zpt beside xdelta3, bsdiff and zstd"
  echo
  echo "Made by \`bench/compare.sh\` on $(nproc) cores, $(date -u +%Y-%m-%d); median of $repeat runs."
  if [ -z "$peers" ]; then
    echo "zpt's rows and the floors are from this run; the peers' rows are kept from"
    echo "earlier runs, measured the same way on the same machine."
  elif [ "$peers" != "xdelta3 bsdiff zstd" ]; then
    echo "zpt's rows, the floors and the rows of $peers are from this run; the other"
    echo "peers' rows are kept from earlier runs, measured the same way on the same machine."
  fi
  echo "Patch sizes of zpt include the installer image that each patch carries."
  echo "\"Floor\" is a durable copy of NEW (for zpt in place: of NEW and of OLD), made by"
  echo "dd and timed through the same \`sh -c\` as a patch run."
  awk -F'\t' '
    NR == 1 { next }
    {
      if ($1 != pair) {
        pair = $1
        printf "\n## %s\n\n", pair
        print "| tool | patch bytes | create s | create MiB | apply s | apply MiB | floor s | apply / floor |"
        print "|---|---:|---:|---:|---:|---:|---:|---:|"
      }
      ratio = ($6 != "-" && $8 > 0) ? sprintf("%.2fx", $6 / $8) : "-"
      printf "| %s | %s | %s | %s | %s | %s | %s | %s |\n", $2, $3, $4, $5, $6, $7, $8, ratio
    }' "$tsv"
} >bench/RESULTS.md
echo "wrote bench/RESULTS.md and $tsv" >&2
