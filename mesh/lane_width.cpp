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

bool cpu_has_avx() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return false;
    unsigned xcr0_low = 0, xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    return (xcr0_low & 6u) == 6u;  // the system saves the wide registers
}

bool cpu_has_avx2() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_max(0, nullptr) < 7 || !cpu_has_avx()) return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & bit_AVX2) != 0;
}

}  // namespace

LaneWidth widest_lanes() {
    if (cpu_has_avx2()) return LaneWidth::kEight;
    if (cpu_has_avx()) return LaneWidth::kFourAvx;
    return cpu_has_sse41() ? LaneWidth::kFourRounding : LaneWidth::kFour;
}
#else
LaneWidth widest_lanes() { return LaneWidth::kFour; }
#endif
