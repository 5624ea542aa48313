#!/usr/bin/env bash
# Installs what is missing, builds the release client and starts it.
# Arguments are passed to the client. Without any it starts the desktop
# client when a display is there; otherwise the window's interface in demo
# mode (`serve -mock`), whose address it prints, for an ordinary browser.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)"

bin=build/release/client/vpnclient
if [ "$#" -gt 0 ]; then
  exec "$bin" "$@"
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$bin"
fi
echo "No display found: serving the interface in demo mode instead."
exec "$bin" serve -mock -port "${VPNCLIENT_PORT:-9192}"
