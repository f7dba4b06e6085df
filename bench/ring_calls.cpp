// A fixed amount of work for instruction counts under callgrind: rings the
// mesh, struck every 4800 samples at tension 0.1 (bench_states.h's
// "ringing"), for a number of samples in blocks of one size, through one
// path. Run it for two lengths and take the difference, which leaves out
// start-up:
//
//   valgrind --tool=callgrind --callgrind-out-file=/dev/null ring_calls eight 16 96000
//
// Paths: in-order, four (lanes), eight (the widest lanes this CPU has). A
// fourth argument, "automated", changes the tension at every block (0.1 and
// 0.11 in turn), as a host does while a tension control is automated;
// "subnormal" strikes once, at sample 0, with a level of 1e-39, so that the
// mesh rings in subnormals (bench_states.h's "subnormal").

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "junction_grid.h"
#include "ring.h"
#include "ringing_mesh.h"

int main(int argc, char** argv) {
    const bool automated = argc == 5 && std::strcmp(argv[4], "automated") == 0;
    const bool subnormal = argc == 5 && std::strcmp(argv[4], "subnormal") == 0;
    if (argc != 4 && !automated && !subnormal) {
        std::fprintf(stderr, "usage: %s in-order|four|eight BLOCK SAMPLES [automated|subnormal]\n", argv[0]);
        return 2;
    }
    const bool in_order = std::strcmp(argv[1], "in-order") == 0;
    const LaneWidth lanes = std::strcmp(argv[1], "four") == 0 ? LaneWidth::kFour : widest_lanes();
    const int block = std::atoi(argv[2]);
    const long samples = std::atol(argv[3]);
    if (block < 1 || block > kMaxRingSamples || samples < 0) return 2;

    Mesh mesh;
    reset_mesh(mesh);
    auto ringing = std::make_unique<RingingMesh>();
    set_lane_width(*ringing, lanes);
    reset_ringing_mesh(*ringing);
    std::vector<char> struck(static_cast<std::size_t>(block), 0);
    std::vector<float> level(static_cast<std::size_t>(block), subnormal ? 1e-39f : 1.0f),
        output(static_cast<std::size_t>(block));
    float checksum = 0.0f;
    for (long start = 0; start < samples; start += block) {
        const long strike = subnormal ? 0 : (start + 4799) / 4800 * 4800;  // the next multiple of 4800
        const bool strikes = strike >= start && strike < start + block;
        if (strikes) struck[static_cast<std::size_t>(strike - start)] = 1;
        const StrikeSchedule schedule{reinterpret_cast<const bool*>(struck.data()), level.data(), 3.0f, 3.0f};
        const float tension = automated && (start / block) % 2 != 0 ? 0.11f : 0.1f;
        if (in_order) {
            ring_mesh_in_order(mesh, tension, schedule, output.data(), block);
        } else {
            ring_mesh(*ringing, tension, schedule, output.data(), block);
        }
        if (strikes) struck[static_cast<std::size_t>(strike - start)] = 0;
        checksum += output[0];
    }
    std::printf("%g\n", static_cast<double>(checksum));
    return 0;
}
