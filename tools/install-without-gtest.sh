#!/bin/sh
# Usage: sh tools/install-without-gtest.sh SOURCE_DIR SCRATCH_DIR
#
# Runs the README's install commands (configure, build, install) on the
# source tree as a machine with only cmake, a compiler and tcl8.6-dev would:
# GoogleTest is hidden from the configure step, which must say that the
# tests are left out and configure none. The install goes to a scratch
# prefix, and a tclsh that searches it loads the installed package and uses
# it. Asking for the tests (-DKESTRUM_TESTS=ON) without GoogleTest must stop
# at configure time with a message that says why. Exits non-zero, with the
# log of the failing step, on any failure.
set -eu
src=$1
work=$2
hide=-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON

fail() {
    echo "install without GoogleTest: $1" >&2
    if [ $# -gt 1 ] && [ -f "$2" ]; then
        cat "$2" >&2
    fi
    exit 1
}

rm -rf "$work"
mkdir -p "$work"

cmake -S "$src" -B "$work/build" "$hide" >"$work/configure.log" 2>&1 ||
    fail "configure failed" "$work/configure.log"
grep -q "GoogleTest not found: building without the test suites" \
    "$work/configure.log" || fail "configure did not say the tests are left out" \
    "$work/configure.log"

cmake --build "$work/build" -j4 >"$work/build.log" 2>&1 ||
    fail "build failed" "$work/build.log"
(cd "$work/build" && ctest -N) >"$work/ctest.log" 2>&1 ||
    fail "ctest -N failed" "$work/ctest.log"
grep -q "Total Tests: 0" "$work/ctest.log" ||
    fail "tests were configured" "$work/ctest.log"

cmake --install "$work/build" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
    fail "install failed" "$work/install.log"
out=$(TCLLIBPATH="$work/prefix/lib/tcltk" tclsh8.6 <<'EOF'
puts [package require Kestrum]
namespace import ::kestrum::*
class create Greeter {method hello {who} {return "hello $who"}}
puts [[Greeter new] hello world]
puts [file dirname [lindex [package ifneeded Kestrum [package present Kestrum]] end-1]]
EOF
) || fail "the installed package does not load: $out"
expected="$(sed -n 's/^project(Kestrum VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")"
case "$out" in
"$expected
hello world
$work/prefix/lib/tcltk/kestrum"*) ;;
*) fail "unexpected output from the installed package: $out" ;;
esac

if cmake -S "$src" -B "$work/required" "$hide" -DKESTRUM_TESTS=ON \
        >"$work/required.log" 2>&1; then
    fail "-DKESTRUM_TESTS=ON configured without GoogleTest" "$work/required.log"
fi
grep -q "KESTRUM_TESTS is ON but GoogleTest was not" "$work/required.log" ||
    fail "-DKESTRUM_TESTS=ON failed without saying why" "$work/required.log"

echo "install without GoogleTest: configure, build, install and load passed"
