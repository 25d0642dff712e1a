#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The build takes the flags of the environment as a distribution's build passes them: the project is
# configured (without the window and the tests, so in seconds) in a scratch folder with Debian's own flags
# (dpkg-buildflags, where it is installed) and a mark of the test's own in CPPFLAGS, and every C and C++
# compilation of the build must carry the preprocessor flags and the compiler flags; the flags stay after a
# reconfigure without them (taken once, as CMake takes CFLAGS), and the build adds no hardening of its own.
# Usage: BuildFlags.sh CMAKE SOURCE_DIR SCRATCH
set -u
cmake=$1
source=$2
scratch=$3

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

if command -v dpkg-buildflags >/dev/null 2>&1; then
    cppflags="$(dpkg-buildflags --get CPPFLAGS) -DKW_BUILD_FLAGS_TEST=1"
    cflags=$(dpkg-buildflags --get CFLAGS)
    cxxflags=$(dpkg-buildflags --get CXXFLAGS)
    ldflags=$(dpkg-buildflags --get LDFLAGS)
else
    cppflags="-D_FORTIFY_SOURCE=2 -DKW_BUILD_FLAGS_TEST=1"
    cflags="-O2 -g"
    cxxflags="-O2 -g"
    ldflags="-Wl,-z,relro"
fi

rm -rf "$scratch"
if ! env CPPFLAGS="$cppflags" CFLAGS="$cflags" CXXFLAGS="$cxxflags" LDFLAGS="$ldflags" \
    "$cmake" -S "$source" -B "$scratch" -DKW_BUILD_GUI=OFF -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=None \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$scratch.log" 2>&1; then
    cat "$scratch.log" >&2
    echo "FAIL: cmake with the distribution's flags" >&2
    exit 1
fi
grep -q 'Hardening: compiler or linker flags were given' "$scratch.log" ||
    fail "the build added its own hardening although flags were given"

# check WHEN: every compile command has every preprocessor flag, the C ones every C flag, the C++ ones every C++ flag.
check() {
    commands=$(grep '"command":' "$scratch/compile_commands.json")
    c=$(printf '%s\n' "$commands" | grep -F '/cc ')
    cxx=$(printf '%s\n' "$commands" | grep -F '/c++ ')
    [ -n "$c" ] && [ -n "$cxx" ] || fail "$1: no C or no C++ compilation"
    for kind in c cxx; do
        if [ $kind = c ]; then
            lines=$c
            flags="$cppflags $cflags"
        else
            lines=$cxx
            flags="$cppflags $cxxflags"
        fi
        count=$(printf '%s\n' "$lines" | wc -l)
        for flag in $flags; do
            with=$(printf '%s\n' "$lines" | grep -c -F -e " $flag ")
            [ "$with" = "$count" ] || fail "$1: $flag in $with of $count $kind compile commands"
        done
    done
}
check "configured"
if ! env -u CPPFLAGS -u CFLAGS -u CXXFLAGS -u LDFLAGS "$cmake" "$scratch" >"$scratch.log" 2>&1; then
    cat "$scratch.log" >&2
    fail "cmake again without the flags"
fi
check "configured again without them"

rm -rf "$scratch" "$scratch.log"
if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "build flags: CPPFLAGS, CFLAGS and CXXFLAGS reach every compilation"
