#!/usr/bin/env bash
# Installs what is missing, builds and runs every test. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"

export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j"$jobs"

# Again under AddressSanitizer, LeakSanitizer and UBSan: every test program. Leaks are unwound
# in full so that Qt's own (tests/sanitizers/lsan.supp, one reason per line) can be told apart;
# anything else, and any UBSan report, fails the test.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLURS_SANITIZE=ON -DLURS_BENCH=OFF
sanitized=$(ctest --test-dir build-asan -N | sed -n 's/^ *Test *#[0-9]*: //p')
cmake --build build-asan -j"$jobs" --target $sanitized
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions="$PWD/tests/sanitizers/lsan.supp":print_suppressions=0
# The model allocates a lot and needs no suppressions: the fast unwinder will do there.
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
  ctest --test-dir build-asan -L model --output-on-failure -j"$jobs"
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:fast_unwind_on_malloc=0 \
  ctest --test-dir build-asan -LE model --output-on-failure -j"$jobs"
