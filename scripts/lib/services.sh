# Starts the real components the tests use, in an isolated home, and stops them again.
# Source it, then call start_services; stop_services runs on exit.

service_pids=()

start_services() {
  sandbox=$(mktemp -d /tmp/kestrova-test.XXXXXX)
  export HOME="$sandbox/home" XDG_RUNTIME_DIR="$sandbox/run" XDG_CACHE_HOME="$sandbox/cache"
  export XDG_DATA_HOME="$sandbox/data" XDG_CONFIG_HOME="$sandbox/config"
  mkdir -p "$HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
  mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
  trap stop_services EXIT

  # X server for windows, clipboard and key synthesis.
  local display=:$((90 + RANDOM % 100))
  Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp -noreset >"$sandbox/xvfb.log" 2>&1 &
  service_pids+=($!)
  export DISPLAY=$display
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

  # Session bus with an unlocked secret store.
  eval "$(dbus-launch --sh-syntax)"
  service_pids+=("$DBUS_SESSION_BUS_PID")
  # In the foreground, so that $! is this run's daemon and not another run's on the same machine.
  printf %s kestrova-test |
    gnome-keyring-daemon --foreground --unlock --components=secrets \
      >"$sandbox/keyring.env" 2>"$sandbox/keyring.log" &
  service_pids+=($!)
  wait_for_bus_name org.freedesktop.secrets || echo "services: the secret store did not start"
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
    --log-target=file:"$sandbox/pulse.log" || echo "services: pulseaudio did not start"
  for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  local pulse_pid
  pulse_pid=$(cat "$XDG_RUNTIME_DIR/pulse/pid" 2>/dev/null || true)
  [ -n "$pulse_pid" ] && service_pids+=("$pulse_pid")
  echo "services: X $DISPLAY, D-Bus, secret store and sound server in $sandbox"
}

# True once a process owns the name on the session bus; false after about ten seconds.
wait_for_bus_name() {
  local _ reply
  for _ in $(seq 100); do
    reply=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null || true)
    if [[ $reply == *"boolean true"* ]]; then return 0; fi
    sleep 0.1
  done
  return 1
}

stop_services() {
  local pid
  for pid in "${service_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  service_pids=()
  [ -n "${sandbox:-}" ] && rm -rf "$sandbox"
}
