#!/bin/sh
# The options each program lists in its --help output, in its manual page (the tags of the OPTIONS
# entries) and in the README (the option lines of the code block that opens the program's section)
# must be the same set: an option added to one of them and forgotten in another fails here.
# Arguments: README.md, the folder of the manual pages, then one or more built programs.
set -eu
readme=$1
mandir=$2
shift 2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0

# The option names at the start of each line read: "-h", "--output-dir", one per line, sorted.
names() {
    grep -oE -- '-{1,2}[A-Za-z][A-Za-z0-9-]*' | sort -u
}

# Lines that list options: two blanks, then the option, then (after two blanks or more) its text,
# which is cut off so that an option named in another one's text does not count.
first_column() {
    grep -E '^  -' | sed -E 's/^  //; s/ {2,}.*$//'
}

for program in "$@"; do
    name=$(basename "$program")
    "$program" --help | first_column | names >"$scratch/help"
    # The tag line after each .TP of the OPTIONS section, its "\-" turned into "-".
    awk '/^\.SH / {inside = ($2 == "OPTIONS")} inside && /^\.TP/ {getline; print}' "$mandir/$name.1" |
        sed 's/\\-/-/g' | grep -E '^\.[BIR]+ +-' | sed -E 's/^\.[BIR]+ +//' | names >"$scratch/man"
    # The first code block after the heading that names the program in backquotes.
    awk -v heading="^## .*\`$name\`" '
        $0 ~ heading {section = 1; next}
        section && /^## / {exit}
        section && /^```/ {if (block) exit; block = 1; next}
        block' "$readme" | first_column | names >"$scratch/readme"
    for source in help man readme; do
        if ! grep -qx -- '--help' "$scratch/$source" || ! grep -qx -- '--version' "$scratch/$source"; then
            echo "$name: no --help and --version found in the $source's option list" >&2
            status=1
        fi
    done
    for source in man readme; do
        if ! cmp -s "$scratch/help" "$scratch/$source"; then
            echo "$name: the options of --help and of the $source differ (< --help, > $source):" >&2
            diff "$scratch/help" "$scratch/$source" | grep '^[<>]' >&2 || true
            status=1
        fi
    done
    echo "$name: $(tr '\n' ' ' <"$scratch/help")"
done
exit $status
