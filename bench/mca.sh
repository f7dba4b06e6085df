#!/usr/bin/env bash
# The steady half-step's machine code as the library compiles it, read by
# llvm-mca: compiles mesh/ringing_mesh.cpp to assembly with the build's own
# flags, takes the two steady half-steps of one sample (both colours, every
# element acting, one tension, only the pick-up junction's value stored) in
# each lane width (four-sse41 and four-avx: four lanes compiled for SSE4.1
# and for AVX; eight-sample: the two in eight lanes as a long call without
# strikes runs them, handing the north and south waves on in registers,
# and eight as they run apart, in a call with strikes),
# and prints for each what it stores, loads, divides and shuffles, and
# llvm-mca's summary and resource pressure for the named core.
#
#   bench/mca.sh [core, default znver3] [extra compiler flags...]
#
# Cores llvm-mca 14 knows near this machine's: znver3 (AMD Zen 3; Zen 4 has
# the same store path), skylake-avx512, icelake-server; and sandybridge, a
# CPU that runs four lanes in AVX's encoding. Needs llvm (llvm-mca).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
core="${1:-znver3}"
shift || true
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
${CXX:-g++} -O3 -DNDEBUG -fPIC -fvisibility=hidden -fno-exceptions -fno-rtti -ffp-contract=off -fno-fast-math \
  -Wno-psabi -std=c++17 -I"$root/mesh" "$@" -S -o "$out/ring.s" "$root/mesh/ringing_mesh.cpp"

# The instructions of one function, without its return.
body() {
  awk -v f="$1:" '$0 == f { on = 1; next } on && /\.cfi_endproc/ { exit } on && /^\t[a-z]/ { print }' "$out/ring.s" |
    grep -v -E '^\s*(ret|endbr64)'
}
steady() { echo "_ZNK12checkerboard8HalfStepILi$1ELb0ELb0ELb0ELb0ELb0EE$2Ev"; }

# Eight lanes' lean samples (eight_lanes_samples): the loop's body, from the
# label its backward branch goes to, one sample.
samples=_ZN12checkerboard19eight_lanes_samplesINS_8HalfStepILi0ELb0ELb0ELb0ELb0ELb0EEENS1_ILi1ELb0ELb0ELb0ELb0ELb0EEEEEvRKT_RKT0_PKfPfi
loop_body() {
  awk -v f="$1:" '$0 == f { on = 1; next } on && /\.cfi_endproc/ { exit }
    on && /^\.L[0-9]+:/ { label = substr($1, 1, length($1) - 1); start[label] = n; next }
    on && /^\t[a-z]/ { line[++n] = $0; if ($1 ~ /^j/ && $1 != "jmp" && ($2 in start)) { from = start[$2] + 1; to = n } }
    END { for (i = from; i <= to; i++) print line[i] }' "$out/ring.s" | grep -v -E '^\s*(ret|endbr64)'
}

for width in eight-sample eight four four-sse41 four-avx; do
  case $width in
    eight) f=11eight_lanes ;; four) f=10four_lanes ;; four-sse41) f=16four_lanes_sse41 ;; four-avx) f=14four_lanes_avx ;;
  esac
  if [ "$width" = eight-sample ]; then
    loop_body "$samples" >"$out/$width.s"
  else
    { body "$(steady 0 $f)"; body "$(steady 1 $f)"; } >"$out/$width.s"
  fi
  [ -s "$out/$width.s" ] || { echo "$width lanes: no steady half-step in the assembly" >&2; continue; }
  s="$out/$width.s"
  # A store: a vector register into memory, by a move or an extract.
  stores=$(grep -cE '^\s*v?(mov(aps|ups|ss|q|lps|hps|dqa|dqu)|extractf128|extractps)\s+(\$[0-9x]+, )?%[xyz]mm[0-9]+, -?[0-9]*\(' "$s" || true)
  stack=$(grep -cE '\(%rsp\)|\(%rbp\)' "$s" || true)
  memory=$(grep -cE '\(%r' "$s" || true)
  divides=$(grep -cE '^\s*v?divps' "$s" || true)
  shuffles=$(grep -cE '^\s*v?(shufps|insertf128|extractf128|permilps|permps|perm2f128|blendps|movss\s+%xmm[0-9]+, %xmm[0-9]+, %xmm|movss\s+%xmm[0-9]+, %xmm[0-9]+$|unpck)' "$s" || true)
  echo "== $width lanes, one sample: $(wc -l <"$s") instructions, $stores vector stores ($stack on the stack)," \
    "$((memory - stores)) with a load, $divides divisions, $shuffles shuffles and blends"
  llvm-mca -mcpu="$core" -iterations=300 -resource-pressure -bottleneck-analysis "$s" 2>&1 |
    sed -n -e '/^Iterations/,/^Block RThroughput/p' -e '/^Throughput Bottlenecks/,/Memory Dependencies/p' -e '/^Resources:/,/^$/p' \
      -e '/^Resource pressure per iteration/,/^$/p'
done
