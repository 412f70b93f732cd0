#!/usr/bin/env bash
# Runs the system-check window tool under Xvfb with a window manager.
#   system_check_window.sh <tool> <screen WxH> <expected window WxH> <artefact-dir> [GDK_SCALE]
set -euo pipefail
tool="$1"; screen="$2"; expected="$3"; artefacts="$4"; scale="${5:-}"
if [ -z "${DRAVIK_WINDOW_INNER:-}" ]; then
  export DRAVIK_WINDOW_INNER=1
  exec xvfb-run -a -s "-screen 0 ${screen}x24" "$0" "$@"
fi
home="$(mktemp -d)"
cleanup() {
  [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT
openbox >/dev/null 2>&1 &
wm=$!
# The window manager must be up before the window is placed; the guard only ends a run that never gets there.
deadline=$((SECONDS + 300))
until wmctrl -m >/dev/null 2>&1; do
  [ "$SECONDS" -lt "$deadline" ] || { echo "system check window: the window manager never came up" >&2; exit 1; }
  sleep 0.1
done
env HOME="$home" XDG_RUNTIME_DIR= ${scale:+GDK_SCALE=$scale} ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
  "$tool" "$expected" "$artefacts"
