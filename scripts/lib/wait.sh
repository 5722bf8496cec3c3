# Waiting for a condition on a deadline of the clock: not a count of tries, which a slow machine
# would make longer or shorter. Source it.

# Runs the command until it succeeds; false once SECONDS have passed.
#   wait_for SECONDS COMMAND [ARGS...]
wait_for() {
  local deadline=$(($(date +%s) + $1))
  shift
  until "$@"; do
    (($(date +%s) < deadline)) || return 1
    sleep 0.05
  done
}

# Runs the command with its output thrown away, for conditions that talk.
quietly() { "$@" >/dev/null 2>&1; }
