#!/bin/sh
# Fails when a C or C++ source or header of the project (the list of scripts/format-files, the files that
# scripts/format formats) is not in clang-format-14's form; clang-format names every place that differs.
# Usage: CheckFormat.sh SOURCE_DIR
set -eu
cd "${1:?usage: CheckFormat.sh SOURCE_DIR}"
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
