#!/usr/bin/env bash
# Installs the Debian packages needed to build the plugin and its renderer
# (`deps.sh build`), to build them and run every test (`deps.sh test`, the
# default), or to draw the pictures in docs/ (`deps.sh docs`).
set -euo pipefail

# The plugin needs the first five; waveguide-mesh-render adds lilv and libsndfile.
build_packages=(cmake make g++ pkg-config lv2-dev liblilv-dev libsndfile1-dev)
# Hosts the tests play the plugin in: lv2apply (lilv-utils), jalv on JACK
# (jackd2, jalv); dpkg-dev and file for the Debian package's dependencies,
# lintian to check it; man-db to render the renderer's manual page;
# clang-format for the layout check.
test_packages=(libgtest-dev liblilv-dev lilv-utils sordi serdi binutils jackd2 jalv dpkg-dev file)
test_packages+=(lintian man-db clang-format)
# The reliability suite (tools/test.d/reliability.sh): clang with libFuzzer, the
# aarch64 cross compiler, qemu and GoogleTest sources for the cross build,
# Valgrind, the static checkers, and Google Benchmark, so that bench/ is
# built and checked too.
test_packages+=(clang-14 libclang-rt-14-dev libfuzzer-14-dev g++-aarch64-linux-gnu qemu-user googletest
  valgrind cppcheck clang-tidy-14 libbenchmark-dev)
docs_packages=(python3-numpy python3-matplotlib)

case "${1:-test}" in
  build) packages=("${build_packages[@]}") ;;
  test) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  docs) packages=("${build_packages[@]}" "${docs_packages[@]}") ;;
  *) echo "usage: $0 [build|test|docs]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
