#!/usr/bin/env bash
# From a fresh checkout: install what the build needs, build the plugin,
# install the bundle where this user's hosts look (~/.lv2 unless LV2_INSTALL_DIR
# says otherwise) and waveguide-mesh-render into ~/.local/bin, and show that an
# LV2 host finds the plugin. Runs start to end with nobody at the keyboard.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "$0: $*" >&2; exit 1; }

# Under sudo, everything would be installed for root, and the build folder
# left owned by root would stop the next run as the user.
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ]; then
  fail "run this as yourself ($SUDO_USER), without sudo: it installs the plugin for the user who runs it
(under sudo that is root), and asks sudo itself for the packages it needs."
fi

# Absolute paths: lilv fails on relative LV2_PATH entries, and the install
# folder is written into the build tree.
build=$(realpath -m "${BUILD_DIR:-$root/build}")
dest=$(realpath -m "${LV2_INSTALL_DIR:-$HOME/.lv2}")
bin_dir="$HOME/.local/bin"
if [ -e "$build" ] && [ ! -w "$build" ]; then
  fail "$build is not writable by $(id -un) (left by a run under sudo?); remove it (sudo rm -rf $build) and start again"
fi

"$root/tools/deps.sh" setup

# Configuring reports on the build in detail; it is shown only if it fails.
mkdir -p "$build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DLV2_INSTALL_DIR="$dest" \
  >"$build/setup-configure.log" 2>&1 || { cat "$build/setup-configure.log" >&2; fail "configuring failed"; }
cmake --build "$build" -j"$(nproc)"
# The bundle only: the licence file stays in the build tree.
cmake --install "$build" --component Unspecified

uri=$(sed -n 's/^<\(http[^>#]*\)>$/\1/p' "$build/lv2/waveguide_mesh.lv2/manifest.ttl")
echo
echo "Installed $dest/waveguide_mesh.lv2; what a host sees there:"
# /usr/lib/lv2 holds the LV2 vocabulary that names the plugin's class.
LV2_PATH="$dest:/usr/lib/lv2" lv2info "$uri"

built_renderer="$build/render/waveguide-mesh-render"
if [ -x "$built_renderer" ]; then
  install -D -m 755 "$built_renderer" "$bin_dir/waveguide-mesh-render"
  echo
  echo "Installed $bin_dir/waveguide-mesh-render."
  renderer=waveguide-mesh-render
  case ":$PATH:" in
    *":$bin_dir:"*) ;;
    *)
      renderer="$bin_dir/waveguide-mesh-render"
      echo "$bin_dir is not on PATH in this shell. Debian's ~/.profile adds it at your next login,"
      echo "now that the folder exists; until then, run $renderer"
      echo "or: export PATH=\"$bin_dir:\$PATH\""
      ;;
  esac
  demo="$build/waveguide-mesh-demo.wav"
  echo
  echo "A demo pattern played by the installed plugin (preset Woodblock):"
  LV2_PATH="$dest:/usr/lib/lv2" "$bin_dir/waveguide-mesh-render" -o "$demo" --preset Woodblock \
    --hits 0,0.25:0.4,0.5:0.7,0.75:0.4,1:1,1.25:0.4,1.375:0.3,1.5:0.8,1.75:0.5
  echo "Listen to $demo; make your own with $renderer --help"
fi
