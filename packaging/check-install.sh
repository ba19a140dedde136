#!/usr/bin/env bash
# Checks what a user and a packager get from this source tree. It configures
# and builds its own trees in a temporary directory, so it needs no other
# build and runs from a fresh clone, as root or as an unprivileged user:
#  1. a tree configured for a temporary prefix, installed with
#     "cmake --install": every file in its place and none of the Debian
#     package's own, the binary hardened, the manual page renders without
#     warnings, has its sections and names the help file at that prefix,
#     the installed -help prints the installed help file from an unrelated
#     directory, and the installed completion passes its test;
#  2. the package, "cpack -G DEB" of a tree configured for /usr: unpacked
#     with dpkg-deb -x it holds the same files plus the copyright file
#     (machine-readable, uncompressed) and changelog.Debian.gz (compressed,
#     its version the package's), its binary is hardened (readelf, objdump),
#     and its tarnwick -help and manual page work the same way;
#  3. a maintainer given on the configure line reaches the control file and
#     the change log's trailer, and a second tree in another place, with the
#     same SOURCE_DATE_EPOCH, packs the very same bytes;
#  4. a _FORTIFY_SOURCE the toolchain's flags set is left as it is.
# Usage: packaging/check-install.sh
# Run as root, it first installs the tools a fresh machine lacks.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -gt 0 ]; then
  echo "check-install: builds its own trees; the argument '$*' is not used" >&2
fi

fail() {
  echo "check-install: $*" >&2
  exit 1
}

install_missing_tools() {
  local missing=()
  command -v cmake >/dev/null || missing+=(cmake)
  command -v c++ >/dev/null || missing+=(g++)
  command -v man >/dev/null || missing+=(man-db)
  command -v nroff >/dev/null || missing+=(groff-base)
  command -v dpkg-deb >/dev/null || missing+=(dpkg)
  command -v dpkg-shlibdeps >/dev/null || missing+=(dpkg-dev)
  command -v readelf >/dev/null || missing+=(binutils)
  command -v objdump >/dev/null || missing+=(binutils)
  command -v gzip >/dev/null || missing+=(gzip)
  [ ${#missing[@]} -eq 0 ] && return
  [ "$(id -u)" -eq 0 ] || fail "missing packages: ${missing[*]} (install them or run as root)"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# configure_tree DIR CMAKE_ARGUMENT...: a release build of the program and
# its installed files only.
configure_tree() {
  local tree=$1
  shift
  local generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  cmake -S "$source_dir" -B "$tree" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DTARNWICK_BUILD_TESTS=OFF -DTARNWICK_BUILD_BENCHMARKS=OFF "$@" >/dev/null
}

build_tree() {
  echo "== building $1"
  cmake --build "$1" --parallel >/dev/null
}

# pack TREE: makes the package in TREE/package and prints its path.
pack() {
  local tree=$1 deb
  rm -rf "$tree/package"
  (cd "$tree" && cpack -G DEB -B "$tree/package" >/dev/null)
  deb=$(find "$tree/package" -maxdepth 1 -name 'tarnwick_*.deb')
  [ -n "$deb" ] || fail "cpack made no tarnwick_*.deb in $tree"
  echo "$deb"
}

installed_files=(bin/tarnwick share/tarnwick/ReadMe.txt share/man/man1/tarnwick.1.gz
  share/bash-completion/completions/tarnwick
  bin/tarnwick-salvage share/man/man1/tarnwick-salvage.1.gz
  share/bash-completion/completions/tarnwick-salvage)
debian_files=(share/doc/tarnwick/copyright share/doc/tarnwick/changelog.Debian.gz)

# check_layout ROOT FILE...: the files of one installation below ROOT (a
# prefix such as /usr), and nothing else.
check_layout() {
  local root=$1 file listed
  shift
  for file in "$@"; do
    [ -f "$root/$file" ] || fail "$root/$file is missing"
  done
  [ -x "$root/bin/tarnwick" ] || fail "$root/bin/tarnwick is not executable"
  listed=$(cd "$root" && find . -type f | sed 's|^\./||' | sort)
  [ "$listed" = "$(printf '%s\n' "$@" | sort)" ] ||
    fail "$root holds other files than expected: $(tr '\n' ' ' <<<"$listed")"
}

# Debian policy: gzip -9 without name or time stamp for the manual page and
# the change log, the copyright file as plain text.
check_compression() {
  local root=$1 file
  for file in share/man/man1/tarnwick.1.gz share/doc/tarnwick/changelog.Debian.gz; do
    [ -e "$root/$file" ] || continue
    gzip -t "$root/$file" || fail "$root/$file is not gzip-compressed"
    [ "$(od -An -tu4 -j4 -N4 "$root/$file" | tr -d ' ')" = 0 ] ||
      fail "$root/$file carries a time stamp"
  done
  [ ! -e "$root/share/doc/tarnwick/changelog.Debian" ] ||
    fail "the change log is installed uncompressed as well"
  ! gzip -t "$root/share/doc/tarnwick/copyright" 2>/dev/null ||
    fail "the copyright file is compressed"
}

# The machine-readable format: a header paragraph naming the format, a Files
# paragraph for every file, and the licence's text.
check_copyright() {
  local copyright=$1/share/doc/tarnwick/copyright
  [ "$(head -n 1 "$copyright")" = \
    'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ] ||
    fail "$copyright does not name the machine-readable format"
  grep -qx 'Upstream-Name: tarnwick' "$copyright" || fail "$copyright has no Upstream-Name"
  grep -qx 'Files: \*' "$copyright" || fail "$copyright has no Files: * paragraph"
  grep -qx 'Copyright: 2026 The Tarnwick developers' "$copyright" ||
    fail "$copyright does not name the copyright holders"
  grep -qx 'License: Expat' "$copyright" || fail "$copyright does not name the licence"
  grep -q 'Permission is hereby granted, free of charge' "$copyright" ||
    fail "$copyright lacks the licence text"
}

# check_changelog ROOT VERSION MAINTAINER: the top entry is the package's
# and signed by its maintainer.
check_changelog() {
  local root=$1 version=$2 maintainer=$3 changelog=$1/share/doc/tarnwick/changelog.Debian.gz
  local logged signed
  logged=$(gzip -dc "$changelog" | dpkg-parsechangelog -l - -S Version) ||
    fail "$changelog cannot be parsed"
  [ "$logged" = "$version" ] || fail "$changelog is at $logged, the package at $version"
  signed=$(gzip -dc "$changelog" | dpkg-parsechangelog -l - -S Maintainer)
  [ "$signed" = "$maintainer" ] || fail "$changelog is signed by $signed, not $maintainer"
}

# What dpkg-buildflags asks for, as the binary shows it. (Each readelf
# output is kept whole: grep -q stopping early would fail the pipe.)
check_hardening() {
  local binary=$1 header dynamic segments symbols code
  header=$(readelf -hW "$binary")
  dynamic=$(readelf -dW "$binary")
  segments=$(readelf -lW "$binary")
  symbols=$(readelf --dyn-syms -W "$binary")
  grep -q 'Type:.*DYN' <<<"$header" || fail "$binary is not position-independent"
  grep -q 'FLAGS_1.*PIE' <<<"$dynamic" || fail "$binary is not marked PIE"
  grep -Eq 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" ||
    fail "$binary resolves symbols lazily (-z now missing)"
  grep -q 'GNU_RELRO' <<<"$segments" || fail "$binary has no RELRO segment"
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$binary has no stack protector"
  grep -Eq '__[a-z]+_chk@' <<<"$symbols" ||
    fail "$binary calls no checked functions (_FORTIFY_SOURCE missing)"
  [ "$(uname -m)" = x86_64 ] || return 0
  code=$(objdump -d --no-show-raw-insn "$binary")
  # A large stack frame is reached page by page, each page touched.
  grep -Eq 'orq? +\$0x0,\(%rsp\)' <<<"$code" ||
    fail "$binary never probes the stack (-fstack-clash-protection missing)"
  # Every function and indirect branch target begins with endbr64; without
  # -fcf-protection only the C library's start-up code has any.
  [ "$(grep -c endbr64 <<<"$code")" -ge 100 ] ||
    fail "$binary has no branch target marks (-fcf-protection missing)"
}

# The level of checked calls the compiler and C library provide together,
# as the build should find it.
highest_fortify_level() {
  if echo '#include <cstring>
#if __USE_FORTIFY_LEVEL < 3
#error
#endif' | c++ -O2 -D_FORTIFY_SOURCE=3 -fsyntax-only -x c++ - 2>/dev/null; then
    echo 3
  else
    echo 2
  fi
}

# check_fortify_flags TREE EXPECTED: what the tree compiles src/ with, as
# its compilation database shows it.
check_fortify_flags() {
  local flags
  flags=$(grep -Eo -- '-[DU] ?_FORTIFY_SOURCE(=[0-9]+)?' "$1/compile_commands.json" | sort -u |
    tr '\n' ' ')
  [ "$flags" = "$2" ] || fail "$1 compiles with '$flags' for _FORTIFY_SOURCE, not '$2'"
}

# check_manual_page ROOT PREFIX: ROOT holds the files, PREFIX is where they
# are meant to live.
check_manual_page() {
  local page=$1/share/man/man1/tarnwick.1.gz prefix=$2 section
  MANWIDTH=200 man --warnings -l "$page" >"$work/man.txt" 2>"$work/man.err" ||
    fail "man -l $page failed"
  [ ! -s "$work/man.err" ] || fail "man -l $page warns: $(cat "$work/man.err")"
  grep -q "tarnwick - console file archiver" "$work/man.txt" || fail "the manual page has no NAME"
  for section in SYNOPSIS DESCRIPTION "EXIT STATUS" FILES "CONCURRENT USE" \
    "REPAIRING AN ARCHIVE" BUGS EXAMPLES "SEE ALSO"; do
    grep -qx "$section" "$work/man.txt" || fail "the manual page has no $section section"
  done
  grep -qF "$prefix/share/tarnwick/ReadMe.txt" "$work/man.txt" ||
    fail "the manual page does not name the help file at $prefix"
  sed -n '/^BUGS$/,/^[A-Z]/p' "$work/man.txt" | tr -s ' \n' ' ' >"$work/bugs.txt"
  for limit in "2 GiB" "100 bytes" "Directories are not stored" "network file systems"; do
    grep -qF "$limit" "$work/bugs.txt" || fail "BUGS does not mention $limit"
  done
  grep -q '([0-9])' <<<"$(sed -n '/^SEE ALSO$/,$p' "$work/man.txt")" ||
    fail "SEE ALSO names no pages"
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
  bash "$source_dir/packaging/completion-test.sh" "$1/bin/tarnwick" \
    "$1/share/bash-completion/completions/tarnwick" >"$work/completion.txt" ||
    fail "the installed bash completion fails its test: $(cat "$work/completion.txt")"
}

# tarnwick-salvage below ROOT, meant to live at PREFIX: its files, its
# hardening, its manual page (renders without warnings, has its sections),
# its version, a recovery of an archive the installed tarnwick made with
# junk in front, and its completion.
check_salvage() {
  local root=$1 prefix=$2 section file
  for file in bin/tarnwick-salvage share/man/man1/tarnwick-salvage.1.gz \
    share/bash-completion/completions/tarnwick-salvage; do
    [ -f "$root/$file" ] || fail "$root/$file is missing"
  done
  [ -x "$root/bin/tarnwick-salvage" ] || fail "$root/bin/tarnwick-salvage is not executable"
  check_hardening "$root/bin/tarnwick-salvage"
  gzip -t "$root/share/man/man1/tarnwick-salvage.1.gz" ||
    fail "the manual page of tarnwick-salvage is not gzip-compressed"
  MANWIDTH=200 man --warnings -l "$root/share/man/man1/tarnwick-salvage.1.gz" \
    >"$work/salvage-man.txt" 2>"$work/salvage-man.err" || fail "man -l tarnwick-salvage.1.gz failed"
  [ ! -s "$work/salvage-man.err" ] ||
    fail "the manual page of tarnwick-salvage warns: $(cat "$work/salvage-man.err")"
  grep -q "tarnwick-salvage - recover the intact entries" "$work/salvage-man.txt" ||
    fail "the manual page of tarnwick-salvage has no NAME"
  for section in SYNOPSIS DESCRIPTION OPTIONS OUTPUT "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    grep -qx "$section" "$work/salvage-man.txt" ||
      fail "the manual page of tarnwick-salvage has no $section section"
  done
  if [ -e "$root/share/doc/tarnwick/copyright" ]; then
    grep -qF "$prefix/share/doc/tarnwick/copyright" "$work/salvage-man.txt" ||
      fail "the manual page of tarnwick-salvage does not name the copyright file at $prefix"
  else
    grep -q "LICENSE" "$work/salvage-man.txt" ||
      fail "the manual page of tarnwick-salvage does not name the licence file"
  fi
  [ "$("$root/bin/tarnwick-salvage" --version | head -n 1)" = \
    "tarnwick-salvage (Tarnwick) $(sed -n 's/^project(tarnwick VERSION \([0-9.]*\).*/\1/p' \
      "$source_dir/CMakeLists.txt")" ] || fail "tarnwick-salvage --version names another version"
  local scratch
  scratch=$(mktemp -d "$work/salvage.XXXXXX")
  (
    cd "$scratch"
    printf 'salvaged\n' >kept.txt
    "$root/bin/tarnwick" -add whole.twk kept.txt >/dev/null
    { printf 'junk<'; cat whole.twk; } >damaged.twk
    "$root/bin/tarnwick-salvage" damaged.twk out.twk >/dev/null
  ) && fail "tarnwick-salvage reported no damage in a damaged archive"
  cmp -s "$scratch/whole.twk" "$scratch/out.twk" ||
    fail "tarnwick-salvage did not recover the entry behind the junk"
  bash "$source_dir/packaging/salvage-completion-test.sh" \
    "$root/share/bash-completion/completions/tarnwick-salvage" >"$work/salvage-completion.txt" ||
    fail "the completion of tarnwick-salvage fails its test: $(cat "$work/salvage-completion.txt")"
}

install_missing_tools
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The date of the newest change log entry, as Debian's own builds take it.
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$source_dir/packaging/changelog.Debian" -S Timestamp)
export SOURCE_DATE_EPOCH

echo "== cmake --install into a temporary prefix"
prefix=$work/prefix
configure_tree "$work/tree" -DCMAKE_INSTALL_PREFIX="$prefix"
build_tree "$work/tree"
cmake --install "$work/tree" >/dev/null
check_layout "$prefix" "${installed_files[@]}"
check_compression "$prefix"
check_fortify_flags "$work/tree" "-D_FORTIFY_SOURCE=$(highest_fortify_level) "
check_hardening "$prefix/bin/tarnwick"
check_manual_page "$prefix" "$prefix"
check_help "$prefix/bin/tarnwick"
check_completion "$prefix"
check_salvage "$prefix" "$prefix"

echo "== cpack -G DEB, unpacked with dpkg-deb -x"
configure_tree "$work/tree" -DCMAKE_INSTALL_PREFIX=/usr -DTARNWICK_DEBIAN_PACKAGE=ON
build_tree "$work/tree"
deb=$(pack "$work/tree")
[ "$(dpkg-deb -f "$deb" Package)" = tarnwick ] || fail "$deb is not the tarnwick package"
grep -q libc6 <<<"$(dpkg-deb -f "$deb" Depends)" || fail "$deb declares no dependencies"
placeholder="Tarnwick developers <developers@tarnwick.invalid>"
[ "$(dpkg-deb -f "$deb" Maintainer)" = "$placeholder" ] ||
  fail "$deb names another maintainer than the placeholder"
dpkg-deb -x "$deb" "$work/root"
check_layout "$work/root/usr" "${installed_files[@]}" "${debian_files[@]}"
check_compression "$work/root/usr"
check_copyright "$work/root/usr"
check_changelog "$work/root/usr" "$(dpkg-deb -f "$deb" Version)" "$placeholder"
check_hardening "$work/root/usr/bin/tarnwick"
check_manual_page "$work/root/usr" /usr
check_help "$work/root/usr/bin/tarnwick"
check_salvage "$work/root/usr" /usr

echo "== a maintainer on the configure line, and the same bytes from a second tree"
other=$work/a/second/tree
maintainer="Check Packager <packager@example.org>"
configure_tree "$other" -DCMAKE_INSTALL_PREFIX=/usr -DTARNWICK_DEBIAN_PACKAGE=ON \
  -DCPACK_DEBIAN_PACKAGE_MAINTAINER="$maintainer"
build_tree "$other"
overridden=$(pack "$other")
[ "$(dpkg-deb -f "$overridden" Maintainer)" = "$maintainer" ] ||
  fail "the maintainer given on the configure line does not reach the control file"
dpkg-deb -x "$overridden" "$work/overridden"
check_changelog "$work/overridden/usr" "$(dpkg-deb -f "$overridden" Version)" "$maintainer"
configure_tree "$other" -UCPACK_DEBIAN_PACKAGE_MAINTAINER
build_tree "$other"
second=$(pack "$other")
cmp "$deb" "$second" ||
  fail "two builds with SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH differ: $(basename "$deb")"

echo "== a _FORTIFY_SOURCE set by the toolchain's flags"
configure_tree "$work/preset" -DCMAKE_CXX_FLAGS=-D_FORTIFY_SOURCE=1
check_fortify_flags "$work/preset" "-D_FORTIFY_SOURCE=1 "

echo "== installation and package of $(basename "$deb") are fine"
