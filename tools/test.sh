#!/usr/bin/env bash
# Builds and runs every test in each configuration that must give the same
# bits: a plain release build, a packager's aggressive flags, and
# AddressSanitizer with UBSan. Also checks that the plugin alone builds with
# testing off. Build trees go under $TEST_BUILD_DIR (default build-test/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="${TEST_BUILD_DIR:-$root/build-test}"
jobs="${TEST_JOBS:-$(nproc)}"

run_configuration() {
  local name=$1; shift
  echo "=== $name"
  cmake -S "$root" -B "$out/$name" "$@" >/dev/null
  cmake --build "$out/$name" -j"$jobs"
  ctest --test-dir "$out/$name" --output-on-failure -j"$jobs"
}

run_configuration release -DCMAKE_BUILD_TYPE=Release
run_configuration packager-flags -DCMAKE_BUILD_TYPE=Release \
  "-DCMAKE_CXX_FLAGS=-O3 -march=native -ffp-contract=fast" "-DCMAKE_C_FLAGS=-O3 -march=native -ffp-contract=fast"
run_configuration sanitizers -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWAVEGUIDE_MESH_SANITIZE=ON

echo "=== plugin only"
cmake -S "$root" -B "$out/plugin-only" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$out/plugin-only" -j"$jobs"
# Further suites (cross builds, fuzzing, hosts): each script in tools/test.d
# runs on its own and fails the whole run if it fails.
for suite in "$root"/tools/test.d/*.sh; do
  [ -e "$suite" ] || continue
  echo "=== $(basename "$suite" .sh)"
  TEST_BUILD_DIR="$out" bash "$suite"
done
echo "All configurations passed."
