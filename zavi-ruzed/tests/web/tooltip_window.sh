#!/usr/bin/env bash
# The real window of a test build under Xvfb, with a page whose button changes its title under a resting
# pointer: the tooltip shown follows the title (a shorter text, none, a new one) and goes when the button goes,
# and the place a tooltip left is drawn again, never kept as an empty box. Screenshots of each state go to the
# artefact folder as window-tooltip-<state>-<WxH>.png.
#   tooltip_window.sh <dravik-zavi-ruzed> <artefact-dir> <screenshot-tool> <WxH>
set -euo pipefail
program="$1"; artefacts="$2"; shot="$3"; size="$4"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=wait_for.sh
. "$here/wait_for.sh"
mkdir -p "$artefacts"
if [ -z "${DRAVIK_TOOLTIP_INNER:-}" ]; then
  export DRAVIK_TOOLTIP_INNER=1
  exec xvfb-run -a -s "-screen 0 ${size}x24" "$0" "$@"
fi

work="$(mktemp -d)"
home="$work/home"
mkdir -p "$home/.config"
log="$artefacts/window-tooltip-$size.log"
cleanup() {
  [ -n "${app:-}" ] && end_session "$app"
  [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "tooltip window: $*" >&2
  tail -n 30 "$log" >&2 || true
  "$shot" "$artefacts/window-tooltip-failure-$size.png" || true
  exit 1
}

# The page: a plain cover over everything and a button with a long title in its middle; each later state waits
# for the host's file step-<n>.
blue="20,90,160"
cat >"$work/tip.js" <<SCRIPT
(() => {
  if (/splash|system-check/.test(location.pathname)) return;
  const dir = ${work@Q};
  const invoke = (cmd, args) => window.__DRAVIK_IPC__.invoke(cmd, args);
  const say = (m) => invoke('log_client_error', { message: 'tip:' + m, stack: null, url: null, line: null, col: null });
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (name) => {
    while (!(await invoke('verify_file_sha256', { path: dir + '/' + name }).then(() => true, () => false))) await pause(100);
  };
  window.addEventListener('load', async () => {
    const cover = document.createElement('div');
    Object.assign(cover.style, { position: 'fixed', inset: '0', background: 'rgb(${blue})', zIndex: 2147483646 });
    document.body.appendChild(cover);
    // The button in the middle half of the view, in the cover's colour: only a tooltip differs from the cover.
    const b = document.createElement('button');
    b.title = 'Yeni imza eklemek için imzalı çıktıyı açın: /home/kullanici/Belgeler/sozlesme-imzali.pdf';
    Object.assign(b.style, { position: 'fixed', left: '25vw', top: '25vh', width: '50vw', height: '50vh', zIndex: 2147483647, padding: '0', border: '0', background: 'rgb(${blue})' });
    document.body.appendChild(b);
    say('ready');
    await until('step-1'); b.title = 'Kısa'; say('short');
    await until('step-2'); b.title = ''; say('cleared');
    await until('step-3'); b.title = 'Yeniden'; say('again');
    await until('step-4'); b.remove(); say('removed');
  });
})();
SCRIPT

openbox >/dev/null 2>&1 &
wm=$!
wait_for "the window manager" window_manager_up || fail "$waited_in_vain"
width="${size%x*}"; height="${size#*x}"
xdotool mousemove 0 $((height - 1))
HOME="$home" XDG_RUNTIME_DIR= NO_COLOR=1 DRAVIK_TEST_PAGE_SCRIPT="$work/tip.js" \
  ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
  setsid "$program" >"$log" 2>&1 &
app=$!
wait_watch="$app"

said() { grep -q "tip:$1" "$log"; }
main_window() { xdotool search --onlyvisible --name '^Dravik Vozavavu$' 2>/dev/null | head -n 1; }
main_shown() { [ -n "$(main_window)" ]; }
# The tooltip: a shown window of the program other than its main window; its place as x,y,w,h in `tip`.
tip=""
tooltip_shown() {
  local main id
  main="$(main_window)"
  for id in $(xdotool search --onlyvisible --pid "$app" 2>/dev/null); do
    [ "$id" = "$main" ] && continue
    eval "$(xwininfo -id "$id" | awk '/Absolute upper-left X/{print "tx="$NF} /Absolute upper-left Y/{print "ty="$NF} /Width:/{print "tw="$NF} /Height:/{print "th="$NF}')"
    tip="$tx,$ty,$tw,$th"
    return 0
  done
  return 1
}
tooltip_gone() { ! tooltip_shown; }
tooltip_narrower() { tooltip_shown && [ "$(cut -d, -f3 <<<"$tip")" -lt "$(cut -d, -f3 <<<"$1")" ]; }
# Every pixel of the rectangles (less the excluded ones) shows the page's cover, on a fresh screenshot.
shows_cover() {
  "$shot" "$work/now.png" && python3 "$here/png_pixels.py" "$work/now.png" "$blue" "$1" "${2:-}" >"$work/pixels.txt"
}
step() { : >"$work/step-$1"; wait_for "the page's state $2" said "$2" || fail "$waited_in_vain"; }

wait_for "the main window" main_shown || fail "$waited_in_vain"
wait_for "the page's button" said ready || fail "$waited_in_vain"
# A real move onto the middle of the button: from here on the pointer rests.
xdotool mousemove --sync "$((width / 2))" "$((height / 2))"
wait_for "the tooltip of the button" tooltip_shown || fail "$waited_in_vain"
long="$tip"
"$shot" "$artefacts/window-tooltip-shown-$size.png"

# A shorter title: the tooltip follows, and where the long one was the page shows again.
step 1 short
wait_for "the tooltip to take the shorter title" tooltip_narrower "$long" || fail "$waited_in_vain (long $long, now $tip)"
short="$tip"
wait_for "the place of the long tooltip drawn again" shows_cover "$long" "$short" ||
  fail "$waited_in_vain: $(cat "$work/pixels.txt")"
"$shot" "$artefacts/window-tooltip-short-$size.png"

# No title: no tooltip, and no empty box where it was.
step 2 cleared
wait_for "the tooltip to go with the title" tooltip_gone || fail "$waited_in_vain"
wait_for "the place of the tooltip drawn again" shows_cover "$short" || fail "$waited_in_vain: $(cat "$work/pixels.txt")"
"$shot" "$artefacts/window-tooltip-cleared-$size.png"

# A new title under the resting pointer: its tooltip shows without a move.
step 3 again
wait_for "the new title's tooltip" tooltip_shown || fail "$waited_in_vain"
again="$tip"
# The button taken away: its tooltip goes, and the page shows where both were.
step 4 removed
wait_for "the tooltip to go with the button" tooltip_gone || fail "$waited_in_vain"
wait_for "the place of the tooltip drawn again" shows_cover "$again" || fail "$waited_in_vain: $(cat "$work/pixels.txt")"
"$shot" "$artefacts/window-tooltip-removed-$size.png"
echo "tooltip window at $size: the tooltip followed its title and left no trace"
