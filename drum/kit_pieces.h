// The General MIDI kit: the percussion notes the mesh can voice, each a kit
// piece with its own skin (the pitch of its lowest mode, from which its
// tension follows), where and with what it is struck, its choke group and,
// for the pieces whose slack skin would ring for seconds, how long it rings
// once muffled.
// docs/drum.md prints this table; the notes not in it are silent.
#pragma once

#include <cstdint>

enum class Beater : std::uint8_t {
    kStick,      // one junction
    kMallet,     // the junction and its four neighbours (beater_footprint radius 1)
    kHand,       // the junction and the eight around it (radius 2)
    kSoftBeater  // the whole skin in the shape of the lowest mode, two touches
};

// A piece's own group: it chokes only itself.
constexpr int kOwnGroup = -1;
// General MIDI's muted and open high conga, one instrument: each stops the other.
constexpr int kHighCongaGroup = 0;

// A piece that rings as long as its skin does: the short, tight ones.
constexpr double kOwnRing = 0.0;

// In the order the docs' table reads; 21 entries, read once per instance.
struct KitPiece {  // NOLINT(clang-analyzer-optin.performance.Padding)
    std::uint8_t note;
    const char* name;
    double lowest_mode_hz;  // the skin's pitch
    int row;                // where it is struck (unused by the soft beater)
    int column;
    Beater beater;
    int choke_group;  // kOwnGroup or a shared group
    double t60;       // seconds to -60 dB as heard (decay.h), muffled as a drummer damps it; kOwnRing: undamped
};

// clang-format off
constexpr KitPiece kKitPieces[] = {
    {35, "Acoustic Bass Drum", 45.0,   0, 0, Beater::kSoftBeater, kOwnGroup,       0.6},
    {36, "Bass Drum 1",        55.0,   0, 0, Beater::kSoftBeater, kOwnGroup,       0.5},
    {37, "Side Stick",         620.0,  0, 4, Beater::kStick,      kOwnGroup,       kOwnRing},
    {38, "Acoustic Snare",     185.0,  3, 2, Beater::kStick,      kOwnGroup,       kOwnRing},
    {40, "Electric Snare",     220.0,  2, 3, Beater::kStick,      kOwnGroup,       kOwnRing},
    {41, "Low Floor Tom",      73.0,   0, 0, Beater::kSoftBeater, kOwnGroup,       1.5},
    {43, "High Floor Tom",     87.0,   0, 0, Beater::kSoftBeater, kOwnGroup,       1.3},
    {45, "Low Tom",            104.0,  4, 5, Beater::kMallet,     kOwnGroup,       1.0},
    {47, "Low-Mid Tom",        123.0,  4, 5, Beater::kMallet,     kOwnGroup,       0.9},
    {48, "Hi-Mid Tom",         147.0,  4, 5, Beater::kMallet,     kOwnGroup,       0.85},
    {50, "High Tom",           175.0,  4, 5, Beater::kMallet,     kOwnGroup,       0.8},
    {60, "Hi Bongo",           440.0,  4, 5, Beater::kStick,      kOwnGroup,       kOwnRing},
    {61, "Low Bongo",          330.0,  4, 5, Beater::kStick,      kOwnGroup,       kOwnRing},
    {62, "Mute Hi Conga",      262.0,  1, 5, Beater::kHand,       kHighCongaGroup, kOwnRing},
    {63, "Open Hi Conga",      262.0,  4, 5, Beater::kHand,       kHighCongaGroup, kOwnRing},
    {64, "Low Conga",          196.0,  4, 5, Beater::kHand,       kOwnGroup,       kOwnRing},
    {65, "High Timbale",       520.0,  1, 3, Beater::kStick,      kOwnGroup,       kOwnRing},
    {66, "Low Timbale",        390.0,  1, 3, Beater::kStick,      kOwnGroup,       kOwnRing},
    {75, "Claves",             2500.0, 3, 3, Beater::kStick,      kOwnGroup,       kOwnRing},
    {76, "Hi Wood Block",      1700.0, 3, 4, Beater::kStick,      kOwnGroup,       kOwnRing},
    {77, "Low Wood Block",     1150.0, 3, 4, Beater::kStick,      kOwnGroup,       kOwnRing},
};
// clang-format on

constexpr int kKitPieceCount = static_cast<int>(sizeof kKitPieces / sizeof kKitPieces[0]);
