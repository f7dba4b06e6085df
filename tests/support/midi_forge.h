// MIDI input as a host writes it: a urid:map that numbers URIs as a host
// does, and atom sequences of MIDI events written with the LV2 atom forge,
// each in a buffer of exactly its size.
#pragma once

#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace drum {

// A urid:map as a host keeps one: every URI gets the next number, once.
class UridMap {
public:
    UridMap() : feature_{LV2_URID__map, &map_} {}
    UridMap(const UridMap&) = delete;
    UridMap& operator=(const UridMap&) = delete;

    LV2_URID map(const char* uri) {
        auto found = ids_.find(uri);
        if (found != ids_.end()) return found->second;
        const LV2_URID id = static_cast<LV2_URID>(ids_.size() + 1);
        ids_.emplace(uri, id);
        return id;
    }
    const LV2_Feature* feature() const { return &feature_; }
    LV2_URID_Map* lv2_map() { return &map_; }

private:
    static LV2_URID map_uri(LV2_URID_Map_Handle handle, const char* uri) {
        return static_cast<UridMap*>(handle)->map(uri);
    }
    std::map<std::string, LV2_URID> ids_;
    LV2_URID_Map map_{this, map_uri};
    LV2_Feature feature_;
};

// One block's MIDI input: an atom sequence in a buffer of exactly its size,
// so that under AddressSanitizer a read past it is caught.
struct Sequence {
    std::vector<std::uint8_t> bytes;
    const LV2_Atom_Sequence* atom() const { return reinterpret_cast<const LV2_Atom_Sequence*>(bytes.data()); }
};

// Writes sequences with the atom forge.
class SequenceWriter {
public:
    explicit SequenceWriter(UridMap& map) : map_(map) {
        lv2_atom_forge_init(&forge_, map.lv2_map());
        midi_event_ = map.map(LV2_MIDI__MidiEvent);
        buffer_.resize(1 << 16);
        lv2_atom_forge_set_buffer(&forge_, buffer_.data(), buffer_.size());
        lv2_atom_forge_sequence_head(&forge_, &frame_, 0);
    }
    // Any bytes as one event of the given type (MIDI by default).
    SequenceWriter& event(std::int64_t frame, std::vector<std::uint8_t> body, LV2_URID type = 0) {
        lv2_atom_forge_frame_time(&forge_, frame);
        lv2_atom_forge_atom(&forge_, static_cast<std::uint32_t>(body.size()), type ? type : midi_event_);
        if (!body.empty()) lv2_atom_forge_write(&forge_, body.data(), static_cast<std::uint32_t>(body.size()));
        return *this;
    }
    SequenceWriter& note_on(std::int64_t frame, std::uint8_t note, std::uint8_t velocity, std::uint8_t channel = 0) {
        return event(frame, {static_cast<std::uint8_t>(LV2_MIDI_MSG_NOTE_ON | channel), note, velocity});
    }
    SequenceWriter& note_off(std::int64_t frame, std::uint8_t note, std::uint8_t channel = 0) {
        return event(frame, {static_cast<std::uint8_t>(LV2_MIDI_MSG_NOTE_OFF | channel), note, 64});
    }
    SequenceWriter& controller(std::int64_t frame, std::uint8_t number, std::uint8_t value, std::uint8_t channel = 0) {
        return event(frame, {static_cast<std::uint8_t>(LV2_MIDI_MSG_CONTROLLER | channel), number, value});
    }
    Sequence done() {
        lv2_atom_forge_pop(&forge_, &frame_);
        const auto* atom = reinterpret_cast<const LV2_Atom*>(buffer_.data());
        return Sequence{std::vector<std::uint8_t>(buffer_.begin(), buffer_.begin() + sizeof(LV2_Atom) + atom->size)};
    }
    LV2_URID urid(const char* uri) { return map_.map(uri); }

private:
    UridMap& map_;
    LV2_Atom_Forge forge_;
    LV2_Atom_Forge_Frame frame_;
    LV2_URID midi_event_;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace drum
