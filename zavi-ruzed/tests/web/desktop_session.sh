# shellcheck shell=bash
# The desktop of the window scripts that read the program through the accessibility bus, sourced by them after
# wait_for.sh.
#
#   [ -n "${DRAVIK_DESKTOP_INNER:-}" ] || { in_desktop_session <WxH> "$0" "$@"; exit; }
#       runs the script again inside Xvfb (one screen of that size) and a D-Bus session of its own, whose
#       accessibility bus is started on it, with a scratch home for whatever the session's services write
#   start_desktop
#       in the inner run: the window manager up and accessibility switched on before the program starts, so
#       that its windows and pages can be read; sets `wm`, and calls the script's `fail` on a fault
#   end_desktop
#       in the cleanup: the program of `app` and the window manager ended

in_desktop_session() {
  local screen="$1" status=0
  shift
  desktop_scratch="$(mktemp -d)"
  trap 'rm -rf "$desktop_scratch"' EXIT
  mkdir -m 0700 "$desktop_scratch/home" "$desktop_scratch/run"
  DRAVIK_DESKTOP_INNER=1 HOME="$desktop_scratch/home" XDG_RUNTIME_DIR="$desktop_scratch/run" \
    xvfb-run -a -s "-screen 0 ${screen}x24" dbus-run-session -- "$@" || status=$?
  return "$status"
}

start_desktop() {
  openbox >/dev/null 2>&1 &
  wm=$!
  wait_for "the window manager" window_manager_up || fail "$waited_in_vain"
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
    string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null || fail "accessibility could not be switched on"
}

# For the script's cleanup: the program's session (in `app`) ended and the window manager stopped.
end_desktop() {
  [ -n "${app:-}" ] && end_session "$app"
  [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null || true
  wait 2>/dev/null || true
}
