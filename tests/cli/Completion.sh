#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The shell completions of kaleidoweaver-cli agree with the program: the bash completion (run in bash, as the
# shell runs it on Tab) offers exactly the options of --help, the words each list-valued option takes there
# (<left|right|...>), folders after --output-dir and files elsewhere; the zsh completion names the same options
# and words.
# Usage: Completion.sh BASH_COMPLETION ZSH_COMPLETION PROGRAM
set -eu
bash_completion=$1
zsh_completion=$2
program=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
if ! command -v bash >/dev/null 2>&1; then
    echo "SKIP: no bash"
    exit 77
fi

# The options of --help (its two-blank lines), one per line, sorted; and the words of an option's <a|b|c>.
"$program" --help >"$scratch/help"
grep -E '^  -' "$scratch/help" | sed -E 's/^  //; s/ {2,}.*$//' | grep -oE -- '-{1,2}[A-Za-z][A-Za-z0-9-]*' |
    sort -u >"$scratch/options"
words_of() {
    grep -E "^  $1 <" "$scratch/help" | sed -E 's/^[^<]*<([^>]*)>.*/\1/' | tr '|' '\n' | sort
}

# complete WORD...: what the bash completion offers for the last word of the command line, sorted.
complete_line() {
    (cd "$scratch/tree" && bash -c '. "$0"; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _kaleidoweaver_cli
        printf "%s\n" "${COMPREPLY[@]}"' "$bash_completion" kaleidoweaver-cli "$@") | sed '/^$/d' | sort
}
mkdir -p "$scratch/tree/pictures" "$scratch/tree/prints"
: >"$scratch/tree/photo.jpg"

complete_line - | grep -v -x -- '--' >"$scratch/offered"
cmp -s "$scratch/options" "$scratch/offered" || {
    diff "$scratch/options" "$scratch/offered" >&2 || true
    fail "bash offers other options than --help lists"
}
for option in --direction --turn --profile --format; do
    words_of "$option" >"$scratch/expected"
    [ -s "$scratch/expected" ] || fail "--help gives no words for $option"
    complete_line "$option" "" >"$scratch/got"
    cmp -s "$scratch/expected" "$scratch/got" || fail "bash offers $(tr '\n' ' ' <"$scratch/got")after $option"
    # zsh: the same words in its (a b c) list.
    zsh_words=$(grep -F -- "'$option=" "$zsh_completion" | sed -E 's/.*:\(([^)]*)\).*/\1/' | tr ' ' '\n' | sort)
    [ "$zsh_words" = "$(cat "$scratch/expected")" ] || fail "zsh offers $zsh_words after $option"
done
[ "$(complete_line --direction t)" = top ] || fail "--direction t does not complete to top"
[ "$(complete_line --output-dir p)" = "$(printf 'pictures\nprints')" ] || fail "--output-dir offers $(complete_line --output-dir p)"
[ "$(complete_line ph)" = photo.jpg ] || fail "a file name does not complete"
[ "$(complete_line -- -)" = "" ] || fail "after -- an option is offered: $(complete_line -- -)"
[ -z "$(complete_line --angle 3)" ] || fail "a number is completed"

# zsh: the same options.
grep -oE -- "'(\(- \*\))?(\{-h,--help\}|--?[a-z][a-z-]*)" "$zsh_completion" | sed -E "s/^'(\(- \*\))?//; s/[{}]//g" |
    tr ',' '\n' | sort -u >"$scratch/zsh"
cmp -s "$scratch/options" "$scratch/zsh" || {
    diff "$scratch/options" "$scratch/zsh" >&2 || true
    fail "zsh names other options than --help lists"
}

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "completion: bash and zsh offer the $(wc -l <"$scratch/options") options of --help"
