#!/usr/bin/env bash
# Runs a command with a throw-away desktop secret store:
#   scripts/with-keyring.sh CMD [ARGS...]
# CMD runs on a private D-Bus session bus (dbus-run-session, no service activation) on which a
# gnome-keyring-daemon is running with its "login" collection created and unlocked. The daemon
# keeps its files in a temporary HOME, so the user's real keyring is never read or written; CMD
# itself keeps the caller's HOME and environment (only DBUS_SESSION_BUS_ADDRESS differs).
# Everything is stopped and removed afterwards; the exit status is CMD's.
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 CMD [ARGS...]" >&2
  exit 2
fi

for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "with-keyring: $tool not found (run scripts/setup.sh)" >&2
    exit 127
  fi
done

workdir=$(mktemp -d "${TMPDIR:-/tmp}/larkdesk-keyring.XXXXXX")
trap 'rm -rf "$workdir"' EXIT
mkdir -p "$workdir/home/.local/share" "$workdir/home/.config" "$workdir/home/.cache" "$workdir/run"
chmod 700 "$workdir/run"

cat >"$workdir/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$workdir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

# The part that runs inside the bus: start the keyring, wait for it, run CMD, stop the keyring.
cat >"$workdir/inner.sh" <<'INNER'
set -uo pipefail
workdir=$1; shift
home=$workdir/home
password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
printf '%s' "$password" | env -u DISPLAY -u WAYLAND_DISPLAY -u GNOME_KEYRING_CONTROL \
  HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
  XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$workdir/run" \
  gnome-keyring-daemon --foreground --unlock --components=secrets >"$workdir/keyring.log" 2>&1 &
keyring_pid=$!
unset password

ready=0
for _ in $(seq 1 200); do
  if dbus-send --session --print-reply --reply-timeout=2000 --dest=org.freedesktop.secrets \
       /org/freedesktop/secrets org.freedesktop.Secret.Service.ReadAlias string:default 2>/dev/null |
     grep -q '/org/freedesktop/secrets/collection/'; then
    ready=1
    break
  fi
  sleep 0.05
done
if [ "$ready" -ne 1 ]; then
  echo "with-keyring: gnome-keyring-daemon did not start" >&2
  cat "$workdir/keyring.log" >&2
  kill "$keyring_pid" 2>/dev/null
  wait "$keyring_pid" 2>/dev/null
  exit 1
fi

"$@"
status=$?
kill "$keyring_pid" 2>/dev/null
wait "$keyring_pid" 2>/dev/null
exit "$status"
INNER

# dbus-daemon's notice about raising its file limit is noise when not root.
dbus-run-session --config-file="$workdir/session.conf" -- bash "$workdir/inner.sh" "$workdir" "$@" \
  2> >(grep -v 'Failed to set fd limit' >&2)
