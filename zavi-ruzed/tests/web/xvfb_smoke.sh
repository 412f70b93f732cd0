#!/usr/bin/env bash
# Starts the real program under Xvfb with a window manager and walks a whole session in it, in the build it was
# given (the test build: AddressSanitizer with its leak check, and UBSan):
#   - the undecorated 420x280 splash comes first, then the main window once the main page reports ready, and the
#     splash is gone;
#   - the home holds a MIME folder of the user's own without its cache, which GIO reads once a chooser asks a
#     file's type;
#   - window_driver.py answers the first start's prompts, signs in to the loopback product server, closes a file
#     chooser without a choice and opens a PDF through another, types a wrong PIN for a SoftHSM2 card in the PIN
#     dialog, and opens and closes the system-check window until the program has released a JavaScript context
#     (counted by the preloaded release counter);
#   - the window's close button asks about the field the session left unsigned, and "Vazgeç" keeps the program;
#   - Dosya > Çıkış asks the same and, answered "Çık", ends the program by itself with status 0, its leak check
#     at exit included, and with every file monitor released (the preloaded watch list holds no inotify watch;
#     the choosers' recent-files list watched its file until the end).
# Every step waits for what it needs; the ceilings only turn a session that never gets there into a failure.
# Screenshots and the program's log go to the artefact folder.
#   xvfb_smoke.sh <dravik-zavi-ruzed> <artefact-dir> <screenshot-tool> <node> <product-server>
#                 <release-counter.so> <sanitizer-runtime or ""> <watch-list.so>
set -euo pipefail
program="$1"
artefacts="$2"
shot="$3"
node="$4"
product_server="$5"
counter="$6"
sanitizer_runtime="$7"
watch_list="$8"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=wait_for.sh
. "$here/wait_for.sh"
# shellcheck source=desktop_session.sh
. "$here/desktop_session.sh"
mkdir -p "$artefacts"

if [ -z "${DRAVIK_DESKTOP_INNER:-}" ]; then
  in_desktop_session 1600x1000 "$0" "$@"
  exit
fi

log="$artefacts/xvfb-program.log"
work="$(mktemp -d)"
released="$work/released"
watches="$work/watches"
cleanup() {
  # The program runs in a session of its own, so its web processes (which are not children of this shell and
  # may still be writing caches in its home) end with it.
  if [ -n "${app:-}" ]; then
    end_session "$app"
    wait_watch="" wait_for "the program's session to end after KILL" session_ended "$app" || true
  fi
  # The peers stop (and remove their folder) when their standard input closes.
  if [ -n "${PEERS_PID:-}" ]; then
    [ -n "${PEERS[1]:-}" ] && eval "exec ${PEERS[1]}>&-"
    wait "$PEERS_PID" 2>/dev/null || true
  fi
  [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "xvfb smoke: $*" >&2
  echo "--- windows:" >&2; wmctrl -lG >&2 || true
  echo "--- JavaScript contexts released: $(cat "$released" 2>/dev/null || echo none)" >&2
  echo "--- program log:" >&2; tail -n 60 "$log" >&2 || true
  "$shot" "$artefacts/xvfb-failure.png" || true
  exit 1
}

start_desktop

# The card, the product server and the document: their settings come as KEY=VALUE lines, then "ready".
coproc PEERS { exec "$node" "$here/card_peers.mjs" "$product_server"; }
declare -A peer
while IFS= read -r -u "${PEERS[0]}" line; do
  [ "$line" = ready ] && break
  peer["${line%%=*}"]="${line#*=}"
done
[ -n "${peer[HOME]:-}" ] || fail "the card peers did not start"
# A MIME folder of the user's own without the database cache, as a tool that adds a type and does not rebuild it
# leaves one, with a pattern given twice: GIO reads it line by line as soon as a chooser asks a file's type.
mkdir -p "${peer[HOME]}/.local/share/mime"
printf '50:application/x-dravik-test:dravik-test-notes\n50:application/x-dravik-test:dravik-test-notes\n' \
  >"${peer[HOME]}/.local/share/mime/globs2"

preload="$counter:$watch_list"
[ -n "$sanitizer_runtime" ] && preload="$sanitizer_runtime:$preload"
HOME="${peer[HOME]}" SOFTHSM2_CONF="${peer[SOFTHSM2_CONF]}" DRAVIK_TEST_SERVER_ORIGIN="${peer[DRAVIK_TEST_SERVER_ORIGIN]}" \
  DRAVIK_TEST_CA_FILE="${peer[DRAVIK_TEST_CA_FILE]}" XDG_RUNTIME_DIR= LD_PRELOAD="$preload" \
  DRAVIK_TEST_JSC_RELEASE_COUNT="$released" DRAVIK_TEST_JSC_RELEASE_PROGRAM="$program" \
  DRAVIK_TEST_INOTIFY_WATCHES="$watches" DRAVIK_TEST_INOTIFY_PROGRAM="$program" setsid "$program" >"$log" 2>&1 &
app=$!
wait_watch="$app"

# title_geometry <title>: "w h" of the window with exactly that title, or nothing.
# A window that closes while it is being listed makes wmctrl fail: that listing counts as empty.
title_geometry() {
  { wmctrl -lG 2>/dev/null || true; } | awk -v t="$1" '{ title=""; for (i=8;i<=NF;i++) title = title (i>8?" ":"") $i; if (title==t) print $5, $6 }'
}

# The splash comes first: it must be listed before the main window is.
splash_or_main() {
  splash="$(title_geometry Dravik)"
  main="$(title_geometry "Dravik Vozavavu")"
  [ -n "$splash" ] || [ -n "$main" ]
}
wait_for "the splash window" splash_or_main || fail "$waited_in_vain"
[ -n "$splash" ] || fail "no splash window: the main window ($main) came first"
[ "$splash" = "420 280" ] || fail "splash is $splash, not 420 280"
"$shot" "$artefacts/xvfb-splash.png" || true

main_without_splash() {
  main="$(title_geometry "Dravik Vozavavu")"
  splash="$(title_geometry Dravik)"
  [ -n "$main" ] && [ -z "$splash" ]
}
wait_for "the main window with the splash gone" main_without_splash ||
  fail "$waited_in_vain; main window: ${main:-none}, splash: ${splash:-none}"
# The main window comes up maximised on the 1600-pixel-wide screen.
[ "${main%% *}" = "1600" ] || fail "the main window is $main, not maximised"
grep -q "başlıyor" "$log" || fail "no start-up line"

driver() {
  /usr/bin/python3 "$here/window_driver.py" "$app" "$@"
}
driver session DOCUMENT="${peer[DOCUMENT]}" EMAIL="${peer[EMAIL]}" PASSWORD="${peer[PASSWORD]}" \
  WRONG_PIN="9${peer[PIN]}" RELEASE_COUNT="$released" || fail "the session did not go through"
"$shot" "$artefacts/xvfb-main.png" || fail "no screenshot"

# Either the main page reported ready, or the watchdog forced the window after
# 8 s with exactly one error line (a slow start under load).
forced="$(grep -c "frontend app_ready not received in time" "$log" || true)"
[ "$forced" -le 1 ] || fail "the watchdog line was written $forced times"
how="the main page reported ready"
[ "$forced" -eq 1 ] && how="the watchdog forced it after 8 s"

# The window's close button, through the window manager: the session left a drawn field unsigned, so the page
# asks first and the window stays; "Vazgeç" keeps the program.
wmctrl -F -c "Dravik Vozavavu" || fail "the window manager did not take the close request"
driver asked || fail "the close button did not ask about the unsigned field"
"$shot" "$artefacts/xvfb-close-question.png" || fail "no screenshot"
driver keep || fail "Vazgeç did not keep the program"
[ -n "$(title_geometry "Dravik Vozavavu")" ] || fail "the main window closed although the user kept it"
kill -0 "$app" 2>/dev/null || fail "the program ended although the user kept it"

driver quit || fail "Dosya > Çıkış could not be chosen"
wait_watch=""
wait_for "the program to end after Dosya > Çıkış" process_ended "$app" || fail "$waited_in_vain"
status=0
wait "$app" || status=$?
ended="$app"
app=""
# Its web processes end with it; nothing of the session may be left.
wait_for "the program's web processes to end with it" session_ended "$ended" || fail "$waited_in_vain"
if grep -qE "ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:|LeakSanitizer has encountered" "$log"; then
  fail "the sanitizers reported at the end of the session"
fi
[ "$status" -eq 0 ] || fail "the program ended with status $status after Dosya > Çıkış"
# Every file monitor (the choosers' recent-files list among them) was released before the end.
[ -f "$watches" ] || fail "the watch list was not written"
[ ! -s "$watches" ] || fail "the program ended with file monitors still watching: $(tr '\n' ';' <"$watches")"
echo "xvfb smoke: splash 420x280, then main window ($main), $how; session walked (sign-in, file choosers," \
  "wrong PIN, system-check window, $(cat "$released") JavaScript contexts released); the close button and" \
  "Dosya > Çıkış asked about the unsigned field; quit with status 0;" \
  "screenshot $artefacts/xvfb-main.png"
