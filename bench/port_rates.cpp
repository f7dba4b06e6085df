// How many of each kind of instruction the steady half-step leans on this
// CPU retires per cycle: vector stores of each width, loads, divisions,
// shuffles. Each case is a loop of independent instructions (or, for the
// calibration, a chain of dependent integer additions, one cycle each),
// timed with the steady clock; cycles are that time over the calibrated
// cycle time. No hardware counters are needed. See docs/performance.md,
// "What sets the time".
//
//   bench/port_rates [repetitions, default 5]   (pin it: taskset -c N)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// With 64 instructions a loop this makes 128 million per timing. At one per cycle on a 4 GHz clock
// that lasts about 32 ms, long enough for the cost of reading the clock and making the call to
// vanish.
constexpr long kLoops = 2000000;
// Most cases reach 64 by repeating a body of eight instructions eight times. The loop's own
// counter and branch are spread over all of them. A case that does not contain 64 gives its own
// count in the table in main.
constexpr int kPerLoop = 64;  // instructions of the measured kind per loop

// 4096 bytes shared by every case that touches memory; only the first 512 are used, since the
// highest offset is 448 and the widest access 64 bytes. The alignment is needed twice: movaps
// faults on an address that is not a multiple of 16, and a 64-byte access at a multiple of 64
// stays within one cache line.
alignas(64) float scratch[64 * 16];

using Case = void (*)(long loops);

// The assembler does the repeating, so the processor meets 64 copies in a row with no branch
// between them.
#define REPEAT64(text) ".rept 64\n\t" text "\n\t.endr\n\t"

// One cycle each: the clock of everything below.
void add_chain(long loops) {
    // x is both input and output of the assembly, so each addition has to wait for the one before
    // and no two can overlap. That makes the time a count of cycles. The sum itself is dropped;
    // volatile keeps the compiler from dropping the work with it.
    long x = 0;
    for (long i = 0; i < loops; ++i) __asm__ volatile(REPEAT64("add $1, %0") : "+r"(x));
}

// Stores to eight lines in turn (so no one address is a bottleneck).
void store_xmm(long loops) {
    // Eight rounds of eight stores are the 64 of kPerLoop. What xmm0 holds does not matter, as
    // only the storing is timed. The memory clobber tells the compiler that scratch has changed.
    for (long i = 0; i < loops; ++i)
        __asm__ volatile(
            ".rept 8\n\t"
            "movaps %%xmm0, 0(%0)\n\tmovaps %%xmm0, 64(%0)\n\tmovaps %%xmm0, 128(%0)\n\t"
            "movaps %%xmm0, 192(%0)\n\tmovaps %%xmm0, 256(%0)\n\tmovaps %%xmm0, 320(%0)\n\t"
            "movaps %%xmm0, 384(%0)\n\tmovaps %%xmm0, 448(%0)\n\t.endr" ::"r"(scratch)
            : "memory");
}
void store_scalar_lane(long loops) {  // movss: one lane, as with_first_lane stores do not
    // The same eight addresses and the same count as store_xmm, with 4 bytes written instead of
    // 16, so the two rows of the table differ by the width of the store alone.
    for (long i = 0; i < loops; ++i)
        __asm__ volatile(
            ".rept 8\n\t"
            "movss %%xmm0, 0(%0)\n\tmovss %%xmm0, 64(%0)\n\tmovss %%xmm0, 128(%0)\n\t"
            "movss %%xmm0, 192(%0)\n\tmovss %%xmm0, 256(%0)\n\tmovss %%xmm0, 320(%0)\n\t"
            "movss %%xmm0, 384(%0)\n\tmovss %%xmm0, 448(%0)\n\t.endr" ::"r"(scratch)
            : "memory");
}
void load_xmm(long loops) {
    // Each load of a round has its own destination register and none uses the result of another,
    // so they can overlap as far as the CPU allows.
    for (long i = 0; i < loops; ++i)
        __asm__ volatile(
            ".rept 8\n\t"
            "movaps 0(%0), %%xmm0\n\tmovaps 64(%0), %%xmm1\n\tmovaps 128(%0), %%xmm2\n\t"
            "movaps 192(%0), %%xmm3\n\tmovaps 256(%0), %%xmm4\n\tmovaps 320(%0), %%xmm5\n\t"
            "movaps 384(%0), %%xmm6\n\tmovaps 448(%0), %%xmm7\n\t.endr" ::"r"(scratch)
            : "memory", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
}
void div_xmm(long loops) {  // eight independent divisions in flight
    __asm__ volatile("xorps %%xmm8, %%xmm8\n\tmovaps %%xmm8, %%xmm9" ::: "xmm8", "xmm9");
    // divps overwrites its first operand with the quotient, so each division gets a fresh copy of
    // xmm9 beforehand. Without the copies every division would wait for the previous result in its
    // register. The copies are not counted: per_loop stays at 64 divisions.
    for (long i = 0; i < loops; ++i)
        __asm__ volatile(
            ".rept 8\n\t"
            "movaps %%xmm9, %%xmm0\n\tdivps %%xmm8, %%xmm0\n\tmovaps %%xmm9, %%xmm1\n\tdivps %%xmm8, %%xmm1\n\t"
            "movaps %%xmm9, %%xmm2\n\tdivps %%xmm8, %%xmm2\n\tmovaps %%xmm9, %%xmm3\n\tdivps %%xmm8, %%xmm3\n\t"
            "movaps %%xmm9, %%xmm4\n\tdivps %%xmm8, %%xmm4\n\tmovaps %%xmm9, %%xmm5\n\tdivps %%xmm8, %%xmm5\n\t"
            "movaps %%xmm9, %%xmm6\n\tdivps %%xmm8, %%xmm6\n\tmovaps %%xmm9, %%xmm7\n\tdivps %%xmm8, %%xmm7\n\t"
            ".endr" ::
                : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
}
void shuffle_xmm(long loops) {
    // shufps reads the register it writes, so these are eight chains side by side, each waiting
    // only for its own shuffle of the round before. With a shuffle taking one cycle, up to eight
    // could still run in the same cycle, so the chains do not hide the CPU's limit.
    for (long i = 0; i < loops; ++i)
        __asm__ volatile(
            ".rept 8\n\t"
            "shufps $0x1b, %%xmm8, %%xmm0\n\tshufps $0x1b, %%xmm8, %%xmm1\n\tshufps $0x1b, %%xmm8, %%xmm2\n\t"
            "shufps $0x1b, %%xmm8, %%xmm3\n\tshufps $0x1b, %%xmm8, %%xmm4\n\tshufps $0x1b, %%xmm8, %%xmm5\n\t"
            "shufps $0x1b, %%xmm8, %%xmm6\n\tshufps $0x1b, %%xmm8, %%xmm7\n\t.endr" ::
                : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
}

// The half-step's mix: four loads beside three stores, all independent. If
// loads and stores shared one limit, this would take their sum.
void loads_beside_stores(long loops) {
    // The stores go to offsets 0 to 128 and the loads come from 256 to 448, so no load has to wait
    // for a stored value. A loop has 16 groups of seven, 112 instructions, and the result is given
    // per group, hence the 16 in the table.
    for (long i = 0; i < loops; ++i)
        __asm__ volatile(
            ".rept 16\n\t"
            "movaps %%xmm0, 0(%0)\n\tmovaps 256(%0), %%xmm1\n\tmovaps %%xmm0, 64(%0)\n\t"
            "movaps 320(%0), %%xmm2\n\tmovaps %%xmm0, 128(%0)\n\tmovaps 384(%0), %%xmm3\n\t"
            "movaps 448(%0), %%xmm4\n\t.endr" ::"r"(scratch)
            : "memory", "xmm1", "xmm2", "xmm3", "xmm4");
}
// A store and a load of the same 16 bytes, eight such pairs apart: every
// load is forwarded from the store queue, as most of the half-step's are.
void store_then_load(long loops) {
    // xmm0 is stored again and again but never loaded into, so one pair does not depend on
    // another. This measures how many pairs can be finished per cycle, not how long one forwarding
    // takes; junction_chain has that delay in its path.
    for (long i = 0; i < loops; ++i)
        __asm__ volatile(
            ".rept 8\n\t"
            "movaps %%xmm0, 0(%0)\n\tmovaps 0(%0), %%xmm1\n\tmovaps %%xmm0, 64(%0)\n\tmovaps 64(%0), %%xmm2\n\t"
            "movaps %%xmm0, 128(%0)\n\tmovaps 128(%0), %%xmm3\n\tmovaps %%xmm0, 192(%0)\n\tmovaps 192(%0), %%xmm4\n\t"
            "movaps %%xmm0, 256(%0)\n\tmovaps 256(%0), %%xmm5\n\tmovaps %%xmm0, 320(%0)\n\tmovaps 320(%0), %%xmm6\n\t"
            "movaps %%xmm0, 384(%0)\n\tmovaps 384(%0), %%xmm7\n\tmovaps %%xmm0, 448(%0)\n\tmovaps 448(%0), %%xmm8\n\t"
            ".endr" ::"r"(scratch)
            : "memory", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8");
}

// One junction's chain from half-step to half-step: its incoming wave
// stored by a neighbour and loaded again (store-to-load forwarding), the
// three additions of the sum, the loop wave's addition, the division and
// the subtraction that forms the outgoing wave. Each round waits for the
// last; the time of a round is the least a half-step can take.
void junction_chain(long loops) {
    // The constant is made without memory: all bits set, shifted left by 25, gives 0xFE000000, and
    // shifted right by 2 gives 0x3F800000, which is 1.0 as a float. xmm1, the addend, and xmm0,
    // the wave that goes round, start at zero.
    __asm__ volatile(
        "xorps %%xmm1, %%xmm1\n\tpcmpeqd %%xmm2, %%xmm2\n\tpslld $25, %%xmm2\n\tpsrld $2, %%xmm2\n\t"
        "xorps %%xmm0, %%xmm0" ::
            : "xmm0", "xmm1", "xmm2");  // xmm2 = 1.0
    // xmm0 passes through every instruction of the round, so nothing overlaps and the delays add
    // up. Four rounds make a loop, which is why the table gives 4 for this case. Adding another
    // independent instruction here would hardly change the time; adding one on xmm0 would.
    for (long i = 0; i < loops; ++i)
        __asm__ volatile(
            ".rept 4\n\t"
            "movaps %%xmm0, 0(%0)\n\tmovaps 0(%0), %%xmm0\n\taddps %%xmm1, %%xmm0\n\taddps %%xmm1, %%xmm0\n\t"
            "addps %%xmm1, %%xmm0\n\taddps %%xmm1, %%xmm0\n\tdivps %%xmm2, %%xmm0\n\tsubps %%xmm1, %%xmm0\n\t"
            ".endr" ::"r"(scratch)
            : "memory", "xmm0");
}

#if defined(__x86_64__)
// These let single functions use wider instructions while the rest of the program is built for the
// plain CPU. A function marked so may only be called once the CPU is known to have the
// instructions, which main checks through the needs field.
#define AVX2 __attribute__((target("avx2")))
#define AVX512 __attribute__((target("avx512f")))

AVX2 void store_ymm(long loops) {
    // Offsets are multiples of 64, so no 32-byte store crosses a cache line. The vzeroupper ends
    // each loop because the SSE cases run in turn with these, and SSE code can be slowed while the
    // upper halves of the registers are in use. It is one instruction to 64 and is not counted.
    for (long i = 0; i < loops; ++i)
        __asm__ volatile(
            ".rept 8\n\t"
            "vmovups %%ymm0, 0(%0)\n\tvmovups %%ymm0, 64(%0)\n\tvmovups %%ymm0, 128(%0)\n\t"
            "vmovups %%ymm0, 192(%0)\n\tvmovups %%ymm0, 256(%0)\n\tvmovups %%ymm0, 320(%0)\n\t"
            "vmovups %%ymm0, 384(%0)\n\tvmovups %%ymm0, 448(%0)\n\t.endr\n\tvzeroupper" ::"r"(scratch)
            : "memory");
}
AVX2 void store_high_half(long loops) {  // vextractf128 to memory: how GCC stores the high half of eight lanes
    // Each instruction writes only the upper 16 bytes of ymm0, as much as store_xmm writes, so
    // comparing the two rows shows whether taking the upper half costs anything beyond the store.
    for (long i = 0; i < loops; ++i)
        __asm__ volatile(
            ".rept 8\n\t"
            "vextractf128 $1, %%ymm0, 0(%0)\n\tvextractf128 $1, %%ymm0, 64(%0)\n\t"
            "vextractf128 $1, %%ymm0, 128(%0)\n\tvextractf128 $1, %%ymm0, 192(%0)\n\t"
            "vextractf128 $1, %%ymm0, 256(%0)\n\tvextractf128 $1, %%ymm0, 320(%0)\n\t"
            "vextractf128 $1, %%ymm0, 384(%0)\n\tvextractf128 $1, %%ymm0, 448(%0)\n\t.endr\n\tvzeroupper" ::"r"(scratch)
            : "memory");
}
AVX2 void load_ymm(long loops) {
    // The same lines as load_xmm, 32 bytes at a time, again into eight separate registers.
    for (long i = 0; i < loops; ++i)
        __asm__ volatile(
            ".rept 8\n\t"
            "vmovups 0(%0), %%ymm0\n\tvmovups 64(%0), %%ymm1\n\tvmovups 128(%0), %%ymm2\n\t"
            "vmovups 192(%0), %%ymm3\n\tvmovups 256(%0), %%ymm4\n\tvmovups 320(%0), %%ymm5\n\t"
            "vmovups 384(%0), %%ymm6\n\tvmovups 448(%0), %%ymm7\n\t.endr\n\tvzeroupper" ::"r"(scratch)
            : "memory", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
}
AVX2 void insert_high_from_memory(long loops) {  // load_wide's second half
    // The lower half of each result comes from ymm8 and the upper half from memory. ymm8 is only
    // read, so the instructions stay independent although each one merges two sources.
    for (long i = 0; i < loops; ++i)
        __asm__ volatile(
            ".rept 8\n\t"
            "vinsertf128 $1, 0(%0), %%ymm8, %%ymm0\n\tvinsertf128 $1, 64(%0), %%ymm8, %%ymm1\n\t"
            "vinsertf128 $1, 128(%0), %%ymm8, %%ymm2\n\tvinsertf128 $1, 192(%0), %%ymm8, %%ymm3\n\t"
            "vinsertf128 $1, 256(%0), %%ymm8, %%ymm4\n\tvinsertf128 $1, 320(%0), %%ymm8, %%ymm5\n\t"
            "vinsertf128 $1, 384(%0), %%ymm8, %%ymm6\n\tvinsertf128 $1, 448(%0), %%ymm8, %%ymm7\n\t"
            ".endr\n\tvzeroupper" ::"r"(scratch)
            : "memory", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
}
AVX2 void div_ymm(long loops) {
    __asm__ volatile("vxorps %%ymm8, %%ymm8, %%ymm8" ::: "xmm8");
    // The AVX form names its destination separately, so unlike div_xmm it needs no copies to keep
    // the divisions apart.
    for (long i = 0; i < loops; ++i)
        __asm__ volatile(
            ".rept 8\n\t"
            "vdivps %%ymm8, %%ymm8, %%ymm0\n\tvdivps %%ymm8, %%ymm8, %%ymm1\n\t"
            "vdivps %%ymm8, %%ymm8, %%ymm2\n\tvdivps %%ymm8, %%ymm8, %%ymm3\n\t"
            "vdivps %%ymm8, %%ymm8, %%ymm4\n\tvdivps %%ymm8, %%ymm8, %%ymm5\n\t"
            "vdivps %%ymm8, %%ymm8, %%ymm6\n\tvdivps %%ymm8, %%ymm8, %%ymm7\n\t.endr\n\tvzeroupper" ::
                : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
}
AVX2 void shuffle_ymm(long loops) {  // vextractf128 / vinsertf128 between registers, half and half
    // Each round has four extractions and four insertions, so the 64 of a loop are 32 of each and
    // the figure is an average over both. The sources, ymm8 and xmm9, are never written.
    for (long i = 0; i < loops; ++i)
        __asm__ volatile(
            ".rept 8\n\t"
            "vextractf128 $1, %%ymm8, %%xmm0\n\tvinsertf128 $1, %%xmm9, %%ymm8, %%ymm1\n\t"
            "vextractf128 $1, %%ymm8, %%xmm2\n\tvinsertf128 $1, %%xmm9, %%ymm8, %%ymm3\n\t"
            "vextractf128 $1, %%ymm8, %%xmm4\n\tvinsertf128 $1, %%xmm9, %%ymm8, %%ymm5\n\t"
            "vextractf128 $1, %%ymm8, %%xmm6\n\tvinsertf128 $1, %%xmm9, %%ymm8, %%ymm7\n\t"
            ".endr\n\tvzeroupper" ::
                : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
}
AVX2 void add_ymm(long loops) {
    // Both operands are only read and no sum is used again, so this shows how many additions can
    // start per cycle, where junction_chain shows how long they take in a row.
    for (long i = 0; i < loops; ++i)
        __asm__ volatile(
            ".rept 8\n\t"
            "vaddps %%ymm8, %%ymm9, %%ymm0\n\tvaddps %%ymm8, %%ymm9, %%ymm1\n\t"
            "vaddps %%ymm8, %%ymm9, %%ymm2\n\tvaddps %%ymm8, %%ymm9, %%ymm3\n\t"
            "vaddps %%ymm8, %%ymm9, %%ymm4\n\tvaddps %%ymm8, %%ymm9, %%ymm5\n\t"
            "vaddps %%ymm8, %%ymm9, %%ymm6\n\tvaddps %%ymm8, %%ymm9, %%ymm7\n\t.endr\n\tvzeroupper" ::
                : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
}
AVX2 void wide_store_then_halves(long loops) {  // as load_wide reads what store_wide wrote
    // Sixteen rounds of four stores give the 64 that the result is divided by. Each store is
    // followed by two loads of 16 bytes, at its own offset and 16 further on (64 and 80, for
    // example), so the figure covers three memory accesses.
    for (long i = 0; i < loops; ++i)
        __asm__ volatile(
            ".rept 16\n\t"
            "vmovups %%ymm0, 0(%0)\n\tvmovaps 0(%0), %%xmm1\n\tvinsertf128 $1, 16(%0), %%ymm1, %%ymm1\n\t"
            "vmovups %%ymm0, 64(%0)\n\tvmovaps 64(%0), %%xmm2\n\tvinsertf128 $1, 80(%0), %%ymm2, %%ymm2\n\t"
            "vmovups %%ymm0, 128(%0)\n\tvmovaps 128(%0), %%xmm3\n\tvinsertf128 $1, 144(%0), %%ymm3, %%ymm3\n\t"
            "vmovups %%ymm0, 192(%0)\n\tvmovaps 192(%0), %%xmm4\n\tvinsertf128 $1, 208(%0), %%ymm4, %%ymm4\n\t"
            ".endr\n\tvzeroupper" ::"r"(scratch)
            : "memory", "xmm1", "xmm2", "xmm3", "xmm4");
}
AVX512 void store_zmm(long loops) {
    // With scratch aligned to 64, each store fills exactly one cache line.
    for (long i = 0; i < loops; ++i)
        __asm__ volatile(
            ".rept 8\n\t"
            "vmovups %%zmm0, 0(%0)\n\tvmovups %%zmm0, 64(%0)\n\tvmovups %%zmm0, 128(%0)\n\t"
            "vmovups %%zmm0, 192(%0)\n\tvmovups %%zmm0, 256(%0)\n\tvmovups %%zmm0, 320(%0)\n\t"
            "vmovups %%zmm0, 384(%0)\n\tvmovups %%zmm0, 448(%0)\n\t.endr\n\tvzeroupper" ::"r"(scratch)
            : "memory");
}
AVX512 void div_zmm(long loops) {
    __asm__ volatile("vxorps %%zmm8, %%zmm8, %%zmm8" ::: "xmm8");
    // Independent in the same way as div_ymm: one source that is only read, eight separate
    // destinations.
    for (long i = 0; i < loops; ++i)
        __asm__ volatile(
            ".rept 8\n\t"
            "vdivps %%zmm8, %%zmm8, %%zmm0\n\tvdivps %%zmm8, %%zmm8, %%zmm1\n\t"
            "vdivps %%zmm8, %%zmm8, %%zmm2\n\tvdivps %%zmm8, %%zmm8, %%zmm3\n\t"
            "vdivps %%zmm8, %%zmm8, %%zmm4\n\tvdivps %%zmm8, %%zmm8, %%zmm5\n\t"
            "vdivps %%zmm8, %%zmm8, %%zmm6\n\tvdivps %%zmm8, %%zmm8, %%zmm7\n\t.endr\n\tvzeroupper" ::
                : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
}
AVX512 void permute_zmm(long loops) {  // vpermt2ps: any lanes of two vectors
    // vpermt2ps takes its first table from the register it overwrites, so zmm9 is copied in anew
    // each time; zmm10 holds the lane choice and zmm8 the second table. A round has four
    // permutations, so a loop has 32, and main passes kPerLoop / 2.
    for (long i = 0; i < loops; ++i)
        __asm__ volatile(
            ".rept 8\n\t"
            "vmovaps %%zmm9, %%zmm0\n\tvpermt2ps %%zmm8, %%zmm10, %%zmm0\n\t"
            "vmovaps %%zmm9, %%zmm1\n\tvpermt2ps %%zmm8, %%zmm10, %%zmm1\n\t"
            "vmovaps %%zmm9, %%zmm2\n\tvpermt2ps %%zmm8, %%zmm10, %%zmm2\n\t"
            "vmovaps %%zmm9, %%zmm3\n\tvpermt2ps %%zmm8, %%zmm10, %%zmm3\n\t"
            ".endr\n\tvzeroupper" ::
                : "xmm0", "xmm1", "xmm2", "xmm3");
}
// A 64-byte store and a load of the same 64 bytes, eight such pairs apart.
AVX512 void zmm_store_then_load(long loops) {
    // The stored register is never loaded into, so the 64 pairs of a loop are independent, as in
    // store_then_load.
    for (long i = 0; i < loops; ++i)
        __asm__ volatile(
            ".rept 8\n\t"
            "vmovups %%zmm0, 0(%0)\n\tvmovups 0(%0), %%zmm1\n\tvmovups %%zmm0, 64(%0)\n\tvmovups 64(%0), %%zmm2\n\t"
            "vmovups %%zmm0, 128(%0)\n\tvmovups 128(%0), %%zmm3\n\tvmovups %%zmm0, 192(%0)\n\tvmovups 192(%0), "
            "%%zmm4\n\t"
            "vmovups %%zmm0, 256(%0)\n\tvmovups 256(%0), %%zmm5\n\tvmovups %%zmm0, 320(%0)\n\tvmovups 320(%0), "
            "%%zmm6\n\t"
            "vmovups %%zmm0, 384(%0)\n\tvmovups 384(%0), %%zmm7\n\tvmovups %%zmm0, 448(%0)\n\tvmovups 448(%0), "
            "%%zmm8\n\t"
            ".endr\n\tvzeroupper" ::"r"(scratch)
            : "memory", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8");
}
// A 64-byte store and its four 16-byte vectors loaded, forwarded.
AVX512 void zmm_store_then_quarters(long loops) {
    // Two stores a round, sixteen rounds: 32 stores per loop, the count given in the table. Each
    // figure covers one store and the four loads that follow it, at offsets 0, 16, 32 and 48 from
    // it.
    for (long i = 0; i < loops; ++i)
        __asm__ volatile(
            ".rept 16\n\t"
            "vmovups %%zmm0, 0(%0)\n\tvmovaps 0(%0), %%xmm1\n\tvmovaps 16(%0), %%xmm2\n\t"
            "vmovaps 32(%0), %%xmm3\n\tvmovaps 48(%0), %%xmm4\n\t"
            "vmovups %%zmm0, 64(%0)\n\tvmovaps 64(%0), %%xmm5\n\tvmovaps 80(%0), %%xmm6\n\t"
            "vmovaps 96(%0), %%xmm7\n\tvmovaps 112(%0), %%xmm8\n\t"
            ".endr\n\tvzeroupper" ::"r"(scratch)
            : "memory", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8");
}
// One junction's chain as above, in sixteen lanes.
AVX512 void junction_chain_zmm(long loops) {
    // The constant is built as in junction_chain, except that vpternlogd sets all the bits:
    // comparing 512-bit registers gives a mask register instead of a vector of ones.
    __asm__ volatile(
        "vxorps %%zmm1, %%zmm1, %%zmm1\n\tvpternlogd $0xff, %%zmm2, %%zmm2, %%zmm2\n\tvpslld $25, %%zmm2, %%zmm2\n\t"
        "vpsrld $2, %%zmm2, %%zmm2\n\tvxorps %%zmm0, %%zmm0, %%zmm0" ::
            : "xmm0", "xmm1", "xmm2");  // zmm2 = 1.0
    // Four rounds per loop, each waiting for the last through zmm0, so the result compares
    // directly with the row of junction_chain.
    for (long i = 0; i < loops; ++i)
        __asm__ volatile(
            ".rept 4\n\t"
            "vmovups %%zmm0, 0(%0)\n\tvmovups 0(%0), %%zmm0\n\tvaddps %%zmm1, %%zmm0, %%zmm0\n\t"
            "vaddps %%zmm1, %%zmm0, %%zmm0\n\tvaddps %%zmm1, %%zmm0, %%zmm0\n\tvaddps %%zmm1, %%zmm0, %%zmm0\n\t"
            "vdivps %%zmm2, %%zmm0, %%zmm0\n\tvsubps %%zmm1, %%zmm0, %%zmm0\n\t"
            ".endr\n\tvzeroupper" ::"r"(scratch)
            : "memory", "xmm0");
}
#endif

// Plain labels, not bits to combine: main compares needs with each of them for equality.
constexpr int kAvx2 = 1, kAvx512 = 2;

// One row of the results, and all that main needs to run it and scale its time.
struct Measured {
    // Printed as a cell of a Markdown table, so it must not contain a vertical bar. Where the unit
    // is not a single instruction, the name says what it is.
    const char* name;
    Case run;
    // Must match what the assembly really repeats, in the unit the name gives. If a .rept count
    // changes and this does not, the printed figures are off by the same factor.
    int per_loop;  // measured instructions per loop
    int needs;     // 0, or kAvx2 or kAvx512
};

// Times one whole run of a case. The steady clock never steps back, so a correction of the system
// time cannot spoil the difference.
double seconds_of(Case run) {
    const auto start = std::chrono::steady_clock::now();
    run(kLoops);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::atoi(argv[1]) : 5;
    // The addition chain has to stay first: its times, at index 0, are the clock for all the
    // others, and the printing starts after it. The other rows may be in any order.
    const Measured cases[] = {
        {"add (dependent chain: the clock)", add_chain, kPerLoop, 0},
        {"store 16 bytes (movaps)", store_xmm, kPerLoop, 0},
        {"store 4 bytes (movss)", store_scalar_lane, kPerLoop, 0},
        {"load 16 bytes (movaps)", load_xmm, kPerLoop, 0},
        {"divide 4 lanes (divps)", div_xmm, kPerLoop, 0},
        {"shuffle 4 lanes (shufps)", shuffle_xmm, kPerLoop, 0},
        {"4 loads beside 3 stores (per group of 7)", loads_beside_stores, 16, 0},
        {"store and forwarded load of the same 16 bytes (per pair)", store_then_load, kPerLoop, 0},
        {"one junction's chain, store to store (per round)", junction_chain, 4, 0},
#if defined(__x86_64__)
        {"store 32 bytes (vmovups ymm)", store_ymm, kPerLoop, kAvx2},
        {"store high half (vextractf128 to memory)", store_high_half, kPerLoop, kAvx2},
        {"load 32 bytes (vmovups ymm)", load_ymm, kPerLoop, kAvx2},
        {"load into high half (vinsertf128 from memory)", insert_high_from_memory, kPerLoop, kAvx2},
        {"32-byte store and its halves loaded, forwarded (per store)", wide_store_then_halves, kPerLoop, kAvx2},
        {"divide 8 lanes (vdivps ymm)", div_ymm, kPerLoop, kAvx2},
        {"move halves (vextractf128/vinsertf128)", shuffle_ymm, kPerLoop, kAvx2},
        {"add 8 lanes (vaddps ymm)", add_ymm, kPerLoop, kAvx2},
        {"store 64 bytes (vmovups zmm)", store_zmm, kPerLoop, kAvx512},
        {"divide 16 lanes (vdivps zmm)", div_zmm, kPerLoop, kAvx512},
        {"permute 16 lanes of two (vpermt2ps)", permute_zmm, kPerLoop / 2, kAvx512},
        {"64-byte store and a forwarded load of it (per pair)", zmm_store_then_load, kPerLoop, kAvx512},
        {"64-byte store and its quarters loaded, forwarded (per store)", zmm_store_then_quarters, 32, kAvx512},
        {"one junction's chain in sixteen lanes (per round)", junction_chain_zmm, 4, kAvx512},
#endif
    };
    // One list of times for each case, in the same order. The list of a case this CPU cannot run
    // stays empty, which is how the printing knows to leave it out.
    std::vector<std::vector<double>> times(sizeof cases / sizeof cases[0]);
    for (int r = 0; r < repetitions; ++r) {  // cases take turns, so that a busy moment spreads over all
        for (std::size_t c = 0; c < times.size(); ++c) {
#if defined(__x86_64__)
            // The check has to come before the call, as an instruction the CPU lacks would end the
            // program.
            if (cases[c].needs == kAvx2 && !__builtin_cpu_supports("avx2")) continue;
            if (cases[c].needs == kAvx512 && !__builtin_cpu_supports("avx512f")) continue;
#endif
            times[c].push_back(seconds_of(cases[c].run));
        }
    }
    // Interruptions can only make a run longer, so the shortest time is the closest to the
    // undisturbed one. The list must hold at least one time.
    auto best = [](std::vector<double> t) { return *std::min_element(t.begin(), t.end()); };
    // Seconds per cycle, from one addition per cycle: 0.032 s over 128 million additions is 0.25
    // ns. It is used for every case, so the figures hold only as far as the CPU keeps the same
    // frequency throughout.
    const double cycle = best(times[0]) / (static_cast<double>(kLoops) * kPerLoop);
    // 1e-9 over the cycle time is the frequency in GHz: 0.25 ns gives 4.
    std::printf("clock: %.3f GHz (best of %d)\n\n| instruction | per cycle | cycles each |\n|---|---:|---:|\n",
                1e-9 / cycle, repetitions);
    // Starts at 1 because the first case is the clock itself and would give one cycle by
    // definition.
    for (std::size_t c = 1; c < times.size(); ++c) {
        if (times[c].empty()) continue;
        // Time to cycles, then to cycles per unit. With a 0.25 ns cycle, 0.064 s is 256 million
        // cycles; over 128 million stores that is 2 each, or 0.5 per cycle. A chain with 4 rounds
        // a loop has 8 million rounds, so 0.06 s there is 30 cycles a round.
        const double cycles = best(times[c]) / cycle / (static_cast<double>(kLoops) * cases[c].per_loop);
        std::printf("| %s | %.2f | %.2f |\n", cases[c].name, 1.0 / cycles, cycles);
    }
    return 0;
}
