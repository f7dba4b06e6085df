// The drum's voice pool as a listener hears it, through the built shared
// object: every note about as loud as the others and none over full scale,
// tuned notes at their pitch down to E1, notes that ring over one another,
// steals and chokes that fade without a click, the General MIDI kit's
// silent notes, and the same bits however the host splits its blocks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "drum_host.h"
#include "kit_pieces.h"
#include "loudness.h"
#include "partials.h"
#include "sample_compare.h"
#include "voices.h"

namespace drum {
namespace {

constexpr float kDefaultLevel = 8.0f;
constexpr float kJunctionMode = 1.0f, kPitchMode = 2.0f, kKitMode = 3.0f;
constexpr double kRate = 48000.0;
constexpr std::uint32_t kSecond = 48000;
// What the docs promise: every note within 3 dB of the mode's median.
constexpr double kLoudnessSpreadDb = 3.0;

DrumControls mode(float note_mode, float tension = 0.1f) {
    return DrumControls{tension, 3.0f, 3.0f, kDefaultLevel, 1.0f, note_mode};
}

struct Hit {
    std::uint32_t frame;
    std::uint8_t note;
    std::uint8_t velocity;
};

// `hits` on a fresh drum, in blocks of `block` frames.
std::vector<float> play(const DrumControls& controls, const std::vector<Hit>& hits, std::uint32_t length,
                        std::uint32_t block = 4096, double rate = kRate) {
    UridMap map;
    Drum drum(map, rate);
    std::vector<float> all;
    for (std::uint32_t start = 0; start < length; start += block) {
        const std::uint32_t frames = std::min(block, length - start);
        SequenceWriter midi(map);
        for (const Hit& h : hits) {
            if (h.frame >= start && h.frame < start + frames) midi.note_on(h.frame - start, h.note, h.velocity);
        }
        const std::vector<float> out = drum.run(controls, midi.done(), frames);
        all.insert(all.end(), out.begin(), out.end());
    }
    return all;
}

std::vector<float> one_note(const DrumControls& controls, int note, std::uint32_t length = kSecond,
                            double rate = kRate) {
    return play(controls, {{0, static_cast<std::uint8_t>(note), 127}}, length, 4096, rate);
}

bool silent(const std::vector<float>& samples) {
    return std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0.0f; });
}

std::vector<int> kit_notes() {
    std::vector<int> notes;
    for (const KitPiece& piece : kKitPieces) notes.push_back(piece.note);
    return notes;
}

std::vector<int> junction_notes() {
    std::vector<int> notes;
    for (int note = 36; note < 100; ++note) {
        if (note != 36 && note != 43 && note != 92 && note != 99) notes.push_back(note);  // the corners are silent
    }
    return notes;
}

std::vector<int> tuned_notes() {
    std::vector<int> notes;
    for (int note = 28; note <= 102; ++note) notes.push_back(note);
    return notes;
}

struct ModeNotes {
    const char* what;
    DrumControls controls;
    std::vector<int> notes;
};

std::vector<ModeNotes> every_mode() {
    return {{"notes choose the junction, slack", mode(kJunctionMode, 0.02f), junction_notes()},
            {"notes choose the junction, default tension", mode(kJunctionMode, 0.1f), junction_notes()},
            {"notes choose the junction, tight", mode(kJunctionMode, 0.3f), junction_notes()},
            {"notes choose the pitch", mode(kPitchMode), tuned_notes()},
            {"General MIDI kit", mode(kKitMode), kit_notes()}};
}

// At velocity 127 and the default level, the A-weighted loudness of every
// note's first 200 ms within kLoudnessSpreadDb of the mode's median, and no
// sample of its first second above full scale.
TEST(DrumKit, EveryNoteOfAModeIsAboutAsLoudAndNoneClips) {
    for (const ModeNotes& m : every_mode()) {
        SCOPED_TRACE(m.what);
        std::vector<double> levels;
        for (int note : m.notes) {
            const std::vector<float> out = one_note(m.controls, note);
            levels.push_back(loudness::db(loudness::heard_rms(out, kRate)));
            EXPECT_LE(loudness::peak(out), 1.0) << "note " << note << " clips at full velocity and the default level";
        }
        std::vector<double> sorted = levels;
        std::sort(sorted.begin(), sorted.end());
        const double median = sorted[sorted.size() / 2];
        for (std::size_t i = 0; i < levels.size(); ++i) {
            EXPECT_LE(std::fabs(levels[i] - median), kLoudnessSpreadDb)
                << "note " << m.notes[i] << " sounds at " << levels[i] << " dB A against the mode's median " << median;
        }
    }
}

// Between the tensions the gains were measured at, and at the ends of the
// control, no note of the skin map clips.
TEST(DrumKit, NoSkinMapNoteClipsAtAnyTension) {
    for (float tension : {0.005f, 0.006f, 0.009f, 0.014f, 0.021f, 0.031f, 0.045f, 0.07f, 0.105f, 0.16f, 0.24f, 0.33f,
                          0.38f, 0.41f, 0.43f}) {
        SCOPED_TRACE("tension " + std::to_string(tension));
        for (int note : junction_notes()) {
            EXPECT_LE(loudness::peak(one_note(mode(kJunctionMode, tension), note, kSecond / 2)), 1.0)
                << "note " << note << " clips at full velocity and the default level";
        }
    }
}

// A note's peak depends only on its skin's tension and its strike, so the
// gains keep every note under full scale at every rate (their loudness is
// even at the 48 kHz they were measured at).
TEST(DrumKit, NoTunedOrKitNoteClipsAtAnySampleRate) {
    for (double rate : {44100.0, 96000.0}) {
        for (const ModeNotes& m : {ModeNotes{"notes choose the pitch", mode(kPitchMode), tuned_notes()},
                                   ModeNotes{"General MIDI kit", mode(kKitMode), kit_notes()}}) {
            SCOPED_TRACE(std::string(m.what) + " at " + std::to_string(rate) + " Hz");
            for (int note : m.notes) {
                const std::vector<float> out = one_note(m.controls, note, static_cast<std::uint32_t>(rate), rate);
                EXPECT_LE(loudness::peak(out), 1.0) << "note " << note << " clips at full velocity";
            }
        }
    }
}

// The note's own pitch is the strongest partial in the first 200 ms, what a
// listener hears first, and over the whole ring, within 5 cents (a listener
// starts to hear about 5), from E1 up, at every sample rate.
TEST(DrumKit, TunedNotesSoundTheirPitchFromE1Up) {
    constexpr double kCents = 5.0;
    struct Range {
        double rate;
        int highest;
    };
    // The skins ring at 48 kHz at every host rate, so the range stays.
    for (const Range& r : {Range{44100.0, 102}, Range{48000.0, 102}, Range{96000.0, 102}}) {
        std::vector<int> notes{27, 28, 29, 31, 33, 36, 40, 43,        47,           50,
                               55, 62, 69, 76, 83, 90, 97, r.highest, r.highest + 1};
        for (int note : notes) {
            SCOPED_TRACE("note " + std::to_string(note) + " at " + std::to_string(r.rate) + " Hz");
            const auto length = static_cast<std::uint32_t>(std::size_t{1} << 18);
            const std::vector<float> out = one_note(mode(kPitchMode), note, length, r.rate);
            if (note < 28 || note > r.highest) {
                EXPECT_TRUE(silent(out)) << "a note outside the tuned range should not be played";
                continue;
            }
            const double wanted = 440.0 * std::pow(2.0, (note - 69) / 12.0);
            const auto heard_samples = static_cast<std::size_t>(loudness::kHeardSeconds * r.rate);
            const double first_heard =
                spectrum::strongest_partial_of_start(out, heard_samples, std::size_t{1} << 18) * r.rate;
            const double whole = spectrum::strongest_partial(out, out.size()) * r.rate;
            EXPECT_LT(std::fabs(spectrum::cents(first_heard, wanted)), kCents)
                << "the first 200 ms sound " << first_heard << " Hz, the note is " << wanted << " Hz";
            EXPECT_LT(std::fabs(spectrum::cents(whole, wanted)), kCents)
                << "the ring sounds " << whole << " Hz, the note is " << wanted << " Hz";
        }
    }
}

// A soft note after a loud one, while a voice is free, sounds as it does on
// a fresh skin, and the loud one rings on: the output is the two notes
// played apart, added, bit for bit.
TEST(DrumKit, NotesRingOverOneAnotherAndASoftNoteStaysSoft) {
    struct Case {
        const char* what;
        float note_mode;
        Hit loud, soft;
    };
    const Case cases[] = {{"a low note, then a soft high one", kPitchMode, {0, 33, 127}, {24000, 81, 12}},
                          {"a kick, then a soft snare", kKitMode, {0, 36, 127}, {30000, 38, 20}},
                          {"the same tuned note twice", kPitchMode, {0, 45, 127}, {12000, 45, 30}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DrumControls controls = mode(c.note_mode);
        const std::vector<float> both = play(controls, {c.loud, c.soft}, kSecond);
        std::vector<float> loud = play(controls, {c.loud}, kSecond);
        const std::vector<float> soft = play(controls, {{0, c.soft.note, c.soft.velocity}}, kSecond - c.soft.frame);
        ASSERT_FALSE(silent(soft));
        const bool same_note = c.loud.note == c.soft.note;
        std::vector<float> expected(loud.begin(), loud.begin() + c.soft.frame);
        for (std::uint32_t i = c.soft.frame; i < kSecond; ++i) {
            // A note chokes its own ringing voice: the loud one fades out over kFadeSamples.
            const std::uint32_t after = i - c.soft.frame;
            const float fade = !same_note ? 1.0f
                               : after + 1 >= kFadeSamples
                                   ? 0.0f
                                   : static_cast<float>(kFadeSamples - 1 - after) / static_cast<float>(kFadeSamples);
            expected.push_back(0.0f + loud[i] * fade + soft[after]);
        }
        EXPECT_TRUE(same_samples(expected, both))
            << "the soft note does not sound as on a fresh skin over the ringing loud one";
    }
}

// The largest change from one sample to the next over [from, to).
double largest_step(const std::vector<float>& s, std::size_t from, std::size_t to) {
    double step = 0.0;
    for (std::size_t i = from + 1; i < to; ++i) step = std::fmax(step, std::fabs(double{s[i]} - double{s[i - 1]}));
    return step;
}

// `with` holds a voice that fades out from frame `at`, over whatever else
// sounds in `without`; the difference is that voice. It must step no more
// from sample to sample than the voice itself does plus the fade's slope
// (its peak over kFadeSamples), and be gone after the fade.
void expect_fade(const std::vector<float>& with, const std::vector<float>& without, const std::vector<float>& voice,
                 std::size_t at) {
    std::vector<float> faded(with.size());
    for (std::size_t i = 0; i < with.size(); ++i) faded[i] = with[i] - without[i];
    const std::size_t end = at + kFadeSamples;
    const double peak = loudness::peak(std::vector<float>(voice.begin() + static_cast<std::ptrdiff_t>(at - 1),
                                                          voice.begin() + static_cast<std::ptrdiff_t>(end)));
    ASSERT_GT(peak, 1e-3) << "the fading voice is too quiet here to show a click";
    const double rounding = 1e-6;
    const double allowed = largest_step(voice, at - 1, end) + peak / kFadeSamples + rounding;
    EXPECT_LE(largest_step(faded, at - 1, end), allowed)
        << "the voice stops with a step larger than its fade allows: a click";
    EXPECT_LE(loudness::peak(std::vector<float>(faded.begin() + static_cast<std::ptrdiff_t>(end), faded.end())),
              rounding)
        << "the voice still sounds after its fade";
}

// When all sixteen voices ring, the oldest fades to make room.
TEST(DrumKit, AStolenVoiceFadesWithoutAClick) {
    const DrumControls controls = mode(kPitchMode);
    std::vector<Hit> hits, later;
    for (int i = 0; i < kVoices; ++i) {
        hits.push_back({static_cast<std::uint32_t>(i * 500), static_cast<std::uint8_t>(40 + i), 127});
        if (i > 0) later.push_back(hits.back());
    }
    const std::uint32_t stolen_at = hits.back().frame;
    const std::uint32_t length = stolen_at + 4 * kFadeSamples;
    const std::vector<float> with = play(controls, hits, length);
    const std::vector<float> without = play(controls, later, length);
    const std::vector<float> first = play(controls, {hits.front()}, length);
    expect_fade(with, without, first, stolen_at);
}

// General MIDI's mute and open high conga (62, 63) are one instrument: each
// stops the other, with the steal's fade; other pieces ring on.
TEST(DrumKit, AMuteCongaStopsTheOpenOne) {
    const DrumControls controls = mode(kKitMode);
    constexpr std::uint32_t kAt = 3001, kLength = kSecond / 2;
    struct Case {
        std::uint8_t ringing, struck;
        bool chokes;
    };
    for (const Case& c : {Case{63, 62, true}, Case{62, 63, true}, Case{64, 62, false}, Case{63, 64, false}}) {
        SCOPED_TRACE("note " + std::to_string(c.struck) + " over " + std::to_string(c.ringing));
        const std::vector<float> with = play(controls, {{0, c.ringing, 127}, {kAt, c.struck, 127}}, kLength);
        const std::vector<float> without = play(controls, {{kAt, c.struck, 127}}, kLength);
        const std::vector<float> ringing = play(controls, {{0, c.ringing, 127}}, kLength);
        if (c.chokes) {
            expect_fade(with, without, ringing, kAt);
        } else {
            double departure = 0.0;
            for (std::uint32_t i = 0; i < kLength; ++i) {
                departure = std::fmax(departure, std::fabs(double{with[i]} - without[i] - ringing[i]));
            }
            EXPECT_LE(departure, 1e-6) << "a piece outside the choke group stopped the ringing one";
        }
    }
}

// The General MIDI notes the mesh cannot voice make no sound at all.
TEST(DrumKit, NotesTheKitCannotVoiceAreSilent) {
    const std::vector<int> voiced = kit_notes();
    for (int note = 0; note < 128; ++note) {
        if (std::find(voiced.begin(), voiced.end(), note) != voiced.end()) continue;
        EXPECT_TRUE(silent(one_note(mode(kKitMode), note, 2048))) << "note " << note << " should be silent";
    }
    for (int note : voiced) EXPECT_FALSE(silent(one_note(mode(kKitMode), note, 2048))) << "note " << note;
}

TEST(DrumKit, SoundsTheSameHoweverTheHostSplitsBlocks) {
    std::vector<Hit> hits;
    const std::vector<int> notes = kit_notes();
    // More notes than voices, some in one frame, a steal and a choke among them.
    for (int i = 0; i < 40; ++i) {
        hits.push_back({static_cast<std::uint32_t>(i * 1237 % 30000 / 3 * 3),
                        static_cast<std::uint8_t>(notes[static_cast<std::size_t>(i * 7) % notes.size()]),
                        static_cast<std::uint8_t>(30 + i * 13 % 97)});
    }
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.frame < b.frame; });
    for (float note_mode : {kJunctionMode, kPitchMode, kKitMode}) {
        SCOPED_TRACE("note mode " + std::to_string(note_mode));
        const std::uint32_t length = 40000;
        const std::vector<float> whole = play(mode(note_mode), hits, length, length);
        ASSERT_FALSE(silent(whole));
        for (std::uint32_t block : {1u, 7u, 64u, 1000u}) {
            SCOPED_TRACE("blocks of " + std::to_string(block));
            EXPECT_TRUE(same_samples(whole, play(mode(note_mode), hits, length, block)))
                << "the same notes sound different when the host's blocks are shorter";
        }
    }
}

}  // namespace
}  // namespace drum
