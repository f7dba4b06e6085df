// What the timed mesh is doing while it is timed, and when it is struck.
// Shared by every benchmark in mesh_bench, so that all paths play the same.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <limits>

namespace bench {

// Block sizes timed, in samples per call.
constexpr int kBlockSizes[] = {1, 4, 8, 16, 32, 64, 256, 4096};
constexpr int kLongestBlock = 4096;

// Samples played before timing starts, so that each state is established.
constexpr int kWarmUpSamples = 9600;

constexpr std::int64_t kNoStrike = std::numeric_limits<std::int64_t>::max();

struct MeshState {
    const char* name;
    float tension;
    float level;                // strength of every strike
    std::int64_t first_strike;  // sample of the first strike, or kNoStrike
    std::int64_t period;        // samples from one strike to the next; 0: struck once
};

// ringing:   struck at full level every 4800 samples (0.1 s at 48 kHz), so the
//            mesh is always ringing.
// silence:   never struck: all zeros.
// nan:       a tension so small that the junction loading overflows to
//            infinity; the loop waves turn to NaN at the first step.
// subnormal: one strike so weak that the whole state stays subnormal.
constexpr MeshState kStates[] = {
    {"ringing", 0.1f, 1.0f, 0, 4800},
    {"silence", 0.1f, 0.0f, kNoStrike, 0},
    {"nan", 1e-21f, 0.0f, kNoStrike, 0},
    {"subnormal", 0.1f, 1e-39f, 0, 0},
};
constexpr int kStrikeRow = 3;
constexpr int kStrikeColumn = 3;

// At most one strike falls in a block, which keeps the bookkeeping per block
// constant and small next to the work being timed.
static_assert(kStates[0].period > kLongestBlock, "one strike per block at most");

// Walks through the samples of a run and says where the strikes fall.
class StrikeClock {
public:
    explicit StrikeClock(const MeshState& state) : next_(state.first_strike), period_(state.period) {}

    // The offset of the strike within the next `count` samples (count at
    // most the strike period), or -1 when there is none.
    int advance(int count) {
        int offset = -1;
        if (next_ - position_ < count) {
            offset = static_cast<int>(next_ - position_);
            next_ = period_ > 0 ? next_ + period_ : kNoStrike;
        }
        position_ += count;
        return offset;
    }

private:
    std::int64_t position_ = 0;
    std::int64_t next_;
    std::int64_t period_;
};

// Throughput counters: items are samples, and time_per_sample is the CPU
// time of one sample in seconds (printed with an SI prefix: 120n is 120 ns).
inline void count_samples(benchmark::State& state, int block) {
    state.SetItemsProcessed(state.iterations() * block);
    state.counters["time_per_sample"] = benchmark::Counter(
        static_cast<double>(block), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace bench
