// Which lane width this CPU can run: asked when an instance is made, never
// when the library loads.

#include "lane_width.h"

#include "lanes.h"

#if defined(WAVEGUIDE_MESH_WIDE_LANES)
#include <cpuid.h>

namespace {

bool cpu_has_sse41() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_SSE4_1) != 0;
}

// The register state the system saves (XCR0) covers `state`, and leaf 7
// of cpuid has every bit of `features` in ebx.
bool cpu_has(unsigned state, unsigned features) {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_max(0, nullptr) < 7 || !__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return false;
    unsigned xcr0_low = 0, xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & state) != state) return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & features) == features;
}

constexpr unsigned kWideState = 0x06u;     // the SSE and AVX registers
constexpr unsigned kSixteenState = 0xE6u;  // and the mask registers and all of the 512-bit ones
constexpr unsigned kSixteenFeatures = bit_AVX512F | bit_AVX512BW | bit_AVX512DQ | bit_AVX512VL;

}  // namespace

LaneWidth widest_lanes() {
    if (cpu_has(kSixteenState, bit_AVX2 | kSixteenFeatures)) return LaneWidth::kSixteen;
    if (cpu_has(kWideState, bit_AVX2)) return LaneWidth::kEight;
    return cpu_has_sse41() ? LaneWidth::kFourRounding : LaneWidth::kFour;
}
#else
LaneWidth widest_lanes() { return LaneWidth::kFour; }
#endif
