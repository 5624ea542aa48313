#!/usr/bin/env bash
# Runs the browser tests of the page (tests/e2e) in headless chromium.
# E2E_BASE_URL points them at a running client instead of their own server;
# E2E_CHROMIUM names another chromium binary.
set -euo pipefail
cd "$(dirname "$0")/../tests/e2e"
if [ ! -d node_modules/playwright-core ]; then
  echo "test-e2e: run scripts/install-e2e.sh first" >&2
  exit 1
fi
exec node --test "$@"
