#!/usr/bin/env bash
# Checks what a user gets from a build tree, both ways it can be installed:
#  1. "cmake --install" into a temporary prefix: every file in its place,
#     the manual page renders without warnings, the installed program's
#     -help prints the installed help file from an unrelated directory, and
#     the bash completion offers the command words;
#  2. "cpack -G DEB": the package, unpacked with dpkg-deb -x into a
#     temporary root, holds the same files and its tarnwick -help works the
#     same way.
# Usage: packaging/check-install.sh BUILD_DIR
# Run as root, it first installs the tools a fresh machine lacks.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)

fail() {
  echo "check-install: $*" >&2
  exit 1
}

install_missing_tools() {
  local missing=()
  command -v man >/dev/null || missing+=(man-db)
  command -v nroff >/dev/null || missing+=(groff-base)
  command -v dpkg-deb >/dev/null || missing+=(dpkg)
  command -v dpkg-shlibdeps >/dev/null || missing+=(dpkg-dev)
  command -v gzip >/dev/null || missing+=(gzip)
  [ ${#missing[@]} -eq 0 ] && return
  [ "$(id -u)" -eq 0 ] || fail "missing packages: ${missing[*]} (install them or run as root)"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# The files of one installation below ROOT (a prefix such as /usr).
check_layout() {
  local root=$1 file
  for file in bin/tarnwick share/tarnwick/ReadMe.txt share/man/man1/tarnwick.1.gz \
    share/bash-completion/completions/tarnwick; do
    [ -f "$root/$file" ] || fail "$root/$file is missing"
  done
  [ -x "$root/bin/tarnwick" ] || fail "$root/bin/tarnwick is not executable"
  gzip -t "$root/share/man/man1/tarnwick.1.gz" || fail "the manual page is not gzip-compressed"
}

check_manual_page() {
  local page=$1/share/man/man1/tarnwick.1.gz
  MANWIDTH=80 man --warnings -l "$page" >"$work/man.txt" 2>"$work/man.err" ||
    fail "man -l $page failed"
  [ ! -s "$work/man.err" ] || fail "man -l $page warns: $(cat "$work/man.err")"
  grep -q "tarnwick - console file archiver" "$work/man.txt" || fail "the manual page has no NAME"
  grep -q "^EXIT STATUS" "$work/man.txt" || fail "the manual page has no EXIT STATUS"
}

# -help from a fresh directory, which holds no ReadMe.txt of its own.
check_help() {
  local binary=$1 elsewhere
  elsewhere=$(mktemp -d "$work/elsewhere.XXXXXX")
  (cd "$elsewhere" && "$binary" -help) >"$work/help.txt" || fail "$binary -help failed"
  cmp -s "$work/help.txt" "$source_dir/ReadMe.txt" ||
    fail "$binary -help does not print the installed ReadMe.txt"
}

check_completion() {
  local script=$1/share/bash-completion/completions/tarnwick
  # shellcheck disable=SC2016 # expanded by the inner bash
  bash -c 'source "$1"
           COMP_LINE="tarnwick -info a.twk -bysize -m"; COMP_POINT=${#COMP_LINE}; _tarnwick
           [ "${COMPREPLY[*]}" = "-mirror" ] || exit 1
           COMP_LINE="tarnwick -t"; COMP_POINT=${#COMP_LINE}; _tarnwick
           [ "${COMPREPLY[*]}" = "-test" ]' _ "$script" ||
    fail "the bash completion does not complete the command and key words"
}

install_missing_tools
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== building $build"
# Configuring again picks up the install rules in a tree made before them.
cmake -S "$source_dir" -B "$build" >/dev/null
cmake --build "$build" --target tarnwick tarnwick_man_page

echo "== cmake --install into a temporary prefix"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
check_layout "$prefix"
check_manual_page "$prefix"
check_help "$prefix/bin/tarnwick"
check_completion "$prefix"

echo "== cpack -G DEB, unpacked with dpkg-deb -x"
(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null)
deb=$(find "$work/package" -maxdepth 1 -name 'tarnwick_*.deb')
[ -n "$deb" ] || fail "cpack made no tarnwick_*.deb"
[ "$(dpkg-deb -f "$deb" Package)" = tarnwick ] || fail "$deb is not the tarnwick package"
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "$deb declares no dependencies"
dpkg-deb -x "$deb" "$work/root"
check_layout "$work/root/usr"
check_manual_page "$work/root/usr"
check_help "$work/root/usr/bin/tarnwick"
check_completion "$work/root/usr"

echo "== installation and package of $(basename "$deb") are fine"
