// The drum's skins at one internal rate, converted to the host's, and the
// hits that velocity and repetition shape, through the built shared object
// as a host plays it: the same sound at every rate, the latency the drum
// reports, brighter hard hits, repeated hits that differ, and output that
// depends only on the MIDI and never on the run or the block split.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "drum_host.h"
#include "loudness.h"
#include "partials.h"
#include "sample_compare.h"

namespace drum {
namespace {

constexpr double kInternal = 48000.0;
// The rates a host may run at that are held against the internal one.
const double kHostRates[] = {44100.0, 88200.0, 96000.0, 176400.0, 192000.0, 22050.0, 384000.0};

struct Hit {
    std::int64_t frame;  // from the start of the whole signal
    std::uint8_t note;
    std::uint8_t velocity;
};

// Plays `hits` (and an all sound off at each frame in `silences`) in blocks
// of `block` frames; returns the whole output.
std::vector<float> play(Drum& drum, UridMap& map, const DrumControls& controls, const std::vector<Hit>& hits,
                        std::size_t length, std::size_t block, const std::vector<std::int64_t>& silences = {}) {
    std::vector<float> all;
    for (std::size_t start = 0; start < length; start += block) {
        const std::size_t frames = std::min(block, length - start);
        const auto first = static_cast<std::int64_t>(start), end = static_cast<std::int64_t>(start + frames);
        SequenceWriter midi(map);
        for (std::int64_t frame = first; frame < end; ++frame) {
            for (std::int64_t s : silences) {
                if (s == frame) midi.controller(frame - first, 120, 0);
            }
            for (const Hit& h : hits) {
                if (h.frame == frame) midi.note_on(frame - first, h.note, h.velocity);
            }
        }
        const std::vector<float> out = drum.run(controls, midi.done(), static_cast<std::uint32_t>(frames));
        all.insert(all.end(), out.begin(), out.end());
    }
    return all;
}

// One hit at frame 0 on a fresh drum at `rate`, `seconds` long, with the
// drum's reported latency taken off the front: the sound from its strike on.
struct Heard {
    std::vector<float> sound;
    float latency;
};
Heard one_hit(const DrumControls& controls, std::uint8_t note, std::uint8_t velocity, double rate, double seconds) {
    UridMap map;
    Drum drum(map, rate);
    const auto length = static_cast<std::size_t>(seconds * rate);
    std::vector<float> out = play(drum, map, controls, {{0, note, velocity}}, length + 4096, 4096);
    const auto latency = static_cast<std::size_t>(drum.latency());
    return Heard{std::vector<float>(out.begin() + static_cast<std::ptrdiff_t>(latency),
                                    out.begin() + static_cast<std::ptrdiff_t>(latency + length)),
                 drum.latency()};
}

// ---- what a listener notices, measured -------------------------------------

std::size_t power_of_two_at_least(std::size_t n) {
    std::size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// |X(f)|^2 / (n rate) of the first `seconds` of the sound at each bin, the
// stretch faded out over its second half (in seconds, the same at every
// rate), so that a sound played at two rates has the same spectrum.
struct Spectrum {
    std::vector<double> power;
    double hertz_per_bin;
};
Spectrum spectrum_of(const std::vector<float>& sound, double rate, double seconds) {
    const auto length = static_cast<std::size_t>(seconds * rate);
    const double pi = std::acos(-1.0);
    std::vector<float> faded(length);
    for (std::size_t i = 0; i < length && i < sound.size(); ++i) {
        const double along = static_cast<double>(i) / static_cast<double>(length);
        faded[i] = static_cast<float>(sound[i] * (along < 0.5 ? 1.0 : 0.5 + 0.5 * std::cos(2.0 * pi * (along - 0.5))));
    }
    // Twice the length: magnitudes' own fade then lies over the zeros only.
    const std::size_t n = power_of_two_at_least(2 * length);
    const std::vector<double> magnitude = spectrum::magnitudes(faded, n);
    Spectrum s{{}, rate / static_cast<double>(n)};
    for (double m : magnitude) s.power.push_back(m * m / (static_cast<double>(n) * rate));
    return s;
}

// The strongest partial of the first 0.68 s (2^15 samples at 48 kHz), in hertz.
double pitch_of(const std::vector<float>& sound, double rate) {
    const std::size_t n = power_of_two_at_least(static_cast<std::size_t>(0.68 * rate));
    return spectrum::strongest_partial(sound, n) * rate;
}

// T60 from a line through the Schroeder energy decay between -5 and -25 dB.
double t60_of(const std::vector<float>& sound, double rate) {
    std::vector<double> remaining(sound.size() + 1, 0.0);
    for (std::size_t i = sound.size(); i-- > 0;) remaining[i] = remaining[i + 1] + double{sound[i]} * sound[i];
    auto time_at = [&](double db) {
        const double wanted = remaining[0] * std::pow(10.0, db / 10.0);
        std::size_t i = 0;
        while (i < sound.size() && remaining[i] > wanted) ++i;
        return static_cast<double>(i) / rate;
    };
    return 3.0 * (time_at(-25.0) - time_at(-5.0));
}

// Energy of the first `seconds`, in dB, as the same sound carries at any rate.
double loudness_db(const std::vector<float>& sound, double rate, double seconds) {
    double energy = 0.0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(seconds * rate) && i < sound.size(); ++i) {
        energy += double{sound[i]} * sound[i];
    }
    return 10.0 * std::log10(energy / rate);
}

// Third-octave band levels in dB, bands centred on 50 Hz * 2^(k/3) up to 16 kHz.
std::vector<double> bands_db(const Spectrum& s) {
    std::vector<double> bands;
    for (int k = 0; k < 26; ++k) {
        const double centre = 50.0 * std::pow(2.0, k / 3.0);
        const double low = centre * std::pow(2.0, -1.0 / 6.0), high = centre * std::pow(2.0, 1.0 / 6.0);
        double energy = 1e-30;
        for (std::size_t bin = 0; bin < s.power.size(); ++bin) {
            const double f = static_cast<double>(bin) * s.hertz_per_bin;
            if (f >= low && f < high) energy += s.power[bin];
        }
        bands.push_back(10.0 * std::log10(energy));
    }
    return bands;
}

// The magnitude-weighted mean frequency of the first 50 ms, up to what a
// listener hears (20 kHz), in hertz.
constexpr double kHeardUpTo = 20000.0;
double centroid_of(const std::vector<float>& sound, double rate) {
    const Spectrum s = spectrum_of(sound, rate, 0.05);
    double weighted = 0.0, total = 0.0;
    for (std::size_t bin = 0; bin < s.power.size() && static_cast<double>(bin) * s.hertz_per_bin < kHeardUpTo; ++bin) {
        const double magnitude = std::sqrt(s.power[bin]);
        weighted += magnitude * static_cast<double>(bin) * s.hertz_per_bin;
        total += magnitude;
    }
    return weighted / total;
}

// ---- one sound at every rate ------------------------------------------------

struct Voice {
    const char* what;
    DrumControls controls;
    std::uint8_t note;
};
// Skin Map's hand drum struck at (3, 2), two tuned notes and two kit pieces.
const Voice kVoices[] = {
    {"notes choose the junction, note 62", {0.05f, 3.0f, 3.0f, 8.0f, 1.0f, 1.0f, 0.2f}, 62},
    {"notes choose the pitch, note 45 (A2)", {0.1f, 3.0f, 3.0f, 4.0f, 1.0f, 2.0f, 0.2f}, 45},
    {"notes choose the pitch, note 81 (A5)", {0.1f, 3.0f, 3.0f, 4.0f, 1.0f, 2.0f, 0.2f}, 81},
    {"the General MIDI kit's acoustic snare", {0.1f, 3.0f, 3.0f, 8.0f, 1.0f, 3.0f, 0.2f}, 38},
    {"the General MIDI kit's bass drum, soft beater", {0.1f, 3.0f, 3.0f, 8.0f, 1.0f, 3.0f, 0.2f}, 36},
};

TEST(DrumRate, EveryRateSoundsAsTheInternalRateDoes) {
    constexpr double kSeconds = 3.0;
    constexpr double kPitchCents = 5.0, kT60Fraction = 0.10, kLoudnessDb = 1.0, kBandDb = 1.0;
    constexpr double kBandsWithinDb = 40.0;  // bands this far below the strongest are left out
    // Long enough that a partial's spectral peak (about 1 / kBandSeconds
    // wide) lies within one band whatever the bin spacing at the rate.
    constexpr double kBandSeconds = 1.0;
    for (const Voice& v : kVoices) {
        SCOPED_TRACE(v.what);
        const Heard reference = one_hit(v.controls, v.note, 100, kInternal, kSeconds);
        ASSERT_EQ(reference.latency, 0.0f) << "at the internal rate there is nothing to convert, so no delay";
        const double pitch = pitch_of(reference.sound, kInternal);
        const double t60 = t60_of(reference.sound, kInternal);
        const double loudness = loudness_db(reference.sound, kInternal, kSeconds);
        const std::vector<double> bands = bands_db(spectrum_of(reference.sound, kInternal, kBandSeconds));
        const double strongest = *std::max_element(bands.begin(), bands.end());
        for (double rate : kHostRates) {
            SCOPED_TRACE("at " + std::to_string(rate) + " Hz");
            const Heard heard = one_hit(v.controls, v.note, 100, rate, kSeconds);
            EXPECT_LT(std::fabs(spectrum::cents(pitch_of(heard.sound, rate), pitch)), kPitchCents)
                << "the pitch moves with the host's rate";
            EXPECT_LT(std::fabs(t60_of(heard.sound, rate) / t60 - 1.0), kT60Fraction)
                << "the ring lasts " << t60_of(heard.sound, rate) << " s against " << t60 << " s";
            EXPECT_LT(std::fabs(loudness_db(heard.sound, rate, kSeconds) - loudness), kLoudnessDb)
                << "the hit is louder or softer at this rate";
            // Below the host's Nyquist frequency and 16 kHz, band by band.
            const std::vector<double> at_rate = bands_db(spectrum_of(heard.sound, rate, kBandSeconds));
            for (std::size_t b = 0; b < bands.size(); ++b) {
                const double centre = 50.0 * std::pow(2.0, static_cast<double>(b) / 3.0);
                if (centre * std::pow(2.0, 1.0 / 6.0) > 0.4 * rate || bands[b] < strongest - kBandsWithinDb) continue;
                EXPECT_LT(std::fabs(at_rate[b] - bands[b]), kBandDb)
                    << "the third-octave band at " << centre << " Hz is " << at_rate[b] - bands[b] << " dB off";
            }
        }
    }
}

// Where the largest sample of `out` lies, between samples: a parabola
// through the three around it.
double peak_frame(const std::vector<float>& out) {
    std::size_t peak = 1;
    for (std::size_t i = 1; i + 1 < out.size(); ++i) {
        if (std::fabs(out[i]) > std::fabs(out[peak])) peak = i;
    }
    const double a = std::fabs(out[peak - 1]), b = std::fabs(out[peak]), c = std::fabs(out[peak + 1]);
    return static_cast<double>(peak) + 0.5 * (a - c) / (a - 2.0 * b + c);
}

// A strike on the pick-up junction itself is a click at the output. Its
// peak at the internal rate, where nothing is converted, places it in
// time; at every other rate it comes the reported latency later, give or
// take a frame.
TEST(DrumRate, TheLatencyPortSaysHowLateTheClickComes) {
    const DrumControls controls{0.1f, 3.0f, 3.0f, 1.0f, 1.0f, 1.0f, 0.0f};
    constexpr std::uint8_t kPickupNote = 36 + 2 * 8 + 1;  // row 2, column 1
    constexpr std::int64_t kNoteMs = 10;                  // a frame every rate maps exactly
    auto click = [&](double rate, float& latency) {
        UridMap map;
        Drum drum(map, rate);
        const auto note_frame = static_cast<std::int64_t>(rate) * kNoteMs / 1000;
        const std::vector<float> out =
            play(drum, map, controls, {{note_frame, kPickupNote, 127}}, static_cast<std::size_t>(rate / 20), 256);
        latency = drum.latency();
        return (peak_frame(out) - static_cast<double>(note_frame)) / rate;  // seconds after the note
    };
    float none = -1.0f;
    const double unconverted = click(kInternal, none);
    EXPECT_EQ(none, 0.0f) << "nothing is converted at the internal rate";
    for (double rate : kHostRates) {
        SCOPED_TRACE("at " + std::to_string(rate) + " Hz");
        float latency = -1.0f;
        const double delay = (click(rate, latency) - unconverted) * rate;
        EXPECT_LT(std::fabs(delay - latency), 1.0)
            << "the click comes " << delay << " frames late; the drum reports " << latency;
    }
}

// ---- touch -----------------------------------------------------------------

// A harder hit is brighter: the centroid of the first 50 ms rises by at
// least a third from velocity 32 to 127, each at the level the velocity
// curve gives it, wherever the skin is struck and however tight it is.
TEST(DrumTouch, HarderHitsAreBrighter) {
    constexpr double kRise = 4.0 / 3.0;
    struct Case {
        const char* what;
        DrumControls controls;
        std::uint8_t note;
    };
    const Case cases[] = {
        {"the middle of the skin", {0.05f, 3.0f, 3.0f, 8.0f, 1.0f, 1.0f, 0.0f}, 36 + 3 * 8 + 3},
        {"off-centre, Skin Map's note 62", {0.05f, 3.0f, 3.0f, 8.0f, 1.0f, 1.0f, 0.0f}, 62},
        {"next to the rim", {0.15f, 3.0f, 3.0f, 8.0f, 1.0f, 1.0f, 0.0f}, 36 + 3 * 8 + 1},
        {"on the rim", {0.12f, 3.0f, 3.0f, 8.0f, 1.0f, 1.0f, 0.0f}, 36 + 4},
        {"a tuned A2", {0.1f, 3.0f, 3.0f, 4.0f, 1.0f, 2.0f, 0.0f}, 45},
        {"a tuned A4", {0.1f, 3.0f, 3.0f, 4.0f, 1.0f, 2.0f, 0.0f}, 69},
        {"a tuned A6", {0.1f, 3.0f, 3.0f, 4.0f, 1.0f, 2.0f, 0.0f}, 93},
        {"the kit's acoustic snare", {0.1f, 3.0f, 3.0f, 8.0f, 1.0f, 3.0f, 0.0f}, 38},
        {"the kit's bass drum, soft beater", {0.1f, 3.0f, 3.0f, 8.0f, 1.0f, 3.0f, 0.0f}, 36},
        {"the kit's open high conga, hand", {0.1f, 3.0f, 3.0f, 8.0f, 1.0f, 3.0f, 0.0f}, 63},
        {"the kit's high wood block", {0.1f, 3.0f, 3.0f, 8.0f, 1.0f, 3.0f, 0.0f}, 76},
    };
    for (const Case& c : cases) {
        for (double rate : {kInternal, 96000.0}) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(rate) + " Hz");
            const Heard soft = one_hit(c.controls, c.note, 32, rate, 0.5);
            const Heard hard = one_hit(c.controls, c.note, 127, rate, 0.5);
            const double soft_centroid = centroid_of(soft.sound, rate), hard_centroid = centroid_of(hard.sound, rate);
            EXPECT_GE(hard_centroid, kRise * soft_centroid)
                << "velocity 32 has its centroid at " << soft_centroid << " Hz, velocity 127 at " << hard_centroid;
        }
    }
}

// A soft hit is as loud as the velocity curve says: its longer contact
// filters away more of the strike than its level says, and the drum makes
// that up. Loudness is the A-weighted RMS of the first 200 ms, against the
// same note at velocity 127: at sensitivity s, 20 log10(1 - s (1 - (v / 127)^2)).
// Its peak stays under the note's at 127, so that it clips no sooner.
TEST(DrumTouch, SoftHitsAreAsLoudAsTheVelocityCurveSays) {
    constexpr double kWithinDb = 1.0;
    struct Case {
        const char* what;
        DrumControls controls;
        std::uint8_t note;
        double rate;
    };
    const Case cases[] = {
        {"the middle of the skin", {0.05f, 3.0f, 3.0f, 8.0f, 1.0f, 1.0f, 0.0f}, 36 + 3 * 8 + 3, kInternal},
        {"Skin Map's note 62, at 96 kHz with variation", {0.05f, 3.0f, 3.0f, 8.0f, 1.0f, 1.0f, 0.2f}, 62, 96000.0},
        {"next to the rim, between measured tensions",
         {0.15f, 3.0f, 3.0f, 8.0f, 1.0f, 1.0f, 0.0f},
         36 + 3 * 8 + 1,
         kInternal},
        {"on the rim of a tight skin", {0.37f, 3.0f, 3.0f, 8.0f, 1.0f, 1.0f, 0.0f}, 36 + 4, kInternal},
        {"a slack skin, half sensitive", {0.012f, 3.0f, 3.0f, 8.0f, 0.5f, 1.0f, 0.0f}, 36 + 5 * 8 + 2, kInternal},
        {"the rim of the slackest skin, between measured tensions",
         {0.0051f, 3.0f, 3.0f, 8.0f, 1.0f, 1.0f, 0.0f},
         36 + 4 * 8 + 7,
         kInternal},
        {"a slack skin", {0.0056f, 3.0f, 3.0f, 8.0f, 1.0f, 1.0f, 0.0f}, 36 + 3 * 8 + 2, kInternal},
        {"the rim of a slack skin at 96 kHz with variation",
         {0.0066f, 3.0f, 3.0f, 8.0f, 1.0f, 1.0f, 0.2f},
         36 + 4 * 8 + 7,
         96000.0},
        {"the rim of a slack skin", {0.0079f, 3.0f, 3.0f, 8.0f, 1.0f, 1.0f, 0.0f}, 36 + 3 * 8 + 7, kInternal},
        {"a tuned F#1, soft beater", {0.1f, 3.0f, 3.0f, 4.0f, 1.0f, 2.0f, 0.0f}, 30, kInternal},
        {"a tuned A2", {0.1f, 3.0f, 3.0f, 4.0f, 1.0f, 2.0f, 0.0f}, 45, kInternal},
        {"a tuned A4 at 44.1 kHz", {0.1f, 3.0f, 3.0f, 4.0f, 1.0f, 2.0f, 0.2f}, 69, 44100.0},
        {"a tuned A6", {0.1f, 3.0f, 3.0f, 4.0f, 1.0f, 2.0f, 0.0f}, 93, kInternal},
        {"the kit's bass drum, soft beater", {0.1f, 3.0f, 3.0f, 8.0f, 1.0f, 3.0f, 0.0f}, 36, kInternal},
        {"the kit's acoustic snare", {0.1f, 3.0f, 3.0f, 8.0f, 1.0f, 3.0f, 0.0f}, 38, kInternal},
        {"the kit's low tom, mallet", {0.1f, 3.0f, 3.0f, 8.0f, 1.0f, 3.0f, 0.0f}, 45, kInternal},
        {"the kit's open high conga, hand", {0.1f, 3.0f, 3.0f, 8.0f, 1.0f, 3.0f, 0.0f}, 63, kInternal},
        {"the kit's high wood block", {0.1f, 3.0f, 3.0f, 8.0f, 1.0f, 3.0f, 0.0f}, 76, kInternal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(c.rate) + " Hz");
        const std::vector<float> hard = one_hit(c.controls, c.note, 127, c.rate, 0.5).sound;
        const double full = loudness::faded_rms(hard, c.rate);
        for (const int velocity : {32, 64, 96}) {
            const double fraction = velocity / 127.0;
            const double curve_db = loudness::db(1.0 - c.controls.velocity_sensitivity * (1.0 - fraction * fraction));
            const std::vector<float> soft =
                one_hit(c.controls, c.note, static_cast<std::uint8_t>(velocity), c.rate, 0.5).sound;
            const double heard_db = loudness::db(loudness::faded_rms(soft, c.rate) / full);
            EXPECT_NEAR(heard_db, curve_db, kWithinDb)
                << "velocity " << velocity << " sounds " << heard_db << " dB against velocity 127; the curve says "
                << curve_db << " dB";
            // The note's gain holds its full-velocity peak under full scale; a soft hit stays under that.
            EXPECT_LE(loudness::peak(soft), loudness::peak(hard))
                << "velocity " << velocity << " peaks above velocity 127: made up past the note's peak limit";
        }
    }
}

// ---- variation ---------------------------------------------------------------

// The same note again and again, each hit on a silenced skin: hit k starts
// at frame k x spacing, an all sound off 20 ms before it. The spacing is a
// whole number of 10 ms, which every rate maps onto the internal samples
// exactly, so that only the variation can make the hits differ.
std::vector<std::vector<float>> repeated_hits(double rate, float variation, std::uint8_t note, int hits) {
    UridMap map;
    Drum drum(map, rate);
    const auto spacing = static_cast<std::int64_t>(rate) / 100 * 30;  // 0.3 s
    const auto before = static_cast<std::int64_t>(rate) / 100 * 2;
    std::vector<Hit> notes;
    std::vector<std::int64_t> silences;
    for (int k = 1; k <= hits; ++k) {
        notes.push_back({k * spacing, note, 100});
        silences.push_back(k * spacing - before);
    }
    DrumControls controls{0.05f, 3.0f, 3.0f, 8.0f, 1.0f, 1.0f, variation};
    const std::vector<float> out =
        play(drum, map, controls, notes, static_cast<std::size_t>((hits + 1) * spacing), 512, silences);
    std::vector<std::vector<float>> each;
    for (int k = 1; k <= hits; ++k) {
        const auto from = out.begin() + k * spacing;
        each.emplace_back(from, from + spacing - before);
    }
    return each;
}

// How far two hits differ: the energy of their difference against the
// first's, in dB.
double difference_db(const std::vector<float>& a, const std::vector<float>& b) {
    double difference = 0.0, energy = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference += (double{a[i]} - b[i]) * (double{a[i]} - b[i]);
        energy += double{a[i]} * a[i];
    }
    return 10.0 * std::log10(difference / energy);
}

TEST(DrumVariation, RepeatedHitsDifferSlightlyAndNotAtAllAtZero) {
    constexpr int kHits = 6;
    // Slightly: each hit differs from the first, by more than a rounding and
    // less than a different note would.
    constexpr double kAtLeastDb = -60.0, kAtMostDb = -10.0;
    for (double rate : {kInternal, 44100.0, 96000.0}) {
        for (std::uint8_t note : {std::uint8_t{62}, std::uint8_t{36 + 4 * 8 + 4}}) {
            SCOPED_TRACE("note " + std::to_string(note) + " at " + std::to_string(rate) + " Hz");
            const auto alike = repeated_hits(rate, 0.0f, note, kHits);
            ASSERT_TRUE(std::any_of(alike[0].begin(), alike[0].end(), [](float x) { return x != 0.0f; }));
            for (std::size_t k = 1; k < kHits; ++k) {
                EXPECT_TRUE(same_samples(alike[0], alike[k])) << "with variation 0, hit " << k << " differs";
            }
            const auto varied = repeated_hits(rate, 0.2f, note, kHits);
            for (std::size_t k = 1; k < kHits; ++k) {
                const double db = difference_db(varied[0], varied[k]);
                EXPECT_GT(db, kAtLeastDb) << "hit " << k << " sounds as the first: the machine gun";
                EXPECT_LT(db, kAtMostDb) << "hit " << k << " differs from the first by far more than a little";
            }
        }
    }
}

// ---- the same output on every run and block split -------------------------

TEST(DrumRate, TheSameMidiGivesTheSameBitsWhateverTheRunOrTheBlocks) {
    // Soft and hard notes, two in one frame, a fast roll of soft notes whose
    // contacts overlap, an all sound off, at frames no block size lines up.
    std::vector<Hit> hits{{0, 62, 127}, {1, 62, 20}, {333, 70, 64}, {333, 45, 90}, {5000, 81, 127}};
    for (int k = 0; k < 12; ++k) hits.push_back({7001 + 37 * k, 62, static_cast<std::uint8_t>(10 + k)});
    const std::vector<std::int64_t> silences{9000};
    struct Case {
        const char* what;
        DrumControls controls;
    };
    const Case cases[] = {
        {"notes choose the junction", {0.05f, 3.0f, 3.0f, 8.0f, 1.0f, 1.0f, 0.7f}},
        {"notes choose the pitch", {0.1f, 3.0f, 3.0f, 4.0f, 0.6f, 2.0f, 0.2f}},
    };
    constexpr std::size_t kLength = 12000;
    for (const Case& c : cases) {
        for (double rate : {kInternal, 44100.0, 96000.0, 192000.0}) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(rate) + " Hz");
            UridMap map;
            Drum first(map, rate), second(map, rate);
            const std::vector<float> expected = play(first, map, c.controls, hits, kLength, 4096, silences);
            ASSERT_TRUE(std::any_of(expected.begin(), expected.end(), [](float x) { return x != 0.0f; }));
            EXPECT_TRUE(same_samples(expected, play(second, map, c.controls, hits, kLength, 4096, silences)))
                << "a second instance plays the same MIDI differently";
            for (std::size_t block : {1u, 7u, 100u, 1024u}) {
                SCOPED_TRACE("blocks of " + std::to_string(block));
                Drum split(map, rate);
                EXPECT_TRUE(same_samples(expected, play(split, map, c.controls, hits, kLength, block, silences)))
                    << "the same notes sound different when the host's blocks are shorter";
            }
            // Activation starts over: the same again, hit counts included.
            first.activate();
            EXPECT_TRUE(same_samples(expected, play(first, map, c.controls, hits, kLength, 4096, silences)))
                << "after activate the drum does not start from where a fresh one does";
        }
    }
}

// ---- the rates the drum plays ----------------------------------------------

TEST(DrumRate, PlaysEveryRateFrom22050To384000AndRefusesTheRest) {
    const DrumControls controls{0.05f, 3.0f, 3.0f, 8.0f, 1.0f, 1.0f, 0.2f};
    for (double rate : {22050.0, 32000.0, 44100.0, 47999.0, 48000.0, 50000.0, 352800.0, 384000.0}) {
        SCOPED_TRACE("at " + std::to_string(rate) + " Hz");
        UridMap map;
        Drum drum(map, rate);
        const std::vector<float> out = play(drum, map, controls, {{10, 62, 127}}, 4096, 256);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) {
            return std::isfinite(x) && std::fabs(x) < 1.0f;
        })) << "the output is not a ring";
        EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](float x) { return x != 0.0f; })) << "the note is silent";
    }
    UridMap map;
    const LV2_Feature* features[] = {map.feature(), nullptr};
    for (double rate : {22049.0, 384001.0, 8000.0, 768000.0, 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE("at " + std::to_string(rate) + " Hz");
        LilvInstance* instance = lilv_plugin_instantiate(bundles().drum, rate, features);
        EXPECT_EQ(instance, nullptr) << "the drum should refuse a rate it does not play";
        if (instance) lilv_instance_free(instance);
    }
}

}  // namespace
}  // namespace drum
