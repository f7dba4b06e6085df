#!/usr/bin/env bash
# Installs the Debian packages needed to build the plugin and its renderer
# (`deps.sh build`), to build them, show the installed bundle with lv2info and
# read the renderer's manual page (`deps.sh setup`, what tools/setup.sh uses), to build them and run every test
# (`deps.sh test`, the default), or to draw the pictures in docs/ (`deps.sh docs`).
# Runs apt-get as root, through sudo when needed, with nobody at the keyboard.
set -euo pipefail

# The plugin needs the first five, the drum its resampler (speexdsp);
# waveguide-mesh-render adds lilv, libsndfile and libsmf (for the drum's MIDI
# files).
build_packages=(cmake make g++ pkg-config lv2-dev libspeexdsp-dev liblilv-dev libsndfile1-dev libsmf-dev)
# Hosts the tests play the plugin in: lv2apply (lilv-utils), jalv on JACK
# (jackd2, jalv), lv2file; dpkg-dev and file for the Debian package's
# dependencies, lintian to check it; man-db to render the renderer's manual
# page; clang-format for the layout check; Ardour, whose Lua session tool
# (ardour7-lua) plays both plugins in a session on its dummy backend.
test_packages=(libgtest-dev liblilv-dev lilv-utils sordi serdi binutils jackd2 jalv lv2file dpkg-dev file)
test_packages+=(lintian man-db clang-format ardour)
# The reliability suite (tools/test.d/reliability.sh): the release's own clang
# (the clang, clang-tidy and libclang-rt-dev packages follow each Debian
# release's LLVM, and the sanitizer runtimes include libFuzzer), the aarch64
# cross compiler, qemu and GoogleTest sources for the cross build, Valgrind,
# the static checkers, and Google Benchmark, so that bench/ is built and
# checked too.
test_packages+=(clang libclang-rt-dev g++-aarch64-linux-gnu qemu-user googletest valgrind cppcheck clang-tidy
  libbenchmark-dev)
# The drum's resampler for the aarch64 cross build: a package of the arm64
# architecture, which dpkg must be told about first.
cross_packages=(libspeexdsp-dev:arm64)
docs_packages=(python3-numpy python3-matplotlib)

case "${1:-test}" in
  build) packages=("${build_packages[@]}") ;;
  setup) packages=("${build_packages[@]}" lilv-utils man-db) ;;
  test) packages=("${build_packages[@]}" "${test_packages[@]}" "${cross_packages[@]}") ;;
  docs) packages=("${build_packages[@]}" "${docs_packages[@]}") ;;
  *) echo "usage: $0 [build|setup|test|docs]" >&2; exit 2 ;;
esac

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
# From Debian 13 on, jack_lsp and jack_wait, which the jalv test runs, come
# in a package of their own; Debian 12 has them in jackd2 and no such package.
# Wanted where apt knows it (asked again after apt-get update).
jack_tools=jack-example-tools
wants_jack_tools() {
  [ "${1:-test}" = test ] && ! installed "$jack_tools" && apt-cache show "$jack_tools" >/dev/null 2>&1
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
if wants_jack_tools "${1:-test}"; then missing+=("$jack_tools"); fi
if ((${#missing[@]} == 0)); then
  echo "The ${#packages[@]} packages needed are installed."
  exit 0
fi

echo "Installing: ${missing[*]}"
# sudo resets the environment, so the front end is set behind it: no package
# (jackd2 asks about real-time priority) may stop to ask a question.
apt_get=(env DEBIAN_FRONTEND=noninteractive apt-get)
if [ "$(id -u)" -ne 0 ]; then
  cannot() {
    echo "$0: $1." >&2
    echo "As root, run:" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    echo "and then start again." >&2
    exit 1
  }
  command -v sudo >/dev/null || cannot "installing packages needs root, and sudo is not installed"
  # sudo asks for the password on the terminal, and says on stderr why it
  # will not go on: no terminal to ask on, a wrong password, or a user it
  # does not let in.
  if ! said=$(sudo true 2>&1 >/dev/null); then
    cannot "sudo would not run a command as root for $(id -un); sudo said:
$(sed 's/^/  /' <<<"$said")"
  fi
  apt_get=(sudo "${apt_get[@]}")
fi
# With APT_LOG set (tools/setup.sh sets it), apt's and dpkg's report of every
# package goes there, and is shown only if it fails.
run_apt() {
  if [ -z "${APT_LOG:-}" ]; then
    "${apt_get[@]}" "$@"
    return
  fi
  "${apt_get[@]}" "$@" >>"$APT_LOG" 2>&1 || {
    tail -n 20 "$APT_LOG" >&2
    echo "$0: apt-get $1 failed; its whole report is in $APT_LOG" >&2
    exit 1
  }
}
as_root=()
[ "${apt_get[0]}" = sudo ] && as_root=(sudo)
if [[ " ${missing[*]} " == *":arm64 "* ]] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  "${as_root[@]}" dpkg --add-architecture arm64
fi
run_apt update -qq
if [[ " ${missing[*]} " != *" $jack_tools "* ]] && wants_jack_tools "${1:-test}"; then missing+=("$jack_tools"); fi
run_apt install -y -qq --no-install-recommends "${missing[@]}"
