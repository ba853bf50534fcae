#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; quick when all are present.
set -euo pipefail

packages=(
  qtbase5-dev qtbase5-dev-tools libqt5serialbus5-dev libqt5serialport5-dev
  cmake g++ make ninja-build lld socat fonts-dejavu-core qttranslations5-l10n
  libqwt-qt5-dev
  # The trace test reads its capture files back with it.
  tshark
  # The package: manual pages from --help, and the package test's checks.
  help2man desktop-file-utils lintian
  # The report test reads the PDF back with pdftotext, pdfinfo and pdffonts.
  poppler-utils
)
# The screenshots of the README are taken on a virtual screen.
if [ "${LURS_WITH_XVFB:-0}" = 1 ]; then
  packages+=(xvfb xauth)
fi
# The fuzz target and the sanitizer runtime come with clang.
if [ "${LURS_WITH_CLANG:-0}" = 1 ]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
