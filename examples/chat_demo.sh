#!/bin/bash
# Runs the chat as three processes: the server, ann waiting in the lobby for
# one message, and bob saying hello there; then SIGTERM ends the server.
#   chat_demo.sh CHAT_SERVER CHAT_CLIENT
set -euo pipefail
work=$(mktemp -d)
trap 'kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
"$1" >"$work/server" &
server=$!
until grep -q '^listening on' "$work/server"; do sleep 0.05; done
url="ws://127.0.0.1:$(awk '/^listening on/ {print $3}' "$work/server")/"
"$2" "$url" ann lobby --wait 1 >"$work/ann" &
ann=$!
until grep -q 'joined' "$work/ann"; do sleep 0.05; done
"$2" "$url" bob lobby hello
wait "$ann"
cat "$work/ann"
kill -TERM "$server"
wait "$server"
cat "$work/server"
