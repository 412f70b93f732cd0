#!/usr/bin/env bash
# Walks the real window of a test build under Xvfb (window manager, the program's own windows and GTK
# choosers) at one screen size and leaves a screenshot of each moment in the artefact folder as
# window-<moment>-<WxH>.png. The page side is window_tour.js; the host side answers its moments: a
# screenshot, a drag with the pointer, a path typed into a file chooser, a chooser left with Escape.
#   window_tour.sh <dravik-zavi-ruzed> <artefact-dir> <screenshot-tool> <WxH>
set -euo pipefail
program="$1"; artefacts="$2"; shot="$3"; size="$4"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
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
  if [ -n "${app:-}" ]; then
    kill -TERM -- "-$app" 2>/dev/null || true
    for _ in $(seq 1 100); do pgrep -s "$app" >/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$app" 2>/dev/null || true
  fi
  [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

settings="$(node "$here/window_tour_fixtures.mjs" "$home")"
printf 'XDG_DOCUMENTS_DIR="$HOME/Belgeler"\n' >"$home/.config/user-dirs.dirs"
{ printf 'window.__DRAVIK_TOUR__ = %s;\n' "$settings"; cat "$here/window_tour.js"; } >"$work/tour.js"
# The tour's answers land beside the fixtures, in the folder the page reads them from.
acks="$home"

openbox >/dev/null 2>&1 &
wm=$!
for _ in $(seq 1 100); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done
HOME="$home" XDG_RUNTIME_DIR= NO_COLOR=1 DRAVIK_TEST_PAGE_SCRIPT="$work/tour.js" \
  ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
  setsid "$program" >"$log" 2>&1 &
app=$!

fail() {
  echo "window tour: $*" >&2
  tail -n 30 "$log" >&2 || true
  "$shot" "$artefacts/window-failure-$size.png" || true
  exit 1
}
main_window() { xdotool search --onlyvisible --name '^Dravik Vozavavu$' 2>/dev/null | head -n 1; }

step=1
deadline=$((SECONDS + 900))
while :; do
  kill -0 "$app" 2>/dev/null || fail "the program ended"
  [ "$SECONDS" -lt "$deadline" ] || fail "no moment $step in time"
  grep -q "tour:failed" "$log" && fail "$(grep -o 'tour:failed.*' "$log" | head -n 1)"
  # A later start's quick check may open the system-check window over the main one: close it.
  wmctrl -c "Sistem Kontrolü" 2>/dev/null || true
  line="$(grep -o "tour:[a-z]* $step .*" "$log" | head -n 1 || true)"
  if [ -z "$line" ]; then sleep 0.2; continue; fi
  kind="${line#tour:}"; kind="${kind%% *}"
  args="${line#tour:$kind $step }"
  case "$kind" in
    ready) "$shot" "$artefacts/window-$args-$size.png" ;;
    drag)
      read -r x1 y1 x2 y2 <<<"$args"
      eval "$(xdotool getwindowgeometry --shell "$(main_window)")"
      xdotool mousemove $((X + x1)) $((Y + y1)) mousedown 1 mousemove $((X + (x1 + x2) / 2)) $((Y + (y1 + y2) / 2)) \
        mousemove $((X + x2)) $((Y + y2)) mouseup 1 ;;
    dialog)
      # The chooser takes a folder path typed into its location bar.
      for _ in $(seq 1 300); do xdotool search --onlyvisible --name 'seçin$' >/dev/null 2>&1 && break; sleep 0.1; done
      sleep 0.5
      "$shot" "$artefacts/window-chooser-$size.png"
      xdotool key --clearmodifiers ctrl+l
      xdotool type --delay 20 "$args/"
      sleep 0.3
      "$shot" "$artefacts/window-chooser-typed-$size.png"
      xdotool key Return ;;
    chooser)
      for _ in $(seq 1 300); do xdotool search --onlyvisible --name "^$args\$" >/dev/null 2>&1 && break; sleep 0.1; done
      sleep 0.5
      "$shot" "$artefacts/window-chooser-$(echo "$args" | tr ' ' '-')-$size.png"
      xdotool key Escape ;;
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
