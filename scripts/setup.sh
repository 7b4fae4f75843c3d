#!/usr/bin/env bash
# Installs everything orvalt needs on a fresh Debian or Ubuntu machine. Safe to run again.
# The Python packages go into the Python the scripts use (see select_python in common.sh): a
# python3 that pip may install into, else the project's virtual environment .venv/, created here.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$ROOT"

packages=(
  build-essential cmake ninja-build ccache pkg-config
  libeigen3-dev libnlopt-cxx-dev nlohmann-json3-dev libpugixml-dev libzip-dev
  libqhull-dev libnanoflann-dev libcpp-httplib-dev libwebsocketpp-dev libasio-dev
  libssl-dev libgtest-dev libgmock-dev libbenchmark-dev clang-format
)
PYTHON="$(select_python)"
if [ "$PYTHON" = "$VENV_DIR/bin/python3" ]; then
  # The system's own python3, its headers for the module and its venv module for .venv.
  packages+=(python3 python3-dev python3-venv)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "== updating the Debian package lists (apt-get update)"
  $SUDO apt-get update
  echo "== installing ${#missing[@]} Debian packages and what they need: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
else
  echo "== Debian packages: all ${#packages[@]} installed already"
fi

if [ "$PYTHON" = "$VENV_DIR/bin/python3" ] && [ ! -x "$PYTHON" ]; then
  echo "== creating the virtual environment $VENV_DIR (python3 is managed by the system)"
  python3 -m venv "$VENV_DIR"
fi

# pip is asked only when a pinned requirement is missing, so a warm machine sets up offline.
wanted=$(grep -v -e '^#' -e '^$' requirements.txt | tr 'A-Z_' 'a-z-' | sort)
have=$("$PYTHON" -m pip freeze --disable-pip-version-check 2>/dev/null | tr 'A-Z_' 'a-z-' | sort)
needed=$(comm -23 <(echo "$wanted") <(echo "$have"))
if [ -n "$needed" ]; then
  echo "== installing the Python packages of requirements.txt into $PYTHON with pip (missing:" $needed")"
  "$PYTHON" -m pip install --disable-pip-version-check --root-user-action=ignore -r requirements.txt
else
  echo "== Python packages: requirements.txt installed already in $PYTHON"
fi
echo "== set up; the scripts build for $PYTHON"
