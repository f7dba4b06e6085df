#include "midi_sequence.h"

#include <lv2/midi/midi.h>

#include <cstring>

namespace {

// An event header: 64-bit frame time, then the atom header of its body.
constexpr std::uint64_t kEventHeaderBytes = sizeof(LV2_Atom_Event);
// Bodies are padded to 64 bits.
constexpr std::uint64_t kAtomAlignment = 8;
constexpr std::uint8_t kStatusBit = 0x80;
constexpr std::uint8_t kMessageTypeMask = 0xF0;  // the low four bits are the channel
constexpr std::uint8_t kAllSoundOff = 120;
constexpr std::uint32_t kChannelMessageBytes = 3;  // note-on and control change

MidiSequenceReader nothing_to_read(std::uint32_t sample_count) {
    return MidiSequenceReader{nullptr, 0, sample_count, 0, 0};
}

bool is_data_byte(std::uint8_t byte) { return (byte & kStatusBit) == 0; }

// What a MIDI message means to the drum; false for anything it ignores.
bool drum_event_from_midi(const std::uint8_t* message, std::uint32_t size, DrumEvent& event) {
    if (size != kChannelMessageBytes || is_data_byte(message[0]) || !is_data_byte(message[1]) ||
        !is_data_byte(message[2])) {
        return false;
    }
    const std::uint8_t type = message[0] & kMessageTypeMask;
    if (type == LV2_MIDI_MSG_NOTE_ON && message[2] > 0) {
        event.kind = DrumEventKind::kStrike;
        event.note = message[1];
        event.velocity = message[2];
        return true;
    }
    if (type == LV2_MIDI_MSG_CONTROLLER && message[1] == kAllSoundOff) {
        event.kind = DrumEventKind::kSilence;
        event.note = 0;
        event.velocity = 0;
        return true;
    }
    return false;
}

}  // namespace

MidiUrids map_midi_urids(const LV2_URID_Map& map) {
    return MidiUrids{map.map(map.handle, LV2_ATOM__Sequence), map.map(map.handle, LV2_ATOM__beatTime),
                     map.map(map.handle, LV2_MIDI__MidiEvent)};
}

MidiSequenceReader start_reading(const LV2_Atom_Sequence* sequence, std::uint32_t sample_count,
                                 const MidiUrids& urids) {
    if (sequence == nullptr || sequence->atom.type != urids.atom_sequence ||
        sequence->atom.size < sizeof(LV2_Atom_Sequence_Body)) {
        return nothing_to_read(sample_count);
    }
    // Beats would need the host's tempo; every other unit is read as
    // frames, since hosts leave the field as their memory held it.
    if (sequence->body.unit == urids.atom_beat_time) {
        return nothing_to_read(sample_count);
    }
    const auto* body = reinterpret_cast<const std::uint8_t*>(&sequence->body);
    return MidiSequenceReader{body + sizeof(LV2_Atom_Sequence_Body),
                              std::uint64_t{sequence->atom.size} - sizeof(LV2_Atom_Sequence_Body), sample_count, 0,
                              urids.midi_event};
}

bool read_drum_event(MidiSequenceReader& reader, DrumEvent& event) {
    while (reader.remaining >= kEventHeaderBytes) {
        // Copied out rather than cast: a host's buffer is aligned, but the
        // reader must not depend on it.
        LV2_Atom_Event header;
        std::memcpy(&header, reader.next, sizeof header);
        const std::uint64_t size = header.body.size;
        if (size > reader.remaining - kEventHeaderBytes) {
            reader.remaining = 0;
            return false;
        }
        const std::uint8_t* message = reader.next + kEventHeaderBytes;
        const std::uint64_t padded = (size + kAtomAlignment - 1) & ~(kAtomAlignment - 1);
        const std::uint64_t step = kEventHeaderBytes + padded;
        if (step >= reader.remaining) {
            reader.remaining = 0;
        } else {
            reader.remaining -= step;
            reader.next += step;
        }

        const std::int64_t frame = header.time.frames;
        if (frame < reader.latest_frame) {
            continue;  // back in time: skipped, whatever it is
        }
        reader.latest_frame = frame;
        if (header.body.type != reader.midi_event || frame >= reader.sample_count) {
            continue;
        }
        if (drum_event_from_midi(message, static_cast<std::uint32_t>(size), event)) {
            event.frame = static_cast<std::uint32_t>(frame);
            return true;
        }
    }
    return false;
}
