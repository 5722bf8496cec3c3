# Headless Wayland compositors for the Wayland-session tests: sway and mutter, each with Xwayland
# and a private session bus, run as an unprivileged user (sway refuses root, and a compositor's
# clients share its user). Source it after scripts/lib/services.sh, call start_services first,
# then start_sway or start_mutter; stop_wayland runs on exit (before whatever ran there already).
#
# Each start exports what its clients need: WAYLAND_DISPLAY, DISPLAY (its Xwayland), XAUTHORITY
# where the compositor sets one, XDG_RUNTIME_DIR, HOME and the XDG folders (owned by that user),
# DBUS_SESSION_BUS_ADDRESS (its bus), XDG_SESSION_TYPE, and KESTROVA_WAYLAND_SESSION (sway or
# mutter), KESTROVA_WAYLAND_UID and KESTROVA_WAYLAND_GID: the user to run clients as
# (as_wayland_user does). A second start replaces the exports with its own compositor's; both
# keep running until stop_wayland. The seat of either has no keyboard until a client attaches one.

wayland_uid=${KESTROVA_WAYLAND_UID:-65534}
wayland_gid=${KESTROVA_WAYLAND_GID:-65534}
wayland_pids=()
wayland_sandbox=""
wayland_dir=""

# Runs the command as the session's user, with the environment as it is.
as_wayland_user() {
  setpriv --reuid="$wayland_uid" --regid="$wayland_gid" --clear-groups -- "$@"
}

start_sway() {
  wayland_session_dir sway || return 1
  local dir=$wayland_dir
  cat >"$dir/sway.conf" <<CONF
xwayland force
output HEADLESS-1 resolution 1280x800
exec env >$dir/session.env.part && mv $dir/session.env.part $dir/session.env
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
  return $ready
}

stop_wayland() {
  local pid _
  # The compositors first (they end their Xwayland), then their bus sessions.
  for pid in "${wayland_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${wayland_pids[@]}"; do
    # Our own children are reaped here; the others (the compositors) are watched until gone.
    wait "$pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  done
  wayland_pids=()
  [ -n "$wayland_sandbox" ] && rm -rf "$wayland_sandbox"
  wayland_sandbox=""
}

# Makes wayland_dir a folder of the session's user for one compositor: home, runtime folder (0700)
# and XDG folders.
wayland_session_dir() {
  if [ -z "$wayland_sandbox" ]; then
    wayland_sandbox=$(mktemp -d /tmp/kestrova-wayland.XXXXXX) || return 1
    chmod 0755 "$wayland_sandbox"
    wayland_stop_on_exit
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

# Waits for the session's environment and its Xwayland, then exports them; false after 30 s.
wayland_wait_ready() {
  local name=$1 dir=$2 started=$3 _
  for _ in $(seq 600); do [ -f "$dir/session.env" ] && break; sleep 0.05; done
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
  export KESTROVA_WAYLAND_SESSION=$name KESTROVA_WAYLAND_UID=$wayland_uid
  export KESTROVA_WAYLAND_GID=$wayland_gid
  # mutter starts its Xwayland on the first X client, this one.
  for _ in $(seq 600); do as_wayland_user xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
  if ! as_wayland_user xdpyinfo >/dev/null 2>&1; then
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
