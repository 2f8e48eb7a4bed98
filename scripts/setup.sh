#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, then configures and builds.
# Usage: scripts/setup.sh [build-dir [cmake option...]]
# CMAKE_BUILD_PARALLEL_LEVEL, when set, is the number of build jobs (else one per core).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
shift || true

packages=(
  # build
  cmake ninja-build g++ pkg-config
  # liblumra_client and lumra_devserver
  libboost-system1.81-dev libsqlite3-dev
  # lumra_wrapper
  libboost-python1.81-dev libboost-json1.81-dev python3-dev libssl-dev zlib1g-dev
  # lumra_gui
  libimgui-dev libstb-dev libglfw3-dev libgl-dev libgl1-mesa-dri python3-yaml fonts-droid-fallback fonts-dejavu-core
  # tests, fuzzing and benchmarks
  googletest libgtest-dev libbenchmark-dev clang libclang-rt-14-dev python3-pytest
  libprotobuf-dev protobuf-compiler python3-cryptography
  xvfb xauth xdotool x11-apps imagemagick python3-xlib
  # export read-back: STL and PNG readers independent of the program
  python3-stl python3-pil
  # session editor data: n/k curves, rasters, meshes
  python3-numpy python3-shapely
  # session imports: GDSII layouts, OASIS layouts (read in a child process)
  python3-gdspy klayout
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython3_EXECUTABLE=/usr/bin/python3 "$@"
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
