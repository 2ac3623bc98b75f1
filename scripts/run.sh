#!/usr/bin/env bash
# Sets up what is missing, builds Rillvane and runs it (offscreen when there is no display).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bash scripts/setup.sh

build=${RILLVANE_BUILD:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRILLVANE_TESTS=OFF
cmake --build "$build"

if [ -x "$build/rillvane" ]; then
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    export QT_QPA_PLATFORM=offscreen
  fi
  exec "$build/rillvane" "$@"
fi
echo "The build in $build has no rillvane executable." >&2
exit 1
