// The drum through lilv, as a host plays it: its description, the strikes
// its MIDI input makes, held bit for bit against the audio-triggered plugin
// played through its own shared object, the tuned mode's pitch, and MIDI
// input that is malformed.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <lilv/lilv.h>
#include <lv2/presets/presets.h>

#include <cstring>

#include "drum_host.h"
#include "note_strikes.h"
#include "partials.h"
#include "sample_compare.h"

namespace drum {
namespace {

constexpr char kLv2[] = "http://lv2plug.in/ns/lv2core#";
constexpr char kAtom[] = "http://lv2plug.in/ns/ext/atom#";

Node uri(const std::string& text) { return Node(lilv_new_uri(bundles().world.get(), text.c_str())); }

std::vector<float> joined(const std::vector<std::vector<float>>& blocks) {
    std::vector<float> all;
    for (const auto& b : blocks) all.insert(all.end(), b.begin(), b.end());
    return all;
}

// What the drum strikes with, written out on its own: the level at velocity
// 127, and below that falling with the square of the velocity as far as the
// sensitivity goes.
float strike_level(float level, float sensitivity, int velocity) {
    const float fraction = static_cast<float>(velocity) / 127.0f;
    return level * (1.0f - sensitivity * (1.0f - fraction * fraction));
}

struct Note {
    std::int64_t frame;  // from the start of the whole signal
    std::uint8_t velocity;
    std::uint8_t channel;
};

// Plays `notes` on the drum in blocks of `block` frames.
std::vector<float> play_drum(Drum& drum, UridMap& map, const DrumControls& controls, const std::vector<Note>& notes,
                             std::size_t length, std::size_t block) {
    std::vector<std::vector<float>> out;
    for (std::size_t start = 0; start < length; start += block) {
        const std::size_t frames = std::min(block, length - start);
        SequenceWriter midi(map);
        for (const Note& n : notes) {
            if (n.frame >= static_cast<std::int64_t>(start) && n.frame < static_cast<std::int64_t>(start + frames)) {
                midi.note_on(n.frame - static_cast<std::int64_t>(start), 60, n.velocity, n.channel);
            }
        }
        out.push_back(drum.run(controls, midi.done(), static_cast<std::uint32_t>(frames)));
    }
    return joined(out);
}

// The audio-triggered plugin struck by one-frame pulses at the notes' frames
// with the level the drum computes.
std::vector<float> play_triggered(const DrumControls& c, const std::vector<Note>& notes, std::size_t length) {
    std::vector<float> trigger(length, 0.0f), level(length, 99.0f);
    for (const Note& n : notes) {
        trigger.at(static_cast<std::size_t>(n.frame)) = 1.0f;
        level.at(static_cast<std::size_t>(n.frame)) =
            n.velocity == 127 ? c.level : strike_level(c.level, c.velocity_sensitivity, n.velocity);
    }
    TriggeredPlugin plugin(c.tension, c.row, c.column);
    return plugin.run(trigger, level);
}

TEST(DrumDescription, IsAHardRealTimeInstrumentWithAMidiInput) {
    const LilvPlugin* drum = bundles().drum;
    ASSERT_NE(drum, nullptr) << "lilv finds no " << WAVEGUIDE_MESH_DRUM_URI << " in " << WAVEGUIDE_MESH_DRUM_BUNDLE_DIR;
    EXPECT_TRUE(lilv_plugin_verify(drum)) << "lilv finds the description invalid";
    EXPECT_STREQ(lilv_node_as_uri(lilv_plugin_class_get_uri(lilv_plugin_get_class(drum))),
                 (std::string(kLv2) + "InstrumentPlugin").c_str())
        << "hosts offer instruments on MIDI tracks by this class";
    Node name(lilv_plugin_get_name(drum));
    EXPECT_STREQ(name ? lilv_node_as_string(name.get()) : "", "Waveguide Mesh Drum");
    Node author(lilv_plugin_get_author_name(drum));
    EXPECT_TRUE(author && *lilv_node_as_string(author.get()) != '\0')
        << "no maintainer named in the drum's bundle: hosts show the creator as unknown";
    Node logarithmic = uri("http://lv2plug.in/ns/ext/port-props#logarithmic");
    EXPECT_TRUE(lilv_port_has_property(drum, lilv_plugin_get_port_by_index(drum, WAVEGUIDE_MESH_DRUM_TENSION),
                                       logarithmic.get()))
        << "pitch grows about as the tension: a logarithmic slider gives each octave the same travel";

    Node urid_map = uri(LV2_URID__map);
    Node hard_rt = uri(std::string(kLv2) + "hardRTCapable");
    LilvNodes* required = lilv_plugin_get_required_features(drum);
    LilvNodes* optional = lilv_plugin_get_optional_features(drum);
    EXPECT_TRUE(required && lilv_nodes_contains(required, urid_map.get())) << "the drum needs urid:map and must say so";
    EXPECT_TRUE(optional && lilv_nodes_contains(optional, hard_rt.get())) << "run is real-time safe: lv2:hardRTCapable";
    lilv_nodes_free(required);
    lilv_nodes_free(optional);

    ASSERT_EQ(lilv_plugin_get_num_ports(drum), std::uint32_t{WAVEGUIDE_MESH_DRUM_PORT_COUNT});
    const LilvPort* midi = lilv_plugin_get_port_by_index(drum, WAVEGUIDE_MESH_DRUM_MIDI_IN);
    Node input = uri(std::string(kLv2) + "InputPort");
    Node atom_port = uri(std::string(kAtom) + "AtomPort");
    Node midi_event = uri(LV2_MIDI__MidiEvent);
    Node control = uri(std::string(kLv2) + "control");
    Node designation = uri(std::string(kLv2) + "designation");
    Node buffer_type = uri(std::string(kAtom) + "bufferType");
    EXPECT_TRUE(lilv_port_is_a(drum, midi, input.get()) && lilv_port_is_a(drum, midi, atom_port.get()));
    EXPECT_TRUE(lilv_port_supports_event(drum, midi, midi_event.get())) << "the input must take MIDI events";
    Node type(lilv_port_get(drum, midi, buffer_type.get()));
    EXPECT_STREQ(type ? lilv_node_as_uri(type.get()) : "", (std::string(kAtom) + "Sequence").c_str());
    Node designated(lilv_port_get(drum, midi, designation.get()));
    EXPECT_TRUE(designated && lilv_node_equals(designated.get(), control.get()))
        << "lv2:designation lv2:control makes it the input hosts route a track's MIDI to";

    const LilvPort* mode = lilv_plugin_get_port_by_index(drum, WAVEGUIDE_MESH_DRUM_NOTE_MODE);
    Node enumeration = uri(std::string(kLv2) + "enumeration");
    Node integer = uri(std::string(kLv2) + "integer");
    EXPECT_TRUE(lilv_port_has_property(drum, mode, enumeration.get()) &&
                lilv_port_has_property(drum, mode, integer.get()));
    LilvScalePoints* points = lilv_port_get_scale_points(drum, mode);
    std::map<float, std::string> labels;
    LILV_FOREACH(scale_points, i, points) {
        const LilvScalePoint* p = lilv_scale_points_get(points, i);
        labels[lilv_node_as_float(lilv_scale_point_get_value(p))] = lilv_node_as_string(lilv_scale_point_get_label(p));
    }
    lilv_scale_points_free(points);
    const std::map<float, std::string> expected{{0.0f, "Every note strikes"},
                                                {1.0f, "Notes choose the junction"},
                                                {2.0f, "Notes choose the pitch"},
                                                {3.0f, "General MIDI kit"}};
    EXPECT_EQ(labels, expected) << "the note mode's menu";
}

TEST(DrumDescription, RefusesToRunWithoutAUridMap) {
    ASSERT_NE(bundles().drum, nullptr);
    const LV2_Feature* none[] = {nullptr};
    LilvInstance* instance = lilv_plugin_instantiate(bundles().drum, 48000.0, none);
    EXPECT_EQ(instance, nullptr) << "without urid:map the drum cannot tell MIDI from other events";
    if (instance) lilv_instance_free(instance);
}

// Every preset as a host applies it: lilv's state loader reads each value
// as the atom type a host hands on (an integer literal would come out as
// atom:Int, which some hosts mishandle), every control is set inside its
// range, and a full-velocity note on middle C sounds without clipping.
TEST(DrumDescription, PresetsSetEveryControlAndPlay) {
    const LilvPlugin* drum = bundles().drum;
    ASSERT_NE(drum, nullptr);
    LilvWorld* world = bundles().world.get();
    UridMap map;
    const LV2_URID atom_float = map.map(LV2_ATOM__Float);
    const std::uint32_t ports = lilv_plugin_get_num_ports(drum);
    std::vector<float> minimum(ports), maximum(ports), defaults(ports);
    lilv_plugin_get_port_ranges_float(drum, minimum.data(), maximum.data(), defaults.data());

    Node preset_class = uri(LV2_PRESETS__Preset);
    LilvNodes* presets = lilv_plugin_get_related(drum, preset_class.get());
    ASSERT_NE(presets, nullptr);
    EXPECT_GE(lilv_nodes_size(presets), 10u) << "the nine sounds and a tuned preset at least";
    struct Value {
        std::string symbol;
        float value;
        LV2_URID type;
    };
    LILV_FOREACH(nodes, i, presets) {
        const LilvNode* preset = lilv_nodes_get(presets, i);
        SCOPED_TRACE(lilv_node_as_uri(preset));
        lilv_world_load_resource(world, preset);
        LilvState* state = lilv_state_new_from_world(world, map.lv2_map(), preset);
        ASSERT_NE(state, nullptr) << "lilv cannot load the preset";
        EXPECT_STRNE(lilv_state_get_label(state) ? lilv_state_get_label(state) : "", "") << "no rdfs:label";
        std::vector<Value> values;
        lilv_state_emit_port_values(
            state,
            [](const char* symbol, void* data, const void* value, uint32_t size, uint32_t type) {
                float v = 0.0f;
                if (size == sizeof v) std::memcpy(&v, value, sizeof v);
                static_cast<std::vector<Value>*>(data)->push_back({symbol, v, type});
            },
            &values);
        lilv_state_free(state);
        EXPECT_EQ(values.size(), 7u) << "a preset should set all seven controls";
        DrumControls controls;
        for (const Value& v : values) {
            SCOPED_TRACE(v.symbol);
            EXPECT_EQ(v.type, atom_float) << "write the value as a decimal: some hosts misread integers";
            Node symbol(lilv_new_string(world, v.symbol.c_str()));
            const LilvPort* port = lilv_plugin_get_port_by_symbol(drum, symbol.get());
            ASSERT_NE(port, nullptr) << "the preset sets a port the drum does not have";
            const std::uint32_t index = lilv_port_get_index(drum, port);
            EXPECT_TRUE(v.value >= minimum[index] && v.value <= maximum[index]) << v.value << " is out of range";
            float* fields[] = {nullptr,
                               nullptr,
                               &controls.tension,
                               &controls.row,
                               &controls.column,
                               &controls.level,
                               &controls.velocity_sensitivity,
                               &controls.note_mode,
                               &controls.variation};
            if (index >= 2 && index < 9) *fields[index] = v.value;
        }
        Drum player(map);
        SequenceWriter midi(map);
        midi.note_on(0, 60, 127);
        const std::vector<float> out = player.run(controls, midi.done(), 48000);
        ASSERT_TRUE(rings(out)) << "middle C makes no sound";
        float peak = 0.0f;
        for (float sample : out) peak = std::fmax(peak, std::fabs(sample));
        EXPECT_LE(peak, 1.0f) << "a full-velocity note clips";
    }
    lilv_nodes_free(presets);
}

// Mode 0: the drum is the audio-triggered plugin struck at each note-on.
TEST(Drum, PlaysTheTriggeredPluginsMeshBitForBit) {
    struct Case {
        const char* what;
        DrumControls controls;
        std::vector<Note> notes;
        std::size_t block;
    };
    // clang-format off
    const Case cases[] = {
        {"full velocity, at frame 0 and at the last frame of the first block",
         {0.1f, 3.0f, 3.0f, 1.0f, 1.0f, 0.0f}, {{0, 127, 0}, {255, 127, 0}, {257, 127, 0}, {512, 127, 0}}, 256},
        {"every velocity curve point, tight skin", {0.35f, 1.0f, 2.0f, 0.4f, 1.0f, 0.0f},
         {{3, 1, 0}, {40, 64, 0}, {90, 100, 0}, {500, 127, 0}, {502, 126, 0}}, 128},
        {"half sensitivity, notes on channels 1, 10 and 16", {0.05f, 2.0f, 5.0f, 8.0f, 0.5f, 0.0f},
         {{10, 30, 0}, {1000, 90, 9}, {3000, 127, 15}}, 1024},
        {"no sensitivity, slack skin in long blocks", {0.01f, 3.0f, 3.0f, 32.0f, 0.0f, 0.0f},
         {{7, 5, 0}, {6000, 120, 3}}, 4096},
        {"zero tension plays as the triggered plugin's stand-in", {0.0f, 2.0f, 1.0f, 1.0f, 1.0f, 0.0f},
         {{0, 127, 0}, {2, 127, 0}, {4, 127, 0}}, 3},
        {"negative tension and the rim", {-0.2f, 0.0f, 4.0f, 2.0f, 1.0f, 0.0f}, {{100, 80, 0}}, 512},
    };
    // clang-format on
    constexpr std::size_t kLength = 8192;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UridMap map;
        Drum drum(map);
        const std::vector<float> expected = play_triggered(c.controls, c.notes, kLength);
        const std::vector<float> played = play_drum(drum, map, c.controls, c.notes, kLength, c.block);
        ASSERT_TRUE(rings(expected)) << "the reference is silent, so the comparison shows nothing";
        EXPECT_TRUE(same_samples(expected, played))
            << "the drum sounds different from the plugin it shares a mesh with";
    }
}

TEST(Drum, SoundsTheSameHoweverTheHostSplitsBlocks) {
    const DrumControls controls{0.2f, 4.0f, 2.0f, 3.0f, 1.0f, 0.0f};
    const std::vector<Note> notes{{0, 127, 0}, {1, 20, 0}, {63, 70, 0}, {64, 70, 0}, {777, 127, 0}, {1999, 127, 0}};
    UridMap map;
    Drum whole(map);
    const std::vector<float> expected = play_drum(whole, map, controls, notes, 2000, 2000);
    ASSERT_TRUE(rings(expected));
    for (std::size_t block : {1u, 2u, 7u, 64u, 100u, 1024u}) {
        SCOPED_TRACE("blocks of " + std::to_string(block));
        Drum split(map);
        EXPECT_TRUE(same_samples(expected, play_drum(split, map, controls, notes, 2000, block)))
            << "the same notes sound different when the host's blocks are shorter";
    }
}

TEST(Drum, TwoNotesInOneFrameStrikeTwiceBeforeThatFramesStep) {
    // From silence, two strikes at once add the same wave twice, exactly
    // the wave of one strike at twice the level.
    const DrumControls controls{0.1f, 2.0f, 2.0f, 1.5f, 0.0f, 0.0f};
    UridMap map;
    Drum drum(map);
    SequenceWriter twice(map);
    twice.note_on(100, 60, 127).note_on(100, 62, 127);
    const std::vector<float> played = drum.run(controls, twice.done(), 1024);
    DrumControls doubled = controls;
    doubled.level = 3.0f;
    EXPECT_TRUE(same_samples(play_triggered(doubled, {{100, 127, 0}}, 1024), played))
        << "two note-ons in one frame should strike twice at that frame";
}

TEST(Drum, ReleasingKeysAndVelocityZeroDoNotTouchTheRing) {
    const DrumControls controls{0.1f, 3.0f, 3.0f, 1.0f, 1.0f, 0.0f};
    UridMap map;
    Drum reference(map), drum(map);
    SequenceWriter one(map);
    one.note_on(5, 60, 127);
    const std::vector<float> expected = reference.run(controls, one.done(), 512);
    SequenceWriter with_releases(map);
    with_releases.note_on(5, 60, 127).note_on(6, 60, 0).note_off(50, 60).note_off(50, 61, 3).note_on(300, 64, 0, 9);
    EXPECT_TRUE(same_samples(expected, drum.run(controls, with_releases.done(), 512)))
        << "a note-off or a note-on of velocity 0 changed the sound: a drum is not damped by releasing a key";
}

TEST(Drum, AllSoundOffSilencesTheMeshAtItsFrame) {
    const DrumControls controls{0.05f, 2.0f, 5.0f, 8.0f, 1.0f, 0.0f};
    UridMap map;
    Drum drum(map), fresh(map);
    SequenceWriter midi(map);
    // Other controllers are ignored; 120 on channel 5 silences, and a note in
    // the same frame after it strikes a silent mesh.
    midi.note_on(0, 60, 127).controller(100, 121, 0).controller(200, 120, 0, 4).note_on(200, 60, 127);
    const std::vector<float> played = drum.run(controls, midi.done(), 1024);
    SequenceWriter one(map);
    one.note_on(200, 60, 127);
    const std::vector<float> restarted = fresh.run(controls, one.done(), 1024);
    ASSERT_TRUE(rings(std::vector<float>(played.begin(), played.begin() + 200)));
    EXPECT_TRUE(same_samples(std::vector<float>(restarted.begin() + 200, restarted.end()),
                             std::vector<float>(played.begin() + 200, played.end())))
        << "after all sound off the mesh should ring as if struck from silence";
    const DrumControls other_controller_only = controls;
    Drum check(map), single(map);
    SequenceWriter cc121(map);
    cc121.note_on(0, 60, 127).controller(100, 121, 0);
    SequenceWriter plain(map);
    plain.note_on(0, 60, 127);
    EXPECT_TRUE(same_samples(single.run(other_controller_only, plain.done(), 512),
                             check.run(other_controller_only, cc121.done(), 512)))
        << "controller 121 is not all sound off and should change nothing";
}

TEST(Drum, NotesChooseTheJunction) {
    struct Case {
        std::uint8_t note;
        float row, column;
    };
    // Note 36 is (0, 0); each note the next junction along a row; every 64 notes
    // the map repeats. Each strikes at the level times its junction's gain.
    const Case cases[] = {{37, 0, 1}, {45, 1, 1}, {60, 3, 0}, {99 - 8, 6, 7}, {101, 0, 1}, {0, 3, 4}, {127, 3, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE("note " + std::to_string(c.note));
        DrumControls controls{0.05f, 7.0f, 7.0f, 4.0f, 0.0f, 1.0f};
        UridMap map;
        Drum drum(map);
        SequenceWriter midi(map);
        midi.note_on(10, c.note, 100);
        const std::vector<float> played = drum.run(controls, midi.done(), 2048);
        controls.row = c.row;
        controls.column = c.column;
        controls.level *= junction_gain(static_cast<int>(c.row) * 8 + static_cast<int>(c.column), controls.tension);
        const std::vector<float> expected = play_triggered(controls, {{10, 127, 0}}, 2048);
        ASSERT_TRUE(rings(expected));
        EXPECT_TRUE(same_samples(expected, played)) << "the note should strike (" << c.row << ", " << c.column << ")";
    }
}

TEST(Drum, NotesChooseThePitchAtEverySampleRate) {
    // What a listener hears first, about 0.7 s at 48 kHz: the pitch is the
    // strongest partial there. docs/drum.md states the error as within a
    // cent (drum-tuning check) from E3 up, where a single junction is struck;
    // this holds each note to two, which leaves room for a different build's
    // rounding of the estimate. The soft beater's notes below, a few dozen
    // periods in this stretch, are held to their pitch in drum_kit_test.
    constexpr std::size_t kSamples = std::size_t{1} << 15;
    constexpr double kStatedErrorCents = 2.0;
    struct Range {
        double rate;
        int lowest, highest;  // the notes the drum tunes at this rate
    };
    constexpr int kSingleJunctionNotes = 52;  // E3 and up
    // The skins ring at 48 kHz at every host rate, so the range stays.
    for (const Range& r : {Range{44100.0, 28, 102}, Range{48000.0, 28, 102}, Range{96000.0, 28, 102}}) {
        std::vector<int> notes{r.lowest - 1, r.highest + 1};
        for (int note = kSingleJunctionNotes; note < r.highest; note += 5) notes.push_back(note);
        notes.push_back(r.highest);
        for (int note : notes) {
            SCOPED_TRACE("note " + std::to_string(note) + " at " + std::to_string(r.rate) + " Hz");
            UridMap map;
            Drum drum(map, r.rate);
            const DrumControls controls{0.3f, 3.0f, 3.0f, 4.0f, 0.0f, 2.0f};
            SequenceWriter midi(map);
            midi.note_on(0, static_cast<std::uint8_t>(note), 127);
            // The same stretch of time at every rate: what leads the ring
            // at the low end takes about 0.7 s to settle.
            const std::size_t samples = r.rate > 60000.0 ? 2 * kSamples : kSamples;
            const std::vector<float> out = drum.run(controls, midi.done(), static_cast<std::uint32_t>(samples));
            const bool in_range = note >= r.lowest && note <= r.highest;
            if (!in_range) {
                EXPECT_FALSE(rings(out)) << "a note the mesh cannot tune to should not be played";
                continue;
            }
            ASSERT_TRUE(rings(out)) << "a note in the tuned range is silent";
            const double heard = spectrum::strongest_partial(out, samples) * r.rate;
            const double wanted = 440.0 * std::pow(2.0, (note - 69) / 12.0);
            EXPECT_LT(std::fabs(spectrum::cents(heard, wanted)), kStatedErrorCents)
                << "heard " << heard << " Hz, the note is " << wanted << " Hz";
        }
    }
}

// MIDI input that is malformed or not for the drum: each sequence holds one
// good note at frame 10 and must sound exactly as that note alone.
TEST(Drum, IgnoresMalformedMidiWithoutReadingPastIt) {
    UridMap map;
    const LV2_URID other_type = map.map("http://lv2plug.in/ns/ext/atom#Float");
    const DrumControls controls{0.1f, 2.0f, 2.0f, 1.0f, 1.0f, 0.0f};
    constexpr std::uint32_t kFrames = 256;
    using Bytes = std::vector<std::uint8_t>;
    const Bytes note{0x90, 60, 127};

    struct Case {
        const char* what;
        Sequence midi;
    };
    std::vector<Case> cases;
    auto with = [&](const char* what, auto&& add) {
        SequenceWriter w(map);
        add(w);
        cases.push_back({what, w.done()});
    };
    with("a non-MIDI event", [&](SequenceWriter& w) { w.event(5, note, other_type).event(10, note); });
    with("MIDI of 0 and 1 bytes", [&](SequenceWriter& w) { w.event(5, {}).event(6, {0x90}).event(10, note); });
    with("data bytes without a status byte", [&](SequenceWriter& w) { w.event(5, {60, 127, 60}).event(10, note); });
    with("a note-on with a data byte above 127", [&](SequenceWriter& w) {
        w.event(5, {0x90, 200, 127}).event(10, note);
    });
    with("a note-on of 4 bytes", [&](SequenceWriter& w) { w.event(5, {0x90, 60, 127, 0}).event(10, note); });
    with("a note-on of 2 bytes", [&](SequenceWriter& w) { w.event(5, {0x90, 60}).event(10, note); });
    with("a negative frame", [&](SequenceWriter& w) { w.event(-1, note).event(10, note); });
    with("frames past the block",
         [&](SequenceWriter& w) { w.event(10, note).event(kFrames, note).event(INT64_MAX, note); });
    with("a frame out of order", [&](SequenceWriter& w) { w.event(10, note).event(9, note); });
    with("sysex and clock", [&](SequenceWriter& w) {
        w.event(5, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}).event(6, {0xF8}).event(10, note);
    });
    {
        // An event claiming more bytes than the sequence holds ends the reading.
        SequenceWriter w(map);
        w.event(10, note).event(20, note);
        Sequence s = w.done();
        LV2_Atom_Event* second = reinterpret_cast<LV2_Atom_Event*>(s.bytes.data() + sizeof(LV2_Atom_Sequence) + 24);
        second->body.size = 0xFFFFFFF0u;
        cases.push_back({"an event larger than the sequence", s});
    }
    {
        SequenceWriter w(map);
        w.event(10, note).event(20, note);
        Sequence s = w.done();
        s.bytes.resize(s.bytes.size() - 7);  // the last note-on cut to its status byte
        reinterpret_cast<LV2_Atom*>(s.bytes.data())->size -= 7;
        cases.push_back({"a sequence that ends inside an event", s});
    }

    Drum reference(map);
    SequenceWriter alone(map);
    alone.note_on(10, 60, 127);
    const std::vector<float> expected = reference.run(controls, alone.done(), kFrames);
    ASSERT_TRUE(rings(expected));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Drum drum(map);
        EXPECT_TRUE(same_samples(expected, drum.run(controls, c.midi, kFrames)))
            << "the drum acted on more, or less, than the one good note";
    }

    struct Silent {
        const char* what;
        Sequence midi;
    };
    std::vector<Silent> silent;
    {
        SequenceWriter w(map);
        w.event(10, note);
        Sequence s = w.done();
        Sequence t = s;
        reinterpret_cast<LV2_Atom*>(t.bytes.data())->type = other_type;
        silent.push_back({"an atom that is not a sequence", t});
        Sequence u{Bytes(sizeof(LV2_Atom), 0)};
        reinterpret_cast<LV2_Atom*>(u.bytes.data())->type = map.map(LV2_ATOM__Sequence);
        silent.push_back({"a sequence without its body header", u});
    }
    for (const Silent& c : silent) {
        SCOPED_TRACE(c.what);
        Drum drum(map);
        const std::vector<float> out = drum.run(controls, c.midi, kFrames);
        EXPECT_TRUE(same_samples(std::vector<float>(kFrames, 0.0f), out)) << "the drum should play nothing";
    }
}

// The unit of a sequence's time stamps, as hosts leave it: Ardour 7 never
// writes the field (it holds what the memory held, 22091 or 0 in one run),
// Carla leaves a number that maps to nothing. Only beat time is refused.
TEST(Drum, ReadsEverySequenceAsFramesUnlessItIsInBeats) {
    UridMap map;
    const DrumControls controls{0.1f, 2.0f, 2.0f, 1.0f, 1.0f, 0.0f};
    constexpr std::uint32_t kFrames = 512;
    constexpr std::int64_t kNoteFrame = 300;
    auto note_with_unit = [&](LV2_URID unit) {
        SequenceWriter w(map);
        w.note_on(kNoteFrame, 60, 127);
        Sequence s = w.done();
        reinterpret_cast<LV2_Atom_Sequence*>(s.bytes.data())->body.unit = unit;
        return s;
    };
    Drum reference(map);
    const std::vector<float> expected = reference.run(controls, note_with_unit(0), kFrames);
    ASSERT_FALSE(rings(std::vector<float>(expected.begin(), expected.begin() + kNoteFrame)))
        << "with unit 0 the drum sounds before the note's frame";
    ASSERT_TRUE(rings(expected)) << "with unit 0 the note is silent";

    struct Case {
        const char* what;
        LV2_URID unit;
        bool plays;
    };
    const Case cases[] = {
        {"atom:frameTime", map.map(LV2_ATOM__frameTime), true},
        {"22091, an unmapped number Ardour 7 leaves", 22091, true},
        {"624820208, an unmapped number", 624820208, true},
        {"0xFFFFFFFF", 0xFFFFFFFFu, true},
        {"atom:beatTime", map.map(LV2_ATOM__beatTime), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Drum drum(map);
        const std::vector<float> out = drum.run(controls, note_with_unit(c.unit), kFrames);
        if (c.plays) {
            EXPECT_TRUE(same_samples(expected, out))
                << "the note does not sound at its frame as it does with unit 0: hosts that leave the unit "
                   "unwritten would play a silent drum";
        } else {
            EXPECT_TRUE(same_samples(std::vector<float>(kFrames, 0.0f), out))
                << "a sequence in beats would need the host's tempo and should play nothing";
        }
    }
}

// Time in a sequence runs forward: an event stamped earlier than an event
// before it in the sequence, taken or skipped, is skipped; the events after
// it that are in order still play.
TEST(Drum, SkipsEventsThatGoBackInTime) {
    UridMap map;
    const LV2_URID other_type = map.map(LV2_ATOM__Float);
    const DrumControls controls{0.1f, 2.0f, 2.0f, 1.0f, 1.0f, 0.0f};
    constexpr std::uint32_t kFrames = 512;
    const std::vector<std::uint8_t> note{0x90, 60, 127};
    struct Case {
        const char* what;
        std::function<void(SequenceWriter&)> later;  // an event at frame 200 or past the block
        std::vector<std::int64_t> heard;             // the frames of the notes that should sound
    };
    const Case cases[] = {
        {"after a note taken", [](SequenceWriter& w) { w.note_on(200, 60, 127); }, {10, 200, 300}},
        {"after a note-off", [](SequenceWriter& w) { w.note_off(200, 60); }, {10, 300}},
        {"after a note of velocity 0", [](SequenceWriter& w) { w.note_on(200, 60, 0); }, {10, 300}},
        {"after an event of another type", [&](SequenceWriter& w) { w.event(200, note, other_type); }, {10, 300}},
        {"after an event past the block", [](SequenceWriter& w) { w.note_on(kFrames, 60, 127); }, {10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A note at 10, the later event, a note back at 100, a note at 300.
        SequenceWriter back(map);
        back.note_on(10, 60, 127);
        c.later(back);
        back.note_on(100, 60, 127).note_on(300, 60, 127);
        SequenceWriter in_order(map);
        for (std::int64_t frame : c.heard) in_order.note_on(frame, 60, 127);
        Drum reference(map), drum(map);
        const std::vector<float> expected = reference.run(controls, in_order.done(), kFrames);
        EXPECT_TRUE(same_samples(expected, drum.run(controls, back.done(), kFrames)))
            << "the note stamped 100 after an event stamped later was played, or a note in order was lost";
    }
}

}  // namespace
}  // namespace drum
