#!/usr/bin/env bash
# Takes the README's pictures again (docs/*.png): the start window with the simulated module
# found, the main window after its first read, the register map, calibration and the traffic
# monitor during a write, on a virtual 1280x800 screen; and the first page of a report.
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

# The first page of a commissioning report: the six-board module beside a file that differs in
# one value (pdftoppm from poppler-utils).
cmake --build build -j"$(nproc 2>/dev/null || echo 2)" --target lurs-cli lurs-sim
tmp=$(mktemp -d)
build/sim/lurs-sim --tcp 127.0.0.1:15020 --boards AI,AIO,DI,DO6,TMP4,DI6 --firmware 22 >/dev/null &
sim=$!
trap 'kill $sim 2>/dev/null; rm -rf "$tmp"' EXIT
for _ in $(seq 50); do
  build/app/cli/lurs-cli read --tcp 127.0.0.1:15020 -q -o "$tmp/module.lrcf" 2>/dev/null && break
  sleep 0.1
done
sed 's/"RESP_DELAY": "5"/"RESP_DELAY": "9"/' "$tmp/module.lrcf" > "$tmp/plan.lrcf"
build/app/cli/lurs-cli report --tcp 127.0.0.1:15020 -q -o "$tmp/report.pdf" "$tmp/plan.lrcf"
pdftoppm -png -r 60 -f 1 -l 1 -singlefile "$tmp/report.pdf" "$out/report"
