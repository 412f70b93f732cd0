#!/usr/bin/env bash
# Starts the real program under Xvfb with a window manager: the undecorated
# 420x280 splash must come first, then the main window once the main page
# reports ready, and the splash must be gone. Screenshots go to $2.
#   xvfb_smoke.sh <dravik-zavi-ruzed> <artefact-dir> <screenshot-tool>
set -euo pipefail
program="$1"
artefacts="$2"
shot="$3"
mkdir -p "$artefacts"

if [ -z "${DRAVIK_SMOKE_INNER:-}" ]; then
  export DRAVIK_SMOKE_INNER=1
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi

home="$(mktemp -d)"
log="$artefacts/xvfb-program.log"
# The program runs in a session of its own, so its web processes (which are not
# children of this shell and may still be writing caches under $home) end with it.
cleanup() {
  if [ -n "${app:-}" ]; then
    kill -TERM -- "-$app" 2>/dev/null || true
    for _ in $(seq 1 100); do pgrep -s "$app" >/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$app" 2>/dev/null || true
    while pgrep -s "$app" >/dev/null; do sleep 0.1; done
  fi
  [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT

openbox >/dev/null 2>&1 &
wm=$!
# The window manager must be up before windows are listed.
for _ in $(seq 1 50); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done

HOME="$home" XDG_RUNTIME_DIR= ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" setsid "$program" >"$log" 2>&1 &
app=$!

fail() {
  echo "xvfb smoke: $*" >&2
  echo "--- windows:" >&2; wmctrl -lG >&2 || true
  echo "--- program log:" >&2; tail -n 40 "$log" >&2 || true
  "$shot" "$artefacts/xvfb-failure.png" || true
  exit 1
}

# title_geometry <title>: "w h" of the window with exactly that title, or nothing.
# A window that closes while it is being listed makes wmctrl fail: that listing counts as empty.
title_geometry() {
  { wmctrl -lG 2>/dev/null || true; } | awk -v t="$1" '{ title=""; for (i=8;i<=NF;i++) title = title (i>8?" ":"") $i; if (title==t) print $5, $6 }'
}

# Deadlines are generous: a sanitizer build under a loaded test run starts slowly.
splash=""
for _ in $(seq 1 600); do
  kill -0 "$app" 2>/dev/null || fail "the program ended early"
  splash="$(title_geometry Dravik)"
  main="$(title_geometry "Dravik Vozavavu")"
  [ -n "$splash" ] && break
  [ -n "$main" ] && break
  sleep 0.1
done
[ -n "$splash" ] || fail "no splash window"
[ "$splash" = "420 280" ] || fail "splash is $splash, not 420 280"
"$shot" "$artefacts/xvfb-splash.png" || true

main=""
for _ in $(seq 1 600); do
  kill -0 "$app" 2>/dev/null || fail "the program ended early"
  main="$(title_geometry "Dravik Vozavavu")"
  splash="$(title_geometry Dravik)"
  [ -n "$main" ] && [ -z "$splash" ] && break
  sleep 0.1
done
[ -n "$main" ] || fail "the main window did not appear"
[ -z "$splash" ] || fail "the splash window is still there"
# The main window comes up maximised on the 1600-pixel-wide screen.
[ "${main%% *}" = "1600" ] || fail "the main window is $main, not maximised"
sleep 1
"$shot" "$artefacts/xvfb-main.png" || fail "no screenshot"
grep -q "başlıyor" "$log" || fail "no start-up line"
# Either the main page reported ready, or the watchdog forced the window after
# 8 s with exactly one error line (a slow start under load).
forced="$(grep -c "frontend app_ready not received in time" "$log" || true)"
[ "$forced" -le 1 ] || fail "the watchdog line was written $forced times"
how="the main page reported ready"
[ "$forced" -eq 1 ] && how="the watchdog forced it after 8 s"
echo "xvfb smoke: splash 420x280, then main window ($main), $how; screenshot $artefacts/xvfb-main.png"
