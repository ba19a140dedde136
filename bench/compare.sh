#!/usr/bin/env bash
# End-to-end comparison of tarnwick with gzip, zstd and pigz, plus scale runs.
#
# Usage: bench/compare.sh [--quick] [--workdir DIR] [--output FILE] [--runs N]
#                         [--warmup N] [--size-mb N] [--only corpus,text,doc,binary]
#                         [--no-scale] [--no-rss] [--no-small] [--small-only]
#                         [--cpu N|auto|none]
#                         [--timeout SECONDS] [--corpus DIR] [--keep] [--no-install]
#
# TARNWICK_BIN=path selects the binary; without it the release preset is built
# and build/release/tarnwick is used.  The report goes to stdout (and to
# --output FILE), progress to stderr.  Not part of the test suite.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"

install=1
pass=()
for arg in "$@"; do
  case "$arg" in
    --no-install) install=0 ;;
    -h|--help)
      sed -n '2,12p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
      exec python3 "$here/scripts/compare.py" --bin /bin/true --help ;;
    *) pass+=("$arg") ;;
  esac
done

# ---- peers (Debian packages) and the time utility
missing=()
for tool in gzip zstd pigz; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
[[ -x /usr/bin/time ]] || missing+=(time)
if ((${#missing[@]})); then
  if ((install)) && command -v apt-get >/dev/null 2>&1 && [[ $(id -u) -eq 0 ]]; then
    echo "compare: installing ${missing[*]} (gzip zstd pigz time)" >&2
    apt-get update -qq >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq gzip zstd pigz time >&2
  else
    echo "compare: missing ${missing[*]}; install them (apt-get install gzip zstd pigz time)" >&2
    exit 2
  fi
fi
command -v python3 >/dev/null 2>&1 || { echo "compare: python3 is needed" >&2; exit 2; }

# ---- the binary
if [[ -n "${TARNWICK_BIN:-}" ]]; then
  bin="$TARNWICK_BIN"
else
  echo "compare: building the release binary" >&2
  (cd "$repo" && cmake --preset release >&2 && cmake --build --preset release --target tarnwick >&2)
  bin="$repo/build/release/tarnwick"
  [[ -x "$bin" ]] || bin="$repo/build/release/src/tarnwick"
fi
if [[ ! -x "$bin" ]]; then
  echo "compare: no executable tarnwick at $bin" >&2
  exit 2
fi

exec python3 -B "$here/scripts/compare.py" --bin "$bin" "${pass[@]}"
