// Fuzz target for the drum's voice pool and the strike plans of its note
// modes (the drum library, instrumented).
//
// The input is a run of notes as the drum's run hands them to the pool: a
// sample rate, a level, a tension, a note mode, and events, each a frame
// step, a note, a velocity and whether it is all sound off. The notes are
// planned as the drum plans them and played twice, once in one call and
// once in blocks of lengths the input chooses; the two outputs must agree
// bit for bit (everything the pool counts is in the skins' own samples),
// and every sample must be finite and within what sixteen voices at the
// highest level can reach. AddressSanitizer and UBSan watch every read and
// write of the pool.
//
// Input format (reading past the end gives zero bytes):
//   byte  sample rate: 44100, 48000 or 96000 (value modulo 3)
//   byte  level: value / 4 (0 to 63.75)
//   byte  tension: 0.005 + value / 600 (0.005 to 0.43)
//   byte  note mode: 1 + value modulo 3
//   byte  seed of the block lengths (1 to 1024 frames)
//   then  events of 4 bytes: frame step (value x 8 frames), note (modulo 128),
//         velocity (modulo 128; 0: all sound off), unused
//
// Built with WAVEGUIDE_MESH_VOICES_REFERENCE_FAULT, the second play moves its
// last sample by one ulp: replaying the corpus must then fail.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "finding.h"
#include "note_map.h"
#include "note_strikes.h"
#include "voices.h"

namespace {

constexpr std::size_t kMaxEvents = 64;
constexpr std::uint32_t kTail = 2048;
constexpr std::uint32_t kMaxBlock = 1024;
// Sixteen voices each below full scale at the default level, at the level
// control's highest (64, eight times the default): far below this.
constexpr float kLoudestSum = 16.0f * 8.0f * 4.0f;

struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at;
    std::uint8_t next() { return at < size ? data[at++] : 0; }
};

[[noreturn]] void fail(const char* what, std::uint32_t sample) {
    std::fprintf(stderr, "fuzz_voices: sample %u: %s\n", sample, what);
    stop_on_finding();
}

NoteStrikes& strikes_for(double rate) {
    static NoteStrikes tables[3];
    static bool ready[3] = {false, false, false};
    const int index = rate == 44100.0 ? 0 : rate == 48000.0 ? 1 : 2;
    if (!ready[index]) {
        prepare_note_strikes(tables[index], rate);
        ready[index] = true;
    }
    return tables[index];
}

VoicePool& fresh_pool(int which) {
    static VoicePool* pools[2] = {nullptr, nullptr};
    if (pools[which] == nullptr) {
        pools[which] = new VoicePool;
        prepare_voices(*pools[which]);
    }
    silence_voices(*pools[which]);
    pools[which]->notes = 0;
    return *pools[which];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size, 0};
    const double rates[] = {44100.0, 48000.0, 96000.0};
    const double rate = rates[in.next() % 3];
    const float level = static_cast<float>(in.next()) / 4.0f;
    const float tension = 0.005f + static_cast<float>(in.next()) / 600.0f;
    const auto mode = static_cast<DrumNoteMode>(1 + in.next() % 3);
    std::uint32_t seed = in.next();
    const NoteStrikes& strikes = strikes_for(rate);

    std::vector<VoiceEvent> events;
    std::uint32_t frame = 0;
    while (in.at < in.size && events.size() < kMaxEvents) {
        frame += 8u * in.next();
        const std::uint8_t note = in.next() % 128;
        const std::uint8_t velocity = in.next() % 128;
        in.next();
        VoiceEvent event{};
        event.frame = frame;
        if (velocity == 0) {
            event.kind = VoiceEventKind::kSilence;
        } else if (plan_note(strikes, mode, note, note_level(level, 1.0f, velocity), tension, event.plan)) {
            event.kind = VoiceEventKind::kStrike;
        } else {
            continue;
        }
        events.push_back(event);
    }
    const std::uint32_t length = frame + kTail;

    std::vector<float> whole(length), split(length);
    VoicePool& one = fresh_pool(0);
    if (mode == WAVEGUIDE_MESH_DRUM_NOTES_CHOOSE_JUNCTION) retune_group(one, kOneSkinGroup, tension);
    render_voices(one, events.data(), static_cast<std::uint32_t>(events.size()), whole.data(), length);

    VoicePool& blocks = fresh_pool(1);
    std::size_t next = 0;
    for (std::uint32_t start = 0; start < length;) {
        seed = seed * 1103515245u + 12345u;
        std::uint32_t block = 1 + (seed >> 16) % kMaxBlock;
        if (block > length - start) block = length - start;
        std::vector<VoiceEvent> in_block;
        for (; next < events.size() && events[next].frame < start + block; ++next) {
            VoiceEvent e = events[next];
            e.frame -= start;
            in_block.push_back(e);
        }
        if (mode == WAVEGUIDE_MESH_DRUM_NOTES_CHOOSE_JUNCTION) retune_group(blocks, kOneSkinGroup, tension);
        render_voices(blocks, in_block.data(), static_cast<std::uint32_t>(in_block.size()), split.data() + start,
                      block);
        start += block;
    }
#ifdef WAVEGUIDE_MESH_VOICES_REFERENCE_FAULT
    split[length - 1] = std::nextafter(split[length - 1], 1.0f);
#endif

    for (std::uint32_t i = 0; i < length; ++i) {
        if (!(std::fabs(whole[i]) <= kLoudestSum)) fail("a sample is not finite or louder than sixteen voices", i);
        std::uint32_t a = 0, b = 0;
        std::memcpy(&a, &whole[i], sizeof a);
        std::memcpy(&b, &split[i], sizeof b);
        if (a != b) {
            fail("played in blocks, the pool gave other bits than in one call", i);
        }
    }
    return 0;
}
