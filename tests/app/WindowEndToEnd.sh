#!/bin/sh
# Starts the real program in a virtual X display with a picture path containing blanks (unquoted),
# checks from outside that the window titled "Kaleidoweaver" shows both views with content, closes it
# through its menu and checks that the settings file appeared beside the program.
# Given CMAKE and BUILD_DIR too, it does the same with an installed copy instead: the build installed
# into a staged root with a prefix given only at install time, the picture a PNG (the installed
# plug-ins must be found from the program's own path); the settings must then land in the user's
# configuration folder and nothing may be written under the prefix, although the test runs as a user
# who may write there.
# Usage: WindowEndToEnd.sh PROGRAM SAMPLE_MAKER [CMAKE BUILD_DIR]
set -eu
program="$1"
maker="$2"
cmake="${3:-}"
build="${4:-}"
for tool in Xvfb xdotool import convert; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
cleanup() {
    [ -n "${app:-}" ] && kill "$app" 2>/dev/null || true
    [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/my pictures"
"$maker" "$work/my pictures/a photo.jpg" 900 600
picture="a photo.jpg"
if [ -z "$cmake" ]; then
    # The program's folder is where its settings file goes: run a copy from the work folder.
    cp "$program" "$work/kaleidoweaver"
    settings="$work/Kaleidoweaver.bak"
else
    prefix="$work/stage/opt/kw"
    DESTDIR="$work/stage" "$cmake" --install "$build" --prefix /opt/kw >"$work/install.log" 2>&1 ||
        { cat "$work/install.log" >&2; exit 1; }
    ln -s "$prefix/bin/kaleidoweaver" "$work/kaleidoweaver"
    export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
    settings="$XDG_CONFIG_HOME/kaleidoweaver/Kaleidoweaver.bak"
    # A PNG read back through the installed plug-in by the installed command-line program.
    "$prefix/bin/kaleidoweaver-cli" "$work/my pictures/a photo.jpg" "$work/my pictures/a photo.png" >/dev/null
    "$prefix/bin/kaleidoweaver-cli" "$work/my pictures/a photo.png" "$work/again.bmp" >/dev/null ||
        { echo "the installed command-line program did not read a PNG" >&2; exit 1; }
    picture="a photo.png"
    touch "$work/started"
    sleep 1 # a later write has a later time, even on a coarse clock
fi

# The server picks a display that no other server uses (tests run side by side, and so may other test runs
# on the same machine) and writes its number once it is ready.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

# Unquoted: the path arrives as three arguments.
"$work/kaleidoweaver" $work/my\ pictures/$picture >"$work/out.log" 2>&1 &
app=$!
window=$(timeout 30 xdotool search --sync --name '^Kaleidoweaver$' | head -n 1)
[ -n "$window" ] || { echo "no window titled Kaleidoweaver" >&2; exit 1; }

# Wait until the result view has content (the picture loads at the first activation).
spread() { # standard deviation of a region of the screen, 0 for a flat colour
    convert "$work/shot.png" -crop "$1" +repage -colorspace gray -format '%[fx:standard_deviation]' info:
}
ok=no
for _ in $(seq 60); do
    import -window root "$work/shot.png"
    eval "$(xdotool getwindowgeometry --shell "$window")"
    # Source view: the left pane below the settings; result view: the right pane.
    src=$(spread "300x$((HEIGHT - 190))+$((X + 25))+$((Y + 170))")
    dst=$(spread "$((WIDTH - 340))x$((HEIGHT - 60))+$((X + 335))+$((Y + 30))")
    if awk "BEGIN { exit !($src > 0.05 && $dst > 0.05) }"; then ok=yes; break; fi
    sleep 0.25
done
[ "$ok" = yes ] || { echo "views look blank (source $src, result $dst)" >&2; cat "$work/out.log" >&2; exit 1; }

# Close through the menu: File, then Exit.
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key --window "$window" alt+f
sleep 0.5
xdotool key x
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app" 2>/dev/null; then echo "the window did not close through its menu" >&2; exit 1; fi
app=
grep -q '^\[About\]' "$settings" || { echo "no settings file written at close in $settings" >&2; exit 1; }
if [ -n "$cmake" ]; then
    written=$(find "$work/stage" -newer "$work/started")
    [ -z "$written" ] || { echo "the installed window wrote under its prefix: $written" >&2; exit 1; }
fi
echo "window end-to-end: views shown, closed through the menu, settings written to $settings"
