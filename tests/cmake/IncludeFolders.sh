#!/bin/sh
# The check of every target's include folders (cmake/IncludeFolders.cmake) over a small project of its own
# (IncludeFolders/): folders that are missing or files, the file system's root and relative paths are named,
# each with its target and property, as errors with KW_WERROR and as warnings without; real folders pass.
# Usage: IncludeFolders.sh CMAKE SOURCE_DIR WORK_DIR
set -eu
cmake=${1:?usage: IncludeFolders.sh CMAKE SOURCE_DIR WORK_DIR}
source_dir=$(cd "${2:?}" && pwd)
work=${3:?}
project="$source_dir/tests/cmake/IncludeFolders"
rm -rf "$work"
mkdir -p "$work"
failed=0
fail() {
    echo "FAIL: $*" >&2
    failed=1
}
configure() { # configure NAME OPTION...: the project in WORK_DIR/NAME, its output in WORK_DIR/NAME.log
    name=$1
    shift
    "$cmake" -S "$project" -B "$work/$name" -DKW_SOURCE_DIR="$source_dir" "$@" >"$work/$name.log" 2>&1
}
expect_named() { # expect_named LOG TEXT...: every TEXT is a line of LOG (after its indent)
    log=$1
    shift
    for text in "$@"; do
        sed 's/^ *//' "$log" | grep -qxF "$text" || fail "$log does not name '$text'"
    done
}
faults="spaced INTERFACE_INCLUDE_DIRECTORIES: / (the file system's root)
spaced INTERFACE_INCLUDE_DIRECTORIES: $project/src (no such folder)
windows INCLUDE_DIRECTORIES: /. (the file system's root)
relative INTERFACE_INCLUDE_DIRECTORIES: inner (not an absolute path)
inner_private INCLUDE_DIRECTORIES: $project/inner/gone (no such folder)
inner_private INCLUDE_DIRECTORIES: $project/inner/CMakeLists.txt (no such folder)"

if configure error -DKW_FAULTY=ON -DKW_WERROR=ON; then
    fail "folders that are not real passed with KW_WERROR"
fi
grep -q "CMake Error" "$work/error.log" || fail "no error in $work/error.log"
old_ifs=$IFS
IFS='
'
# shellcheck disable=SC2086
expect_named "$work/error.log" $faults
IFS=$old_ifs
if [ "$(grep -c '(no such folder)\|(the file system.s root)\|(not an absolute path)' "$work/error.log")" -ne 6 ]; then
    fail "not exactly the six faults in $work/error.log"
fi

configure warning -DKW_FAULTY=ON -DKW_WERROR=OFF || fail "the faults stopped the configuration without KW_WERROR"
grep -q "CMake Warning" "$work/warning.log" || fail "no warning in $work/warning.log"

configure clean -DKW_FAULTY=OFF -DKW_WERROR=ON || fail "real folders were refused (see $work/clean.log)"
if grep -q "include folders" "$work/clean.log"; then
    fail "real folders were named in $work/clean.log"
fi
if [ "$failed" -ne 0 ]; then
    cat "$work/error.log" >&2
    exit 1
fi
echo "the include folder check names each fault and passes real folders"
