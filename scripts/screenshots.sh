#!/usr/bin/env bash
# Takes the README's pictures again (docs/*.png): the start window with the simulated module
# found, the main window after its first read, the register map, calibration and the traffic
# monitor during a write, on a virtual 1280x800 screen.
set -euo pipefail
cd "$(dirname "$0")/.."

LURS_WITH_XVFB=1 ./scripts/install-deps.sh
# The same build tree as ./test.sh makes (Ninja); one made before keeps its generator.
export CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja}
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc 2>/dev/null || echo 2)" --target lurs-screenshots
# The help texts are read from the working folder, as when ./run.sh starts the configurator.
out="$PWD/docs"
(cd build && xvfb-run -a -s "-screen 0 1280x800x24" ./app/lurs-screenshots "$out")
