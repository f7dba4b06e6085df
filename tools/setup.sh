#!/usr/bin/env bash
# From a fresh checkout: install what the build needs, build the plugin,
# install the bundle where this user's hosts look (~/.lv2 unless LV2_INSTALL_DIR
# says otherwise) and show that an LV2 host finds it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$root/build}"
dest="${LV2_INSTALL_DIR:-$HOME/.lv2}"

"$root/tools/deps.sh" build
# lv2info is only used to show the result.
command -v lv2info >/dev/null || "$root/tools/deps.sh" test

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DLV2_INSTALL_DIR="$dest"
cmake --build "$build" -j"$(nproc)"
cmake --install "$build"

uri=$(sed -n 's/^<\(http[^>]*\)>$/\1/p' "$build/lv2/waveguide_mesh.lv2/manifest.ttl")
echo
echo "Installed $dest/waveguide_mesh.lv2; what a host sees there:"
LV2_PATH="$dest" lv2info "$uri"
