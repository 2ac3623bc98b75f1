#!/usr/bin/env bash
# Runs the project's clang-tidy checks (.clang-tidy) over every source file in src/, with the compile commands of a
# configured build (default build/test). Any finding fails the run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${RILLVANE_TEST_BUILD:-build/test}}
cd "$top"
if [ ! -f "$build/compile_commands.json" ]; then
  echo "No compile commands in $build: configure the build first." >&2
  exit 1
fi
# Debian 12's clang-tidy 16: 14 can't parse libstdc++ 12's <source_location>.
run-clang-tidy-16 -quiet -clang-tidy-binary clang-tidy-16 -p "$build" -j "$(nproc)" "$top/src/" >"$build/tidy.log" 2>&1 || {
  sed 's/\x1b\[[0-9;]*m//g' "$build/tidy.log" | grep -A4 -E "(error|warning):" | grep -v "^clang-tidy-16 " >&2 || true
  echo "clang-tidy found faults (full log: $build/tidy.log)." >&2
  exit 1
}
