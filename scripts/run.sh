#!/usr/bin/env bash
# Installs what is missing, builds the release client and starts it.
# Arguments are passed to the client; without any it prints its version and
# command list, since the desktop client is not part of this build yet.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)"

bin=build/release/client/vpnclient
if [ "$#" -eq 0 ]; then
  "$bin" version
  "$bin" help || true
  exit 0
fi
exec "$bin" "$@"
