// Fuzz target for the drum's MIDI sequence reader.
//
// The input is one block's MIDI input as a host would hand it over: a block
// length, then the body of an atom sequence, byte for byte. The sequence is
// put in a heap buffer of exactly its size, so under AddressSanitizer any
// read outside it is caught, and every event the reader yields is held
// against a plain walk over the same bytes, written here from the rules the
// reader keeps: events in sequence order, each within the block and stamped
// no earlier than any event before it, MIDI of exactly three bytes with a
// status byte first, note-ons above velocity 0 and controller 120 on any
// channel; a sequence in beat time gives nothing, any other unit frames.
//
// Input format (reading past the end gives zero bytes):
//   u16 (LE)  sample count, modulo 4097
//   byte      bit 0: the sequence is in beat time; bit 1: the atom is not
//             a sequence; bit 2: the atom header claims 1 to 8 bytes fewer
//             than there are (bits 3 to 5 more), as a host's might;
//             bits 6 and 7, outside beat time: the unit is atom:frameTime
//             (0), 0 (1), or a number the host never mapped (2, 3), as
//             Ardour and Carla leave it
//   the rest  the sequence's events: each a 64-bit frame, a 32-bit size, a
//             32-bit type (kMidiEvent for MIDI) and the body, padded to 8
//
// Built with WAVEGUIDE_MESH_MIDI_REFERENCE_FAULT, the plain walk forgets the
// rule on frames out of order: replaying the corpus must then fail.

#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "finding.h"
#include "midi_sequence.h"

namespace {

// The URIDs of this harness's host.
constexpr LV2_URID kSequence = 1;
constexpr LV2_URID kFrameTime = 2;
constexpr LV2_URID kMidiEvent = 3;
constexpr LV2_URID kBeatTime = 4;
// The units of bits 6 and 7: only beat time is refused.
constexpr LV2_URID kUnits[] = {kFrameTime, 0, 22091, 0xFFFFFFFF};
constexpr std::uint32_t kMaxSampleCount = 4096;

[[noreturn]] void fail(const char* what, std::size_t index) {
    std::fprintf(stderr, "fuzz_midi_sequence: event %zu: %s\n", index, what);
    stop_on_finding();
}

template <typename T>
T read_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// The events the drum should act on, found by walking the body plainly.
std::vector<DrumEvent> expected_events(const std::vector<std::uint8_t>& body, std::uint32_t sample_count) {
    std::vector<DrumEvent> events;
    std::int64_t latest = 0;  // the latest stamp so far, of any event
    std::size_t at = 0;
    while (body.size() - at >= 16) {
        const auto frame = read_at<std::int64_t>(body, at);
        const auto size = read_at<std::uint32_t>(body, at + 8);
        const auto type = read_at<std::uint32_t>(body, at + 12);
        if (size > body.size() - at - 16) break;
        const std::uint8_t* m = body.data() + at + 16;
#ifdef WAVEGUIDE_MESH_MIDI_REFERENCE_FAULT
        const bool in_order = true;
#else
        const bool in_order = frame >= latest;
#endif
        latest = std::max(latest, frame);
        if (type == kMidiEvent && in_order && frame >= 0 && frame < sample_count && size == 3 && m[0] >= 0x80 &&
            m[1] < 0x80 && m[2] < 0x80) {
            const int kind = m[0] >> 4;
            if (kind == 0x9 && m[2] > 0) {
                events.push_back(DrumEvent{static_cast<std::uint32_t>(frame), DrumEventKind::kStrike, m[1], m[2]});
            } else if (kind == 0xB && m[1] == 120) {
                events.push_back(DrumEvent{static_cast<std::uint32_t>(frame), DrumEventKind::kSilence, 0, 0});
            }
        }
        const std::size_t step = 16 + ((std::size_t{size} + 7) / 8) * 8;
        if (step >= body.size() - at) break;
        at += step;
    }
    return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::uint32_t sample_count = (data[0] | (std::uint32_t{data[1]} << 8)) % (kMaxSampleCount + 1);
    const std::uint8_t flags = data[2];
    const std::vector<std::uint8_t> body(data + 3, data + size);

    // The atom in a buffer of exactly its size. The header may claim less
    // than the buffer holds (the reader must then stop at the claim), never
    // more: a host's claim is the reader's only bound.
    const std::uint32_t shortfall = (flags & 4) ? 1 + ((flags >> 3) & 7) : 0;
    std::vector<std::uint8_t> bytes(sizeof(LV2_Atom_Sequence) + body.size());
    LV2_Atom_Sequence header{};
    const std::uint32_t claimed = static_cast<std::uint32_t>(sizeof(LV2_Atom_Sequence_Body) + body.size());
    header.atom.size = claimed > shortfall ? claimed - shortfall : 0;
    header.atom.type = (flags & 2) ? kMidiEvent : kSequence;
    header.body.unit = (flags & 1) ? kBeatTime : kUnits[flags >> 6];
    std::memcpy(bytes.data(), &header, sizeof header);
    if (!body.empty()) std::memcpy(bytes.data() + sizeof header, body.data(), body.size());

    std::vector<DrumEvent> expected;
    if (!(flags & 3) && header.atom.size >= sizeof(LV2_Atom_Sequence_Body)) {
        expected = expected_events(
            std::vector<std::uint8_t>(
                body.begin(),
                body.begin() + static_cast<std::ptrdiff_t>(header.atom.size - sizeof(LV2_Atom_Sequence_Body))),
            sample_count);
    }

    const MidiUrids urids{kSequence, kBeatTime, kMidiEvent};
    // The reader gets the whole buffer; where the header claims less, the
    // plain walk sees only the claim, so a read past it shows as a difference.
    MidiSequenceReader reader =
        start_reading(reinterpret_cast<const LV2_Atom_Sequence*>(bytes.data()), sample_count, urids);
    DrumEvent event{};
    std::size_t index = 0;
    while (read_drum_event(reader, event)) {
        if (index >= expected.size()) fail("the reader found an event the plain walk does not", index);
        const DrumEvent& e = expected[index];
        if (event.frame != e.frame || event.kind != e.kind || event.note != e.note || event.velocity != e.velocity) {
            fail("the reader and the plain walk differ", index);
        }
        ++index;
    }
    if (index != expected.size()) fail("the reader missed an event the plain walk finds", index);
    return 0;
}
