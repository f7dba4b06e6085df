// Whether one board leaves the CPU idle: the steady half-steps of one
// board, and of two boards interleaved half-step by half-step, timed per
// sample. If a board waited on its chain of dependent operations, a second
// one would fill the wait and cost little; if it is bound by throughput,
// two take twice as long. See docs/performance.md, "What sets the time".
//
//   bench/two_boards [repetitions, default 15]   (pin it: taskset -c N)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "checkerboard/half_step.h"

#if defined(WAVEGUIDE_MESH_WIDE_LANES)
namespace {

using namespace checkerboard;

using Even = HalfStep<0, false, false, false>;
using Odd = HalfStep<1, false, false, false>;

WIDE_LANES __attribute__((noinline)) void one_board(Board& a, const Loading& loading, long samples) {
    const LaneLoading lane_loading = splat(loading);
    bool quiet = false;
    const Even even{a.colour[0], a.colour[1], loading, lane_loading, nullptr, quiet};
    const Odd odd{a.colour[1], a.colour[0], loading, lane_loading, nullptr, quiet};
    for (long i = 0; i < samples; ++i) {
        even.eight_lanes();
        odd.eight_lanes();
    }
}

WIDE_LANES __attribute__((noinline)) void two_boards(Board& a, Board& b, const Loading& loading, long samples) {
    const LaneLoading lane_loading = splat(loading);
    bool quiet = false;
    const Even even_a{a.colour[0], a.colour[1], loading, lane_loading, nullptr, quiet};
    const Even even_b{b.colour[0], b.colour[1], loading, lane_loading, nullptr, quiet};
    const Odd odd_a{a.colour[1], a.colour[0], loading, lane_loading, nullptr, quiet};
    const Odd odd_b{b.colour[1], b.colour[0], loading, lane_loading, nullptr, quiet};
    for (long i = 0; i < samples; ++i) {
        even_a.eight_lanes();
        even_b.eight_lanes();
        odd_a.eight_lanes();
        odd_b.eight_lanes();
    }
}

// Small waves of either sign in every field: a mesh ringing well above the subnormals.
void ring_softly(Board& board, std::mt19937& random) {
    std::uniform_real_distribution<float> wave(-0.01f, 0.01f);
    float* const fields = reinterpret_cast<float*>(&board);
    for (std::size_t i = 0; i < sizeof board / sizeof(float); ++i) fields[i] = wave(random);
}

}  // namespace

int main(int argc, char** argv) {
    if (!__builtin_cpu_supports("avx2")) {
        std::printf("two_boards: this CPU has no eight lanes\n");
        return 0;
    }
    const int repetitions = argc > 1 ? std::atoi(argv[1]) : 15;
    static Board a, b;
    std::mt19937 random(1);
    ring_softly(a, random);
    ring_softly(b, random);
    const Loading loading = make_loading(0.1f);
    constexpr long kSamples = 200000;
    double one = 1e9, two = 1e9;
    using Clock = std::chrono::steady_clock;
    for (int r = 0; r < repetitions; ++r) {  // the two take turns
        const auto start = Clock::now();
        one_board(a, loading, kSamples);
        const auto middle = Clock::now();
        two_boards(a, b, loading, kSamples);
        const auto end = Clock::now();
        one = std::min(one, std::chrono::duration<double, std::nano>(middle - start).count() / kSamples);
        two = std::min(two, std::chrono::duration<double, std::nano>(end - middle).count() / kSamples);
    }
    std::printf(
        "one board: %.1f ns a sample; two interleaved: %.1f ns a sample for both, %.2f of one board's time "
        "per board (best of %d)\n",
        one, two, two / 2 / one, repetitions);
    return 0;
}
#else
int main() {
    std::printf("two_boards: eight lanes only exist on x86-64\n");
    return 0;
}
#endif
