#!/usr/bin/env bash
# End-to-end comparison of tarnwick with gzip, zstd and pigz, plus scale runs.
#
# Usage: bench/compare.sh [--quick] [--workdir DIR] [--output FILE] [--runs N]
#                         [--warmup N] [--size-mb N] [--only corpus,text,binary,doc,slow]
#                         [--no-scale] [--no-rss] [--no-small] [--small-only]
#                         [--cpu N|auto|none] [--no-open-sort] [--open-sort-only]
#                         [--timeout SECONDS] [--corpus DIR] [--keep] [--no-install]
#                         [--no-kill] [--kill-only]
#
# TARNWICK_BIN=path selects the binary; without it the release preset is built
# and build/release/tarnwick is used.  The report goes to stdout (and to
# --output FILE), progress to stderr.  Not part of the test suite.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"

install=1
kill_section=1
pass=()
for arg in "$@"; do
  case "$arg" in
    --no-install) install=0 ;;
    --no-kill) kill_section=0 ;;
    --kill-only) kill_section=2 ;;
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

# ---- -kill against cp plus fsync of the copy: one name removed from 100 000
# entries of 1-4 KB, and from about 1 GB of 10 MB entries, a fresh name each
# run, the two commands in turn; the median of the per-pair ratios.
compare_kill() {
  local work="${TMPDIR:-/tmp}/tarnwick-compare-kill" runs=9 tool
  tool=$(realpath "$bin")
  mkdir -p "$work"
  if [[ ! -s "$work/small.twk" || ! -s "$work/large.twk" ]]; then
    echo "compare: writing the -kill inputs to $work" >&2
    rm -rf "$work/small" "$work/large" "$work"/*.twk
    python3 - "$work" "$repo/../shared/corpus" <<'PY'
import os, random, sys
work, corpus = sys.argv[1], sys.argv[2]
text = b"".join(open(os.path.join(corpus, f), "rb").read() for f in sorted(os.listdir(corpus))
                if f.endswith(".txt")) if os.path.isdir(corpus) else b""
if len(text) < 1 << 20:
    rng = random.Random(1)
    text = b" ".join(rng.choice([b"archive", b"entry", b"tree", b"code", b"the", b"of"])
                     for _ in range(400000))
rng = random.Random(7)
os.makedirs(os.path.join(work, "small"))
for i in range(100000):
    n = rng.randint(1024, 4096)
    at = rng.randint(0, len(text) - n)
    open(os.path.join(work, "small", "f%06d" % i), "wb").write(text[at:at + n])
os.makedirs(os.path.join(work, "large"))
noise = rng.randbytes(1 << 20)
for i in range(100):
    with open(os.path.join(work, "large", "L%03d" % i), "wb") as f:
        for k in range(10):
            f.write(noise if (i + k) % 3 == 0 else (text * 2)[k << 16:(k << 16) + (1 << 20)])
PY
    (cd "$work/small" && printf '%s\0' f* | xargs -0 -n 5000 "$tool" -add ../small.twk >/dev/null)
    (cd "$work/large" && "$tool" -add ../large.twk L* >/dev/null)
  fi
  median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
  local set name format first i start middle end
  for set in small large; do
    # Names from the middle of the small archive, from the start of the large.
    if [[ $set == small ]]; then format=f%06d first=50000; else format=L%03d first=0; fi
    cp "$work/$set.twk" "$work/$set-kill.twk"
    local ratios=() kills=() copies=()
    for ((i = 0; i <= runs; i++)); do
      # shellcheck disable=SC2059
      name=$(printf "$format" $((first + i)))
      start=$(date +%s%N)
      "$tool" -kill "$work/$set-kill.twk" "$name" >/dev/null
      middle=$(date +%s%N)
      cp "$work/$set.twk" "$work/$set-copy.twk" && sync "$work/$set-copy.twk"
      end=$(date +%s%N)
      ((i == 0)) && continue  # the warm-up pair
      kills+=($(((middle - start) / 1000)))
      copies+=($(((end - middle) / 1000)))
      ratios+=("$(awk -v a=$((middle - start)) -v b=$((end - middle)) 'BEGIN { printf "%.3f", a / b }')")
    done
    printf -- '-kill of one name, %s archive (%s bytes): %s us, cp + fsync %s us, ratio %s (target 1.3)\n' \
      "$set" "$(stat -c %s "$work/$set.twk")" "$(median "${kills[@]}")" "$(median "${copies[@]}")" \
      "$(median "${ratios[@]}")"
    rm -f "$work/$set-kill.twk" "$work/$set-copy.twk"
  done
}
((kill_section)) && compare_kill
((kill_section == 2)) && exit 0

exec python3 -B "$here/scripts/compare.py" --bin "$bin" "${pass[@]}"
