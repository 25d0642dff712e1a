#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the scalable icon kaleidoweaver.svg into the PNG sizes that desktops look for beside the
# hand-drawn 16 pixel icon (src/app/icons; the two-colour 32 pixel one there is the About box's own,
# the desktop gets the colour one rendered here). The PNGs are committed; run this from any folder
# after changing the SVG. Needs rsvg-convert (Debian package librsvg2-bin), whose output depends only
# on the SVG, so the same SVG always gives the same files.
set -eu
cd "$(dirname "$0")"
for size in 22 24 32 48 64 128 256; do
    rsvg-convert --width "$size" --height "$size" --format png \
        --output "kaleidoweaver-$size.png" kaleidoweaver.svg
done
