#!/usr/bin/env bash
# Sets up what is missing, builds Rillvane with AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bash scripts/setup.sh

# Every C++ file keeps the project's own format (.clang-format); a file that doesn't fails the run before the build.
git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

build=${RILLVANE_TEST_BUILD:-build/test}
werror=OFF
if [ "${CI:-}" = "true" ]; then
  werror=ON
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRILLVANE_SANITIZE=ON -DRILLVANE_WERROR="$werror" \
  -DRILLVANE_TESTS=ON -DRILLVANE_BENCH=ON
cmake --build "$build"
# The project's clang-tidy checks (.clang-tidy), over the same compile commands.
bash scripts/tidy.sh "$build"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$top/tests/lsan.supp:print_suppressions=0"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300
