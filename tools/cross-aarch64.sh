#!/usr/bin/env bash
# Cross-builds the project for 64-bit Arm Linux with its ordinary test tree
# (cmake/aarch64-linux-gnu.cmake) and runs every test that can run there
# under qemu-aarch64: the mesh's reference vectors, the fast path against
# the in-order step (in NEON), the plugin tests, the data checks and the
# reliability tests (output digests recorded on x86-64 among them) must hold
# bit for bit. The tests that need lilv or the hosts of the machine running
# them are left out by tests/CMakeLists.txt. Also checks the disassembly of
# the mesh objects and of the shared objects (the plugin's and the drum's)
# for fused multiply-adds, which GCC for aarch64 emits by default.
#
#   tools/cross-aarch64.sh [build folder, default $TEST_BUILD_DIR/aarch64]
#
# Extra compiler flags for the cross build: AARCH64_FLAGS (default
# "-O3 -ffp-contract=fast", a packager's worst case for exact arithmetic).
# Needs: g++-aarch64-linux-gnu, qemu-user, googletest, lv2-dev.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="${1:-${TEST_BUILD_DIR:-$root/build-test}/aarch64}"
flags="${AARCH64_FLAGS:--O3 -ffp-contract=fast}"
jobs="${TEST_JOBS:-$(nproc)}"

need() {
  command -v "$1" >/dev/null || { echo "$0: $1 not found (Debian package: $2)" >&2; exit 1; }
}
need aarch64-linux-gnu-g++ g++-aarch64-linux-gnu
need aarch64-linux-gnu-objdump binutils-aarch64-linux-gnu
need qemu-aarch64 qemu-user
[ -f /usr/src/googletest/CMakeLists.txt ] || { echo "$0: /usr/src/googletest missing (Debian package: googletest)" >&2; exit 1; }
[ -f /usr/include/lv2/core/lv2.h ] || { echo "$0: LV2 headers missing (Debian package: lv2-dev)" >&2; exit 1; }

# The LV2 headers are plain C and the same for every architecture, but the
# cross compiler must not search the host's /usr/include for them.
rm -rf "$out/lv2-include"
mkdir -p "$out/lv2-include"
cp -rL /usr/include/lv2 "$out/lv2-include/"

# The renderer needs lilv and libsndfile for aarch64, which are not installed.
cmake -S "$root" -B "$out" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DWAVEGUIDE_MESH_RENDER=OFF \
  -DLV2_INCLUDE_DIR="$out/lv2-include" \
  "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_C_FLAGS=$flags" >/dev/null
cmake --build "$out" -j"$jobs"

plugin="$out/lv2/waveguide_mesh.lv2/waveguide_mesh.so"
[ -f "$plugin" ] || { echo "$0: the cross-built plugin $plugin is missing" >&2; exit 1; }
aarch64-linux-gnu-readelf -h "$plugin" | grep -q 'Machine:.*AArch64' ||
  { echo "$0: $plugin is not an aarch64 object" >&2; exit 1; }

# Scalar (fmadd, fmsub, fnmadd, fnmsub) and vector (fmla, fmls) fused
# multiply-adds, as objdump names them.
fused='[[:space:]](fn?madd|fn?msub|fml[as])[[:space:]]'
count_fused() { aarch64-linux-gnu-objdump -d --no-show-raw-insn "$1" | grep -Ec "$fused" || true; }

drum="$out/lv2/waveguide_mesh_drum.lv2/waveguide_mesh_drum.so"
[ -f "$drum" ] || { echo "$0: the cross-built drum $drum is missing" >&2; exit 1; }

mesh_objects=$(find "$out/mesh" -name '*.o')
[ -n "$mesh_objects" ] || { echo "$0: no mesh objects found" >&2; exit 1; }
status=0
for object in $mesh_objects "$plugin" "$drum"; do
  n=$(count_fused "$object")
  if [ "$n" -ne 0 ]; then
    echo "FAIL: $n fused multiply-add instructions in $object:" >&2
    aarch64-linux-gnu-objdump -d --no-show-raw-insn "$object" | grep -E "$fused" | head -n 20 >&2
    status=1
  fi
done
[ "$status" -eq 0 ] || exit 1
echo "No fused multiply-add in $(echo "$mesh_objects" | wc -w) mesh objects or in the shared objects."

# The check itself: the same flags fuse a * b + c in the fixture, and
# -ffp-contract=off, as the mesh is built, prevents it.
fixture="$root/tests/reliability/fixtures/fused.cpp"
# shellcheck disable=SC2086
aarch64-linux-gnu-g++ $flags -std=c++17 -c "$fixture" -o "$out/fused.o"
# shellcheck disable=SC2086
aarch64-linux-gnu-g++ $flags -std=c++17 -ffp-contract=off -c "$fixture" -o "$out/unfused.o"
if [ "$(count_fused "$out/fused.o")" -eq 0 ]; then
  echo "FAIL: the disassembly check finds no fused multiply-add in $fixture built with $flags" >&2
  exit 1
fi
if [ "$(count_fused "$out/unfused.o")" -ne 0 ]; then
  echo "FAIL: -ffp-contract=off does not keep $fixture free of fused multiply-adds" >&2
  exit 1
fi
echo "The check finds $(count_fused "$out/fused.o") fused multiply-adds in the fixture built with $flags, none with -ffp-contract=off."

ctest --test-dir "$out" --output-on-failure -j"$jobs"
