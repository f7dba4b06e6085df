// How many lanes the checkerboard works in, and the one question to the CPU
// that decides it.
#pragma once

// Eight lanes where the CPU has AVX2 and four otherwise (SSE2, NEON), with
// the same bits. kFourRounding: four lanes where the CPU rounds to an
// integer in one instruction (SSE4.1), which a quiet mesh uses; NEON always
// does. kFourAvx: the same in AVX's three-operand instructions, for CPUs
// with AVX but not AVX2 (Sandy Bridge, Ivy Bridge, AMD's Bulldozer line).
// In order: a CPU that has one width has those before it.
enum class LaneWidth { kFour, kFourRounding, kFourAvx, kEight };

// The widest this CPU has. Asks the CPU, so call it once, when an instance
// is made (make_played_mesh does), not on the audio thread's every call.
LaneWidth widest_lanes();
