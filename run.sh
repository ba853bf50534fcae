#!/usr/bin/env bash
# Installs what is missing, builds, starts the simulated module and opens the configurator.
#   ./run.sh        simulated module on Modbus TCP (127.0.0.1)
#   ./run.sh rtu    simulated modules on a pseudo-terminal (Modbus RTU)
set -euo pipefail
cd "$(dirname "$0")"
mode=${1:-tcp}
case "$mode" in
  tcp|rtu) ;;
  *) echo "usage: ./run.sh [tcp|rtu]" >&2; exit 2 ;;
esac

./scripts/install-deps.sh
# The same build tree as ./test.sh makes (Ninja); one made before keeps its generator.
export CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja}
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc 2>/dev/null || echo 2)" --target lurs-configurator lurs-sim

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found (DISPLAY is not set): the configurator needs a graphical session." >&2
  exit 1
fi

log=$(mktemp)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -f "$log"
}
trap cleanup EXIT INT TERM

if [ "$mode" = tcp ]; then
  build/sim/lurs-sim --tcp 127.0.0.1:0 --boards AI,AIO,DI,DO6,TMP4,DI6 --firmware 22 >"$log" 2>&1 &
else
  build/sim/lurs-sim --pty --baud 115200 --module 1:AI,AIO,DI,DO6,TMP4,DI6 --module 5:DO4,TMP \
    --firmware 22 >"$log" 2>&1 &
fi
sim_pid=$!

# Wait for the simulator to say where it listens.
where=""
for _ in $(seq 1 100); do
  if [ "$mode" = tcp ]; then
    where=$(sed -n 's/^TCP 127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' "$log" | head -n 1)
  else
    where=$(sed -n 's/^Configurator port: *\(.*\)$/\1/p' "$log" | head -n 1)
  fi
  [ -n "$where" ] && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$where" ]; then
  echo "The simulated module did not start:" >&2
  cat "$log" >&2
  exit 1
fi

echo
echo "Simulated module is running:"
sed 's/^/    /' "$log"
echo
if [ "$mode" = tcp ]; then
  args=(--tcp "127.0.0.1:$where")
  cat <<EOT
The configurator opens with the tab "Ethernet" filled in (127.0.0.1, port $where):
  1. press "Подключиться": the module at address 1 appears under "Найденные модули";
  2. press "Конфигурирование модуля".
Closing the configurator stops the simulated module.
EOT
else
  args=(--rtu "$where" --baud 115200 --range 1-5)
  cat <<EOT
The configurator opens with the tab "Последовательный порт" filled in: port $where,
115200 baud, addresses 1 to 5.
  1. press "Подключиться": modules 1 and 5 appear under "Найденные модули"
     (the silent addresses 2 to 4 take under a second);
  2. press "Конфигурирование модуля" (module 1 is selected; click module 5 to take that one).
Closing the configurator stops the simulated modules.
EOT
fi
echo

(cd build && ./app/lurs-configurator "${args[@]}")
