#!/usr/bin/env bash
# Installs what the browser tests of the page need: Debian's chromium (never a
# downloaded browser), the CJK fonts so screenshots show Chinese, and the npm
# packages of tests/e2e from their lockfile. Idempotent; apt-get needs root.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(chromium fonts-noto-cjk)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node may come from elsewhere than Debian (its own npm included); only add
# Debian's when there is none at all.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-e2e: missing packages (${missing[*]}); run as root" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "install-e2e: all packages present"
fi

cd tests/e2e
# playwright-core never fetches a browser by itself; the variable keeps it that way.
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
# Skip npm when the installed playwright-core is the one the lockfile names.
if node -e '
  const want = require("./package-lock.json").packages["node_modules/playwright-core"].version;
  const have = require("./node_modules/playwright-core/package.json").version;
  process.exit(want === have ? 0 : 1);' 2>/dev/null; then
  echo "install-e2e: node modules up to date"
else
  npm ci --no-audit --no-fund
fi
