#!/usr/bin/env bash
# Starts the real program of a test build under Xvfb the way a file manager opens a file with it: once with a
# PDF on its command line, once with the PDF and a detached signature, once with a PDF that is not there and the
# signature. window_driver.py reads the window through the accessibility bus: after the first start's prompts the
# PDF's tab holds its pages; with the signature (whose signed original it chooses when the program asks) the
# verification screen is in front and has verified it, and after the missing PDF it also names that PDF with its
# cause. A screenshot of each state goes to the artefact folder as window-startup-<state>-<WxH>.png.
#   startup_window.sh <dravik-zavi-ruzed> <artefact-dir> <screenshot-tool> <node> <WxH>
set -euo pipefail
program="$1"; artefacts="$2"; shot="$3"; node="$4"; size="$5"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=wait_for.sh
. "$here/wait_for.sh"
# shellcheck source=desktop_session.sh
. "$here/desktop_session.sh"
mkdir -p "$artefacts"

if [ -z "${DRAVIK_DESKTOP_INNER:-}" ]; then
  in_desktop_session "$size" "$0" "$@"
  exit
fi

work="$(mktemp -d)"
log="$artefacts/window-startup-$size.log"
cleanup() {
  end_desktop
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "start-up window: $*" >&2
  echo "--- windows:" >&2; wmctrl -lG >&2 || true
  echo "--- program log:" >&2; tail -n 40 "$log" >&2 || true
  "$shot" "$artefacts/window-startup-failure-$size.png" || true
  exit 1
}

start_desktop
# The pointer waits in the bottom-left corner, over the status line: in the middle its tooltips would show in
# the pictures.
xdotool mousemove 0 $((${size#*x} - 1))

declare -A file
while IFS='=' read -r key value; do file["$key"]="$value"; done < <("$node" "$here/startup_window_fixtures.mjs" "$work/files")
if [ -z "${file[DOCUMENT]:-}" ] || [ -z "${file[SIGNATURE]:-}" ] || [ -z "${file[ORIGINAL]:-}" ]; then
  fail "the files were not made"
fi

# start <state> <driver values> -- <files>: a fresh home, the program started with the files, the driver's
# "opened" scenario, then a screenshot of the state it reached.
start() {
  local state="$1" home="$work/home-$1"
  shift
  local values=()
  while [ "$1" != -- ]; do values+=("$1"); shift; done
  shift
  mkdir -p "$home"
  HOME="$home" XDG_RUNTIME_DIR='' ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" setsid "$program" "$@" >>"$log" 2>&1 &
  app=$!
  wait_watch="$app"
  /usr/bin/python3 "$here/window_driver.py" "$app" opened "${values[@]}" || fail "the program started with $* did not show it"
  "$shot" "$artefacts/window-startup-$state-$size.png" || fail "no screenshot"
}

stop() {
  end_session "$app"
  wait_watch="" wait_for "the program's session to end" session_ended "$app" || fail "$waited_in_vain"
  app=""
}

: >"$log"
start pdf "DOCUMENT=${file[DOCUMENT]}" -- "${file[DOCUMENT]}"
stop
start verify "DOCUMENT=${file[DOCUMENT]}" "SIGNATURE=${file[SIGNATURE]}" "ORIGINAL=${file[ORIGINAL]}" -- "${file[DOCUMENT]}" "${file[SIGNATURE]}"
/usr/bin/python3 "$here/window_driver.py" "$app" document "DOCUMENT=${file[DOCUMENT]}" || fail "the document's tab did not show it"
"$shot" "$artefacts/window-startup-verify-then-pdf-$size.png" || fail "no screenshot"
stop
start unopened-then-verify "MISSING=$work/taşınmış belge.pdf" "SIGNATURE=${file[SIGNATURE]}" "ORIGINAL=${file[ORIGINAL]}" -- \
  "$work/taşınmış belge.pdf" "${file[SIGNATURE]}"
stop
echo "start-up window at $size: the PDF opened in its tab, the signature verified beside it, a missing PDF named beside a verified signature; screenshots in $artefacts"
