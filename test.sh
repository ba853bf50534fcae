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

# The model again, under AddressSanitizer, LeakSanitizer and UBSan: only the tests labelled
# "model" (they link the model library alone), so this costs one more compile of the model.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLURS_SANITIZE=ON -DLURS_BENCH=OFF
model_tests=$(ctest --test-dir build-asan -N -L model | sed -n 's/^ *Test *#[0-9]*: //p')
cmake --build build-asan -j"$jobs" --target $model_tests
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -L model --output-on-failure -j"$jobs"
