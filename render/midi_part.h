// A drum part from a Standard MIDI File, read with libsmf: every track and
// channel merged in time order, times taken through the file's tempo map
// and placed on frames at the render's rate.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// The file cannot be read as a part: the message says why, on one line.
class BadMidiFile : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A channel message of three bytes (note-on, note-off, controller, ...):
// what the drum's MIDI input takes. Everything else in the file is left out.
struct MidiEvent {
    std::uint64_t frame;
    std::uint8_t bytes[3];
};

struct MidiPart {
    std::vector<MidiEvent> events;  // in time order
    std::uint64_t last_note_frame;  // the last note-on above velocity 0
    std::size_t notes;              // note-ons above velocity 0
};

// Throws BadMidiFile for a file that is missing, not MIDI, broken, cut
// short, or without a note to play.
MidiPart read_midi_part(const std::string& path, double rate);
