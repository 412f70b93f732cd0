#!/usr/bin/env bash
# Runs the system-check window tool under Xvfb with a window manager.
#   system_check_window.sh <tool> <screen WxH> <expected window WxH> <artefact-dir> [GDK_SCALE]
set -euo pipefail
tool="$1"; screen="$2"; expected="$3"; artefacts="$4"; scale="${5:-}"
if [ -z "${DRAVIK_WINDOW_INNER:-}" ]; then
  export DRAVIK_WINDOW_INNER=1
  exec xvfb-run -a -s "-screen 0 ${screen}x24" "$0" "$@"
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=wait_for.sh
. "$here/wait_for.sh"
home="$(mktemp -d)"
cleanup() {
  [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT
openbox >/dev/null 2>&1 &
wm=$!
# The window manager must be up before the window is placed.
wait_for "the window manager" window_manager_up || { echo "system check window: $waited_in_vain" >&2; exit 1; }
env HOME="$home" XDG_RUNTIME_DIR= ${scale:+GDK_SCALE=$scale} ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
  "$tool" "$expected" "$artefacts"
