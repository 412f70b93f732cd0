#!/usr/bin/env bash
# Walks the real window of a test build under Xvfb (window manager, the program's own windows and GTK
# choosers) at one screen size and leaves a screenshot of each moment in the artefact folder as
# window-<moment>-<WxH>.png. The page side is window_tour.js; the host side answers its moments: a
# screenshot, one step of a drag with the pointer (moved, pressed, released: the page takes each before it
# asks for the next), a path typed into a file chooser, a chooser left with Escape.
#   window_tour.sh <dravik-zavi-ruzed> <artefact-dir> <screenshot-tool> <WxH>
set -euo pipefail
program="$1"; artefacts="$2"; shot="$3"; size="$4"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=wait_for.sh
. "$here/wait_for.sh"
mkdir -p "$artefacts"
if [ -z "${DRAVIK_TOUR_INNER:-}" ]; then
  export DRAVIK_TOUR_INNER=1
  exec xvfb-run -a -s "-screen 0 ${size}x24" "$0" "$@"
fi

work="$(mktemp -d)"
home="$work/home"
mkdir -p "$home/.config"
log="$artefacts/window-tour-$size.log"
cleanup() {
  [ -n "${app:-}" ] && end_session "$app"
  [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

settings="$(node "$here/window_tour_fixtures.mjs" "$home")"
printf 'XDG_DOCUMENTS_DIR="$HOME/Belgeler"\n' >"$home/.config/user-dirs.dirs"
# The page waits with the same guard as this script.
{ printf 'window.__DRAVIK_TOUR__ = %s;\nwindow.__DRAVIK_TOUR__.waitMs = %d;\n' "$settings" "$((window_wait_s * 1000))"
  cat "$here/window_tour.js"; } >"$work/tour.js"
# The tour's answers land beside the fixtures, in the folder the page reads them from.
acks="$home"

fail() {
  echo "window tour: $*" >&2
  tail -n 30 "$log" >&2 || true
  "$shot" "$artefacts/window-failure-$size.png" || true
  exit 1
}

openbox >/dev/null 2>&1 &
wm=$!
wait_for "the window manager" window_manager_up || fail "$waited_in_vain"
# The pointer waits in the bottom-left corner, over the status line: in the middle of the screen its tooltips
# would show in the pictures.
xdotool mousemove 0 $((${size#*x} - 1))
HOME="$home" XDG_RUNTIME_DIR= NO_COLOR=1 DRAVIK_TEST_PAGE_SCRIPT="$work/tour.js" \
  ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
  setsid "$program" >"$log" 2>&1 &
app=$!
wait_watch="$app"

main_window() { xdotool search --onlyvisible --name '^Dravik Vozavavu$' 2>/dev/null | head -n 1; }
# shown_window <title regex>: the id of a shown window with such a title, or nothing.
shown_window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
# The window with that title is shown and has the keyboard: keys typed now reach it.
in_front() {
  local id
  id="$(shown_window "$1")"
  [ -n "$id" ] && [ "$(xdotool getactivewindow 2>/dev/null)" = "$id" ]
}
window_gone() { [ -z "$(shown_window "$1")" ]; }

# press_until_gone <title regex> <key>: the key pressed in that window until the window has gone. A GTK
# chooser takes a typed path in on a short timer of its own after the last key and drops a Return that comes
# before it, which a busy machine makes likely; a key that comes while the chooser still checks the last one
# starts that check again, so each further press waits twice as long as the one before. The further presses
# go to the window itself, so that none can reach the main window once the chooser has gone.
press_until_gone() {
  local title="$1" key="$2" id
  id="$(shown_window "$title")"
  local polls=0 patience=10
  xdotool key --clearmodifiers "$key"
  gone_or_pressed_again() {
    window_gone "$title" && return 0
    polls=$((polls + 1))
    if [ "$polls" -ge "$patience" ]; then
      xdotool key --window "$id" --clearmodifiers "$key" 2>/dev/null || true
      polls=0
      patience=$((patience * 2))
    fi
    return 1
  }
  wait_for "the window \"$title\" to close after $key" gone_or_pressed_again
}

# The pointer moves within the main window's page, which must be in front: a later start's quick check may
# open the system-check window over it, and the moment waits until that is closed. The page's origin is the
# main window's own on the screen, below the window manager's title bar (xdotool's geometry would place it on
# the bar).
page_point() {
  local ox oy
  read -r ox oy < <(xwininfo -id "$(main_window)" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x, y }')
  px=$((ox + $1)); py=$((oy + $2))
}
main_in_front() {
  wmctrl -c "Sistem Kontrolü" 2>/dev/null || true
  in_front '^Dravik Vozavavu$'
}

# The page's line for moment $step, in `line`; the page giving up fails the tour.
next_moment() {
  if grep -q "tour:failed" "$log"; then fail "$(grep -o 'tour:failed.*' "$log" | head -n 1)"; fi
  # The process of the page died (the program says so and loads the page again, whose script then starts the
  # walk over): no later moment can come, and the line names why.
  if grep -q "shell: the page process of window" "$log"; then fail "$(grep -o 'shell: the page process.*' "$log" | head -n 1)"; fi
  # A later start's quick check may open the system-check window over the main one: close it.
  wmctrl -c "Sistem Kontrolü" 2>/dev/null || true
  line="$(grep -o "tour:[a-z]* $step .*" "$log" | head -n 1 || true)"
  [ -n "$line" ]
}

step=1
while :; do
  wait_for "moment $step of the tour" next_moment || fail "$waited_in_vain"
  kind="${line#tour:}"; kind="${kind%% *}"
  args="${line#tour:$kind $step }"
  case "$kind" in
    ready) "$shot" "$artefacts/window-$args-$size.png" ;;
    move | press)
      read -r x y <<<"$args"
      wait_for "the main window in front" main_in_front || fail "$waited_in_vain"
      page_point "$x" "$y"
      # xdotool's --sync would wait for ever for a move that moves nothing.
      eval "$(xdotool getmouselocation --shell)"
      if [ "$X" != "$px" ] || [ "$Y" != "$py" ]; then xdotool mousemove --sync "$px" "$py"; fi
      if [ "$kind" = press ]; then xdotool mousedown 1; fi ;;
    release) xdotool mouseup 1 ;;
    dialog)
      # The chooser takes a folder path typed into its location bar.
      wait_for "the folder chooser in front" in_front 'seçin$' || fail "$waited_in_vain"
      sleep 0.5 # the chooser's first drawing, for the picture only: nothing is asserted on it
      "$shot" "$artefacts/window-chooser-$size.png"
      xdotool key --clearmodifiers ctrl+l
      xdotool type --delay 20 "$args/"
      sleep 0.3 # the typed text drawn, for the picture only
      "$shot" "$artefacts/window-chooser-typed-$size.png"
      press_until_gone 'seçin$' Return || fail "$waited_in_vain" ;;
    chooser)
      wait_for "the chooser \"$args\" in front" in_front "^$args\$" || fail "$waited_in_vain"
      sleep 0.5 # the chooser's first drawing, for the picture only
      "$shot" "$artefacts/window-chooser-$(echo "$args" | tr ' ' '-')-$size.png"
      press_until_gone "^$args\$" Escape || fail "$waited_in_vain" ;;
    done) break ;;
  esac
  touch "$acks/ack-$step"
  step=$((step + 1))
done
criticals="$(grep -c "Gtk-CRITICAL" "$log" || true)"
overlay="$(grep -c "diag:overlay" "$log" || true)"
echo "window tour at $size: $((step - 1)) moments, $criticals Gtk-CRITICAL lines, $overlay overlay diagnostics; screenshots in $artefacts"
[ "$criticals" -eq 0 ] || fail "Gtk-CRITICAL lines in the log"
[ "$overlay" -eq 0 ] || fail "overlay diagnostics in the log"
