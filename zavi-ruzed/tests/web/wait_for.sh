# Waiting in the window scripts, sourced by them: for a condition, never for a time or a count of polls.
#
#   wait_for <what> <command> [args...] || fail "$waited_in_vain"
#
# Runs the command (in this shell, so a probe may set variables) until it succeeds. The guard only turns a run
# that never gets there into a failure that names what it waited for; like the page suites' long guard it is
# far above what the sanitizer build needs on a small or busy machine: DRAVIK_WINDOW_WAIT_S seconds, 240 unless
# set, the same guard the accessibility driver (window_driver.py) and the tour's page script wait with. When
# `wait_watch` holds a process id, that process ending fails the wait at once instead of at the guard.
window_wait_s="${DRAVIK_WINDOW_WAIT_S:-240}"
wait_watch=""
waited_in_vain=""

wait_for() {
  local what="$1"
  shift
  local end=$((SECONDS + window_wait_s))
  until "$@"; do
    if [ -n "$wait_watch" ] && ! kill -0 "$wait_watch" 2>/dev/null; then
      waited_in_vain="the program ended while waiting for $what"
      return 1
    fi
    if [ "$SECONDS" -ge "$end" ]; then
      waited_in_vain="waited ${window_wait_s} s in vain for $what"
      return 1
    fi
    sleep 0.1
  done
}

# The probes the scripts share.
window_manager_up() { wmctrl -m >/dev/null 2>&1; }
# No process is left in the session of the given leader.
session_ended() { ! pgrep -s "$1" >/dev/null; }
process_ended() { ! kill -0 "$1" 2>/dev/null; }

# Ends the program's session: TERM to the whole session, and KILL to what is still there once TERM was
# answered by nothing within the guard.
end_session() {
  local leader="$1" wait_watch=""
  kill -TERM -- "-$leader" 2>/dev/null || true
  wait_for "the program's session to end after TERM" session_ended "$leader" || kill -KILL -- "-$leader" 2>/dev/null || true
}
