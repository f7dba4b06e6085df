// Time per sample of the mesh, side by side in one run:
//   BM_plugin_run/<state>/<block>    the built plugin through dlopen and its
//                                    LV2 entry points, as a host drives it;
//   BM_ring_mesh/<state>/<block>     ring_mesh on a RingingMesh, what the
//                                    plugin's run calls, in the widest lanes;
//   BM_ring_mesh_four_lanes/...      the same as a CPU without AVX2 runs it;
//   BM_ring_mesh_four_lanes_sse41/... four lanes rounding a quiet mesh with
//                                    SSE4.1, as CPUs without AVX run it;
//   BM_ring_mesh_four_lanes_avx/...  the same in AVX's encoding, as CPUs with
//                                    AVX but not AVX2 run it;
//   BM_ring_mesh_eight_lanes/...     the same in eight lanes (AVX2), where the
//                                    CPU has them: every width side by side;
//   BM_in_order/<state>/<block>      ring_mesh_in_order, the plain baseline;
//   BM_stk_mesh2d_7x7/<state>/<block> STK's Mesh2D, when STK is installed.
// Each benchmark keeps one mesh going across its iterations, played and
// struck the way its state says (bench_states.h). Before any timing, the
// outputs of all paths are compared bit for bit; the result is in the run's
// context as outputs_agree. bench/report.py turns a run into a table.

#include <benchmark/benchmark.h>
#include <lv2/core/lv2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_states.h"
#include "bit_compare.h"
#include "built_plugin.h"
#include "junction_grid.h"
#include "ports.h"
#include "ring.h"
#include "ringing_mesh.h"

#ifdef WAVEGUIDE_MESH_BENCH_STK
namespace bench {
void register_stk_benchmarks();
}
#endif

namespace bench {
namespace {

// --- The plugin, loaded the way a host loads it -------------------------

const LV2_Descriptor* plugin_descriptor(std::string& error) {
    const LoadedPlugin& plugin = built_plugin();
    error = plugin.error;
    return plugin.descriptor;
}

// The plugin with its audio buffers connected once, struck by a one-sample
// trigger pulse where the state says.
class PluginInstance {
public:
    PluginInstance(const LV2_Descriptor* descriptor, const MeshState& state)
        : instance_(descriptor),
          trigger_(kLongestBlock, 0.0f),
          level_(kLongestBlock, state.level),
          output_(kLongestBlock, 0.0f) {
        instance_.set(Controls{state.tension, static_cast<float>(kStrikeRow), static_cast<float>(kStrikeColumn)});
        instance_.connect_audio(trigger_.data(), level_.data(), output_.data());
    }

    // One call of run; a trigger pulse of one sample at `strike` (or none).
    void run(int count, int strike) {
        if (strike >= 0) trigger_[static_cast<std::size_t>(strike)] = 1.0f;
        instance_.run(static_cast<uint32_t>(count));
        if (strike >= 0) trigger_[static_cast<std::size_t>(strike)] = 0.0f;
    }
    const float* output() const { return output_.data(); }

private:
    MeshInstance instance_;
    std::vector<float> trigger_;
    std::vector<float> level_;
    std::vector<float> output_;
};

// --- The mesh, called directly -------------------------------------------

enum class Path { kInOrder, kWidestLanes, kFourLanes, kFourRoundingLanes, kFourAvxLanes, kEightLanes };

// The lane width a path runs in. Benchmarks only: the plugin always takes
// the widest its CPU has.
LaneWidth lanes_of(Path path) {
    switch (path) {
        case Path::kFourLanes: return LaneWidth::kFour;
        case Path::kFourRoundingLanes: return LaneWidth::kFourRounding;
        case Path::kFourAvxLanes: return LaneWidth::kFourAvx;
        case Path::kEightLanes: return LaneWidth::kEight;
        default: return widest_lanes();
    }
}
bool cpu_runs(Path path) { return static_cast<int>(lanes_of(path)) <= static_cast<int>(widest_lanes()); }

class DirectMesh {
public:
    DirectMesh(const MeshState& state, Path path) : path_(path), tension_(state.tension), output_(kLongestBlock, 0.0f) {
        reset_mesh(mesh_);
        if (path_ != Path::kInOrder) {
            ringing_ = std::make_unique<RingingMesh>();
            set_lane_width(*ringing_, lanes_of(path_));
            reset_ringing_mesh(*ringing_);
        }
        std::fill(std::begin(struck_), std::end(struck_), false);
        std::fill(std::begin(level_), std::end(level_), state.level);
    }

    // `count` samples in stretches of at most kMaxRingSamples, as the plugin
    // cuts a long block; a strike at sample `strike` (or none).
    void run(int count, int strike) {
        const StrikeSchedule schedule{struck_, level_, static_cast<float>(kStrikeRow),
                                      static_cast<float>(kStrikeColumn)};
        for (int start = 0; start < count; start += kMaxRingSamples) {
            const int n = std::min(kMaxRingSamples, count - start);
            const int local = strike - start;
            const bool strikes_here = strike >= 0 && local < n && local >= 0;
            if (strikes_here) struck_[local] = true;
            if (ringing_) {
                ring_mesh(*ringing_, tension_, schedule, output_.data() + start, n);
            } else {
                ring_mesh_in_order(mesh_, tension_, schedule, output_.data() + start, n);
            }
            if (strikes_here) struck_[local] = false;
        }
    }
    const float* output() const { return output_.data(); }
    // The grid as the in-order steps would have left it.
    const Mesh& mesh() {
        if (ringing_) drain_to_grid(*ringing_, mesh_);
        return mesh_;
    }

private:
    Path path_;
    Mesh mesh_;
    std::unique_ptr<RingingMesh> ringing_;
    float tension_;
    bool struck_[kMaxRingSamples];
    float level_[kMaxRingSamples];
    std::vector<float> output_;
};

// --- What a state sounds like, for the label of each benchmark ------------

// The kinds of value among `samples`, e.g. "normal,zero".
std::string kinds_of_value(const std::vector<float>& samples) {
    bool zero = false, subnormal = false, normal = false, nan = false, infinite = false;
    for (const float x : samples) {
        switch (std::fpclassify(x)) {
            case FP_ZERO: zero = true; break;
            case FP_SUBNORMAL: subnormal = true; break;
            case FP_NORMAL: normal = true; break;
            case FP_NAN: nan = true; break;
            default: infinite = true; break;
        }
    }
    std::string kinds;
    const auto add = [&](bool present, const char* name) {
        if (!present) return;
        if (!kinds.empty()) kinds += ",";
        kinds += name;
    };
    add(normal, "normal");
    add(subnormal, "subnormal");
    add(zero, "zero");
    add(nan, "nan");
    add(infinite, "inf");
    return kinds;
}

// What the interior junctions hold (every field), e.g. "normal,subnormal,zero".
std::string kinds_in_mesh(const Mesh& mesh) {
    std::vector<float> fields;
    for (int r = kFirstInterior; r <= kLastInterior; ++r) {
        for (int c = kFirstInterior; c <= kLastInterior; ++c) {
            const Junction& j = mesh[r][c];
            fields.insert(fields.end(), {j.value, j.from_east, j.from_west, j.from_north, j.from_south, j.from_loop,
                                         j.held_west, j.held_north});
        }
    }
    return kinds_of_value(fields);
}

// Plays on after the timing (untimed) for at least `samples` samples and
// describes what comes out: the state the timed run was in.
template <typename Player>
std::string describe_after(Player& player, StrikeClock& clock, int block, int samples) {
    std::vector<float> heard;
    while (static_cast<int>(heard.size()) < samples) {
        player.run(block, clock.advance(block));
        heard.insert(heard.end(), player.output(), player.output() + block);
    }
    return "out: " + kinds_of_value(heard);
}

// --- The benchmarks ------------------------------------------------------

void BM_plugin_run(benchmark::State& state, const MeshState& mesh_state, int block) {
    std::string error;
    const LV2_Descriptor* descriptor = plugin_descriptor(error);
    if (descriptor == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    PluginInstance plugin(descriptor, mesh_state);
    StrikeClock clock(mesh_state);
    for (int played = 0; played < kWarmUpSamples; played += block) plugin.run(block, clock.advance(block));

    for (auto _ : state) {
        plugin.run(block, clock.advance(block));
        benchmark::DoNotOptimize(plugin.output());
        benchmark::ClobberMemory();
    }
    count_samples(state, block);
    state.SetLabel(describe_after(plugin, clock, block, kMaxRingSamples));
}

void BM_direct(benchmark::State& state, Path path, const MeshState& mesh_state, int block) {
    DirectMesh mesh(mesh_state, path);
    StrikeClock clock(mesh_state);
    for (int played = 0; played < kWarmUpSamples; played += block) mesh.run(block, clock.advance(block));

    for (auto _ : state) {
        mesh.run(block, clock.advance(block));
        benchmark::DoNotOptimize(mesh.output());
        benchmark::ClobberMemory();
    }
    count_samples(state, block);
    const std::string heard = describe_after(mesh, clock, block, kMaxRingSamples);
    state.SetLabel(heard + "; mesh: " + kinds_in_mesh(mesh.mesh()));
}

// --- Before timing: every path gives the same bits -----------------------

// Plays `total` samples in blocks cycling through `blocks`.
template <typename Player>
std::vector<float> play(Player& player, const MeshState& mesh_state, const std::vector<int>& blocks, int total) {
    StrikeClock clock(mesh_state);
    std::vector<float> heard;
    for (std::size_t i = 0; static_cast<int>(heard.size()) < total; ++i) {
        const int block = blocks[i % blocks.size()];
        player.run(block, clock.advance(block));
        heard.insert(heard.end(), player.output(), player.output() + block);
    }
    heard.resize(static_cast<std::size_t>(total));
    return heard;
}

std::string check_outputs_agree() {
    constexpr int kSamples = 20000;
    const std::vector<int> blocks = {1, 16, 256, 4096, 7, 300, 64, 1, 1, 2, 3};
    std::string error;
    const LV2_Descriptor* descriptor = plugin_descriptor(error);
    if (descriptor == nullptr) return "not checked: " + error;

    std::string disagreements;
    for (const MeshState& mesh_state : kStates) {
        const auto direct = [&](Path path) {
            DirectMesh mesh(mesh_state, path);
            return play(mesh, mesh_state, blocks, kSamples);
        };
        const std::vector<float> baseline = direct(Path::kInOrder);
        PluginInstance plugin(descriptor, mesh_state);
        const struct {
            const char* name;
            std::vector<float> heard;
        } paths[] = {
            {"plugin run", play(plugin, mesh_state, blocks, kSamples)},
            {"ring_mesh", direct(Path::kWidestLanes)},
            {"ring_mesh in four lanes", direct(Path::kFourLanes)},
            {"ring_mesh in four lanes, SSE4.1",
             cpu_runs(Path::kFourRoundingLanes) ? direct(Path::kFourRoundingLanes) : baseline},
            {"ring_mesh in four lanes, AVX", cpu_runs(Path::kFourAvxLanes) ? direct(Path::kFourAvxLanes) : baseline},
            {"ring_mesh in eight lanes", cpu_runs(Path::kEightLanes) ? direct(Path::kEightLanes) : baseline},
        };
        for (const auto& path : paths) {
            const auto samples = static_cast<std::size_t>(kSamples);
            const std::size_t i = first_difference(baseline.data(), path.heard.data(), samples);
            if (i < samples) {
                char line[160];
                std::snprintf(line, sizeof line, "%s%s differs from in-order in state %s at sample %zu",
                              disagreements.empty() ? "" : "; ", path.name, mesh_state.name, i);
                disagreements += line;
            }
        }
    }
    if (!disagreements.empty()) return "NO: " + disagreements;
    return "yes (plugin run, ring_mesh in the widest lanes and in every width the CPU has vs in-order; every state; "
           "20000 samples in mixed blocks)";
}

void register_mesh_benchmarks() {
    struct Timed {
        const char* name;
        bool plugin;  // the plugin through its entry points, or the mesh directly
        Path path;
    };
    const Timed paths[] = {
        {"BM_plugin_run", true, Path::kWidestLanes},
        {"BM_ring_mesh", false, Path::kWidestLanes},
        {"BM_ring_mesh_four_lanes", false, Path::kFourLanes},
        {"BM_ring_mesh_four_lanes_sse41", false, Path::kFourRoundingLanes},
        {"BM_ring_mesh_four_lanes_avx", false, Path::kFourAvxLanes},
        {"BM_ring_mesh_eight_lanes", false, Path::kEightLanes},
        {"BM_in_order", false, Path::kInOrder},
    };
    for (const MeshState& mesh_state : kStates) {
        for (const int block : kBlockSizes) {
            for (const Timed& path : paths) {
                if (!cpu_runs(path.path)) continue;
                const std::string name = std::string(path.name) + "/" + mesh_state.name + "/" + std::to_string(block);
                const MeshState* s = &mesh_state;
                if (path.plugin) {
                    benchmark::RegisterBenchmark(
                        name.c_str(), [s, block](benchmark::State& state) { BM_plugin_run(state, *s, block); });
                } else {
                    const Path direct = path.path;
                    benchmark::RegisterBenchmark(name.c_str(), [s, block, direct](benchmark::State& state) {
                        BM_direct(state, direct, *s, block);
                    });
                }
            }
        }
    }
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    const std::string agreement = bench::check_outputs_agree();
    if (agreement.rfind("yes", 0) != 0) std::fprintf(stderr, "mesh_bench: outputs agree? %s\n", agreement.c_str());
    benchmark::AddCustomContext("outputs_agree", agreement);
    benchmark::AddCustomContext("plugin", built_plugin_file());

    bench::register_mesh_benchmarks();
#ifdef WAVEGUIDE_MESH_BENCH_STK
    bench::register_stk_benchmarks();
#endif
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
