#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent; run as root.
# Set VPNCLIENT_SKIP_APT=1 to skip when the packages are known to be present.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config git ca-certificates
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libcpp-httplib-dev libbrotli-dev
  libfmt-dev zlib1g-dev libpng-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  openssl procps curl
  clang libclang-rt-14-dev
  # the desktop shell with the fonts its page uses, and a virtual display with
  # screenshot tools for its tests
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev
  xvfb x11-apps x11-utils xdotool imagemagick fonts-noto-cjk fonts-noto-color-emoji
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (${missing[*]}); run as root" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
