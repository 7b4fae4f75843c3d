#!/usr/bin/env bash
# Installs everything orvalt needs on a fresh Debian machine. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build ccache pkg-config
  libeigen3-dev libnlopt-cxx-dev nlohmann-json3-dev libpugixml-dev libzip-dev
  libqhull-dev libnanoflann-dev libcpp-httplib-dev libwebsocketpp-dev libasio-dev
  libssl-dev libgtest-dev libgmock-dev libbenchmark-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

PYTHON=${PYTHON:-python3}
# pip is asked only when a pinned requirement is missing, so a warm machine sets up offline.
wanted=$(grep -v -e '^#' -e '^$' requirements.txt | tr 'A-Z_' 'a-z-' | sort)
have=$("$PYTHON" -m pip freeze --disable-pip-version-check 2>/dev/null | tr 'A-Z_' 'a-z-' | sort)
if [ -n "$(comm -23 <(echo "$wanted") <(echo "$have"))" ]; then
  "$PYTHON" -m pip install --disable-pip-version-check --root-user-action=ignore -q -r requirements.txt
fi
