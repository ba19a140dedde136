#!/usr/bin/env bash
# The main job on files every clone has: builds the program, adds this
# repository's help file, README and sources to an archive in a temporary
# directory, lists it, tests it, extracts it into a second directory and
# compares every extracted file with its original. Any failing step stops
# the script with a non-zero status.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/demo
generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi
cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DTARNWICK_BUILD_TESTS=OFF -DTARNWICK_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target tarnwick >/dev/null
tarnwick=$(find "$PWD/$build" -maxdepth 2 -type f -name tarnwick -perm -u+x | head -n 1)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
archive=$work/demo.twk
files=(ReadMe.txt README.md src/*/*.h src/*/*.cc)

# Messages begin with a line break and end without one; "echo" closes each
# command's output.
step() {
  printf '\n$ tarnwick %s\n' "$*"
  "$tarnwick" "$@"
  echo
}

step -add "$archive" "${files[@]}"
step -info "$archive" -byratio
step -test "$archive"

# Entries are stored as "src/app/main.cc" and so on; extraction creates no
# directories, so the tree is prepared first.
mkdir "$work/out"
for file in "${files[@]}"; do mkdir -p "$work/out/$(dirname "$file")"; done
(cd "$work/out" && step -extract "$archive")

for file in "${files[@]}"; do cmp "$file" "$work/out/$file"; done
echo
echo "All ${#files[@]} files came back identical ($(wc -c <"$archive") bytes archived," \
  "$(cat "${files[@]}" | wc -c) bytes originally)."
