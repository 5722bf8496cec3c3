# Starts the real components the tests use, in an isolated home, and stops them again.
# Source it, then call start_services; stop_services runs on exit. A component that does not come
# up fails start_services, which says which one and shows the end of its log.

source "$(dirname "${BASH_SOURCE[0]}")/wait.sh"

service_pids=()
# How long each component may take to come up: generous, for a loaded two-core machine.
service_start_seconds=${KESTROVA_SERVICE_START_SECONDS:-30}

# Says on standard error that NAME did not start, with the end of LOG if there is one; false.
service_failed() {
  echo "services: $1 did not start within ${service_start_seconds}s" >&2
  if [ -n "${2:-}" ] && [ -s "$2" ]; then
    echo "services: the end of $2:" >&2
    tail -n 20 "$2" >&2
  fi
  return 1
}

start_services() {
  sandbox=$(mktemp -d /tmp/kestrova-test.XXXXXX)
  export HOME="$sandbox/home" XDG_RUNTIME_DIR="$sandbox/run" XDG_CACHE_HOME="$sandbox/cache"
  export XDG_DATA_HOME="$sandbox/data" XDG_CONFIG_HOME="$sandbox/config"
  mkdir -p "$HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
  mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
  trap stop_services EXIT

  # X server for windows, clipboard and key synthesis, on a display number of its own choosing,
  # which it writes once it accepts clients.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset \
    3>"$sandbox/xvfb.display" >"$sandbox/xvfb.log" 2>&1 &
  service_pids+=($!)
  wait_for "$service_start_seconds" test -s "$sandbox/xvfb.display" ||
    service_failed "the X server (Xvfb)" "$sandbox/xvfb.log" || return 1
  export DISPLAY=":$(tr -d '[:space:]' <"$sandbox/xvfb.display")"
  wait_for "$service_start_seconds" quietly xdpyinfo ||
    service_failed "the X server on $DISPLAY" "$sandbox/xvfb.log" || return 1

  # Session bus with an unlocked secret store.
  local bus
  bus=$(dbus-launch --sh-syntax) || service_failed "the session bus (dbus-launch)" || return 1
  eval "$bus"
  service_pids+=("$DBUS_SESSION_BUS_PID")
  # In the foreground, so that $! is this run's daemon and not another run's on the same machine.
  printf %s kestrova-test |
    gnome-keyring-daemon --foreground --unlock --components=secrets \
      >"$sandbox/keyring.env" 2>"$sandbox/keyring.log" &
  service_pids+=($!)
  wait_for "$service_start_seconds" bus_name_owned org.freedesktop.secrets ||
    service_failed "the secret store (gnome-keyring-daemon)" "$sandbox/keyring.log" || return 1
  # Whatever variables it announces (none in recent versions) go to the tests.
  local line
  while IFS= read -r line; do
    if [[ $line == [A-Z_]*=* ]]; then export "$line"; fi
  done <"$sandbox/keyring.env"

  # Sound server with a null sink whose monitor is the default source.
  cat >"$sandbox/pa.pa" <<PA
load-module module-native-protocol-unix
load-module module-null-sink sink_name=vsink
set-default-sink vsink
set-default-source vsink.monitor
PA
  pulseaudio --daemonize=yes -n -F "$sandbox/pa.pa" --exit-idle-time=-1 --system=false \
    --log-target=file:"$sandbox/pulse.log" ||
    service_failed "the sound server (pulseaudio)" "$sandbox/pulse.log" || return 1
  wait_for "$service_start_seconds" quietly pactl info ||
    service_failed "the sound server (pactl info)" "$sandbox/pulse.log" || return 1
  local pulse_pid
  pulse_pid=$(cat "$XDG_RUNTIME_DIR/pulse/pid" 2>/dev/null || true)
  [ -n "$pulse_pid" ] && service_pids+=("$pulse_pid")
  echo "services: X $DISPLAY, D-Bus, secret store and sound server in $sandbox"
}

# True when a process owns the name on the session bus.
bus_name_owned() {
  local reply
  reply=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null) || return 1
  [[ $reply == *"boolean true"* ]]
}

stop_services() {
  local pid
  for pid in "${service_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  service_pids=()
  [ -n "${sandbox:-}" ] && rm -rf "$sandbox"
}
