#!/usr/bin/env bash
# The tests, in two tiers:
#
#   tools/test.sh [full]   what CI runs (.ci/run): the layout check
#                          (tools/format.sh), then every test in each
#                          configuration that must give the same bits, a plain
#                          release build, a packager's aggressive flags, and
#                          AddressSanitizer with UBSan, warnings as errors
#                          in the release one;
#                          the plugin alone with testing off; then the suites
#                          in tools/test.d (cross builds, fuzzing, hosts).
#   tools/test.sh quick    one release build and its ctest, for everyday work.
#
# Build trees go under $TEST_BUILD_DIR (default build-test/); TEST_JOBS
# parallel jobs (default: one per processor).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="${TEST_BUILD_DIR:-$root/build-test}"
jobs="${TEST_JOBS:-$(nproc)}"
tier="${1:-full}"
case "$tier" in
  full | quick) ;;
  *) echo "usage: $0 [full|quick]" >&2; exit 2 ;;
esac

# ctest names the tests it skipped but not why: the reason each one gave,
# from its output (a GoogleTest skip's message, or a script's last line).
skip_reasons() {
  local log="$1/Testing/Temporary/LastTest.log"
  [ -f "$log" ] || return 0
  awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $3; reason = ""; gtest = 0; next }
    /^<end of output>$/ { sub(/^not run here: /, "", reason); last[name] = reason; next }
    /: Skipped$/ { gtest = 1; next }
    gtest == 1 && NF { reason = $0; gtest = 2; next }
    gtest == 0 && NF && !/^(Output:|-+|Command:.*|Directory:.*|".*" start time:.*)$/ { reason = $0 }
    /^Test time = / { next }
    END { for (n in last) print n "\t" last[n] }
  ' "$log" >"$1/Testing/Temporary/reasons.txt"
  sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\) (\(Skipped\|Disabled\|Not Run\)).*/\1/p' "$1/ctest.log" |
    while IFS= read -r test; do
      reason=$(awk -F '\t' -v t="$test" '$1 == t { print $2 }' "$1/Testing/Temporary/reasons.txt")
      echo "  not run: $test: ${reason:-no reason given}"
    done
}

run_configuration() {
  local name=$1; shift
  echo "=== $name"
  cmake -S "$root" -B "$out/$name" "$@" >/dev/null
  cmake --build "$out/$name" -j"$jobs"
  local status=0
  ctest --test-dir "$out/$name" --output-on-failure -j"$jobs" | tee "$out/$name/ctest.log" || status=$?
  skip_reasons "$out/$name"
  return "$status"
}

if [ "$tier" = quick ]; then
  run_configuration release -DCMAKE_BUILD_TYPE=Release
  echo "Quick tier passed (the full run: tools/test.sh)."
  exit 0
fi

echo "=== layout"
bash "$root/tools/format.sh" check
run_configuration release -DCMAKE_BUILD_TYPE=Release -DWAVEGUIDE_MESH_WERROR=ON
run_configuration packager-flags -DCMAKE_BUILD_TYPE=Release \
  "-DCMAKE_CXX_FLAGS=-O3 -march=native -ffp-contract=fast" "-DCMAKE_C_FLAGS=-O3 -march=native -ffp-contract=fast"
# Warnings are not errors here: the sanitizers' instrumentation changes what
# the optimiser sees, and GCC's flow warnings with it, from release to release.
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
