#!/usr/bin/env bash
# Writes the hand-made seed inputs of the drum's MIDI corpus
# (fuzz/midi_corpus/seed-*), one kind of sequence each, in the input format
# described at the top of fuzz_midi_sequence.cpp. Other files in
# fuzz/midi_corpus are inputs the fuzzer found.
#
#   fuzz/make_midi_seeds.sh [output folder, default fuzz/midi_corpus]
set -euo pipefail
out="${1:-$(cd "$(dirname "$0")" && pwd)/midi_corpus}"
mkdir -p "$out"

b() { local x; for x in "$@"; do printf "\\x$(printf %02x "$((x))")"; done; }
u32() { b $(($1 & 0xFF)) $((($1 >> 8) & 0xFF)) $((($1 >> 16) & 0xFF)) $((($1 >> 24) & 0xFF)); }
i64() { local v=$1; u32 $((v & 0xFFFFFFFF)); u32 $(((v >> 32) & 0xFFFFFFFF)); }
MIDI=3
OTHER=9
# block SAMPLES FLAGS: the head of an input.
block() { b $(($1 & 0xFF)) $(($1 >> 8)) "$2"; }
# event FRAME TYPE BYTES...: one event, padded to 8 bytes.
event() {
  local frame=$1 type=$2; shift 2
  i64 "$frame"; u32 $#; u32 "$type"; b "$@"
  local pad=$(((8 - $# % 8) % 8)); while ((pad--)); do b 0; done
}
# event_claiming FRAME TYPE SIZE BYTES...: a size that does not match the bytes.
event_claiming() { local frame=$1 type=$2 size=$3; shift 3; i64 "$frame"; u32 "$size"; u32 "$type"; b "$@"; }

seed() { local name=$1; shift; "$@" >"$out/seed-$name"; }

notes() { block 256 0; event 0 $MIDI 0x90 60 100; event 10 $MIDI 0x99 36 127; event 255 $MIDI 0x9F 127 1; }
same_frame() { block 64 0; event 5 $MIDI 0x90 60 100; event 5 $MIDI 0x90 61 90; event 5 $MIDI 0xB0 120 0; event 5 $MIDI 0x90 62 80; }
releases() { block 128 0; event 1 $MIDI 0x90 60 0; event 2 $MIDI 0x80 60 64; event 3 $MIDI 0xB5 121 0; event 4 $MIDI 0xB5 120 0; }
bad_midi() {
  block 128 0; event 1 $MIDI; event 2 $MIDI 0x90; event 3 $MIDI 60 100 0x90; event 4 $MIDI 0x90 200 100
  event 5 $MIDI 0x90 60 100 0; event 6 $OTHER 0x90 60 100; event 7 $MIDI 0xF0 1 2 3 4 5 6 7 8 9 0xF7; event 8 $MIDI 0x90 60 100
}
bad_frames() { block 100 0; event -1 $MIDI 0x90 60 100; event 50 $MIDI 0x90 60 100; event 40 $MIDI 0x90 60 100; event 100 $MIDI 0x90 60 100; event 0x7FFFFFFFFFFFFFFF $MIDI 0x90 1 1; event 60 $MIDI 0x90 2 2; }
oversized() { block 64 0; event 3 $MIDI 0x90 60 100; event_claiming 4 $MIDI 0xFFFFFFF0 0x90 60 100; }
cut_short() { block 64 0; event 3 $MIDI 0x90 60 100; event_claiming 4 $MIDI 3 0x90; }
header_short() { block 64 0; i64 1; u32 3; }
beat_time() { block 64 1; event 3 $MIDI 0x90 60 100; }
not_a_sequence() { block 64 2; event 3 $MIDI 0x90 60 100; }
claim_less() { block 64 $((4 | (3 << 3))); event 3 $MIDI 0x90 60 100; event 4 $MIDI 0x90 61 100; }
empty_block() { block 0 0; event 0 $MIDI 0x90 60 100; }
# The units hosts leave: 0, and numbers never mapped.
unit_zero() { block 64 $((1 << 6)); event 3 $MIDI 0x90 60 100; }
unit_unmapped() { block 64 $((2 << 6)); event 3 $MIDI 0x90 60 100; event 9 $MIDI 0x90 61 90; }
unit_all_ones() { block 64 $((3 << 6)); event 3 $MIDI 0x90 60 100; }
# A skipped event later than the next note: the note goes back in time.
back_in_time() { block 128 0; event 10 $MIDI 0x90 60 100; event 90 $MIDI 0x80 60 64; event 50 $MIDI 0x90 61 100; event 90 $MIDI 0x90 62 100; }

seed notes notes
seed same-frame same_frame
seed releases releases
seed bad-midi bad_midi
seed bad-frames bad_frames
seed oversized oversized
seed cut-short cut_short
seed header-short header_short
seed beat-time beat_time
seed not-a-sequence not_a_sequence
seed claim-less claim_less
seed empty-block empty_block
seed unit-zero unit_zero
seed unit-unmapped unit_unmapped
seed unit-all-ones unit_all_ones
seed back-in-time back_in_time
