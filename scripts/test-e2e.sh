#!/usr/bin/env bash
# Runs the browser tests of the page (tests/e2e) in headless chromium against
# the page served by the client's own `serve` command (the debug build), with
# a data folder of its own. E2E_BASE_URL points them at another running
# client instead; E2E_CHROMIUM names another chromium binary.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root/tests/e2e"
if [ ! -d node_modules/playwright-core ]; then
  echo "test-e2e: run scripts/install-e2e.sh first" >&2
  exit 1
fi
if [ -n "${E2E_BASE_URL:-}" ]; then
  exec node --test "$@"
fi

bin="${VPNCLIENT:-$root/build/debug/client/vpnclient}"
if [ ! -x "$bin" ]; then
  echo "test-e2e: build the client first (cmake --build --preset debug)" >&2
  exit 1
fi
data="$(mktemp -d)"
out="$data/serve.out"
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
ProgramData="$data" HOME="$data" "$bin" serve -port "$port" >"$out" 2>&1 &
serve=$!
trap 'kill "$serve" 2>/dev/null || true; wait "$serve" 2>/dev/null || true; rm -rf "$data"' EXIT
ready=0
for _ in $(seq 100); do
  if curl -fso /dev/null "http://127.0.0.1:$port/"; then ready=1; break; fi
  kill -0 "$serve" 2>/dev/null || break
  sleep 0.1
done
if [ "$ready" -ne 1 ]; then
  echo "test-e2e: vpnclient serve did not answer on port $port" >&2
  cat "$out" >&2
  exit 1
fi
E2E_BASE_URL="http://127.0.0.1:$port/" node --test "$@"
