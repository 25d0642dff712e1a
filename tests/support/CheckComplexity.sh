#!/bin/sh
# Fails when a function is beyond the complexity gate of .clang-tidy (cognitive complexity and length);
# clang-tidy-14 names each one. Usage: CheckComplexity.sh SOURCE_DIR BUILD_DIR (BUILD_DIR holds
# compile_commands.json).
# Covered: the sources and headers of src/, plugins/ and tests/support/ (the headers of tests/support/
# through the one-line sources that tests/CMakeLists.txt makes for them in BUILD_DIR/tests/support-headers/).
# Not covered: the tests' own sources (the other folders of tests/), bench/ and fuzz/.
set -eu
source_dir=$(cd "${1:?usage: CheckComplexity.sh SOURCE_DIR BUILD_DIR}" && pwd)
build_dir=${2:?usage: CheckComplexity.sh SOURCE_DIR BUILD_DIR}
if [ ! -f "$build_dir/compile_commands.json" ]; then
    echo "no compile_commands.json in $build_dir" >&2
    exit 1
fi
build_dir=$(cd "$build_dir" && pwd)
cd "$source_dir"
# Each source once, however many targets compile it.
python3 tests/support/UniqueCompileCommands.py "$build_dir" "$build_dir/complexity"
headers="$source_dir/(src|plugins|tests/support)/"
covered="($headers|$build_dir/tests/support-headers/)"
if run-clang-tidy-14 -p "$build_dir/complexity" -quiet -j "$(nproc)" -header-filter "^$headers" "^$covered" \
    >"$build_dir/complexity.log" 2>&1; then
    count=$(grep -c -E "\"file\": \"$covered" "$build_dir/complexity/compile_commands.json")
    echo "$count sources of src/, plugins/ and tests/support/, every function within the gate"
else
    # clang-tidy colours its lines even into a file; the escapes are taken out.
    sed 's/\x1b\[[0-9;]*m//g' "$build_dir/complexity.log" | grep -E 'error:|warning:' | sort -u >&2 ||
        cat "$build_dir/complexity.log" >&2
    echo "functions beyond the complexity gate (.clang-tidy): split them" >&2
    exit 1
fi
# The plug-in helper's Windows side is built by the MinGW cross compiler alone, outside CMake's compile commands:
# the build writes a database of its own for it (plugins/CMakeLists.txt; none where MinGW is missing), read with
# the MinGW target.
windows_dir="$build_dir/mingw"
if [ -f "$windows_dir/compile_commands.json" ]; then
    if run-clang-tidy-14 -p "$windows_dir" -quiet -j 2 "^$source_dir/plugins/" >"$windows_dir/complexity.log" 2>&1; then
        count=$(grep -o '"file":' "$windows_dir/compile_commands.json" | wc -l)
        echo "$count sources of plugins/ built for Windows, every function within the gate"
    else
        sed 's/\x1b\[[0-9;]*m//g' "$windows_dir/complexity.log" | grep -E 'error:|warning:' | sort -u >&2 ||
            cat "$windows_dir/complexity.log" >&2
        echo "functions of the Windows build beyond the complexity gate (.clang-tidy): split them" >&2
        exit 1
    fi
fi
