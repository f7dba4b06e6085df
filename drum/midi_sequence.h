// Reads the drum's MIDI input, an LV2 atom sequence, into the few events a
// drum acts on, in sequence order. Everything else, and anything malformed,
// is skipped without reading outside the sequence: the host's atom header
// bounds every read.
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <cstdint>

// The URIDs the reader compares against, mapped once at instantiation.
struct MidiUrids {
    LV2_URID atom_sequence;
    LV2_URID atom_beat_time;
    LV2_URID midi_event;
};

// Maps the URIDs the reader needs.
MidiUrids map_midi_urids(const LV2_URID_Map& map);

enum class DrumEventKind {
    kStrike,   // a note-on with velocity above 0, on any channel
    kSilence,  // "all sound off", controller 120, on any channel
};

struct DrumEvent {
    std::uint32_t frame;  // within the block, 0 .. sample_count - 1
    DrumEventKind kind;
    std::uint8_t note;      // kStrike: 0..127
    std::uint8_t velocity;  // kStrike: 1..127
};

// Walks one block's sequence. Skipped: events of other types than MIDI;
// MIDI of 0 or 1 bytes, without a status byte first, or not exactly the
// length of its message; frames below 0 or past the block; sequences in
// beat time. An event whose size runs past the end of the sequence ends
// the reading.
//
// Time stamps: a sequence is read as stamped in audio frames unless its
// unit is atom:beatTime. Any other unit, atom:frameTime, 0 or a number the
// host never mapped, means frames: hosts leave the field unwritten (Ardour
// 7 keeps whatever its buffer held, Carla a number it maps to nothing).
//
// Order: time in a sequence only runs forward. An event stamped earlier
// than any event before it in the sequence (taken or skipped, of whatever
// type) is skipped: from a host that writes out of order, the events that
// go back in time are lost, never played late.
struct MidiSequenceReader {
    const std::uint8_t* next;  // the next event's header
    std::uint64_t remaining;   // bytes of the sequence body from `next` on
    std::uint32_t sample_count;
    std::int64_t latest_frame;  // the latest stamp read so far, from 0
    LV2_URID midi_event;
};

// `sequence` may be null (port not connected): then there are no events.
MidiSequenceReader start_reading(const LV2_Atom_Sequence* sequence, std::uint32_t sample_count, const MidiUrids& urids);

// The next event the drum acts on; false when there is none left.
bool read_drum_event(MidiSequenceReader& reader, DrumEvent& event);
