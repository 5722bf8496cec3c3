# Runs a test program as the user of the Wayland session that scripts/lib/wayland.sh started
# (compositors refuse root, and their clients share their user); as it is when none runs.
if [ -n "${KESTROVA_WAYLAND_UID:-}" ] && [ "$(id -u)" != "$KESTROVA_WAYLAND_UID" ]; then
  exec setpriv --reuid="$KESTROVA_WAYLAND_UID" --regid="${KESTROVA_WAYLAND_GID:-$KESTROVA_WAYLAND_UID}" \
    --clear-groups -- "$@"
fi
exec "$@"
