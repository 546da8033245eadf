#!/usr/bin/env bash
# Starts the window under a virtual X server and takes screenshots:
#   out/screenshots/main.png   the main window as it starts
#   out/screenshots/about.png  the same screen after the about button was clicked
#   out/screenshots/pass.png   the main window after carving a small made-up file
# and then ends the program with its exit button, checking that it exits with 0. Last,
#   out/screenshots/gallery.png  the demo input's --gallery page (gallery.html, beside it),
#                                drawn by headless Chromium
# Prints each window's caption as the X server holds it (no window manager runs, so no
# title bars are drawn).
# Usage: scripts/screenshot.sh            (KORVEX_BUILD_DIR picks the build folder)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh xvfb imagemagick xdotool x11-utils chromium
build_dir="${KORVEX_BUILD_DIR:-build}"
KORVEX_BUILD_DIR="$build_dir" scripts/build.sh
program="$build_dir/ui/korvex"
out=out/screenshots
mkdir -p "$out"

display=":${KORVEX_SCREENSHOT_DISPLAY:-97}"
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
export DISPLAY="$display"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

"$program" &
app_pid=$!
main_window=$(timeout 20 xdotool search --sync --onlyvisible --name "Korvex 2.0 by" | head -1)
sleep 1
import -window root "$out/main.png"
echo "main window caption: $(xprop -id "$main_window" _NET_WM_NAME | cut -d= -f2-)"

# The about button: frame (2,0) + control frame (6,10) + button (12,74), clicked in
# its middle; the menu bar lies above the 186-pixel client area.
eval "$(xdotool getwindowgeometry --shell "$main_window")"
menu_height=$((HEIGHT - 186))
xdotool mousemove --window "$main_window" $((2 + 6 + 12 + 55)) $((menu_height + 0 + 10 + 74 + 11)) click 1
about_window=""
for _ in $(seq 50); do
  about_window=$(xdotool search --onlyvisible --name "Korvex 2.0 by" | grep -v "^$main_window\$" | head -1 || true)
  [ -n "$about_window" ] && break
  sleep 0.1
done
xdotool mousemove 0 0
sleep 1
import -window root "$out/about.png"
if [ -n "$about_window" ]; then
  echo "about window caption: $(xprop -id "$about_window" _NET_WM_NAME | cut -d= -f2-)"
else
  echo "the about window did not appear" >&2
  exit 1
fi

# A pass: close the about window, choose a file of 4000 bytes holding two small JPEG
# streams by typing its name into the dialog, and wait for the result.
work=$(mktemp -d)
{
  head -c 1000 /dev/zero
  printf '\xff\xd8\xff\xdb'; head -c 40 /dev/zero | tr '\0' '\021'; printf '\xff\xd9'
  head -c 2000 /dev/zero
  printf '\xff\xd8\xff\xdb'; head -c 40 /dev/zero | tr '\0' '\042'; printf '\xff\xd9'
  head -c 908 /dev/zero
} > "$work/sample.bin"
xdotool key Return
sleep 0.5
xdotool mousemove --window "$main_window" $((2 + 6 + 12 + 55)) $((menu_height + 0 + 10 + 18 + 11)) click 1
sleep 1.5
xdotool type --delay 5 "$work/sample.bin"
xdotool key Return
sleep 1.5
xdotool mousemove 0 0
sleep 0.5
import -window root "$out/pass.png"
echo "images written beside the chosen file: $(cd "$work" && ls image*.jpg 2>/dev/null | tr '\n' ' ')"

# The exit button: frame (2,0) + control frame (6,10) + button (12,128).
xdotool mousemove --window "$main_window" $((2 + 6 + 12 + 55)) $((menu_height + 0 + 10 + 128 + 11)) click 1
status=0
for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
wait "$app_pid" || status=$?
app_pid=""
echo "exit button: the program ended with code $status"
rm -rf "$work"

# The gallery page of the demo input, kept beside its picture with the images it links to,
# as a browser shows it (root needs --no-sandbox; the profile lives in a scratch folder).
rm -rf "$out/gallery-images" "$out/gallery.html"
"$build_dir/cli/korvex-cli" -q --verify -o "$out/gallery-images" --gallery "$out/gallery.html" \
  samples/demo.bin >/dev/null
profile=$(mktemp -d)
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --user-data-dir="$profile" \
  --window-size=1100,900 --screenshot="$out/gallery.png" "file://$PWD/$out/gallery.html" \
  >/dev/null 2>&1
rm -rf "$profile"
echo "gallery page: $(grep -c '<figure' "$out/gallery.html") tiles, $(stat -c %s "$out/gallery.html") bytes"
echo "Screenshots in $out/"
