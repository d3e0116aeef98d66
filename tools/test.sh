#!/usr/bin/env bash
# Builds and runs the test suite:
#   asan   the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer
#          (build/asan);
#   tsan   the concurrency tests (test names containing "Concurrent") under
#          ThreadSanitizer (build/tsan), which cannot share a build with ASan;
#   debug  the whole suite in a plain debug build (build/test), for a
#          developer who wants one without sanitizers.
# Usage: tools/test.sh [asan] [tsan] [debug]; no argument means "asan tsan",
# which is what CI runs. Builds and CTest use every core (KV_JOBS overrides).
set -euo pipefail
cd "$(dirname "$0")/.."

suites=("$@")
[ ${#suites[@]} -eq 0 ] && suites=(asan tsan)
for suite in "${suites[@]}"; do
  case $suite in
    asan | tsan | debug) ;;
    *) echo "usage: $0 [asan] [tsan] [debug]" >&2; exit 2 ;;
  esac
done

bash tools/install-deps.sh

jobs=${KV_JOBS:-$(nproc)}
status=0

# name, extra cmake arguments... KV_TARGETS (build only these) and
# KV_CTEST_ARGS (pick tests) narrow a suite. A new build directory uses
# Ninja, which schedules the whole build at once and checks what is out of
# date in a moment; one made before keeps its generator.
run_suite() {
  local dir="build/$1"; shift
  echo "=== $dir ==="
  local generator=()
  [ -f "$dir/CMakeCache.txt" ] || ! command -v ninja >/dev/null || generator=(-G Ninja)
  cmake -S . -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug -DKV_TESTS=ON "$@" >/dev/null
  local targets=()
  for target in ${KV_TARGETS:-}; do targets+=(--target "$target"); done
  cmake --build "$dir" -j "$jobs" "${targets[@]}"
  # shellcheck disable=SC2086
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300 ${KV_CTEST_ARGS:-}) || status=1
}

# The sanitizer suites keep line tables only (-g1: enough for the reports'
# stack traces, and cheaper to compile than full debug information) and link
# programs with gold, which is quicker than the default linker on them. The
# shared libraries pack their relative relocations (a sanitizer build's
# driver holds over a million): the default linker makes them as quickly as
# gold, a third smaller, quicker to load, and dpkg-shlibdeps reads them for
# the package test in a tenth of the time.
quick=(-DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1
       -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=gold -DCMAKE_SHARED_LINKER_FLAGS=-Wl,-z,pack-relative-relocs
       -DCMAKE_MODULE_LINKER_FLAGS=-Wl,-z,pack-relative-relocs)

for suite in "${suites[@]}"; do
  case $suite in
    asan)
      # Its test programs are linked at a fixed address: each test process
      # then starts without relocating the million pointers a
      # position-independent program of this size holds. Each test suite
      # runs in one process (KV_CTEST_PER_SUITE): a process of this build
      # spends a few tenths of a second starting and checking for leaks,
      # which over one process per test was most of the run.
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
        run_suite asan -DKV_SANITIZE=ON -DKV_CTEST_PER_SUITE=ON "${quick[@]}" \
        "-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=gold -no-pie" ;;
    tsan)
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 KV_TARGETS="test_util test_odbc test_odbc_dm test_scrs test_xa test_devevoza test_devevoza_dbmgr_env test_devevoza_dbmgr_lk test_devevoza_dbmgr_block test_devevoza_dbmgr_om test_devevoza_dbaccess_local test_devevoza_dbmgr_vst" \
        KV_CTEST_ARGS="-R Concurrent" run_suite tsan -DKV_SANITIZE_THREAD=ON "${quick[@]}" ;;
    debug)
      run_suite test ;;
  esac
done

exit $status
