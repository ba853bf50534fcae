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
  build/sim/lurs-sim --tcp 127.0.0.1:0 --boards AI,AIO,DI,DO6,TMP4,DI6 --version 22 >"$log" 2>&1 &
else
  build/sim/lurs-sim --pty --baud 115200 --module 1:AI,AIO,DI,DO6,TMP4,DI6 --module 5:DO4,TMP \
    --version 22 >"$log" 2>&1 &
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
  cat <<EOT
In the window "Окно поиска модулей":
  1. open the tab "Ethernet";
  2. "IP адрес:" type 127.0.0.1   "Порт:" type $where;
  3. press "Подключиться": the module at address 1 appears under "Найденные модули";
  4. select it and press "Конфигурирование модуля".
Closing the configurator stops the simulated module.
EOT
else
  cat <<EOT
In the window "Окно поиска модулей", tab "Последовательный порт":
  1. "Выберите порт:" type $where
  2. "Скорость" 115200, "Четность" Нет, "Стоп-бит" 1 (press "По умолчанию");
  3. press "+" and set the range 1 to 5, then "Подключиться": modules 1 and 5 are found;
  4. select one and press "Конфигурирование модуля".
Closing the configurator stops the simulated modules.
EOT
fi
echo

(cd build && ./app/lurs-configurator)
