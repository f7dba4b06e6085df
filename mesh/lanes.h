// Four single-precision lanes and the few operations the fast mesh path
// needs, mapped onto plain SSE2 or NEON where the compiler's generic vectors
// would not be, and on x86-64 eight lanes for AVX2 code. Each operation
// rounds exactly like its scalar counterpart; nothing here fuses or reorders
// arithmetic.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#if defined(__x86_64__)
#include <immintrin.h>
#define WAVEGUIDE_MESH_WIDE_LANES 1
#endif
#elif defined(__ARM_NEON) && defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace lanes {

// What a four-lane function is compiled for: the build's instructions
// (SSE2, NEON), SSE4.1's (SSE41_LANES) or AVX's (AVX_LANES).
enum class Encoding { kBuild, kSse41, kAvx };

typedef float Lanes __attribute__((vector_size(16)));
typedef std::int32_t Mask __attribute__((vector_size(16)));

inline Lanes splat(float x) { return Lanes{x, x, x, x}; }
inline Mask splat_mask(std::int32_t x) { return Mask{x, x, x, x}; }

inline Lanes select(Mask m, Lanes a, Lanes b) {
    return reinterpret_cast<Lanes>((reinterpret_cast<Mask>(a) & m) | (reinterpret_cast<Mask>(b) & ~m));
}
inline Lanes magnitude(Lanes x) { return reinterpret_cast<Lanes>(reinterpret_cast<Mask>(x) & splat_mask(0x7FFFFFFF)); }
// The larger of each pair of lanes (neither may be NaN).
inline Lanes max(Lanes a, Lanes b) { return a > b ? a : b; }

inline bool any(Mask m) {
#if defined(__SSE2__)
    return _mm_movemask_ps(reinterpret_cast<__m128>(m)) != 0;
#elif defined(__ARM_NEON) && defined(__aarch64__)
    return vmaxvq_u32(reinterpret_cast<uint32x4_t>(m)) != 0;
#else
    return (m[0] | m[1] | m[2] | m[3]) != 0;
#endif
}

// x with its sign flipped where `signs` has it set (-0.0f), as unary minus would.
inline Lanes flip_signs(Lanes x, Lanes signs) {
#if defined(__SSE2__)
    // In the floating-point domain, where the lanes' neighbours come from.
    return reinterpret_cast<Lanes>(_mm_xor_ps(reinterpret_cast<__m128>(x), reinterpret_cast<__m128>(signs)));
#else
    return reinterpret_cast<Lanes>(reinterpret_cast<Mask>(x) ^ reinterpret_cast<Mask>(signs));
#endif
}

// Whether some lane of a is at least the same lane of b (neither NaN).
inline bool any_at_least(Lanes a, Lanes b) { return any(a >= b); }

// `rest` with its first or last lane taken from `edge`.
inline Lanes with_first_lane(Lanes rest, Lanes edge) {
#if defined(__SSE2__)
    return reinterpret_cast<Lanes>(_mm_move_ss(reinterpret_cast<__m128>(rest), reinterpret_cast<__m128>(edge)));
#else
    return __builtin_shufflevector(rest, edge, 4, 1, 2, 3);
#endif
}
// In a function compiled for SSE4.1 or AVX (kEncoding), one blend; with
// SSE2 alone the compiler's shuffle takes more than the two written here.
template <Encoding kEncoding = Encoding::kBuild>
inline Lanes with_last_lane(Lanes rest, Lanes edge) {
#if defined(__SSE2__)
    if constexpr (kEncoding == Encoding::kBuild) {
        const __m128 r = reinterpret_cast<__m128>(rest);
        const __m128 tail = _mm_shuffle_ps(r, reinterpret_cast<__m128>(edge), _MM_SHUFFLE(3, 3, 2, 2));
        return reinterpret_cast<Lanes>(_mm_shuffle_ps(r, tail, _MM_SHUFFLE(2, 0, 1, 0)));
    }
#endif
    return __builtin_shufflevector(rest, edge, 0, 1, 2, 7);
}
// Lane 0 of x into lane 0 of v, in one four-byte store: v's other lanes
// stay as they are.
inline void store_first_lane(Lanes& v, Lanes x) {
#if defined(__SSE2__)
    _mm_store_ss(reinterpret_cast<float*>(&v), reinterpret_cast<__m128>(x));
#elif defined(__ARM_NEON) && defined(__aarch64__)
    vst1q_lane_f32(reinterpret_cast<float*>(&v), reinterpret_cast<float32x4_t>(x), 0);
#else
    v[0] = x[0];
#endif
}
// Lane i + 1 takes lane i, or lane i - 1 lane i, in one shuffle: lane 0,
// or lane 3, holds what nothing may read.
inline Lanes shifted_later(Lanes v) {
#if defined(__SSE2__)
    const __m128 x = reinterpret_cast<__m128>(v);
    return reinterpret_cast<Lanes>(_mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 1, 0, 0)));
#else
    return __builtin_shufflevector(v, v, 0, 0, 1, 2);
#endif
}
inline Lanes shifted_earlier(Lanes v) {
#if defined(__SSE2__)
    const __m128 x = reinterpret_cast<__m128>(v);
    return reinterpret_cast<Lanes>(_mm_shuffle_ps(x, x, _MM_SHUFFLE(3, 3, 2, 1)));
#else
    return __builtin_shufflevector(v, v, 1, 2, 3, 3);
#endif
}
// Lane i + 1 takes lane i; lane 0 keeps what `keep` holds there.
inline Lanes toward_later_lane(Lanes v, Lanes keep) { return with_first_lane(shifted_later(v), keep); }
// Lane i - 1 takes lane i; lane 3 keeps what `keep` holds there.
inline Lanes toward_earlier_lane(Lanes v, Lanes keep) {
#if defined(__SSE2__)
    const __m128 x = reinterpret_cast<__m128>(v);
    const __m128 tail = _mm_shuffle_ps(x, reinterpret_cast<__m128>(keep), _MM_SHUFFLE(3, 3, 3, 3));
    return reinterpret_cast<Lanes>(_mm_shuffle_ps(x, tail, _MM_SHUFFLE(2, 0, 2, 1)));
#else
    return __builtin_shufflevector(v, keep, 1, 2, 3, 7);
#endif
}
inline Mask toward_later_lane(Mask v, Mask keep) {
    return reinterpret_cast<Mask>(toward_later_lane(reinterpret_cast<Lanes>(v), reinterpret_cast<Lanes>(keep)));
}
inline Mask toward_earlier_lane(Mask v, Mask keep) {
    return reinterpret_cast<Mask>(toward_earlier_lane(reinterpret_cast<Lanes>(v), reinterpret_cast<Lanes>(keep)));
}

#if defined(__SSE2__)
// To nearest, ties to even, in one instruction (SSE4.1's roundps): called
// only where the CPU has it (LaneWidth::kFourRounding). Written out where
// the build does not assume SSE4.1, so that the rest stays SSE2; in AVX's
// encoding in a function compiled for AVX (kEncoding), where an instruction
// in SSE's may wait for the wide registers' upper halves to be saved.
template <Encoding kEncoding = Encoding::kBuild>
inline Lanes round_to_integer(Lanes x) {
#if defined(__SSE4_1__)
    return reinterpret_cast<Lanes>(
        _mm_round_ps(reinterpret_cast<__m128>(x), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
#else
    Lanes rounded;
    if constexpr (kEncoding == Encoding::kAvx) {
        __asm__("vroundps $8, %1, %0" : "=x"(rounded) : "x"(x));
    } else {
        __asm__("roundps $8, %1, %0" : "=x"(rounded) : "x"(x));  // 8: to nearest, no precision exception
    }
    return rounded;
#endif
}

// To nearest in the current rounding mode (ties to even, as the mesh's
// arithmetic runs), by way of a 32-bit integer: a zero comes out positive,
// and beyond the integers' range (and for NaN) the result is -2^31.
inline Lanes round_through_integer(Lanes x) {
    return reinterpret_cast<Lanes>(_mm_cvtepi32_ps(_mm_cvtps_epi32(reinterpret_cast<__m128>(x))));
}
#endif

// Eight lanes, for functions compiled for AVX2 (WIDE_LANES) and called only
// where the CPU has it. Plain vector operators work on them as on Lanes.
#if defined(WAVEGUIDE_MESH_WIDE_LANES)
#define WIDE_LANES __attribute__((target("avx2")))
// Four lanes with SSE4.1's instructions, or in AVX's encoding, for
// functions called only where the CPU has them.
#define SSE41_LANES __attribute__((target("sse4.1")))
#define AVX_LANES __attribute__((target("avx")))

typedef float Wide __attribute__((vector_size(32)));

#define WIDE_INTRINSIC __attribute__((target("avx2"), always_inline)) inline
// From memory where it can be, so that the compiler need not keep it in a register.
WIDE_INTRINSIC Wide splat_wide(const float& x) { return reinterpret_cast<Wide>(_mm256_broadcast_ss(&x)); }
// Two vectors as one: lanes 0..3 of the first, 4..7 of the second. Loaded
// as two halves, since they were mostly just stored apart: a single wide
// load from two narrow stores waits for both to reach the cache.
WIDE_INTRINSIC Wide load_halves(const Lanes& low_lanes, const Lanes& high_lanes) {
    const __m128 low = reinterpret_cast<__m128>(low_lanes), high = reinterpret_cast<__m128>(high_lanes);
    return reinterpret_cast<Wide>(_mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1));
}
// The same for a pair of adjacent vectors.
WIDE_INTRINSIC Wide load_wide(const Lanes (&pair)[2]) { return load_halves(pair[0], pair[1]); }
WIDE_INTRINSIC Lanes low_half(Wide x) {
    return reinterpret_cast<Lanes>(_mm256_castps256_ps128(reinterpret_cast<__m256>(x)));
}
WIDE_INTRINSIC Lanes high_half(Wide x) {
    return reinterpret_cast<Lanes>(_mm256_extractf128_ps(reinterpret_cast<__m256>(x), 1));
}
WIDE_INTRINSIC Wide round_to_integer(Wide x) {  // to nearest, ties to even
    return reinterpret_cast<Wide>(
        _mm256_round_ps(reinterpret_cast<__m256>(x), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
}
WIDE_INTRINSIC Wide magnitude(Wide x) {
    return reinterpret_cast<Wide>(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), reinterpret_cast<__m256>(x)));
}
WIDE_INTRINSIC Wide max(Wide a, Wide b) { return a > b ? a : b; }  // neither NaN
WIDE_INTRINSIC Wide join(Lanes low, Lanes high) {
    return reinterpret_cast<Wide>(_mm256_set_m128(reinterpret_cast<__m128>(high), reinterpret_cast<__m128>(low)));
}
// A pair of vectors as one, aligned as a pair is. Not _mm256_storeu_ps:
// its type may alias anything, so the compiler would read every pointer
// of the half-step again after each such store.
typedef float WidePair __attribute__((vector_size(32), aligned(16)));
WIDE_INTRINSIC void store_wide(Lanes (&pair)[2], Wide x) { *reinterpret_cast<WidePair*>(&pair[0]) = x; }
// The same as load_wide in one load, for a pair that one wide store wrote last.
WIDE_INTRINSIC Wide load_whole(const Lanes (&pair)[2]) { return *reinterpret_cast<const WidePair*>(&pair[0]); }
// Lane i of a, or of b where bit i of kFromB is set.
template <int kFromB>
WIDE_INTRINSIC Wide blend(Wide a, Wide b) {
    return reinterpret_cast<Wide>(_mm256_blend_ps(reinterpret_cast<__m256>(a), reinterpret_cast<__m256>(b), kFromB));
}
// Lane i takes lane from[i] of x, across the halves.
typedef std::int32_t WideIndex __attribute__((vector_size(32)));
WIDE_INTRINSIC Wide permute(Wide x, WideIndex from) {
    return reinterpret_cast<Wide>(
        _mm256_permutevar8x32_ps(reinterpret_cast<__m256>(x), reinterpret_cast<__m256i>(from)));
}
// x with its sign flipped where `signs` has it set (-0.0f), as unary minus would.
WIDE_INTRINSIC Wide flip_signs(Wide x, Wide signs) {
    return reinterpret_cast<Wide>(_mm256_xor_ps(reinterpret_cast<__m256>(x), reinterpret_cast<__m256>(signs)));
}
WIDE_INTRINSIC bool any_at_least(Wide a, Wide b) {
    return _mm256_movemask_ps(_mm256_cmp_ps(reinterpret_cast<__m256>(a), reinterpret_cast<__m256>(b), _CMP_GE_OQ)) != 0;
}
#endif

}  // namespace lanes
