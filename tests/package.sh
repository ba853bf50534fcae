#!/usr/bin/env bash
# Builds the Debian package in the build tree, unpacks it into a temporary root and checks what a
# user gets: the three programs run from there (no display), one version everywhere, the menu
# entry, the manual pages, the completion of lurs-cli, and lintian: an error, or a warning the
# README does not explain, fails it.
# Usage: package.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --build "$build" --target package >"$build/package.log" 2>&1 || {
  cat "$build/package.log" >&2
  fail "the package does not build"
}
deb=$(ls "$build"/lurs_"$version"_*.deb 2>/dev/null | head -n1)
[ -n "$deb" ] || fail "no lurs_${version}_*.deb in $build"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = lurs ] || fail "package name $(field Package)"
[ "$(field Version)" = "$version" ] || fail "package version $(field Version), programs $version"
[[ $(field Maintainer) =~ ^.+\ \<[^@\ ]+@[^@\ ]+\>$ ]] || fail "maintainer '$(field Maintainer)'"
# dpkg-shlibdeps found the libraries the programs link.
for lib in libqt5core5a libqt5widgets5 libqt5serialbus5 libqt5serialport5 libqwt-qt5; do
  field Depends | grep -q "$lib" || fail "Depends lacks $lib: $(field Depends)"
done

for program in lurs-configurator lurs-cli lurs-sim; do
  binary=$root/usr/bin/$program
  [ -x "$binary" ] || fail "$program is not in /usr/bin"
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$binary" --version) ||
    fail "$program --version exits $?"
  [ "$out" = "$program $version" ] || fail "$program --version says '$out'"
  help=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$binary" --help) ||
    fail "$program --help exits $?"
  grep -q -- '--version' <<<"$help" || fail "$program --help lists no --version"
  page=$root/usr/share/man/man1/$program.1.gz
  [ -f "$page" ] || fail "no manual page for $program"
  zcat "$page" | grep -qF "$program $version" || fail "the manual page of $program is of another version"
  # Every option of the help is in the page (help2man escapes the dashes).
  for option in $(grep -oE '^ +(-[a-zA-Z]|--[a-z][-a-z]*)' <<<"$help" | xargs); do
    zcat "$page" | sed 's/\\-/-/g' | grep -qF -- "$option" || fail "the manual page of $program lacks $option"
  done
done
# The page reads as Russian text, not as question marks.
zcat "$root/usr/share/man/man1/lurs-cli.1.gz" | grep -q 'Команды' || fail "lurs-cli's page lost its Cyrillic"

desktop=$root/usr/share/applications/lurs-configurator.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate"
grep -qx 'Name=Конфигуратор ЛУРС' "$desktop" || fail "desktop entry name"
grep -q '^Comment=.*Modbus' "$desktop" || fail "desktop entry comment"
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ -x "$root/usr/bin/$exec_name" ] || fail "the menu starts '$exec_name', which is not in the package"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no icon $icon.svg"
[ -f "$root/usr/share/lurs/information.json" ] || fail "no parameter help texts"

# Completion, as bash asks it: words typed so far, the one to complete last.
completion=$root/usr/share/bash-completion/completions/lurs-cli
[ -f "$completion" ] || fail "no bash completion of lurs-cli"
ports=$(mktemp -d)
touch "$ports/ttyUSB0" "$ports/ttyUSB1" "$ports/settings.lrcf"
complete_words() {
  bash -c 'source "$1"; shift; _lurs_cli_port_globs="$PORTS/ttyUSB*"; cd "$PORTS"
           COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _lurs_cli; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$completion" "$@" | sort | xargs
}
export PORTS=$ports
expect() {
  local want=$1; shift
  local got; got=$(complete_words "$@")
  [ "$got" = "$want" ] || { rm -rf "$ports"; fail "completing '$*': '$got', not '$want'"; }
}
expect "write" lurs-cli wr
expect "scan" lurs-cli --tcp 127.0.0.1 s
expect "--changed-only" lurs-cli write --ch
expect "--from" lurs-cli scan --fr
expect "" lurs-cli scan --changed
expect "$ports/ttyUSB0 $ports/ttyUSB1" lurs-cli scan --rtu "$ports/tty"
expect "settings.lrcf" lurs-cli write set
expect "settings.lrcf" lurs-cli read -o se
expect "" lurs-cli scan --baud 96
rm -rf "$ports"

# The packaged programs make a report of a module with no display: the simulated module on a port
# of its own choosing, lurs-cli's PDF read back as text.
work=$(mktemp -d)
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/lurs-sim" \
  --tcp 127.0.0.1:0 --boards AI,DI >"$work/sim.out" 2>&1 &
sim=$!
stop_sim() { kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null; rm -rf "$work"; }
address=
for _ in $(seq 300); do
  address=$(sed -n 's/^TCP \(127\.0\.0\.1:[0-9]*\)$/\1/p' "$work/sim.out")
  [ -n "$address" ] && break
  kill -0 "$sim" 2>/dev/null || break
  sleep 0.1
done
[ -n "$address" ] || { cat "$work/sim.out" >&2; stop_sim; fail "lurs-sim did not start"; }
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/lurs-cli" report \
  --tcp "$address" -o "$work/report.pdf" >"$work/cli.out" 2>&1 ||
  { cat "$work/cli.out" >&2; stop_sim; fail "lurs-cli report exits $?"; }
text=$(pdftotext "$work/report.pdf" - 2>&1) || { stop_sim; fail "pdftotext: $text"; }
for want in "Отчёт о наладке" "Адрес модуля" "TCP $address" "Субмодуль AI (слот A)" \
  "Субмодуль DI (слот B)" "Конфигуратор ЛУРС $version"; do
  grep -qF -- "$want" <<<"$text" || { stop_sim; fail "the packaged report lacks '$want'"; }
done
stop_sim

# lintian: errors fail; so does a warning the README does not list with its reason.
report=$(lintian --allow-root --tag-display-limit 0 "$deb" 2>&1) || true
echo "$report"
if grep -q '^E: ' <<<"$report"; then fail "lintian errors"; fi
readme=$(dirname "$0")/../README.md
while read -r tag; do
  grep -q "\`$tag\`" "$readme" || fail "lintian warning $tag is not explained in README.md"
done < <(sed -n 's/^W: [^ ]* \([^ ]*\).*/\1/p' <<<"$report" | sort -u)
echo "package $(basename "$deb"): $(du -k "$deb" | cut -f1) KiB, checked"
