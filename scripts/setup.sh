#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian machine.
#   ./scripts/setup.sh          everything for the whole test suite
#   ./scripts/setup.sh --build  only what building the tool needs
#   ./scripts/setup.sh --demo   what building the tool and the demo need
set -euo pipefail
BUILD_PACKAGES=(
  build-essential cmake ninja-build ccache
)
PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache sbsigntool
  libgtest-dev libbenchmark-dev
  clang lld clang-format
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix gcc-mingw-w64-x86-64-posix gcc-mingw-w64-i686-posix
  wine64 wine
  openssl osslsigncode pesign faketime xxd
  tinyproxy squid
  python3 python3-pefile python3-cryptography python3-cryptography-vectors python3-jsonschema
  softhsm2 opensc libp11-kit-dev libengine-pkcs11-openssl
  mono-devel
  openjdk-17-jre-headless
  dpkg-dev lintian man-db unzip
  shim-signed grub-efi-amd64-signed
)
DEMO_PACKAGES=(
  "${BUILD_PACKAGES[@]}" gcc-mingw-w64-x86-64-posix openssl osslsigncode python3
)
if [ "${1:-}" = "--build" ]; then
  PACKAGES=("${BUILD_PACKAGES[@]}")
elif [ "${1:-}" = "--demo" ]; then
  PACKAGES=("${DEMO_PACKAGES[@]}")
fi
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
