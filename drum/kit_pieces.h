// The General MIDI kit: the percussion notes the mesh can voice, each a kit
// piece with its own skin (the pitch of its lowest mode, from which its
// tension follows), where and with what it is struck, and its choke group.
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

// In the order the docs' table reads; 21 entries, read once per instance.
struct KitPiece {  // NOLINT(clang-analyzer-optin.performance.Padding)
    std::uint8_t note;
    const char* name;
    double lowest_mode_hz;  // the skin's pitch
    int row;                // where it is struck (unused by the soft beater)
    int column;
    Beater beater;
    int choke_group;  // kOwnGroup or a shared group
};

// clang-format off
constexpr KitPiece kKitPieces[] = {
    {35, "Acoustic Bass Drum", 45.0,   0, 0, Beater::kSoftBeater, kOwnGroup},
    {36, "Bass Drum 1",        55.0,   0, 0, Beater::kSoftBeater, kOwnGroup},
    {37, "Side Stick",         620.0,  0, 4, Beater::kStick,      kOwnGroup},
    {38, "Acoustic Snare",     185.0,  3, 2, Beater::kStick,      kOwnGroup},
    {40, "Electric Snare",     220.0,  2, 3, Beater::kStick,      kOwnGroup},
    {41, "Low Floor Tom",      73.0,   0, 0, Beater::kSoftBeater, kOwnGroup},
    {43, "High Floor Tom",     87.0,   0, 0, Beater::kSoftBeater, kOwnGroup},
    {45, "Low Tom",            104.0,  4, 5, Beater::kMallet,     kOwnGroup},
    {47, "Low-Mid Tom",        123.0,  4, 5, Beater::kMallet,     kOwnGroup},
    {48, "Hi-Mid Tom",         147.0,  4, 5, Beater::kMallet,     kOwnGroup},
    {50, "High Tom",           175.0,  4, 5, Beater::kMallet,     kOwnGroup},
    {60, "Hi Bongo",           440.0,  4, 5, Beater::kStick,      kOwnGroup},
    {61, "Low Bongo",          330.0,  4, 5, Beater::kStick,      kOwnGroup},
    {62, "Mute Hi Conga",      262.0,  1, 5, Beater::kHand,       kHighCongaGroup},
    {63, "Open Hi Conga",      262.0,  4, 5, Beater::kHand,       kHighCongaGroup},
    {64, "Low Conga",          196.0,  4, 5, Beater::kHand,       kOwnGroup},
    {65, "High Timbale",       520.0,  1, 3, Beater::kStick,      kOwnGroup},
    {66, "Low Timbale",        390.0,  1, 3, Beater::kStick,      kOwnGroup},
    {75, "Claves",             2500.0, 3, 3, Beater::kStick,      kOwnGroup},
    {76, "Hi Wood Block",      1700.0, 3, 4, Beater::kStick,      kOwnGroup},
    {77, "Low Wood Block",     1150.0, 3, 4, Beater::kStick,      kOwnGroup},
};
// clang-format on

constexpr int kKitPieceCount = static_cast<int>(sizeof kKitPieces / sizeof kKitPieces[0]);
