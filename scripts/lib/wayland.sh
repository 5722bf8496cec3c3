# Headless Wayland compositors for the Wayland-session tests: sway and mutter, each with Xwayland
# and a private session bus, run as an unprivileged user (sway refuses root, and a compositor's
# clients share its user). Source it after scripts/lib/services.sh, call start_services first,
# then start_sway or start_mutter; stop_wayland runs on exit (before whatever ran there already).
#
# Each start exports what its clients need: WAYLAND_DISPLAY, DISPLAY (its Xwayland), XAUTHORITY
# where the compositor sets one, XDG_RUNTIME_DIR, HOME and the XDG folders (owned by that user),
# DBUS_SESSION_BUS_ADDRESS (its bus), XDG_SESSION_TYPE, PULSE_SERVER (a socket of the sound
# server of start_services that the session's user may use), and KESTROVA_WAYLAND_SESSION (sway or
# mutter), KESTROVA_WAYLAND_UID and KESTROVA_WAYLAND_GID: the user to run clients as
# (as_wayland_user does). mutter's bus also has an unlocked secret store of that user, as a GNOME
# session has. A second start replaces the exports with its own compositor's; both keep running
# until stop_wayland. The seat of either has no keyboard until a client attaches one.

wayland_uid=${KESTROVA_WAYLAND_UID:-65534}
wayland_gid=${KESTROVA_WAYLAND_GID:-65534}
wayland_pids=()
# Stopped after the compositors: what runs on a session's bus, and each session's bus.
wayland_session_pids=()
wayland_bus_addresses=()
wayland_sandbox=""
wayland_dir=""
# The sound server's own socket, and the index of the module that serves the sessions' socket.
wayland_pulse_server=""
wayland_pulse_module=""

# How long a session's compositor, Xwayland or secret store may take to come up: generous, for a
# loaded two-core machine.
wayland_start_seconds=${KESTROVA_WAYLAND_START_SECONDS:-120}

source "$(dirname "${BASH_SOURCE[0]}")/wait.sh"

# Runs the command as the session's user, with the environment as it is.
as_wayland_user() {
  setpriv --reuid="$wayland_uid" --regid="$wayland_gid" --clear-groups -- "$@"
}

# As a sway session does, the bus starts its services (gnome-terminal's server) on this display.
start_sway() {
  wayland_session_dir sway || return 1
  local dir=$wayland_dir
  cat >"$dir/sway.conf" <<CONF
xwayland force
output HEADLESS-1 resolution 1280x800
exec dbus-update-activation-environment WAYLAND_DISPLAY DISPLAY SWAYSOCK || true && env >$dir/session.env.part && mv $dir/session.env.part $dir/session.env
CONF
  chown "$wayland_uid:$wayland_gid" "$dir/sway.conf"
  local started
  started=$(date +%s%N)
  wayland_launch "$dir" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman -- \
    sway -c "$dir/sway.conf" || return 1
  wayland_wait_ready sway "$dir" "$started"
}

# mutter ends with the program it runs: that program stays until stop_wayland.
start_mutter() {
  wayland_session_dir mutter || return 1
  local dir=$wayland_dir
  local started
  started=$(date +%s%N)
  wayland_launch "$dir" -- mutter --headless --wayland --wayland-display kestrova-mutter \
    --virtual-monitor 1280x800 -- sh -c \
    "echo \$\$ >$dir/holder.pid; env >$dir/session.env.part && mv $dir/session.env.part \
$dir/session.env && exec sleep infinity" || return 1
  local ready=0
  wayland_wait_ready mutter "$dir" "$started" || ready=1
  local holder
  holder=$(cat "$dir/holder.pid" 2>/dev/null || true)
  [ -n "$holder" ] && wayland_pids=("$holder" "${wayland_pids[@]}")
  ((ready == 0)) || return 1
  wayland_start_secret_store "$dir"
}

stop_wayland() {
  # The compositors first (they end their Xwayland), then their bus sessions: the bus daemons
  # and every process on them (the secret stores, what the buses started for their clients).
  # dbus-run-session, ended with its compositor, leaves its daemon behind.
  local on_buses=() address
  for address in "${wayland_bus_addresses[@]}"; do
    on_buses+=($(wayland_bus_processes "$address"))
  done
  wayland_stop_pids "${wayland_pids[@]}"
  wayland_stop_pids "${wayland_session_pids[@]}" "${on_buses[@]}"
  wayland_pids=()
  wayland_session_pids=()
  wayland_bus_addresses=()
  if [ -n "$wayland_pulse_module" ]; then
    PULSE_SERVER=$wayland_pulse_server pactl unload-module "$wayland_pulse_module" 2>/dev/null ||
      true
  fi
  wayland_pulse_module=""
  [ -n "$wayland_sandbox" ] && rm -rf "$wayland_sandbox"
  wayland_sandbox=""
}

# The process ids of the bus's daemon and of every client on it, as the bus itself tells (one call):
# dbus-run-session names no daemon process, and services the bus starts are nobody's children.
wayland_bus_processes() {
  as_wayland_user busctl --address="$1" list --no-legend 2>/dev/null |
    awk '$2 ~ /^[0-9]+$/ && $3 != "busctl" { print $2 }' | sort -u || true
}

# Ends the processes and waits until they are gone: our own children are reaped, the others are
# watched for up to ten seconds.
wayland_stop_pids() {
  local pid
  for pid in "$@"; do kill "$pid" 2>/dev/null || true; done
  for pid in "$@"; do
    wait "$pid" 2>/dev/null || true
    wait_for 10 wayland_gone "$pid" || true
  done
}

wayland_gone() { ! kill -0 "$1" 2>/dev/null; }

# Makes wayland_dir a folder of the session's user for one compositor: home, runtime folder (0700)
# and XDG folders.
wayland_session_dir() {
  if [ -z "$wayland_sandbox" ]; then
    wayland_sandbox=$(mktemp -d /tmp/kestrova-wayland.XXXXXX) || return 1
    chmod 0755 "$wayland_sandbox"
    wayland_stop_on_exit
    wayland_share_sound_server
  fi
  local dir="$wayland_sandbox/$1"
  mkdir -p "$dir/home" "$dir/cache" "$dir/data" "$dir/config"
  mkdir -m 0700 -p "$dir/run"
  chown -R "$wayland_uid:$wayland_gid" "$dir"
  wayland_dir=$dir
}

# Starts `env VARS... -- PROGRAM ARGS...` as the session's user in a clean environment under a
# private bus, keeping the program's process id (the shell execs into it) for stop_wayland.
wayland_launch() {
  local dir=$1 vars=()
  shift
  while [ "$1" != "--" ]; do vars+=("$1"); shift; done
  shift
  env -i PATH="$PATH" LANG=C.UTF-8 HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" \
    XDG_CACHE_HOME="$dir/cache" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" \
    XDG_SESSION_TYPE=wayland "${vars[@]}" \
    setpriv --reuid="$wayland_uid" --regid="$wayland_gid" --clear-groups -- \
    dbus-run-session -- sh -c 'echo $$ >"$0/compositor.pid"; exec "$@"' "$dir" "$@" \
    >"$dir/compositor.log" 2>&1 &
  wayland_pids+=($!)
}

# The sound server of start_services runs as root with its socket in a folder of root's: it also
# listens on a socket in the sandbox, open to any user, for the sessions' clients. Called while
# the environment is still start_services' own.
wayland_share_sound_server() {
  wayland_pulse_server=${PULSE_SERVER:-unix:$XDG_RUNTIME_DIR/pulse/native}
  mkdir -m 0755 "$wayland_sandbox/pulse"
  wayland_pulse_module=$(PULSE_SERVER=$wayland_pulse_server pactl load-module \
    module-native-protocol-unix auth-anonymous=1 socket="$wayland_sandbox/pulse/native") || {
    echo "wayland: the sound server did not open a socket for the sessions"
    wayland_pulse_module=""
  }
}

# Starts an unlocked secret store of the session's user on the session's bus, keeping its process
# id for stop_wayland.
wayland_start_secret_store() {
  local dir=$1
  # In the foreground, so that $! is the store itself (setpriv execs into it).
  printf %s kestrova-test |
    setpriv --reuid="$wayland_uid" --regid="$wayland_gid" --clear-groups -- \
      gnome-keyring-daemon --foreground --unlock --components=secrets \
      >"$dir/keyring.env" 2>"$dir/keyring.log" &
  wayland_session_pids+=($!)
  # Asked before the store has its name, the bus would start another one; and it takes its name
  # before its login collection is there.
  wait_for "$wayland_start_seconds" wayland_secrets_named &&
    wait_for "$wayland_start_seconds" wayland_secrets_collection && return 0
  echo "wayland: the secret store of $dir did not start; its log ends:"
  tail -n 20 "$dir/keyring.log"
  return 1
}

wayland_secrets_named() {
  local reply
  reply=$(as_wayland_user dbus-send --session --print-reply --dest=org.freedesktop.DBus \
    /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets \
    2>/dev/null) || return 1
  [[ $reply == *"boolean true"* ]]
}

wayland_secrets_collection() {
  local reply
  reply=$(as_wayland_user dbus-send --session --print-reply --dest=org.freedesktop.secrets \
    /org/freedesktop/secrets org.freedesktop.Secret.Service.ReadAlias string:default \
    2>/dev/null) || return 1
  [[ $reply == *'object path "/org/freedesktop/secrets/collection/'* ]]
}

wayland_x_answers() { as_wayland_user xdpyinfo >/dev/null 2>&1; }

# Waits for the session's environment and its Xwayland, then exports them; false after
# wayland_start_seconds.
wayland_wait_ready() {
  local name=$1 dir=$2 started=$3
  wait_for "$wayland_start_seconds" test -f "$dir/session.env" || true
  local pid
  pid=$(cat "$dir/compositor.pid" 2>/dev/null || true)
  [ -n "$pid" ] && wayland_pids=("$pid" "${wayland_pids[@]}")
  if [ ! -f "$dir/session.env" ]; then
    echo "wayland: $name did not start; its log ends:"
    tail -n 20 "$dir/compositor.log"
    return 1
  fi
  local key
  for key in WAYLAND_DISPLAY DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS SWAYSOCK; do
    unset "$key"
    local line
    line=$(grep -m1 "^$key=" "$dir/session.env" || true)
    [ -n "$line" ] && export "$line"
  done
  export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" XDG_CACHE_HOME="$dir/cache"
  export XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" XDG_SESSION_TYPE=wayland
  if [ -n "$wayland_pulse_module" ]; then export PULSE_SERVER="unix:$wayland_sandbox/pulse/native"; fi
  export KESTROVA_WAYLAND_SESSION=$name KESTROVA_WAYLAND_UID=$wayland_uid
  export KESTROVA_WAYLAND_GID=$wayland_gid
  wayland_bus_addresses+=("$DBUS_SESSION_BUS_ADDRESS")
  # mutter starts its Xwayland on the first X client, this one.
  if ! wait_for "$wayland_start_seconds" wayland_x_answers; then
    echo "wayland: the Xwayland of $name on ${DISPLAY:-(none)} did not answer"
    return 1
  fi
  echo "wayland: $name on $WAYLAND_DISPLAY with Xwayland $DISPLAY" \
    "after $((($(date +%s%N) - started) / 1000000)) ms, in $dir"
}

# Puts stop_wayland before the exit trap already set (stop_services), once. A subshell shows its
# parent's traps but does not run them, so there stop_wayland is the whole trap: the parent's
# services stay for the parent.
wayland_stop_on_exit() {
  local previous=""
  if ((BASH_SUBSHELL == 0)); then
    local current
    current=$(trap -p EXIT)
    eval "set -- $current"
    previous=${3:-}
  fi
  trap "stop_wayland${previous:+; $previous}" EXIT
}
