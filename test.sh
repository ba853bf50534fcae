#!/usr/bin/env bash
# Installs what is missing, builds and runs every test. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
# The tests mostly wait for replies and time-outs: twice as many at once as there are cores.
tests_jobs=$((jobs * 2))
# Ninja keeps every core busy across targets; a build tree made before keeps its generator.
export CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja}
export QT_QPA_PLATFORM=offscreen
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"

# Meanwhile, the sanitizer build compiles; the tests' output follows it.
ctest --test-dir build --output-on-failure -j"$tests_jobs" >build/ctest.log 2>&1 &
tests=$!
status=0

# Again under AddressSanitizer, LeakSanitizer and UBSan: every test program. A leak other than
# Qt's own (tests/sanitizers/lsan.supp, one reason per line), and any UBSan report, fails it.
{
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLURS_SANITIZE=ON -DLURS_BENCH=OFF &&
    sanitized=$(ctest --test-dir build-asan -N | sed -n 's/^ *Test *#[0-9]*: //p') &&
    cmake --build build-asan -j"$jobs" --target $sanitized
} || status=$?
wait "$tests" || status=$?
cat build/ctest.log
[ "$status" -eq 0 ] || exit "$status"

# The durations of the run above put the longest tests first, so that none is left running alone.
mkdir -p build-asan/Testing/Temporary
[ -f build-asan/Testing/Temporary/CTestCostData.txt ] ||
  cp build/Testing/Temporary/CTestCostData.txt build-asan/Testing/Temporary/ || true
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions="$PWD/tests/sanitizers/lsan.supp":print_suppressions=0
# Allocation stacks by frame pointers (ASan's default): each suppression names the frame that
# called the allocator, so it hides nothing that a full unwind would not, at a fifth of the cost.
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
ctest --test-dir build-asan --output-on-failure -j"$tests_jobs"
