#!/bin/sh
# Runs the README's command-line examples exactly as written, in a scratch folder, with the built
# programs first on the PATH: the README must not promise what the programs do not do.
set -eu
readme=$1
bin=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
awk '/^Examples \(after/ {found = 1; next} found && /^```sh/ {inside = 1; next} inside && /^```/ {exit} inside' \
    "$readme" >"$scratch/examples.sh"
test -s "$scratch/examples.sh" || { echo "no examples found in $readme" >&2; exit 1; }
mkdir -p "$scratch/build/release"
ln -s "$bin" "$scratch/build/release/bin"
cd "$scratch"
sh -eu examples.sh
for f in photo-symmetric.jpg out/a.png out/b.png photo-navy.bmp photo-piped.png; do
    test -s "$f" || { echo "the examples did not write $f" >&2; exit 1; }
done
echo "README examples ran: $(grep -c . examples.sh) lines"
