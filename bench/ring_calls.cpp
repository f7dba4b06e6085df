// A fixed amount of work for instruction counts under callgrind: rings the
// mesh, struck every 4800 samples at tension 0.1 (bench_states.h's
// "ringing"), for a number of samples in blocks of one size, through one
// path. Run it for two lengths and take the difference, which leaves out
// start-up (bench/report.py --callgrind does this for every path and block):
//
//   valgrind --tool=callgrind --callgrind-out-file=/dev/null ring_calls eight 16 96000
//
// Paths: in-order; four, four-rounding (four lanes rounding a quiet mesh
// with SSE4.1), eight: ring_mesh in that lane width, which the CPU must
// have (benchmarks only: the plugin always takes its widest); widest:
// ring_mesh as the plugin runs it; plugin: the built plugin's run, loaded
// with dlopen and driven through its LV2 entry points. A fourth argument,
// "automated", changes the tension at every block (0.1 and 0.11 in turn),
// as a host does while a tension control is automated; "subnormal" strikes
// once, at sample 0, with a level of 1e-39, so that the mesh rings in
// subnormals (bench_states.h's "subnormal").

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "built_plugin.h"
#include "junction_grid.h"
#include "ring.h"
#include "ringing_mesh.h"

namespace {

constexpr int kLongestBlock = 4096;  // as bench_states.h times

enum class Path { kInOrder, kRingMesh, kPlugin };

struct Named {
    const char* name;
    Path path;
    LaneWidth lanes;
};
const Named kPaths[] = {
    {"in-order", Path::kInOrder, LaneWidth::kFour},
    {"four", Path::kRingMesh, LaneWidth::kFour},
    {"four-rounding", Path::kRingMesh, LaneWidth::kFourRounding},
    {"four-avx", Path::kRingMesh, LaneWidth::kFourAvx},
    {"eight", Path::kRingMesh, LaneWidth::kEight},
    {"widest", Path::kRingMesh, LaneWidth::kFour},
    {"plugin", Path::kPlugin, LaneWidth::kFour},
};

}  // namespace

int main(int argc, char** argv) {
    const bool automated = argc == 5 && std::strcmp(argv[4], "automated") == 0;
    const bool subnormal = argc == 5 && std::strcmp(argv[4], "subnormal") == 0;
    const Named* named = nullptr;
    for (const Named& p : kPaths) {
        if (argc > 1 && std::strcmp(argv[1], p.name) == 0) named = &p;
    }
    if ((argc != 4 && !automated && !subnormal) || named == nullptr) {
        std::fprintf(
            stderr,
            "usage: %s in-order|four|four-rounding|four-avx|eight|widest|plugin BLOCK SAMPLES [automated|subnormal]\n",
            argv[0]);
        return 2;
    }
    const bool widest = std::strcmp(named->name, "widest") == 0;
    const LaneWidth lanes = widest ? widest_lanes() : named->lanes;
    if (named->path == Path::kRingMesh && static_cast<int>(lanes) > static_cast<int>(widest_lanes())) {
        std::fprintf(stderr, "%s: this CPU has no %s lanes\n", argv[0], named->name);
        return 3;
    }
    const int block = std::atoi(argv[2]);
    const long samples = std::atol(argv[3]);
    if (block < 1 || block > kLongestBlock || samples < 0) return 2;

    Mesh mesh;
    reset_mesh(mesh);
    auto ringing = std::make_unique<RingingMesh>();
    set_lane_width(*ringing, lanes);
    reset_ringing_mesh(*ringing);
    std::unique_ptr<MeshInstance> plugin;
    if (named->path == Path::kPlugin) plugin = std::make_unique<MeshInstance>();
    std::vector<char> struck(static_cast<std::size_t>(block), 0);
    std::vector<float> level(static_cast<std::size_t>(block), subnormal ? 1e-39f : 1.0f),
        output(static_cast<std::size_t>(block)), trigger(static_cast<std::size_t>(block), 0.0f);
    if (plugin) plugin->connect_audio(trigger.data(), level.data(), output.data());
    float checksum = 0.0f;
    for (long start = 0; start < samples; start += block) {
        const long strike = subnormal ? 0 : (start + 4799) / 4800 * 4800;  // the next multiple of 4800
        const bool strikes = strike >= start && strike < start + block;
        const auto at = static_cast<std::size_t>(strike - start);
        if (strikes) struck[at] = 1, trigger[at] = 1.0f;
        const StrikeSchedule schedule{reinterpret_cast<const bool*>(struck.data()), level.data(), 3.0f, 3.0f};
        const float tension = automated && (start / block) % 2 != 0 ? 0.11f : 0.1f;
        switch (named->path) {
            case Path::kInOrder:
                for (int from = 0; from < block; from += kMaxRingSamples) {
                    const StrikeSchedule stretch{schedule.struck + from, schedule.level + from, 3.0f, 3.0f};
                    const int count = block - from < kMaxRingSamples ? block - from : kMaxRingSamples;
                    ring_mesh_in_order(mesh, tension, stretch, output.data() + from, count);
                }
                break;
            case Path::kRingMesh:  // in stretches of at most kMaxRingSamples, as run cuts a block
                for (int from = 0; from < block; from += kMaxRingSamples) {
                    const StrikeSchedule stretch{schedule.struck + from, schedule.level + from, 3.0f, 3.0f};
                    const int count = block - from < kMaxRingSamples ? block - from : kMaxRingSamples;
                    ring_mesh(*ringing, tension, stretch, output.data() + from, count);
                }
                break;
            case Path::kPlugin:
                plugin->set(Controls{tension, 3.0f, 3.0f});
                plugin->run(static_cast<std::uint32_t>(block));
                break;
        }
        if (strikes) struck[at] = 0, trigger[at] = 0.0f;
        checksum += output[0];
    }
    std::printf("%g\n", static_cast<double>(checksum));
    return 0;
}
