#!/usr/bin/env bash
# Writes the hand-made seed inputs of the fuzz corpus (fuzz/corpus/seed-*),
# one host scenario each, in the input format described at the top of
# fuzz_plugin.cpp. The other files in fuzz/corpus are inputs the fuzzer
# found, kept because they reach code or states the seeds do not.
#
#   fuzz/make_seeds.sh [output folder, default fuzz/corpus]
set -euo pipefail
out="${1:-$(cd "$(dirname "$0")" && pwd)/corpus}"
mkdir -p "$out"

# Raw bytes, given in decimal or 0x hex.
b() { local x; for x in "$@"; do printf "\\x$(printf %02x "$((x))")"; done; }
u32() { b $(($1 & 0xFF)) $((($1 >> 8) & 0xFF)) $((($1 >> 16) & 0xFF)) $((($1 >> 24) & 0xFF)); }

# Floats: one of the harness's special values by name, or raw bits.
declare -A special=(
  [0]=0 [-0]=1 [1]=2 [-1]=3 [0.5]=4 [0.375]=5 [0.3]=6 [0.1]=7 [0.005]=8 [0.43]=9 [0.44]=10
  [2]=11 [3]=12 [6]=13 [7]=14 [7.9999995]=15 [8]=16 [-0.99999994]=17 [-1.0000001]=18 [2.9]=19
  [nan]=20 [-nan]=21 [inf]=22 [-inf]=23 [denorm]=24 [-denorm]=25 [flt_min]=26 [flt_max]=27
  [-flt_max]=28 [1e-20]=29 [2.4e18]=30 [1e30]=31
)
f() {
  if [[ $1 == 0x* ]]; then b 0x80; u32 "$1"
  elif [ -n "${special[$1]+set}" ]; then b "${special[$1]}"
  else echo "$0: $1 is not a special value; give its bits" >&2; exit 1
  fi
}
F0_2=0x3e4ccccd   # 0.2
F0_7=0x3f333333   # 0.7
F4=0x40800000     # 4.0
F5=0x40a00000     # 5.0
FM0_3=0xbe99999a  # -0.3

# Commands.
tension() { b 0 0; f "$1"; }
row() { b 0 1; f "$1"; }
column() { b 0 2; f "$1"; }
frames() { if (($1 < 240)); then b 1 "$1"; else b 1 240 $(($1 & 0xFF)) $(($1 >> 8)); fi; }
# run FRAMES hold|cycle TRIGGER LEVEL [TRIGGER LEVEL]...
run() {
  local n=$1 mode=$2; shift 2
  local steps=$(($# / 2)) hold=0
  [ "$mode" = hold ] && hold=0x80
  frames "$n"
  b $(((steps - 1) | hold))
  while (($#)); do f "$1"; f "$2"; shift 2; done
}
# run_nothing [null-audio] [null-controls]: a run of 0 samples.
run_nothing() { local z=0; for a in "$@"; do case $a in null-audio) z=$((z | 1)) ;; controls-too) z=$((z | 2)) ;; esac; done; frames 0; b $z; }
activate() { b 2; }
move_controls() { b 3; }
stray_port() { b 4; u32 "$1"; }
instance() { b 5 "$1"; }
new_instance() { b 6; f "$1"; b "$2"; }
sharing() { b 7 "$1"; }
pulse() { run "$1" hold 1 1 0 1; }

seed() { local name=$1; shift; "$@" >"$out/seed-$name"; }

pickup_strike() { tension 0.375; row 2; column 1; pulse 8; }
every_sharing() {
  tension 0.3; row 2; column 1
  for m in 0 1 2 3 4; do sharing $m; run 64 cycle 1 0.5 0 1 -1 2 nan 3 0.5 -1; done
}
runaway_and_recovery() {
  tension 0.5; row 3; column $F4; pulse 1300
  tension 0.375; pulse 100
  activate; row 2; column 1; run 200 hold 0 1 1 1 0 1
}
bad_tensions() {
  row 2; column 1
  for t in nan -nan inf -inf 0 -0 1e-20 2.4e18 denorm -denorm -flt_max flt_max 2 0.44 $FM0_3; do
    tension "$t"; pulse 50; activate
  done
}
bad_coordinates() {
  tension 0.375
  local values=(nan -nan inf -inf -1 8 -1.0000001 -0.99999994 7.9999995 2.9 1e30 -flt_max denorm 7 0)
  for r in "${values[@]}"; do row "$r"; column "${values[$((RANDOM % ${#values[@]}))]}"; pulse 24; done
}
empty_runs() {
  tension $F0_2; row 2; column 1
  run 10 hold 0 1 1 1; run_nothing; run 10 hold 1 1 0 1
  run_nothing null-audio; run_nothing controls-too; run_nothing null-audio controls-too
  run 10 hold 1 1; run_nothing null-audio; run 10 hold 1 1 0 1
}
two_instances() {
  instance 0; tension 0.1; row 2; column 1; pulse 100
  instance 1; tension 0.43; row 6; column 6; pulse 77
  instance 0; run 50 cycle 0 0 1 1
  instance 1; new_instance nan 1; tension 0.3; pulse 60
  instance 0; new_instance 0 0; pulse 30
  instance 1; activate; run 40 cycle 1 2 -1 2
}
stray_ports() {
  tension 0.375; row 2; column 1
  stray_port 0; stray_port 1; stray_port 0xFFFFFFF9; stray_port 0x7FFFFFFA
  pulse 40; stray_port 12345; run 40 cycle 1 1 0 1
}
moved_controls() {
  tension 0.3; row 1; column 1; pulse 20
  move_controls; run 20 hold 0 1; move_controls; run_nothing controls-too; move_controls; pulse 20
}
odd_signals() {
  tension 0.375; row 3; column 3
  run 200 cycle nan flt_max -nan 1 inf -inf denorm nan 0 denorm -denorm 1 1 flt_min 0 -flt_max 1 1e30 -0 2
}
long_block() { tension 0.1; row $F5; column 2; run 4096 cycle 1 $F0_7 0 $F0_2 0 0 0 0 0 0 0 0 0 0 0 0; }
single_samples() {
  tension $F0_2; row 2; column 1
  for i in $(seq 1 48); do run 1 hold $(((i / 5) % 2)) 1; done
}

RANDOM=7  # bad_coordinates picks columns; keep the seeds reproducible
seed pickup-strike pickup_strike
seed every-sharing every_sharing
seed runaway-and-recovery runaway_and_recovery
seed bad-tensions bad_tensions
seed bad-coordinates bad_coordinates
seed empty-runs empty_runs
seed two-instances two_instances
seed stray-ports stray_ports
seed moved-controls moved_controls
seed odd-signals odd_signals
seed long-block long_block
seed single-samples single_samples
