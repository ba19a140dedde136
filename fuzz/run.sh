#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz", clang with ASan + UBSan) and
# runs each for SECONDS, with JOBS worker processes per target (default 1). Any crash, leak, timeout (> 2 s for one
# input) or out-of-memory (> 512 MB) fails the run; the input that caused it
# is kept under build/fuzz/artifacts/<target>/ (copy it to
# fuzz/crashes/<target>/ once understood, so the regression test replays it).
#
#   fuzz/run.sh SECONDS [JOBS] [TARGET...]
#
# Prints executions and seconds per target. The growing corpus of each
# target is kept in build/fuzz/work/<target>/ between runs; the committed
# seeds in fuzz/corpus/<target>/ are only read.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: fuzz/run.sh SECONDS [JOBS] [TARGET...]" >&2
  exit 2
fi
seconds=$1
jobs=${2:-1}
shift $(( $# >= 2 ? 2 : 1 ))
targets=("$@")
[ ${#targets[@]} -gt 0 ] ||
  targets=(archive_scan_fuzzer stream_decode_fuzzer round_trip_fuzzer settings_fuzzer salvage_fuzzer)

if ! ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  echo "libFuzzer runtime missing: apt-get install libclang-rt-14-dev" >&2
  exit 2
fi

root=$(pwd)
build="$root/build/fuzz"
cmake --preset fuzz >/dev/null
cmake --build "$build" --target "${targets[@]}"

# Scratch files of the targets go to memory where possible, into a
# directory of this run that is removed at the end.
scratch_base=/dev/shm
{ [ -d "$scratch_base" ] && [ -w "$scratch_base" ]; } || scratch_base="$build"
scratch=$(mktemp -d "$scratch_base/tarnwick-fuzz-run-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

failed=0
summary=()
for target in "${targets[@]}"; do
  work="$build/work/$target"
  artifacts="$build/artifacts/$target"
  log="$build/logs/$target.log"
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  flags=(-max_total_time="$seconds" -timeout=2 -rss_limit_mb=512 -print_final_stats=1
         -artifact_prefix="$artifacts/")
  corpora=("$work")
  [ -d "$root/fuzz/corpus/$target" ] && corpora+=("$root/fuzz/corpus/$target")
  artifacts_before=$(find "$artifacts" -type f | wc -l)
  echo "== $target: ${seconds}s, $jobs worker(s)"
  rm -f "$log".*
  start=$(date +%s)
  # JOBS independent processes sharing the writable corpus directory (each
  # picks up the others' new inputs with -reload), one log each.
  pids=()
  for worker in $(seq 1 "$jobs"); do
    TMPDIR="$scratch" "$build/fuzz/$target" "${flags[@]}" -seed="$((start + worker))" \
      "${corpora[@]}" >"$log.$worker" 2>&1 &
    pids+=($!)
  done
  status=0
  for pid in "${pids[@]}"; do
    wait "$pid" || status=$?
  done
  elapsed=$(( $(date +%s) - start ))
  cat "$log".* >"$log"
  rm -f "$log".*

  executions=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$log" |
               awk '{ total += $1 } END { print total + 0 }')
  artifacts_after=$(find "$artifacts" -type f | wc -l)

  result=ok
  if [ "$status" -ne 0 ] || [ "$artifacts_after" -ne "$artifacts_before" ] ||
     grep -qE "ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error:|fuzz property broken" "$log"; then
    result="FAILED (exit $status, see $log and $artifacts/)"
    failed=1
    grep -m5 -E "ERROR:|runtime error:|fuzz property broken|SUMMARY" "$log" >&2 || true
  fi
  summary+=("$(printf '%-22s %14s executions %6ss  %s' "$target" "${executions:-?}" "$elapsed" "$result")")
done

echo "== fuzzing summary"
printf '%s\n' "${summary[@]}"
exit $failed
