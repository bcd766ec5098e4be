#!/usr/bin/env bash
# Builds the fuzz targets with clang (build-fuzz/) and runs each one for a bounded time from
# its committed seed corpus, as many at once as there are processors. Any crash, hang, leak
# or sanitizer report fails the run and leaves the input under build-fuzz/artifacts/. Prints
# each target's executions per second.
#
#   fuzz/run-all.sh                 # every target, FUZZ_SECONDS (30) each
#   FUZZ_SECONDS=300 fuzz/run-all.sh hob_list
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-30}

CC=clang CXX=clang++ cmake -S fuzz -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(hob_list boot memory_test scenario recording)
fi

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
mkdir -p "$build/artifacts" "$build/logs"

# The targets run side by side, one a processor: each still runs for its whole time.
at_once=$(nproc)
running=0
started=()
skipped_targets=()
for target in "${targets[@]}"; do
  binary="$build/fuzz_$target"
  if [ ! -x "$binary" ]; then
    skipped_targets+=("$target")
    continue
  fi
  if [ "$running" -ge "$at_once" ]; then
    wait -n || true  # the status is in the target's .status file
    running=$((running - 1))
  fi
  # New inputs go to a scratch corpus; the committed seeds stay as they are.
  work="$build/corpus/$target"
  rm -rf "$work"
  mkdir -p "$work"
  log="$build/logs/$target.log"
  rm -f "$build/logs/$target.status"
  echo "fuzz: $target for ${seconds}s"
  (
    status=0
    "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
      "$work" "fuzz/corpus/$target" >"$log" 2>&1 || status=$?
    echo "$status" >"$build/logs/$target.status"
  ) &
  started+=("$target")
  running=$((running + 1))
done
wait

summary=()
passed=0
failed=0
skipped=0
for target in "${skipped_targets[@]}"; do
  echo "fuzz: $target: not built (its sources are not in this tree yet); skipped"
  summary+=("$target: skipped")
  skipped=$((skipped + 1))
done
for target in "${started[@]}"; do
  log="$build/logs/$target.log"
  status=$(cat "$build/logs/$target.status" 2>/dev/null || echo "?")
  if [ "$status" = 0 ]; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    summary+=("$target: ${runs:-?} runs, ${rate:-?} exec/s")
    passed=$((passed + 1))
  else
    tail -n 60 "$log"
    echo "fuzz: $target FAILED (exit $status; log: $log)"
    summary+=("$target: FAILED")
    failed=$((failed + 1))
  fi
done

echo "fuzz summary (${seconds}s each, $at_once at once):"
printf '  %s\n' "${summary[@]}"
echo "fuzz: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
