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
# The bundle only: the renderer and the licence file stay in the build tree.
cmake --install "$build" --component Unspecified

uri=$(sed -n 's/^<\(http[^>#]*\)>$/\1/p' "$build/lv2/waveguide_mesh.lv2/manifest.ttl")
echo
echo "Installed $dest/waveguide_mesh.lv2; what a host sees there:"
LV2_PATH="$dest" lv2info "$uri"

renderer="$build/tools/render/waveguide-mesh-render"
if [ -x "$renderer" ]; then
  demo="$build/waveguide-mesh-demo.wav"
  echo
  echo "A demo pattern played by the installed plugin (preset Woodblock):"
  LV2_PATH="$dest" "$renderer" -o "$demo" --preset Woodblock \
    --hits 0,0.25:0.4,0.5:0.7,0.75:0.4,1:1,1.25:0.4,1.375:0.3,1.5:0.8,1.75:0.5
  echo "Listen to $demo; make your own with $renderer --help"
fi
