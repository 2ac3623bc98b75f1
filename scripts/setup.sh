#!/usr/bin/env bash
# Installs the Debian packages that building and testing Rillvane need, skipping those already present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git clang-format clang-tidy-16
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libicu-dev libsystemd-dev libsqlite3-dev
  qt6-base-dev qt6-svg-dev libgl-dev libxcb1-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  nginx-light openssl fonts-dejavu-core adwaita-icon-theme shared-mime-info dbus python3-dbusmock strace
  xvfb openbox trayer xdotool xclip imagemagick x11-utils
  at-spi2-core python3-pyatspi qt6-gtk-platformtheme
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
