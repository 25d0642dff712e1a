#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the hardening of built ELF files as a distribution's checker reads it, from the headers alone:
# a position-independent executable (type DYN, flagged PIE) for every program, and for every file a
# read-only relocation segment (GNU_RELRO) and immediate binding (BIND_NOW).
# Usage: CheckHardening.sh [--program FILE...] [--library FILE...]; prints each fault, exits 1 on any.
set -u
kind=program
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
for file in "$@"; do
    case "$file" in
    --program) kind=program; continue ;;
    --library) kind=library; continue ;;
    esac
    name=$(basename "$file")
    if [ ! -f "$file" ]; then
        fail "$name: missing"
        continue
    fi
    header=$(readelf -h "$file" 2>&1)
    dynamic=$(readelf -d "$file" 2>&1)
    segments=$(readelf -l "$file" 2>&1)
    printf '%s\n' "$header" | grep -q -E 'Type:[[:space:]]+DYN' || fail "$name: not position-independent (ELF type is not DYN)"
    if [ "$kind" = program ] && ! printf '%s\n' "$dynamic" | grep -q -E 'FLAGS_1.*PIE'; then
        fail "$name: not flagged as a PIE"
    fi
    printf '%s\n' "$segments" | grep -q 'GNU_RELRO' || fail "$name: no GNU_RELRO segment"
    printf '%s\n' "$dynamic" | grep -q -E '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' || fail "$name: no immediate binding (BIND_NOW)"
done
exit $((failures != 0))
