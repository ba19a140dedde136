#!/usr/bin/env bash
# The whole corpus through the binary under valgrind memcheck: add, list,
# test, extract (compared byte for byte), remove and test again, with the
# default buffers and with the smallest ones. Any memcheck error or leak
# (definite, indirect or possible) fails the run.
#
#   tests/fault/valgrind_round_trip.sh TARNWICK_BINARY [CORPUS_DIR]
#
# CORPUS_DIR defaults to the shared corpus beside the repository. Where
# there is none, files every clone has stand in: the round-trip fuzzer's
# seeds (one byte, two values, every byte value, long runs, slices of text
# and binary formats), the help text, the licence and the README.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 TARNWICK_BINARY [CORPUS_DIR]" >&2
  exit 2
fi
binary=$(realpath "$1")
repo=$(cd "$(dirname "$0")/../.." && pwd)
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 2; }

sources=()
if [ $# -ge 2 ] || [ -d "$repo/../shared/corpus" ]; then
  corpus=$(realpath "${2:-$repo/../shared/corpus}")
  [ -d "$corpus" ] || { echo "corpus not found at $corpus" >&2; exit 2; }
  for path in "$corpus"/*; do
    [ -f "$path" ] && [ "$(basename "$path")" != SOURCE.md ] && sources+=("$path")
  done
else
  echo "no corpus at $repo/../shared/corpus: using files of the repository"
  sources=("$repo"/fuzz/corpus/round_trip_fuzzer/* "$repo/ReadMe.txt" "$repo/LICENSE"
           "$repo/README.md")
fi
existing=()
for path in "${sources[@]}"; do
  [ -f "$path" ] && existing+=("$path")
done
sources=("${existing[@]}")
[ ${#sources[@]} -ge 4 ] || { echo "fewer than 4 files to round-trip" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-valgrind-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
files=()
for path in "${sources[@]}"; do
  name=$(basename "$path")
  cp "$path" "$name"
  files+=("$name")
done

memcheck() {
  valgrind --tool=memcheck --quiet --error-exitcode=99 --leak-check=full \
    --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible \
    "$binary" "$@" >>console.log
}

settings() {  # skipCF ReadBuffer WriteBuffer, each a little-endian 32-bit word
  local value hex
  for value in "$@"; do
    hex=$(printf '%08x' "$value")
    printf "\\x${hex:6:2}\\x${hex:4:2}\\x${hex:2:2}\\x${hex:0:2}"
  done >Tarnwick.cfg
}

round_trip() {
  local label=$1
  rm -rf a.twk out
  memcheck -add a.twk "${files[@]}"
  memcheck -info a.twk
  memcheck -info a.twk -byratio -mirror
  memcheck -test a.twk
  mkdir out
  (cd out && cp ../Tarnwick.cfg . && memcheck -extract ../a.twk)
  for name in "${files[@]}"; do
    cmp -s "$name" "out/$name" || { echo "$label: $name differs after extraction" >&2; exit 1; }
  done
  memcheck -kill a.twk "${files[0]}" "${files[3]}"
  memcheck -test a.twk
  local ok
  ok=$(grep -o '\.\.\.Ok!' console.log | wc -l)
  echo "$label: ${#files[@]} files round-tripped clean under memcheck ($ok tests Ok so far)"
}

settings 0 4096 4096
round_trip "default buffers"
settings 0 4 4
round_trip "4-word buffers"
if grep -q "CF check failed\|decoding fault\|Fatal" console.log; then
  echo "an unexpected message was printed:" >&2
  grep -a "CF check failed\|decoding fault\|Fatal" console.log >&2
  exit 1
fi
echo "valgrind round trip: clean"
