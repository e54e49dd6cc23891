#!/usr/bin/env bash
# Installs every Debian package the build and the tests need (i386 through multiarch),
# builds the normal and the sanitizer trees, and prepares the default machine folder.
# Safe to run again: packages already present are not fetched a second time.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"

packages=(
  g++-multilib cmake ninja-build pkg-config
  libgtest-dev:i386 libgmock-dev:i386
  libfreetype-dev:i386 libpng-dev:i386 zlib1g-dev:i386 libjpeg62-turbo-dev:i386
  binutils-mingw-w64-i686 clang-format
  fonts-dejavu-core fonts-nanum
  ffmpeg mkvtoolnix edid-decode dvbpsi-utils sox xvfb xdotool x11-apps
  libyuv-dev:i386 libswscale-dev:i386 libavfilter-dev:i386 libavutil-dev:i386 libavcodec-dev:i386
  libdvbpsi-dev:i386 libass-dev:i386 libsdl2-dev:i386
  libx264-dev:i386 libx265-dev:i386 libmp3lame-dev:i386 libtwolame-dev:i386 libavformat-dev:i386
  libyuv0:amd64
  libswresample-dev:i386
)

missing=()
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo_cmd dpkg --add-architecture i386
  missing=("${packages[@]}")
else
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
  done
fi
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
cmake -S . -B build-asan -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake -DCMAKE_BUILD_TYPE=Debug -DWP_SANITIZE=ON
cmake --build build-asan -j "$jobs"

# The default machine folder: drives, registry and every module registered.
cmake --build build --target machine
