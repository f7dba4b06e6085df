#!/usr/bin/env bash
# Reliability suite, run by tools/test.sh (or on its own):
#   - everything, tests included, builds without a warning under GCC and clang;
#   - every test passes built with clang, and with clang at -O3 -march=native;
#   - Valgrind memcheck finds no error and no leak in the plugin, host,
#     recovery and corpus-replay tests;
#   - the concurrency test is clean under ThreadSanitizer;
#   - a bounded libFuzzer run (FUZZ_SECONDS, default 60) of fuzz_plugin under
#     AddressSanitizer and UBSan finds nothing, nor one of the drum's MIDI
#     sequence reader (fuzz_midi_sequence) or its voice pool (fuzz_voices);
#   - the aarch64 cross build passes its tests under qemu, and holds no
#     fused multiply-add (tools/cross-aarch64.sh);
#   - clang-tidy (.clang-tidy, relaxed for tests in tests/.clang-tidy) finds
#     nothing in any file the build compiles, benchmarks included, and
#     cppcheck nothing in mesh/, plugin/ and drum/.
# Each tool is also shown to catch a planted fault (tests/reliability/fixtures).
# Build trees go under $TEST_BUILD_DIR/reliability (default build-test/).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out="${TEST_BUILD_DIR:-$root/build-test}/reliability"
jobs="${TEST_JOBS:-$(nproc)}"
fuzz_seconds="${FUZZ_SECONDS:-60}"
fixtures="$root/tests/reliability/fixtures"
# The running Debian release's own clang, whichever LLVM that is (the clang,
# clang-tidy and libclang-rt-dev packages that tools/deps.sh installs).
clang=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)

section() { echo; echo "--- reliability: $*"; }
fail() { echo "FAIL: $*" >&2; exit 1; }
configure() { local dir=$1; shift; cmake -S "$root" -B "$out/$dir" "$@" >/dev/null; }
build() { local dir=$1; shift; cmake --build "$out/$dir" -j"$jobs" "$@"; }
run_ctest() { local dir=$1; shift; ctest --test-dir "$out/$dir" --output-on-failure -j"$jobs" "$@"; }

for tool in clang clang++ clang-tidy cppcheck valgrind qemu-aarch64 aarch64-linux-gnu-g++; do
  command -v "$tool" >/dev/null || fail "$tool not found; run tools/deps.sh test"
done
mkdir -p "$out"

section "warnings as errors, GCC and clang"
for compiler in gcc clang; do
  args=()
  [ "$compiler" = clang ] && args=("${clang[@]}")
  configure "warnings-$compiler" "${args[@]}" -DCMAKE_BUILD_TYPE=Release -DWAVEGUIDE_MESH_WERROR=ON \
    -DWAVEGUIDE_MESH_BENCH=ON
  build "warnings-$compiler" --clean-first
done

section "clang, release"
configure clang-release "${clang[@]}" -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DWAVEGUIDE_MESH_BENCH=ON
build clang-release
run_ctest clang-release

section "clang, -O3 -march=native -ffp-contract=fast"
configure clang-native "${clang[@]}" -DCMAKE_BUILD_TYPE=Release \
  "-DCMAKE_CXX_FLAGS=-O3 -march=native -ffp-contract=fast" "-DCMAKE_C_FLAGS=-O3 -march=native -ffp-contract=fast"
build clang-native
run_ctest clang-native
# With -march=native the compiler may use the CPU's fused multiply-add
# (vfmadd..., vfnmsub...): none may reach the mesh or the shared object.
# The fixture, built with FMA enabled whatever this CPU has, shows that the
# search finds them.
x86_fused='[[:space:]]vfn?m(add|sub)[0-9a-z]*[[:space:]]'
count_x86_fused() { objdump -d --no-show-raw-insn "$1" | grep -Ec "$x86_fused" || true; }
for object in $(find "$out/clang-native/mesh" -name '*.o') "$out/clang-native/lv2/waveguide_mesh.lv2/waveguide_mesh.so" \
  "$out/clang-native/lv2/waveguide_mesh_drum.lv2/waveguide_mesh_drum.so"; do
  [ "$(count_x86_fused "$object")" -eq 0 ] || fail "fused multiply-add instructions in $object"
done
clang++ -O3 -march=native -mfma -ffp-contract=fast -c "$fixtures/fused.cpp" -o "$out/clang-native/fused.o"
[ "$(count_x86_fused "$out/clang-native/fused.o")" -gt 0 ] ||
  fail "the search for fused multiply-adds finds none in $fixtures/fused.cpp built with -mfma"
echo "No fused multiply-add in the mesh objects or the shared objects built with -march=native."

section "Valgrind memcheck"
memcheck=(valgrind -q --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect)
configure memcheck -DCMAKE_BUILD_TYPE=RelWithDebInfo
build memcheck
gcc -g -O0 "$fixtures/memory_faults.c" -o "$out/memcheck/memory_faults"
for fault in leak overread; do
  if "${memcheck[@]}" "$out/memcheck/memory_faults" "$fault" >/dev/null 2>&1; then
    fail "memcheck with these options misses a planted $fault ($fixtures/memory_faults.c)"
  fi
done
for program in tests/plugin_test tests/host_test tests/reliability/recovery_test \
  "tests/reliability/fuzz_corpus_replay $root/fuzz/corpus" tests/drum_test \
  "tests/reliability/fuzz_midi_corpus_replay $root/fuzz/midi_corpus"; do
  echo "memcheck: $program"
  # shellcheck disable=SC2086
  (cd "$out/memcheck" && "${memcheck[@]}" ./$program >"$out/memcheck/last.log" 2>&1) ||
    { cat "$out/memcheck/last.log" >&2; fail "memcheck reports errors or leaks in $program"; }
done

section "ThreadSanitizer"
tsan=-fsanitize=thread
configure tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS=$tsan" "-DCMAKE_C_FLAGS=$tsan" \
  "-DCMAKE_EXE_LINKER_FLAGS=$tsan" "-DCMAKE_MODULE_LINKER_FLAGS=$tsan" "-DCMAKE_SHARED_LINKER_FLAGS=$tsan"
build tsan --target concurrency_test
g++ $tsan -g -O1 "$fixtures/data_race.cpp" -o "$out/tsan/data_race" -pthread
if TSAN_OPTIONS=halt_on_error=1 "$out/tsan/data_race" >"$out/tsan/data_race.log" 2>&1 ||
  ! grep -q 'ThreadSanitizer: data race' "$out/tsan/data_race.log"; then
  fail "ThreadSanitizer misses the planted data race ($fixtures/data_race.cpp)"
fi
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_ctest tsan -R '^Concurrency\.'

section "fuzzing for ${fuzz_seconds} s (libFuzzer, AddressSanitizer, UBSan)"
configure fuzz "${clang[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DWAVEGUIDE_MESH_FUZZ=ON
# run_fuzzer TARGET PREFIX WHAT [HINT]: builds and runs one fuzzer from its
# committed corpus fuzz/PREFIXcorpus. New inputs go to a working corpus in the
# build tree; the committed one is only read.
run_fuzzer() {
  local target=$1 prefix=$2 what=$3 hint=${4:-}
  local corpus="${prefix}corpus" artifacts="$out/fuzz/${prefix}artifacts" log="$out/fuzz/${prefix}fuzz.log"
  build fuzz --target "$target"
  mkdir -p "$out/fuzz/$corpus" "$artifacts"
  rm -f "$artifacts/"*
  local seeds
  seeds=$(find "$root/fuzz/$corpus" -type f | wc -l)
  (cd "$out/fuzz" && "./fuzz/$target" -max_total_time="$fuzz_seconds" -timeout=30 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "$root/fuzz/$corpus" >"$log" 2>&1) || {
    tail -n 40 "$log" >&2
    echo "Inputs that failed: $(ls "$artifacts")" >&2
    [ -z "$hint" ] || echo "$hint" >&2
    fail "the fuzzer found a fault in $what"
  }
  local executions found
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  found=$(grep -Eo 'corp: [0-9]+/[0-9]+[a-zA-Z]*' "$log" | tail -n 1)
  echo "$target: ${executions:-?} executions in ${fuzz_seconds} s from ${seeds} committed inputs, ${found:-corp: ?}, no fault"
}
run_fuzzer fuzz_plugin "" "the plugin" \
  "Replay one with: $out/fuzz/fuzz/fuzz_plugin <input>  (WAVEGUIDE_MESH_FUZZ_TRACE=1 shows what it does)"
run_fuzzer fuzz_midi_sequence midi_ "the drum's MIDI sequence reader"
run_fuzzer fuzz_voices voice_ "the drum's voice pool"

section "aarch64 under qemu"
bash "$root/tools/cross-aarch64.sh" "$out/aarch64"

section "static analysis"
commands="$out/clang-release/compile_commands.json"
# Every file the build compiles, each under the .clang-tidy nearest to it.
sources=$(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$commands" | sort -u)
[ -n "$sources" ] || fail "no sources in $commands"
# clang-tidy counts the warnings it suppressed in code not ours ("N warnings
# generated.") even when it reports none; only its findings are shown.
(cd "$root" && xargs -P "$jobs" -n 4 clang-tidy -p "$commands" --quiet <<<"$sources" 2>&1) |
  { grep -Ev '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' || true; } ||
  fail "clang-tidy findings (above)"
planted=$(cd "$root" && clang-tidy --config-file=.clang-tidy "$fixtures/lint_planted.cpp" -- -std=c++17 2>&1 || true)
for check in bugprone-integer-division cppcoreguidelines-avoid-non-const-global-variables cppcoreguidelines-init-variables; do
  grep -q "$check" <<<"$planted" || fail "clang-tidy misses the planted $check fault ($fixtures/lint_planted.cpp)"
done
# Style checks are left out: on this code they are matters of taste or
# mistaken (an array read through a pointer in a record counted as unread).
# uninitMemberVar mistakes members filled by a call in the constructor's
# initialiser list for unset ones; clang-tidy's analyser above reports the
# reads of unset values that it can follow. normalCheckLevelMaxBranches, from
# newer cppcheck releases, is a note that the analysis of branches is bounded,
# not a finding.
cppcheck_args=(--enable=warning,performance,portability --std=c++17 --error-exitcode=1 --inline-suppr
  --suppress=missingIncludeSystem --suppress=uninitMemberVar --suppress=normalCheckLevelMaxBranches -q)
# cppcheck names the sources by absolute paths, or by paths relative to the
# folder it runs in, depending on its release and on how the compile commands
# are named; and from 2.17 on a '*' stops at a '/'. These filters match mesh/,
# plugin/ and drum/ either way, in 2.10 (Debian 12) and 2.17 (Debian 13).
cppcheck_filters=()
for folder in mesh plugin drum; do
  cppcheck_filters+=(--file-filter="$root/$folder/*" --file-filter="$folder/*")
done
(cd "$root" && cppcheck "${cppcheck_args[@]}" --project="$commands" "${cppcheck_filters[@]}") ||
  fail "cppcheck findings in mesh/, plugin/ or drum/"
planted=$(cppcheck "${cppcheck_args[@]}" --language=c++ "$fixtures/lint_planted.cpp" 2>&1 || true)
for check in arrayIndexOutOfBounds pointerSize uninitvar; do
  grep -q "\[$check\]" <<<"$planted" || fail "cppcheck misses the planted $check fault ($fixtures/lint_planted.cpp)"
done
echo "clang-tidy: no findings in $(echo "$sources" | wc -w) files; cppcheck: none in mesh/, plugin/ and drum/; both catch the planted faults"

echo
echo "Reliability suite passed."
