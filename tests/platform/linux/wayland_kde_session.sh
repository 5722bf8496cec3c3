#!/bin/sh
# A headless kwin for the fake-input tests, run as the user who runs this: a plain copy of
# kwin_wayland, since the packaged binary carries a file capability that cannot be granted here
# (not to an unprivileged user, nor inside this container); its own session bus; and an entry for
# PROGRAM holding the X-KDE-Wayland-Interfaces line of ENTRY (the packaged kestrova.desktop, or
# none when ENTRY has no such line), with the service cache built from it, because kwin offers
# fake input only to a program that such an entry names by the path of its executable.
# XKB_DEFAULT_LAYOUT and XKB_DEFAULT_VARIANT, if set, are kwin's keyboard layout.
#
# Usage: wayland_kde_session.sh FOLDER PROGRAM ENTRY (kwin's bus address goes into FOLDER/bus)
# Prints "ready SOCKET" once kwin runs its session program (its set-up is done), then keeps kwin
# until its own standard input closes. Fails with kwin's log when kwin does not come up in time.
set -eu
dir=$1
program=$2
entry=$3
socket=kestrova-kwin

mkdir -p "$dir/home" "$dir/cache" "$dir/data/applications" "$dir/config"
mkdir -m 0700 -p "$dir/run"
cp /usr/bin/kwin_wayland "$dir/kwin_wayland"
{
  printf '[Desktop Entry]\nType=Application\nName=Kestrova fake input test\nExec=%s\n' "$program"
  grep -m1 '^X-KDE-Wayland-Interfaces=' "$entry" || true
} >"$dir/data/applications/kestrova-fake-input-test.desktop"

# kwin's session program: says kwin is ready, and lives as long as kwin (its input is a pipe
# from kwin).
cat >"$dir/session-program" <<PROGRAM
#!/bin/sh
touch "$dir/ready"
exec cat >/dev/null
PROGRAM
chmod +x "$dir/session-program"

export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" XDG_CACHE_HOME="$dir/cache"
export XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" XDG_SESSION_TYPE=wayland
unset WAYLAND_DISPLAY WAYLAND_SOCKET DISPLAY DBUS_SESSION_BUS_ADDRESS
kbuildsycoca5 --noincremental >"$dir/kbuildsycoca.log" 2>&1

# The bus address goes into FOLDER/bus, for the tests of the services kwin runs there.
dbus-run-session -- sh -c 'echo "$DBUS_SESSION_BUS_ADDRESS" >"$1/bus"; echo $$ >"$1/kwin.pid"
  exec "$1/kwin_wayland" --virtual \
  --socket "$2" --no-lockscreen "$1/session-program"' sh "$dir" "$socket" \
  >"$dir/kwin.log" 2>&1 </dev/null &
session=$!

stop() {
  if [ -f "$dir/kwin.pid" ]; then kill "$(cat "$dir/kwin.pid")" 2>/dev/null || true; fi
  wait "$session" 2>/dev/null || true
}
trap stop EXIT

# A deadline on the clock, generous for a loaded two-core machine.
deadline=$(($(date +%s) + ${KESTROVA_WAYLAND_START_SECONDS:-120}))
while [ ! -f "$dir/ready" ]; do
  if [ "$(date +%s)" -ge "$deadline" ] || ! kill -0 "$session" 2>/dev/null; then
    echo "kwin did not come up; its log ends:"
    tail -n 20 "$dir/kwin.log"
    exit 1
  fi
  sleep 0.05
done
echo "ready $socket"
cat >/dev/null
