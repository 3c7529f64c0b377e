#!/bin/bash
# Runs the chat as three processes: the server, ann waiting in the lobby for
# one message, and bob saying hello there; then SIGTERM ends the server.
#   chat_demo.sh CHAT_SERVER CHAT_CLIENT
set -euo pipefail
work=$(mktemp -d)
trap 'kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
"$1" >"$work/server" &
server=$!
# waits_for PATTERN FILE PID: until FILE holds PATTERN; fails once PID has ended.
waits_for() {
    until grep -q "$1" "$2"; do
        kill -0 "$3" 2>/dev/null || { echo "ended before \"$1\""; cat "$2"; exit 1; }
        sleep 0.05
    done
}
waits_for '^listening on' "$work/server" "$server"
url="ws://127.0.0.1:$(awk '/^listening on/ {print $3}' "$work/server")/"
"$2" "$url" ann lobby --wait 1 >"$work/ann" &
ann=$!
waits_for 'joined' "$work/ann" "$ann"
"$2" "$url" bob lobby hello
wait "$ann"
cat "$work/ann"
kill -TERM "$server"
wait "$server"
cat "$work/server"
