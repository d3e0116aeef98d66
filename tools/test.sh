#!/usr/bin/env bash
# Builds and runs the whole test suite twice: a plain debug build and a build
# under AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh

jobs=$(nproc)
status=0

run_suite() {  # name, extra cmake arguments...
  local dir="build/$1"; shift
  echo "=== $dir ==="
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DKV_TESTS=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300) || status=1
}

run_suite test
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite asan -DKV_SANITIZE=ON

exit $status
