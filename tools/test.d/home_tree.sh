#!/usr/bin/env bash
# A build tree configured for one user's home, as tools/setup.sh makes it
# (CMAKE_INSTALL_PREFIX ~/.local, LV2_INSTALL_DIR ~/.lv2), installs there and
# nowhere else: cmake --install into a DESTDIR or under a prefix outside that
# home, and cpack, stop, name the command for a tree of their own, and
# install nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out="${TEST_BUILD_DIR:-$root/build-test}/home-tree"
rm -rf "$out"
mkdir -p "$out"
failures=0
fail() { echo "home_tree.sh: $*" >&2; failures=$((failures + 1)); }
# Whether a log says TEXT, however CMake wrapped its lines.
says() { tr -s ' \n' '  ' <"$1" | grep -qF -- "$2"; }

home="$out/home"
tree="$out/tree"
stage="$out/stage"
# The command failed (checked by the caller), named the way out and installed nothing.
refused() {
    says "$1" "-B build-package" || fail "$2 gave no way out:"$'\n'"$(cat "$1")"
    [ -z "$(find "$stage" -type f ! -path '*/_CPack_Packages/*' 2>/dev/null)" ] || fail "$2 installed files in $stage"
}
if ! HOME="$home" cmake -S "$root" -B "$tree" -DBUILD_TESTING=OFF -DWAVEGUIDE_MESH_RENDER=OFF \
        -DCMAKE_INSTALL_PREFIX="$home/.local" -DLV2_INSTALL_DIR="$home/.lv2" >"$out/configure.log" 2>&1 ||
    ! cmake --build "$tree" -j"${TEST_JOBS:-$(nproc)}" >"$out/build.log" 2>&1; then
    fail "a tree for one user's home does not build:"$'\n'"$(cat "$out/configure.log" "$out/build.log")"
else
    cmake --install "$tree" >"$out/install.log" 2>&1 && [ -f "$home/.lv2/waveguide_mesh.lv2/waveguide_mesh.so" ] ||
        fail "a tree for one user's home does not install into it:"$'\n'"$(cat "$out/install.log")"
    if DESTDIR="$stage" cmake --install "$tree" >"$out/destdir.log" 2>&1; then
        fail "a tree for one user's home installed into a DESTDIR"
    fi
    refused "$out/destdir.log" "cmake --install into a DESTDIR"
    if cmake --install "$tree" --prefix "$stage/usr" >"$out/prefix.log" 2>&1; then
        fail "a tree for one user's home installed under a prefix outside that home"
    fi
    refused "$out/prefix.log" "cmake --install --prefix outside the home"
    if (cd "$tree" && cpack -G DEB -B "$stage") >"$out/cpack.log" 2>&1; then
        fail "cpack made a package from a tree for one user's home"
    fi
    refused "$out/cpack.log" "cpack"
fi

if [ "$failures" -ne 0 ]; then
    echo "home_tree.sh: $failures checks of a tree for one user's home failed" >&2
    exit 1
fi
echo "home_tree.sh: a tree for one user's home installs there, and refuses a DESTDIR, another prefix and cpack"
