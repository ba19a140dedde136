#!/usr/bin/env bash
# Drives the bash completion of tarnwick-salvage as bash does (COMP_WORDS
# and COMP_CWORD for the cursor at the end of the last word) and compares
# the replies: options for a word that begins with "-", nothing (so that
# readline completes file names) otherwise, and nothing after "--".
# Usage: packaging/salvage-completion-test.sh COMPLETION_SCRIPT
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 COMPLETION_SCRIPT" >&2
  exit 2
fi
# shellcheck disable=SC1090
source "$1"
failures=0

# expect EXPECTED WORD... : the replies for the last word, joined by "|".
expect() {
  local expected=$1 got
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _tarnwick_salvage
  got=$(IFS='|'; echo "${COMPREPLY[*]}")
  if [ "$got" != "$expected" ]; then
    echo "FAIL '$*': expected '$expected', got '$got'"
    failures=$((failures + 1))
  fi
}

expect "--list|--force|--help|--version|--" tarnwick-salvage -
expect "--list" tarnwick-salvage --l
expect "--force" tarnwick-salvage damaged.twk --f
expect "" tarnwick-salvage da
expect "" tarnwick-salvage --list ""
expect "" tarnwick-salvage -- -
expect "" tarnwick-salvage --help -

[ "$(complete -p tarnwick-salvage)" = "complete -o default -F _tarnwick_salvage tarnwick-salvage" ] || {
  echo "FAIL: not registered for tarnwick-salvage with file names as default"
  failures=$((failures + 1))
}
[ $failures -eq 0 ] || exit 1
echo "salvage completion: all cases pass"
