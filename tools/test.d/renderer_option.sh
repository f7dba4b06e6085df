#!/usr/bin/env bash
# How the build treats the renderer's libraries (lilv, libsndfile, libsmf),
# which this machine has: pkg-config is pointed at a folder that holds only
# the drum's resampler (speexdsp, which the plugins need) to play a machine
# without them.
#   1. By default a missing library is a warning that names the packages,
#      and the plugin alone still builds and installs, without the renderer.
#   2. -DWAVEGUIDE_MESH_RENDER=ON makes a missing library stop the configure.
#   3. -DWAVEGUIDE_MESH_RENDER=OFF leaves the renderer out, quietly, even
#      where the libraries are found.
#   4. Left at AUTO where the libraries are found, the renderer is built.
# Whether the renderer is a build target is asked of CMake's file API, which
# lists the targets whatever the generator (Make, Ninja, ...).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out="${TEST_BUILD_DIR:-$root/build-test}/renderer-option"
rm -rf "$out"
mkdir -p "$out"
mkdir -p "$out/no-pkgconfig"
speexdsp_pc="$(pkg-config --variable pcfiledir speexdsp)/speexdsp.pc"
[ -f "$speexdsp_pc" ] || { echo "renderer_option.sh: speexdsp's pkg-config file is missing (Debian: libspeexdsp-dev)" >&2; exit 1; }
ln -s "$speexdsp_pc" "$out/no-pkgconfig/speexdsp.pc"
no_libraries=(env PKG_CONFIG_LIBDIR="$out/no-pkgconfig" PKG_CONFIG_PATH=)
failures=0
fail() { echo "renderer_option.sh: $*" >&2; failures=$((failures + 1)); }
# Whether a log says TEXT, however CMake wrapped its lines.
says() { tr -s ' \n' '  ' <"$1" | grep -qF -- "$2"; }
# Configures with a request for the file API's code model, so that
# has_target can answer afterwards.
configure_listing_targets() {
    local tree=$1; shift
    mkdir -p "$tree/.cmake/api/v1/query"
    : >"$tree/.cmake/api/v1/query/codemodel-v2"
    cmake -S "$root" -B "$tree" "$@"
}
has_target() {
    ls "$1/.cmake/api/v1/reply/" | grep -q -- "^target-$2-"
}

# 1
if ! "${no_libraries[@]}" cmake -S "$root" -B "$out/missing" -DBUILD_TESTING=OFF >"$out/missing.log" 2>&1; then
    fail "without lilv, libsndfile and libsmf, configuring with the defaults failed:"; cat "$out/missing.log" >&2
elif ! says "$out/missing.log" "liblilv-dev libsndfile1-dev" || ! says "$out/missing.log" "-DWAVEGUIDE_MESH_RENDER=OFF"; then
    fail "the warning about the missing libraries should name the packages and the option:"; cat "$out/missing.log" >&2
elif ! cmake --build "$out/missing" -j"$(nproc)" >"$out/missing-build.log" 2>&1; then
    fail "the plugin alone does not build without the renderer's libraries:"; cat "$out/missing-build.log" >&2
else
    DESTDIR="$out/stage" cmake --install "$out/missing" --prefix /usr >/dev/null
    [ -f "$out/stage/usr/lib/lv2/waveguide_mesh.lv2/waveguide_mesh.so" ] || fail "the plugin was not installed"
    [ ! -e "$out/stage/usr/bin/waveguide-mesh-render" ] || fail "a renderer was installed that could not be built"
fi

# 2
if "${no_libraries[@]}" cmake -S "$root" -B "$out/required" -DBUILD_TESTING=OFF -DWAVEGUIDE_MESH_RENDER=ON \
        >"$out/required.log" 2>&1; then
    fail "-DWAVEGUIDE_MESH_RENDER=ON without lilv, libsndfile and libsmf should stop the configure"
elif ! says "$out/required.log" "liblilv-dev libsndfile1-dev"; then
    fail "the error should name the packages to install:"; cat "$out/required.log" >&2
fi

# 3
if ! configure_listing_targets "$out/off" -DBUILD_TESTING=OFF -DWAVEGUIDE_MESH_RENDER=OFF >"$out/off.log" 2>&1; then
    fail "configuring with -DWAVEGUIDE_MESH_RENDER=OFF failed:"; cat "$out/off.log" >&2
elif says "$out/off.log" "waveguide-mesh-render needs" || ! says "$out/off.log" "WAVEGUIDE_MESH_RENDER is OFF"; then
    fail "with the renderer turned off, configuring should say so and warn of nothing:"; cat "$out/off.log" >&2
elif ! has_target "$out/off" waveguide_mesh_plugin; then
    fail "CMake's file API lists no plugin target, so it cannot show whether the renderer is one"
elif has_target "$out/off" waveguide-mesh-render; then
    fail "with -DWAVEGUIDE_MESH_RENDER=OFF the renderer is still a build target"
fi

# 4
if ! configure_listing_targets "$out/auto" -DBUILD_TESTING=OFF >"$out/auto.log" 2>&1; then
    fail "configuring with the defaults failed:"; cat "$out/auto.log" >&2
elif ! has_target "$out/auto" waveguide-mesh-render; then
    fail "with the libraries found, the default (AUTO) should build the renderer:"; cat "$out/auto.log" >&2
elif [ "$(sed -n 's/^WAVEGUIDE_MESH_RENDER:STRING=//p' "$out/auto/CMakeCache.txt")" != AUTO ]; then
    fail "the default should stay AUTO in the cache, so that a later configure still looks for the libraries"
fi

if [ "$failures" -ne 0 ]; then
    echo "renderer_option.sh: 4 checks of the renderer option, $failures failed" >&2
    exit 1
fi
echo "renderer_option.sh: the renderer option behaves in all 4 cases"
