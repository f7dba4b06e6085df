#include "voices.h"

namespace {

// A fading voice's gain steps down by exactly this each sample.
constexpr float kFadeStep = 1.0f / static_cast<float>(kFadeSamples);

// The scratch buffer's length.
constexpr auto kLongestStretch = static_cast<std::uint32_t>(kMaxRingSamples);

std::uint32_t shorter(std::uint32_t a, std::uint32_t b) { return a < b ? a : b; }

// Each junction's share of a strike, in row order; a share of exactly 1
// strikes at the level itself.
void strike_shares(PlayedMesh& mesh, float level, const StrikeShares& shares) {
    for (int r = 0; r < kMeshSize; ++r) {
        for (int c = 0; c < kMeshSize; ++c) {
            if (shares[r][c] != 0.0f) {
                strike_played_mesh(mesh, level * shares[r][c], static_cast<float>(r), static_cast<float>(c));
            }
        }
    }
}

bool pressing(const Voice& v) { return v.press_next < v.press_samples; }

// The next part of the pressing hit, before the next sample's step.
void press_next_part(Voice& v) {
    strike_shares(v.mesh, v.press_level * contact_share(v.press_next, v.press_samples), v.pressing);
    ++v.press_next;
}

// The one place a note strikes a voice's skin: the shape moved by the
// touch's offset, its first part now and the rest before the samples that
// follow. A hit still pressing on the same skin is pressed home first.
void press(Voice& v, const StrikeShape& shape, float level, const HitTouch& touch) {
    while (pressing(v)) press_next_part(v);
    for (auto& row : v.pressing) {
        for (float& share : row) share = 0.0f;
    }
    for (int i = 0; i < shape.count; ++i) {
        const StrikePoint& p = shape.points[i];
        add_moved_strike(v.pressing, static_cast<float>(p.row), static_cast<float>(p.column), p.weight, touch.offset);
    }
    v.press_level = level;
    v.press_samples = touch.contact > 1 ? touch.contact : 1;
    v.press_next = 0;
    press_next_part(v);
}

void start_fade(Voice& voice) {
    if (voice.sounding && voice.fade_left == 0) voice.fade_left = kFadeSamples;
}

// A voice for a new note: a silent one; else the fading one nearest its
// end; else the oldest. Either of the last two is cut where it stands.
// Ages count notes since the voice was taken (unsigned, so the count may wrap).
Voice& free_voice(VoicePool& pool) {
    Voice* best = nullptr;
    for (Voice& v : pool.voices) {
        if (!v.sounding) return v;
        if (v.fade_left > 0 && (best == nullptr || v.fade_left < best->fade_left)) best = &v;
    }
    if (best != nullptr) return *best;
    best = &pool.voices[0];
    for (Voice& v : pool.voices) {
        if (pool.notes - v.started > pool.notes - best->started) best = &v;
    }
    return *best;
}

// When the pool is full, the oldest voice that is not already fading starts
// to fade, so that the next note finds a voice coming free.
void keep_one_coming_free(VoicePool& pool) {
    Voice* oldest = nullptr;
    for (Voice& v : pool.voices) {
        if (!v.sounding) return;
        if (v.fade_left > 0) return;
        if (oldest == nullptr || pool.notes - v.started > pool.notes - oldest->started) oldest = &v;
    }
    if (oldest != nullptr) start_fade(*oldest);
}

void strike(VoicePool& pool, const VoiceEvent& event) {
    const StrikePlan& plan = event.plan;
    if (plan.shape == nullptr) return;
    if (plan.same_skin) {
        for (Voice& v : pool.voices) {
            if (v.sounding && v.fade_left == 0 && v.group == plan.group) {
                v.tension = plan.tension;
                press(v, *plan.shape, plan.level, event.touch);
                return;
            }
        }
    } else {
        for (Voice& v : pool.voices) {
            if (v.group == plan.group) start_fade(v);
        }
    }
    Voice& v = free_voice(pool);
    silence_played_mesh(v.mesh);
    v.shape = plan.shape;
    v.touch_level = plan.level;
    v.tension = plan.tension;
    v.until_touch = plan.second_touch;
    v.fade_left = 0;
    v.window_left = kQuietWindow;
    v.window_peak = 0.0f;
    v.started = ++pool.notes;
    v.group = plan.group;
    v.sounding = true;
    v.touch = event.touch;
    v.press_samples = 0;
    v.press_next = 0;
    press(v, *plan.shape, plan.level, event.touch);
    keep_one_coming_free(pool);
}

// `count` samples of one voice added into output.
void ring_voice(Voice& v, float* scratch, float* output, std::uint32_t count) {
    std::uint32_t done = 0;
    while (done < count && v.sounding) {
        std::uint32_t stretch = shorter(shorter(count - done, kLongestStretch), v.window_left);
        if (v.until_touch > 0) stretch = shorter(stretch, v.until_touch);
        // While a hit presses in, a sample at a time, its parts between.
        if (pressing(v)) stretch = 1;
        ring_played_mesh(v.mesh, v.tension, scratch, stretch);
        if (pressing(v)) press_next_part(v);
        float peak = v.window_peak;
        for (std::uint32_t i = 0; i < stretch; ++i) {
            float sample = scratch[i];
            if (v.fade_left > 0) {
                --v.fade_left;
                sample *= static_cast<float>(v.fade_left) * kFadeStep;
                if (v.fade_left == 0) {
                    // The fade's last sample is silent; the voice is free.
                    v.sounding = false;
                    break;
                }
            }
            peak = peak > (sample < 0.0f ? -sample : sample) ? peak : (sample < 0.0f ? -sample : sample);
            output[done + i] += sample;
        }
        if (!v.sounding) return;
        v.window_peak = peak;
        v.window_left -= stretch;
        if (v.window_left == 0) {
            if (v.window_peak < kInaudiblePeak && v.until_touch == 0 && !pressing(v)) {
                v.sounding = false;
                return;
            }
            v.window_left = kQuietWindow;
            v.window_peak = 0.0f;
        }
        if (v.until_touch > 0) {
            v.until_touch -= stretch;
            if (v.until_touch == 0) press(v, *v.shape, v.touch_level, v.touch);
        }
        done += stretch;
    }
}

void ring_voices(VoicePool& pool, float* output, std::uint32_t count) {
    for (Voice& v : pool.voices) {
        if (v.sounding) ring_voice(v, pool.scratch, output, count);
    }
}

}  // namespace

void prepare_voices(VoicePool& pool) {
    for (Voice& v : pool.voices) make_played_mesh(v.mesh);
    silence_voices(pool);
}

void silence_voices(VoicePool& pool) {
    for (Voice& v : pool.voices) {
        v.sounding = false;
        v.fade_left = 0;
        v.until_touch = 0;
        v.press_samples = 0;
        v.press_next = 0;
    }
}

void retune_group(VoicePool& pool, int group, float tension) {
    for (Voice& v : pool.voices) {
        if (v.group == group) v.tension = tension;
    }
}

void render_voices(VoicePool& pool, const VoiceEvent* events, std::uint32_t event_count, float* output,
                   std::uint32_t frames) {
    for (std::uint32_t i = 0; i < frames; ++i) output[i] = 0.0f;
    std::uint32_t done = 0;
    std::uint32_t next = 0;
    while (done < frames) {
        for (; next < event_count && events[next].frame <= done; ++next) {
            if (events[next].kind == VoiceEventKind::kSilence) {
                silence_voices(pool);
            } else {
                strike(pool, events[next]);
            }
        }
        const std::uint32_t end = next < event_count && events[next].frame < frames ? events[next].frame : frames;
        ring_voices(pool, output + done, end - done);
        done = end;
    }
}

int sounding_voices(const VoicePool& pool) {
    int count = 0;
    for (const Voice& v : pool.voices) count += v.sounding ? 1 : 0;
    return count;
}
