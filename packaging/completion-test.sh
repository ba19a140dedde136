#!/usr/bin/env bash
# Drives the bash completion the way bash does: for each line typed up to the
# cursor, COMP_WORDS (split at blanks, "=" and ":" as bash splits them),
# COMP_CWORD, COMP_LINE and COMP_POINT, then compares the replies with what
# the user should be offered. Every case runs with the completion script
# alone and, where bash-completion is installed, again with its helpers.
# Usage: packaging/completion-test.sh TARNWICK_BINARY COMPLETION_SCRIPT
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 TARNWICK_BINARY COMPLETION_SCRIPT" >&2
  exit 2
fi
binary=$(realpath "$1")
script=$(realpath "$2")
helpers=/usr/share/bash-completion/bash_completion

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/files"
ln -s "$binary" "$work/bin/tarnwick"
export PATH=$work/bin:$PATH
cd "$work/files"

# Two archives: one whose name and stored names hold spaces (and one a quote
# and a "$"), one whose name and a stored name hold ":", which bash also
# splits words at.
printf 'one\n' >"my file.txt"
printf 'two\n' >"my notes.txt"
printf 'three\n' >notes.txt
printf 'five\n' >"it's \$5.txt"
printf 'four\n' >"x:y.txt"
tarnwick -add "my archive.twk" "my file.txt" "my notes.txt" notes.txt "it's \$5.txt" >/dev/null
tarnwick -add "a:b.twk" notes.txt "x:y.txt" >/dev/null
[ "$(tarnwick -info "my archive.twk" | grep -c Size:)" = 4 ] || {
  echo "completion-test: could not make the test archive" >&2
  exit 1
}

failures=0

# complete MODE LINE WORD... : prints the replies for the cursor at the end of
# LINE, one per line, sorted; "quoted" last when readline was asked to quote
# them as file names.
complete_line() {
  local mode=$1 line=$2
  shift 2
  (
    # Completion runs in the user's shell, without these.
    set +eu
    if [ "$mode" = helpers ]; then
      # shellcheck disable=SC1090
      source "$helpers"
    fi
    # shellcheck disable=SC1090
    source "$script"
    quoted=""
    # shellcheck disable=SC2317 # called by the completion
    compopt() { [[ " $* " == *" -o filenames "* ]] && quoted=quoted; return 0; }
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _tarnwick "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    if [ ${#COMPREPLY[@]} -gt 0 ]; then printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort; fi
    [ -z "$quoted" ] || echo "$quoted"
  )
}

# expect LINE EXPECTED WORD... : EXPECTED is the replies joined by "|".
# A reply with a blank must also be quoted, or it would split the word.
expect() {
  local line=$1 expected=$2 mode got
  shift 2
  for mode in "${modes[@]}"; do
    got=$(complete_line "$mode" "$line" "$@")
    if [[ $expected == *" "* && $got != *$'\n'quoted && $got != quoted ]]; then
      echo "FAIL [$mode] '$line': replies with blanks are not quoted"
      failures=$((failures + 1))
    fi
    got=${got%$'\n'quoted}
    got=${got%quoted}
    got=${got//$'\n'/|}
    if [ "$got" != "$expected" ]; then
      echo "FAIL [$mode] '$line': expected '$expected', got '$got'"
      failures=$((failures + 1))
    fi
  done
}

modes=(alone)
if [ -f "$helpers" ]; then
  modes+=(helpers)
else
  echo "bash-completion is not installed: cases run with the script alone"
fi

# Command words.
expect 'tarnwick ' '-add|-config|-default|-extract|-help|-info|-kill|-test' tarnwick ''
expect 'tarnwick -t' '-test' tarnwick -t
# Archives and files for -add, names with blanks typed either way.
expect 'tarnwick -add my\ a' 'my archive.twk' tarnwick -add 'my\ a'
expect 'tarnwick -add "my archive.twk" "my f' 'my file.txt' tarnwick -add '"my archive.twk"' '"my f'
# Sort keys, then -mirror after a key only.
expect 'tarnwick -info "my archive.twk" ' '-byname|-byratio|-bysize' tarnwick -info '"my archive.twk"' ''
expect 'tarnwick -info my\ archive.twk -bysize -m' '-mirror' tarnwick -info 'my\ archive.twk' -bysize -m
expect 'tarnwick -info my\ archive.twk -other ' '' tarnwick -info 'my\ archive.twk' -other ''
# Stored names of the archive, at every name position.
expect 'tarnwick -test "my archive.twk" ' "it's \$5.txt|my file.txt|my notes.txt|notes.txt" \
  tarnwick -test '"my archive.twk"' ''
expect 'tarnwick -extract my\ archive.twk my\ n' 'my notes.txt' \
  tarnwick -extract 'my\ archive.twk' 'my\ n'
expect "tarnwick -kill 'my archive.twk' notes.txt \"my f" 'my file.txt' \
  tarnwick -kill "'my archive.twk'" notes.txt '"my f'
expect 'tarnwick -test my\ archive.twk "it'"'"'s \$' "it's \$5.txt" \
  tarnwick -test 'my\ archive.twk' '"it'"'"'s \$'
expect 'tarnwick -test a:b.twk ' 'notes.txt|x:y.txt' tarnwick -test a : b.twk ''
expect 'tarnwick -extract a:b.twk x:' 'y.txt' tarnwick -extract a : b.twk x :
expect 'tarnwick -test missing.twk ' '' tarnwick -test missing.twk ''
# Setting words; bash replaces only what follows "=".
expect 'tarnwick -config ' 'skipCF=N|skipCF=Y' tarnwick -config ''
expect 'tarnwick -config skipCF=' 'N|Y' tarnwick -config skipCF =
expect 'tarnwick -config skipCF=Y ' 'R=' tarnwick -config skipCF = Y ''
expect 'tarnwick -config skipCF=Y R=64 ' 'W=' tarnwick -config skipCF = Y R = 64 ''
expect 'tarnwick -default ' '' tarnwick -default ''

if [ "$failures" -ne 0 ]; then
  echo "completion-test: $failures failures"
  exit 1
fi
echo "completion-test: every position completes as expected (${modes[*]})"
