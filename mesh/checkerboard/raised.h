// Arithmetic on a quiet mesh, raised by 2^149.
//
// A mesh that has died away into subnormals costs the CPU its slow path on
// every subnormal operand and result, and such a mesh can ring at that level
// for ever. Raised by 2^149, its subnormals are the integers below 2^23:
// sums and differences stay exact, and each product and quotient, rounded to
// an integer once more, is the subnormal rounding except where the first
// rounding lands exactly halfway. Those lanes are done the in-order way and
// the board is lowered again (why this gives the same bits, and why nothing
// overflows: docs/fast-path.md, "A quiet mesh").
#pragma once

#include <cmath>
#include <cstdint>

#include "lanes.h"
#include "loading.h"

namespace checkerboard {

using lanes::Lanes;
using lanes::Mask;

constexpr double kRaise = 0x1p149;
constexpr double kLower = 0x1p-149;
constexpr float kRaisedSmallestNormal = 0x1p23f;  // 2^-126 raised
constexpr float kHalf = 0.5f;                     // half a grid step, raised
constexpr float kRaisableLoading = 0x1p40f;

// Loadings for which no raised value can overflow.
inline bool raisable(const Loading& loading) {
    return loading.half_y >= 1.0f / kRaisableLoading && loading.half_y <= 0x1p127f &&
           std::fabs(loading.y_minus_4) <= kRaisableLoading;
}

// A float raised: exact for every float of a quiet mesh.
inline float raise_float(float x) { return static_cast<float>(static_cast<double>(x) * kRaise); }

// Raising and lowering on the bits: a multiplication would take the slow
// path for each subnormal. The bits of a float below 2^-125 (2^24 raised) are
// its sign and its multiple of 2^-149; above, lowering takes 149 from the
// exponent.
constexpr std::int32_t kRaiseExponentBits = 149 << 23;
constexpr float kRaisedTwoToMinus125 = 0x1p24f;

// Every lane below 2^-126 (subnormal or zero).
inline Lanes raise_lanes(Lanes subnormal) {
    const Mask bits = reinterpret_cast<Mask>(subnormal);
    const Lanes multiple = __builtin_convertvector(bits & INT32_MAX, Lanes);  // exact below 2^24
    return reinterpret_cast<Lanes>((bits & INT32_MIN) | reinterpret_cast<Mask>(multiple));
}

// Every lane a raised float (finite, below 2^127) of a quiet mesh's call.
inline Lanes lower_lanes(Lanes raised) {
    const Mask bits = reinterpret_cast<Mask>(raised);
    const Lanes magnitude = lanes::magnitude(raised);
    const Mask small = magnitude < lanes::splat(kRaisedTwoToMinus125);
    // Truncation is exact: below 2^24 a raised float of the mesh is an integer.
    const Lanes small_magnitude = lanes::select(small, magnitude, Lanes{});
    const Mask multiple = __builtin_convertvector(small_magnitude, Mask);
    const Mask normal = (bits & INT32_MAX) - kRaiseExponentBits;
    return reinterpret_cast<Lanes>((bits & INT32_MIN) | (small & multiple) | (~small & normal));
}

// The same for one float, the output of each sample.
inline float lower_float(float raised) {
    std::uint32_t bits = 0;
    __builtin_memcpy(&bits, &raised, sizeof bits);
    const float magnitude = std::fabs(raised);
    const std::uint32_t lowered = magnitude < kRaisedTwoToMinus125
                                      ? (bits & 0x80000000u) | static_cast<std::uint32_t>(magnitude)
                                      : bits - static_cast<std::uint32_t>(kRaiseExponentBits);
    float x = 0.0f;
    __builtin_memcpy(&x, &lowered, sizeof x);
    return x;
}

// x, raised, rounded to an integer as the unraised operation would have
// rounded it, with what it takes to tell whether that is right: the rounding
// is sure where x was not rounded off by exactly half, and is never rounded
// off by more. NEON rounds with one instruction, as eight lanes do; SSE2
// has none, SSE4.1 does (kRoundingInstruction: only where the CPU has it).
struct GridRounding {
    Lanes rounded;
    Lanes magnitude;
    Lanes rounded_off;
};

template <bool kRoundingInstruction, lanes::Encoding kEncoding = lanes::Encoding::kBuild>
inline GridRounding round_onto_subnormal_grid(Lanes x) {
#if defined(__ARM_NEON) && defined(__aarch64__)
    const Lanes rounded = reinterpret_cast<Lanes>(vrndnq_f32(reinterpret_cast<float32x4_t>(x)));  // ties to even
    return GridRounding{rounded, lanes::magnitude(x), lanes::magnitude(x - rounded)};
#elif defined(__SSE2__)
    if constexpr (kRoundingInstruction) {
        const Lanes rounded = lanes::round_to_integer<kEncoding>(x);  // ties to even
        return GridRounding{rounded, lanes::magnitude(x), lanes::magnitude(x - rounded)};
    } else {
        // Through a 32-bit integer and back: to nearest, ties to even, in
        // two instructions; a zero takes x's sign again. Beyond 2^31 the
        // conversion gives -2^31, and the rounding off shows that.
        const Lanes whole = lanes::round_through_integer(x);
        const Mask sign = reinterpret_cast<Mask>(x) & INT32_MIN;
        return GridRounding{reinterpret_cast<Lanes>(reinterpret_cast<Mask>(whole) | sign), lanes::magnitude(x),
                            lanes::magnitude(x - whole)};
    }
#endif
    const Mask bits = reinterpret_cast<Mask>(x);
    const Lanes magnitude = reinterpret_cast<Lanes>(bits & INT32_MAX);
    // Below 2^23, adding 2^23 rounds to an integer (ties to even, 2^23 being
    // even), and taking it away again is exact. Above, it may round to an
    // even integer, and the rounding off shows that.
    const Lanes offset = lanes::splat(kRaisedSmallestNormal);
    const Lanes on_grid = (magnitude + offset) - offset;
    return GridRounding{reinterpret_cast<Lanes>((bits & INT32_MIN) | reinterpret_cast<Mask>(on_grid)), magnitude,
                        lanes::magnitude(magnitude - on_grid)};
}

// Whether a rounding off of 1/2 or more already shows every quotient beyond
// the raised arithmetic's range: through a 32-bit integer it does, since
// the conversion gives -2^31 for anything from 2^31 up (docs/fast-path.md,
// "A quiet mesh"); a rounding instruction keeps every float as it is.
template <bool kRoundingInstruction>
constexpr bool rounding_shows_range() {
#if defined(__SSE2__)
    return !kRoundingInstruction;
#else
    return false;
#endif
}

// The junction value from raised inputs (the sum of the four incoming waves,
// the loop wave, and the loading), and how far it is from sure: sure in the
// lanes below 1/2. The same bits with or without the rounding instruction.
// kEncoding: what the calling function is compiled for.
template <bool kRoundingInstruction = false, lanes::Encoding kEncoding = lanes::Encoding::kBuild>
inline Lanes raised_junction_value_off(Lanes total, Lanes from_loop, const LaneLoading& loading, Lanes& value) {
    const GridRounding loop_wave =
        round_onto_subnormal_grid<kRoundingInstruction, kEncoding>(from_loop * loading.y_minus_4);
    const GridRounding quotient =
        round_onto_subnormal_grid<kRoundingInstruction, kEncoding>((total + loop_wave.rounded) / loading.half_y);
    value = quotient.rounded;
    const Lanes rounded_off = lanes::max(loop_wave.rounded_off, quotient.rounded_off);
    if constexpr (rounding_shows_range<kRoundingInstruction>()) return rounded_off;
    // A quotient out of the subnormal range shows as a rounding off of 1/2
    // or more when scaled by 2^-24.
    return lanes::max(rounded_off, quotient.magnitude * (kHalf / kRaisedSmallestNormal));
}

// Whether values so rounded off are all sure.
inline bool sure(Lanes rounded_off) { return !lanes::any_at_least(rounded_off, lanes::splat(kHalf)); }

// The junction value from raised inputs, and whether it is sure.
template <bool kRoundingInstruction = false>
inline bool raised_junction_value(Lanes total, Lanes from_loop, const LaneLoading& loading, Lanes& value) {
    return sure(raised_junction_value_off<kRoundingInstruction>(total, from_loop, loading, value));
}

// The junction value from raised inputs (the four waves' sum and the loop
// wave) as the in-order step computes it, raised.
__attribute__((noinline, cold)) inline Lanes exact_raised_value(Lanes total, Lanes from_loop, const Loading& loading) {
    Lanes value{};
    for (int lane = 0; lane < 4; ++lane) {
        // The product of two floats is exact in double precision, and so is
        // lowering it; it is then rounded once, as the float product is.
        const double loop_product = static_cast<double>(from_loop[lane]) * static_cast<double>(loading.y_minus_4);
        const float loop_wave = raise_float(static_cast<float>(loop_product * kLower));
        const double sum = static_cast<double>(total[lane] + loop_wave) * kLower;
        value[lane] = raise_float(static_cast<float>((sum + sum) / static_cast<double>(2.0f * loading.half_y)));
    }
    return value;
}

}  // namespace checkerboard
