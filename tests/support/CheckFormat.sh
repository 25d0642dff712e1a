#!/bin/sh
# Fails when a C or C++ source or header of the project (the list of scripts/format-files, the files that
# scripts/format formats) is not in clang-format-14's form; clang-format names every place that differs.
# Usage: CheckFormat.sh SOURCE_DIR
set -eu
cd "${1:?usage: CheckFormat.sh SOURCE_DIR}"
# The form is clang-format-14's, which other versions do not give: where it is missing (it comes with Debian
# 12; scripts/setup installs it where the release has it), the check skips (exit 77) and says why.
if ! command -v clang-format-14 >/dev/null 2>&1; then
    echo "SKIP: clang-format-14 is not installed (this release has no LLVM 14); other versions format differently"
    exit 77
fi
files=$(sh scripts/format-files .)
if [ -z "$files" ]; then
    echo "no C or C++ sources (scripts/format-files) in $(pwd)" >&2
    exit 1
fi
count=$(printf '%s\n' "$files" | wc -l)
if printf '%s\n' "$files" | tr '\n' '\0' | xargs -0 clang-format-14 --dry-run --Werror; then
    echo "$count files in format"
else
    echo "files out of format: run 'sh scripts/format' (or 'cmake --build --preset release --target format')" >&2
    exit 1
fi
