// The drum's skins beyond the first: a pool of meshes that notes take, ring
// side by side and give back. Everything here is counted in the skins' own
// samples, so the sound does not depend on how a host splits its blocks,
// and knows nothing of MIDI or of the host's rate: the note map says how a
// note strikes (a StrikePlan) and render_voices plays the events of a
// stretch at their frames.
#pragma once

#include <cstdint>

#include "played_mesh.h"
#include "strike_shape.h"
#include "touch.h"

// Sixteen skins: a kit's worth of drums ringing at once. Each ringing skin
// costs about one mesh; a silent one costs a test of a flag.
constexpr int kVoices = 16;

// A stolen or choked voice fades out linearly over this many samples
// (5.3 ms at 48 kHz): long enough to leave no click, short enough that a
// muted conga stops the open one at once. A power of two, so each step of
// the fade is exact.
constexpr std::uint32_t kFadeSamples = 256;

// A voice whose output stays below this peak (2^-20, -120 dBFS) for a whole
// window of kQuietWindow samples has died away and stops ringing.
constexpr float kInaudiblePeak = 1.0f / 1048576.0f;
constexpr std::uint32_t kQuietWindow = 4096;

// How one note strikes: resolved by the note map, carried out here.
struct StrikePlan {
    const StrikeShape* shape;    // static or per-instance storage that outlives the note
    float level;                 // the strike level, the note's gain included
    float tension;               // of the skin the note rings
    std::uint32_t second_touch;  // samples until the beater touches again at the same level (0: never)
    int group;                   // choke group: a new note fades the ringing voices of its group
    bool same_skin;              // strike the group's ringing voice, if there is one, instead of a fresh one
};

enum class VoiceEventKind : std::uint8_t { kStrike, kSilence };

// How the beater lands (touch.h): the shape moved by `offset`, its level
// pressed in over `contact` samples (0 or 1: all before the first).
struct HitTouch {
    HitOffset offset;
    int contact;
};

struct VoiceEvent {
    std::uint32_t frame;  // within the stretch render_voices plays
    VoiceEventKind kind;
    StrikePlan plan;  // kStrike only
    HitTouch touch;   // kStrike only
};

// The mesh first: its vectors want their alignment.
struct Voice {
    PlayedMesh mesh;
    const StrikeShape* shape;
    float touch_level;
    float tension;
    std::uint32_t until_touch;  // samples to the beater's second touch; 0: none due
    std::uint32_t fade_left;    // samples of fade left; 0: not fading
    std::uint32_t window_left;  // samples to the end of the quiet-test window
    float window_peak;
    std::uint32_t started;  // note count when the voice was taken: the lowest is the oldest
    int group;
    bool sounding;
    HitTouch touch;         // of the note that took the voice, for its second touch too
    StrikeShares pressing;  // the moved shape of the hit being pressed in
    float press_level;
    int press_samples;  // its contact's length
    int press_next;     // its next part; press_samples when none is due
};

struct VoicePool {
    Voice voices[kVoices];
    float scratch[kMaxRingSamples];  // one voice's stretch before it is added in
    std::uint32_t notes;
};

// Once, when the instance is made: the lane width this CPU runs. Silences.
void prepare_voices(VoicePool& pool);

// Every voice silent at once.
void silence_voices(VoicePool& pool);

// The tension every ringing voice of `group` rings at from now on.
void retune_group(VoicePool& pool, int group, float tension);

// Plays `frames` samples (any number) of the summed voices into
// output[0 .. frames - 1], each event acting before the step of its frame.
// Events are in frame order, at frames below `frames`.
void render_voices(VoicePool& pool, const VoiceEvent* events, std::uint32_t event_count, float* output,
                   std::uint32_t frames);

// How many voices are ringing (fading ones included).
int sounding_voices(const VoicePool& pool);
