#!/usr/bin/env bash
# First run on a new machine: installs what the build needs, builds the
# libraries in release form and shows what was built.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKV_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"

echo
echo "Built:"
find build/release -name '*.a' -o -name '*.so' | grep -v CMakeFiles | sort | while read -r f; do
  printf '  %-50s %8d bytes\n' "$f" "$(stat -c %s "$f")"
done
