#!/usr/bin/env bash
# Builds the fuzz harnesses (preset "fuzz") and runs each for a bounded time,
# starting from the committed seeds in fuzz/corpus:
#
#   fuzz/run.sh [SECONDS-PER-HARNESS [HARNESS...]]     (default: 30, all)
#
# Inputs that find new paths collect in build-fuzz/corpus/<harness>; a crash,
# a leak, undefined behaviour, a broken property or an input that runs longer
# than a minute lands in build-fuzz/findings/ and makes the script fail.
# Reproduce one with: build-fuzz/<harness>_fuzzer build-fuzz/findings/<file>
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
[ $# -gt 0 ] && shift
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=(directory module_header block_decoder installation round_trip)

mkdir -p build-fuzz
if ! cmake --workflow --preset fuzz >build-fuzz/build.log 2>&1; then
  cat build-fuzz/build.log
  exit 1
fi

# The installation harness writes a scratch folder for every input: memory
# is far faster than disk for that. The fuzzer ends without running the
# harnesses' clean-up, so their scratch files go with this folder.
scratch_root=${TMPDIR:-/tmp}
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  scratch_root=/dev/shm
fi
scratch=$(mktemp -d "$scratch_root/zpt-fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch

mkdir -p build-fuzz/findings
failed=()
for harness in "${harnesses[@]}"; do
  mkdir -p "build-fuzz/corpus/$harness"
  log="build-fuzz/findings/$harness.log"
  if "build-fuzz/${harness}_fuzzer" -max_total_time="$seconds" -timeout=60 \
      -close_fd_mask=3 -print_final_stats=1 \
      -artifact_prefix="build-fuzz/findings/$harness-" \
      "build-fuzz/corpus/$harness" "fuzz/corpus/$harness" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "$harness: $runs executions in ${seconds} s, no finding"
  else
    echo "$harness: FINDING (log: $log)"
    tail -n 60 "$log"
    failed+=("$harness")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found problems in: ${failed[*]}"
  exit 1
fi
