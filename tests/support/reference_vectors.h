// The plugin's known output: from activate, one strike of level 1.0 on
// sample 0 at the given tension and junction, the first eight output
// samples, to the last bit. The one table every suite holds its own path
// through the plugin against (the mesh alone, the shared object, lilv).
#pragma once

#include <cstddef>

struct ReferenceVector {
    const char* name;
    float tension;
    int row;
    int column;
    float samples[8];
};

inline constexpr ReferenceVector kReferenceVectors[] = {
    {"strike at the pick-up (2, 1)",
     0.375f,
     2,
     1,
     {1.31835938f, 1.01623535f, -0.430870056f, -0.973963737f, -0.649818778f, -0.197181314f, 0.0152302384f,
      0.12313354f}},
    {"strike at (3, 3)",
     0.375f,
     3,
     3,
     {0.0f, 0.0f, 0.0f, 0.0411987305f, 0.117588043f, 0.143390894f, 0.0653989613f, -0.0678544417f}},
    {"strike at (1, 1)",
     0.375f,
     1,
     1,
     {0.0f, 0.439453125f, 0.247192383f, -0.605964661f, -1.18296146f, -0.802704692f, 0.239012063f, 1.06609571f}},
    // Inexact products (y = 12.4999990): a fused multiply-add in the
    // junction sum departs from these at sample 4.
    {"strike at the pick-up, inexact loading at tension 0.3",
     0.3f,
     2,
     1,
     {0.84375006f, 0.987300038f, 0.243858203f, -0.438180655f, -0.682682693f, -0.521130502f, -0.217720255f,
      0.000129718785f}},
};

// The first row: the strike the other suites replay when one case is enough.
inline constexpr const ReferenceVector& kPickupStrike = kReferenceVectors[0];
inline constexpr std::size_t kReferenceLength = sizeof kReferenceVectors[0].samples / sizeof(float);
