// STK's Mesh2D as a point of comparison: a different instrument (a 7 by 7
// mesh of 36 scattering junctions in double precision, with its own loss
// filters), played one tick() per sample. "ringing" strikes it with
// noteOn(440, 1) every 4800 samples, as the plugin is struck; "silence" never
// strikes it.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Mesh2D.h"
#include "bench_states.h"

namespace bench {
namespace {

void BM_stk_mesh2d(benchmark::State& state, const MeshState& mesh_state, int block) {
    stk::Mesh2D mesh(7, 7);
    std::vector<stk::StkFloat> output(kLongestBlock, 0.0);
    StrikeClock clock(mesh_state);
    const auto play = [&] {
        const int strike = clock.advance(block);
        for (int i = 0; i < block; ++i) {
            if (i == strike) mesh.noteOn(440.0, 1.0);
            output[static_cast<std::size_t>(i)] = mesh.tick();
        }
    };
    for (int played = 0; played < kWarmUpSamples; played += block) play();

    for (auto _ : state) {
        play();
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    count_samples(state, block);
}

}  // namespace

void register_stk_benchmarks() {
    for (const MeshState& mesh_state : kStates) {
        const std::string state_name = mesh_state.name;
        if (state_name != "ringing" && state_name != "silence") continue;
        for (const int block : kBlockSizes) {
            const std::string name = "BM_stk_mesh2d_7x7/" + state_name + "/" + std::to_string(block);
            const MeshState* s = &mesh_state;
            benchmark::RegisterBenchmark(name.c_str(),
                                         [s, block](benchmark::State& state) { BM_stk_mesh2d(state, *s, block); });
        }
    }
}

}  // namespace bench
