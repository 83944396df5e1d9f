#!/usr/bin/env bash
# Installs what building, running and testing Velnaris need on Debian 12 (apt-get; sudo
# when not root). Only missing packages are installed.
set -euo pipefail

BUILD_PACKAGES=(build-essential cmake ninja-build pkg-config libwebkit2gtk-4.1-dev libgtk-3-dev
  nlohmann-json3-dev libcurl4-openssl-dev libsodium-dev libarchive-dev libbrotli-dev libpng-dev
  libgtest-dev libgmock-dev libssl-dev)
RUN_PACKAGES=(xvfb xauth dbus dbus-x11 imagemagick)
TEST_PACKAGES=(openbox xdotool x11-utils tesseract-ocr tesseract-ocr-fra openssl minisign iproute2 python3 util-linux clang libclang-rt-14-dev
  icnsutils)
STYLE_PACKAGES=(clang-format clang-tidy-16)

want=("${BUILD_PACKAGES[@]}")
case "${1:-}" in
  run) want+=("${RUN_PACKAGES[@]}") ;;
  test) want+=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  style) want+=("${STYLE_PACKAGES[@]}") ;;
esac

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "Installing: ${missing[*]}" >&2
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
