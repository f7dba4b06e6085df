// Time per sample of the drum's run against the audio-triggered plugin's,
// both shared objects loaded as a host loads them, in blocks of 256 frames:
//   BM_drum_run/<notes per block>     note-ons spread over the block;
//   BM_plugin_run/<strikes per block> the plugin struck at the same frames;
//   BM_drum_voices/<notes>            the tuned mode's pool of sixteen voices
//                                     with that many notes ringing (struck
//                                     again every 64 blocks, so that they
//                                     never die away; of sixteen, one is
//                                     always fading to leave a voice free);
//   BM_drum_converted/<host rate>/<velocity>  notes choosing the junction,
//                                     one a block (a fast roll): the skins at
//                                     48 kHz, the resampler, and each soft
//                                     hit's contact.
// The drum splits its block at every event, so the interesting figure is how
// its cost grows with the notes in a block; the plugin's is the baseline, and
// one ringing voice of the pool should cost about what one mesh does.
// Before any timing the two outputs are compared bit for bit; the result is
// in the run's context as outputs_agree.

#include <benchmark/benchmark.h>
#include <lv2/core/lv2.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bit_compare.h"
#include "built_plugin.h"
#include "drum_ports.h"
#include "midi_forge.h"
#include "ports.h"

namespace {

constexpr std::uint32_t kBlock = 256;
constexpr float kTension = 0.1f, kRow = 3.0f, kColumn = 3.0f, kLevel = 1.0f;

// Frames of `notes` strikes spread evenly over a block, at least two apart.
std::vector<std::uint32_t> strike_frames(int notes) {
    std::vector<std::uint32_t> frames;
    for (int i = 0; i < notes; ++i)
        frames.push_back(static_cast<std::uint32_t>(i) * kBlock / static_cast<std::uint32_t>(notes));
    return frames;
}

// The drum's shared object loaded as a host loads it, with the urid:map it
// requires and its controls and output connected; a player gives it MIDI.
class LoadedDrum {
public:
    LoadedDrum(double rate, float level, float mode, float variation)
        : drum_(built_drum_descriptor(), rate, bundle_of(built_drum_file()), features()),
          output_(kBlock),
          level_(level),
          mode_(mode),
          variation_(variation) {
        if (!drum_.ok()) return;
        const struct {
            std::uint32_t port;
            float* value;
        } controls[] = {
            {WAVEGUIDE_MESH_DRUM_TENSION, &tension_},
            {WAVEGUIDE_MESH_DRUM_EXCITE_ROW, &row_},
            {WAVEGUIDE_MESH_DRUM_EXCITE_COLUMN, &column_},
            {WAVEGUIDE_MESH_DRUM_LEVEL, &level_},
            {WAVEGUIDE_MESH_DRUM_VELOCITY_SENSITIVITY, &sensitivity_},
            {WAVEGUIDE_MESH_DRUM_NOTE_MODE, &mode_},
            {WAVEGUIDE_MESH_DRUM_VARIATION, &variation_},
            {WAVEGUIDE_MESH_DRUM_LATENCY, &latency_},
        };
        for (const auto& c : controls) drum_.connect(c.port, c.value);
        drum_.connect(WAVEGUIDE_MESH_DRUM_OUTPUT, output_.data());
    }
    bool ready() const { return drum_.ok(); }
    drum::UridMap& map() { return map_; }
    void connect_midi(drum::Sequence& midi) { drum_.connect(WAVEGUIDE_MESH_DRUM_MIDI_IN, midi.bytes.data()); }
    void activate() { drum_.activate(); }
    const std::vector<float>& block() {
        drum_.run(kBlock);
        return output_;
    }

private:
    // The urid:map the drum requires; map_ is built before drum_.
    const LV2_Feature* const* features() {
        features_[0] = map_.feature();
        return features_;
    }

    drum::UridMap map_;
    const LV2_Feature* features_[2] = {nullptr, nullptr};
    LoadedInstance drum_;
    std::vector<float> output_;
    float tension_ = kTension, row_ = kRow, column_ = kColumn, level_, sensitivity_ = 1.0f, mode_, variation_;
    float latency_ = 0.0f;
};

class DrumPlayer {
public:
    explicit DrumPlayer(int notes, double rate = 48000.0, float mode = 0.0f, std::uint8_t velocity = 127)
        : drum_(rate, kLevel, mode, kVariation) {
        if (!drum_.ready()) return;
        drum::SequenceWriter midi(drum_.map());
        for (std::uint32_t frame : strike_frames(notes)) midi.note_on(frame, 62, velocity);
        sequence_ = midi.done();
        drum_.connect_midi(sequence_);
        drum_.activate();
    }
    bool ready() const { return drum_.ready(); }
    const std::vector<float>& block() { return drum_.block(); }

private:
    static constexpr float kVariation = 0.2f;
    LoadedDrum drum_;
    drum::Sequence sequence_;
};

class PluginPlayer {
public:
    explicit PluginPlayer(int strikes) : trigger_(kBlock, 0.0f), level_(kBlock, kLevel), output_(kBlock) {
        for (std::uint32_t frame : strike_frames(strikes)) trigger_[frame] = 1.0f;
        plugin_.set(Controls{kTension, kRow, kColumn});
        plugin_.connect_audio(trigger_.data(), level_.data(), output_.data());
    }
    bool ready() const { return true; }
    const std::vector<float>& block() {
        plugin_.run(kBlock);
        return output_;
    }

private:
    MeshInstance plugin_;
    std::vector<float> trigger_, level_, output_;
};

// The pool in "Notes choose the pitch": `notes` notes from A2 up struck
// every kRestrikeBlocks blocks.
class VoicesPlayer {
public:
    static constexpr int kRestrikeBlocks = 64;
    explicit VoicesPlayer(int notes) : drum_(48000.0, kVoicesLevel, kNotesChooseThePitch, 0.0f), ringing_(notes > 0) {
        if (!drum_.ready()) return;
        drum::SequenceWriter strike(drum_.map());
        for (int i = 0; i < notes; ++i) strike.note_on(i, static_cast<std::uint8_t>(45 + i), 127);
        strike_ = strike.done();
        drum::SequenceWriter none(drum_.map());
        none_ = none.done();
        drum_.activate();
    }
    bool ready() const { return drum_.ready(); }
    const std::vector<float>& block() {
        const bool strikes = ringing_ && blocks_++ % kRestrikeBlocks == 0;
        drum_.connect_midi(strikes ? strike_ : none_);
        return drum_.block();
    }

private:
    static constexpr float kVoicesLevel = 8.0f, kNotesChooseThePitch = 2.0f;
    LoadedDrum drum_;
    drum::Sequence strike_, none_;
    bool ringing_;
    long blocks_ = 0;
};

bool outputs_agree(int notes) {
    DrumPlayer drum(notes);
    PluginPlayer plugin(notes);
    if (!drum.ready() || !plugin.ready()) return false;
    for (int b = 0; b < 64; ++b) {
        if (first_difference(drum.block().data(), plugin.block().data(), kBlock) != kBlock) return false;
    }
    return true;
}

// Times `player`'s blocks, once it is ready.
template <typename Player>
void time_player(benchmark::State& state, Player& player, const char* unready) {
    if (!player.ready()) {
        state.SkipWithError(unready);
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(player.block().data());
    state.SetItemsProcessed(state.iterations() * kBlock);
    state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations() * kBlock),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <typename Player>
void time_blocks(benchmark::State& state) {
    const int notes = static_cast<int>(state.range(0));
    state.counters["outputs_agree"] = outputs_agree(notes) ? 1 : 0;
    Player player(notes);
    time_player(state, player, "cannot load the plugin");
}

void BM_drum_run(benchmark::State& state) { time_blocks<DrumPlayer>(state); }

void BM_drum_voices(benchmark::State& state) {
    VoicesPlayer player(static_cast<int>(state.range(0)));
    time_player(state, player, "cannot load the drum");
}

void BM_drum_converted(benchmark::State& state) {
    constexpr int kNotes = 1;
    constexpr float kNotesChooseTheJunction = 1.0f;
    DrumPlayer player(kNotes, static_cast<double>(state.range(0)), kNotesChooseTheJunction,
                      static_cast<std::uint8_t>(state.range(1)));
    time_player(state, player, "cannot load the drum");
}

void BM_plugin_run(benchmark::State& state) { time_blocks<PluginPlayer>(state); }

BENCHMARK(BM_drum_run)->Arg(0)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Arg(128);
BENCHMARK(BM_drum_voices)->Arg(0)->Arg(1)->Arg(4)->Arg(16);
BENCHMARK(BM_plugin_run)->Arg(0)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Arg(128);
BENCHMARK(BM_drum_converted)->ArgsProduct({{48000, 44100, 96000, 192000}, {127, 32}});

}  // namespace

BENCHMARK_MAIN();
