#!/bin/sh
# Fails when a C++ source or header of the project is not in clang-format-14's form; clang-format names
# every place that differs. Usage: CheckFormat.sh SOURCE_DIR
set -eu
cd "${1:?usage: CheckFormat.sh SOURCE_DIR}"
# The form is clang-format-14's, which other versions do not give: where it is missing (it comes with Debian
# 12; scripts/setup installs it where the release has it), the check skips (exit 77) and says why.
if ! command -v clang-format-14 >/dev/null 2>&1; then
    echo "SKIP: clang-format-14 is not installed (this release has no LLVM 14); other versions format differently"
    exit 77
fi
dirs=""
for d in src tests bench plugins include; do
    if [ -d "$d" ]; then
        dirs="$dirs $d"
    fi
done
if [ -z "$dirs" ]; then
    echo "no source folders (src, tests, bench, plugins, include) in $(pwd)" >&2
    exit 1
fi
count=$(find $dirs -type f \( -name '*.cpp' -o -name '*.h' \) | wc -l)
if [ "$count" -eq 0 ]; then
    echo "no C++ sources under$dirs" >&2
    exit 1
fi
if find $dirs -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 clang-format-14 --dry-run --Werror; then
    echo "$count files in format"
else
    echo "files out of format: run 'cmake --build --preset release --target format'" >&2
    exit 1
fi
