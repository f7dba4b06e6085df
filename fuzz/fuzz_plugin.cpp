// Fuzz target for the plugin's LV2 entry points.
//
// The input is a little program for a host: set the three controls to any
// float at all, run blocks of any length (0 included) with trigger and level
// signals built from any floats, reconnect ports between runs, connect
// indices above 5, share the output buffer with the inputs, reactivate,
// re-instantiate, and switch between two live instances. Every block's output
// is compared, bit for bit (any NaN matching any NaN), with a plain reference
// run of the mesh library, and the inputs and stray buffers are checked to be
// left alone. Buffers are sized exactly, and runs of 0 samples get null or
// freed buffers, so under AddressSanitizer any access outside what the plugin
// may touch is caught.
//
// Input format (reading past the end gives zero bytes):
//   float:   one byte c; c < 0x80: kSpecialValues[c & 31];
//            otherwise the next four bytes are the float's bits, little-endian.
//   command: one byte, taken modulo 8:
//     0 control  byte p (p % 3: tension, row, column), float
//     1 run      byte f: f < 0xF0 gives f samples, otherwise u16 (LE) % 4097;
//                if 0 samples: byte z (bit 0: audio ports to null rather than
//                  freed buffers; bit 1: control ports too);
//                else: byte x (L = 1 + (x & 15) pattern steps; bit 7: hold the
//                  last step after the pattern instead of repeating it), then
//                  L pairs of floats (trigger, level)
//     2 activate
//     3 move the control values to newly allocated cells and reconnect them
//     4 connect a stray port: u32 v (LE), port 6 + v % 0xFFFFFFFA, to a
//       canary buffer that must never change
//     5 select the instance: byte % 2
//     6 new instance: cleanup and instantiate again; float sample rate,
//       byte (bit 0: offer an unknown host feature)
//     7 buffer sharing: byte % 5 (separate; output in trigger; output in
//       level; trigger and level one buffer; all three one buffer)
// Each instance is activated before its first run, as a host must.

#include <lv2/core/lv2.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "bit_compare.h"
#include "finding.h"
#include "plugin_under_test.h"
#include "ports.h"
#include "reference_run.h"

namespace {

constexpr std::size_t kMaxSamplesPerInput = std::size_t{1} << 13;
constexpr int kMaxCommandsPerInput = 512;
constexpr int kInstances = 2;
constexpr std::uint32_t kUnwrittenBits = 0x4B3C614Eu;  // 12345678.0, a value no output takes by chance

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Values worth a one-byte encoding: port ranges and their edges, the
// tensions where the mesh changes behaviour, and IEEE special values.
// clang-format off
const float kSpecialValues[32] = {
    0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 0.375f, 0.3f, 0.1f,                                        //  0 to  7
    0.005f, 0.43f, 0.44f, 2.0f, 3.0f, 6.0f, 7.0f, 7.9999995f,                                  //  8 to 15
    8.0f, -0.99999994f, -1.0000001f, 2.9f, kNaN, -kNaN, kInf, -kInf,                           // 16 to 23
    FLT_TRUE_MIN, -FLT_TRUE_MIN, FLT_MIN, FLT_MAX, -FLT_MAX, 1e-20f, 2.4e18f, 1e30f,           // 24 to 31
};
// clang-format on

[[noreturn]] void fail(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::fputs("fuzz_plugin: ", stderr);
    std::vfprintf(stderr, format, arguments);
    std::fputc('\n', stderr);
    va_end(arguments);
    stop_on_finding();
}

// WAVEGUIDE_MESH_FUZZ_TRACE=1 in the environment prints what an input does.
bool tracing() {
    static const bool on = std::getenv("WAVEGUIDE_MESH_FUZZ_TRACE") != nullptr;
    return on;
}

void trace(const char* format, ...) {
    if (!tracing()) {
        return;
    }
    std::va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    std::fputc('\n', stderr);
    va_end(arguments);
}

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool done() const { return at_ >= size_; }

    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

    std::uint32_t u16() {
        const std::uint32_t low = byte();
        return low | (std::uint32_t{byte()} << 8);
    }

    std::uint32_t u32() {
        const std::uint32_t low = u16();
        return low | (u16() << 16);
    }

    float number() {
        const std::uint8_t code = byte();
        return code < 0x80 ? kSpecialValues[code & 31] : from_bits(u32());
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Truncation toward zero lands on a junction: what the reference strikes.
bool on_the_grid(float coordinate) {
    if (!std::isfinite(coordinate)) {
        return false;
    }
    const float truncated = std::trunc(coordinate);
    return truncated >= 0.0f && truncated <= static_cast<float>(kMeshSize - 1);
}

enum Control { kTension, kRow, kColumn };
constexpr std::uint32_t kControlPorts[3] = {WAVEGUIDE_MESH_TENSION, WAVEGUIDE_MESH_EXCITE_ROW,
                                            WAVEGUIDE_MESH_EXCITE_COLUMN};

enum Sharing { kSeparate, kOutputInTrigger, kOutputInLevel, kOneInputBuffer, kOneBuffer, kSharings };

struct Instance {
    LV2_Handle handle = nullptr;
    bool activated = false;
    ReferenceRun reference;
    float last_trigger = 0.0f;
    std::unique_ptr<float> controls[3];
    Sharing sharing = kSeparate;
};

class Host {
public:
    explicit Host(Input& input) : input_(input), plugin_(plugin_under_test()) {
        canary_.resize(16);
        for (std::size_t i = 0; i < canary_.size(); ++i) {
            canary_[i] = from_bits(0x7FA00000u + static_cast<std::uint32_t>(i));
        }
    }

    ~Host() {
        for (Instance& instance : instances_) {
            if (instance.handle) {
                plugin_->cleanup(instance.handle);
            }
        }
    }

    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    void play() {
        for (int command = 0; command < kMaxCommandsPerInput && !input_.done(); ++command) {
            if (samples_ >= kMaxSamplesPerInput) {
                break;
            }
            switch (input_.byte() % 8) {
                case 0: set_control(); break;
                case 1: run(); break;
                case 2:
                    trace("instance %d: activate", selected_);
                    activate(current());
                    break;
                case 3:
                    trace("instance %d: move the controls", selected_);
                    move_controls(current());
                    break;
                case 4: connect_stray_port(); break;
                case 5:
                    selected_ = input_.byte() % kInstances;
                    trace("select instance %d", selected_);
                    break;
                case 6: {
                    const float rate = input_.number();
                    const bool unknown_feature = input_.byte() & 1;
                    trace("instance %d: new instance at rate %g%s", selected_, static_cast<double>(rate),
                          unknown_feature ? ", with an unknown feature" : "");
                    instantiate(instances_[selected_], rate, unknown_feature);
                    break;
                }
                default:
                    current().sharing = static_cast<Sharing>(input_.byte() % kSharings);
                    trace("instance %d: buffer sharing %d", selected_, static_cast<int>(current().sharing));
                    break;
            }
        }
    }

private:
    // The selected instance, instantiated on first use.
    Instance& current() {
        Instance& instance = instances_[selected_];
        if (!instance.handle) {
            instantiate(instance, 48000.0f, false);
        }
        return instance;
    }

    void instantiate(Instance& instance, float sample_rate, bool unknown_feature) {
        if (instance.handle) {
            plugin_->cleanup(instance.handle);
        }
        static const LV2_Feature unknown = {"http://example.org/ns/not-a-real-feature", nullptr};
        static const LV2_Feature* const no_features[] = {nullptr};
        static const LV2_Feature* const one_feature[] = {&unknown, nullptr};
        instance.handle = plugin_->instantiate(plugin_, static_cast<double>(sample_rate), "/nonexistent/bundle/",
                                               unknown_feature ? one_feature : no_features);
        if (!instance.handle) {
            fail("instantiate returned null");
        }
        instance.activated = false;
        // A new instance gets the ports' default values, as a host gives them.
        const float defaults[3] = {0.1f, 3.0f, 3.0f};
        for (int k = 0; k < 3; ++k) {
            instance.controls[k].reset(new float(defaults[k]));
            plugin_->connect_port(instance.handle, kControlPorts[k], instance.controls[k].get());
        }
    }

    void activate(Instance& instance) {
        plugin_->activate(instance.handle);
        instance.reference.activate();
        instance.last_trigger = 0.0f;
        instance.activated = true;
    }

    void set_control() {
        const int k = input_.byte() % 3;
        const float value = input_.number();
        trace("instance %d: %s = %.9g", selected_,
              k == kTension ? "tension"
              : k == kRow   ? "row"
                            : "column",
              static_cast<double>(value));
        *current().controls[k] = value;
    }

    // A plugin that kept the old cells would now read freed memory.
    void move_controls(Instance& instance) {
        for (int k = 0; k < 3; ++k) {
            std::unique_ptr<float> moved(new float(*instance.controls[k]));
            plugin_->connect_port(instance.handle, kControlPorts[k], moved.get());
            instance.controls[k] = std::move(moved);
        }
    }

    void connect_stray_port() {
        const std::uint32_t port = WAVEGUIDE_MESH_PORT_COUNT + input_.u32() % (0xFFFFFFFFu - 5u);
        trace("instance %d: connect port %u", selected_, port);
        plugin_->connect_port(current().handle, port, canary_.data());
    }

    void check_canary() const {
        for (std::size_t i = 0; i < canary_.size(); ++i) {
            if (bits(canary_[i]) != 0x7FA00000u + i) {
                fail("the plugin wrote into the buffer given to a port above 5 (float %zu is now 0x%08x)", i,
                     bits(canary_[i]));
            }
        }
    }

    void run() {
        Instance& instance = current();
        const std::uint8_t f = input_.byte();
        std::uint32_t frames = f < 0xF0 ? f : input_.u16() % 4097u;
        frames = static_cast<std::uint32_t>(std::min<std::size_t>(frames, kMaxSamplesPerInput - samples_));
        if (!instance.activated) {
            activate(instance);
        }
        if (frames == 0) {
            run_nothing(instance);
        } else {
            run_block(instance, frames);
        }
        samples_ += frames;
        ++blocks_;
    }

    // A run of no samples may get buffers that are not there at all.
    void run_nothing(Instance& instance) {
        const std::uint8_t z = input_.byte();
        const bool null_audio = z & 1;
        const bool controls_too = z & 2;
        trace("instance %d: run 0 samples, audio ports %s%s", selected_, null_audio ? "null" : "freed",
              controls_too ? ", control ports too" : "");
        std::vector<float> freed(1);
        float* const gone = freed.data();
        freed = std::vector<float>();  // `gone` now points at freed memory
        float* const audio = null_audio ? nullptr : gone;
        for (std::uint32_t port : {WAVEGUIDE_MESH_TRIGGER, WAVEGUIDE_MESH_OUTPUT, WAVEGUIDE_MESH_EXCITE_LEVEL}) {
            plugin_->connect_port(instance.handle, port, audio);
        }
        if (controls_too) {
            for (std::uint32_t port : kControlPorts) {
                plugin_->connect_port(instance.handle, port, audio);
            }
        }
        plugin_->run(instance.handle, 0);
        if (controls_too) {
            for (int k = 0; k < 3; ++k) {
                plugin_->connect_port(instance.handle, kControlPorts[k], instance.controls[k].get());
            }
        }
        check_canary();
    }

    void run_block(Instance& instance, std::uint32_t frames) {
        const std::uint8_t x = input_.byte();
        const std::size_t steps = 1 + (x & 15u);
        const bool hold = x & 0x80u;
        float trigger_steps[16];
        float level_steps[16];
        for (std::size_t s = 0; s < steps; ++s) {
            trigger_steps[s] = input_.number();
            level_steps[s] = input_.number();
        }

        // Exactly sized, so that AddressSanitizer sees any access past the end.
        std::vector<float> a(frames), b(frames), c(frames);
        float* trigger = a.data();
        float* level = b.data();
        float* output = c.data();
        switch (instance.sharing) {
            case kSeparate: break;
            case kOutputInTrigger: output = trigger; break;
            case kOutputInLevel: output = level; break;
            case kOneInputBuffer: level = trigger; break;
            default: level = output = trigger; break;
        }
        for (std::size_t i = 0; i < frames; ++i) {
            const std::size_t s = hold ? std::min(i, steps - 1) : i % steps;
            b[i] = level_steps[s];
            a[i] = trigger_steps[s];
            c[i] = from_bits(kUnwrittenBits);
        }
        // What the plugin should see, before it overwrites anything.
        const std::vector<float> seen_trigger(trigger, trigger + frames);
        const std::vector<float> seen_level(level, level + frames);

        plugin_->connect_port(instance.handle, WAVEGUIDE_MESH_TRIGGER, trigger);
        plugin_->connect_port(instance.handle, WAVEGUIDE_MESH_EXCITE_LEVEL, level);
        plugin_->connect_port(instance.handle, WAVEGUIDE_MESH_OUTPUT, output);
        const Controls controls{*instance.controls[kTension], *instance.controls[kRow], *instance.controls[kColumn]};
        trace("instance %d: run %u samples, %zu-step pattern%s, sharing %d", selected_, frames, steps,
              hold ? " held" : " repeated", static_cast<int>(instance.sharing));
        plugin_->run(instance.handle, frames);

        const bool strikes_land = on_the_grid(controls.row) && on_the_grid(controls.column);
        for (std::size_t i = 0; i < frames; ++i) {
            const float t = seen_trigger[i];
            const bool rising = t > 0.0f && !(instance.last_trigger > 0.0f);
            const float expected = instance.reference.sample(controls, rising && strikes_land, seen_level[i]);
            instance.last_trigger = t;
            if (!same_sample(expected, output[i])) {
                fail(
                    "instance %d, block %d, sample %zu of %u (sharing %d): plugin gave %.9g (0x%08x), "
                    "reference %.9g (0x%08x); tension %.9g, row %.9g, column %.9g",
                    selected_, blocks_, i, frames, static_cast<int>(instance.sharing), static_cast<double>(output[i]),
                    bits(output[i]), static_cast<double>(expected), bits(expected),
                    static_cast<double>(controls.tension), static_cast<double>(controls.row),
                    static_cast<double>(controls.column));
            }
        }
        // Inputs that are not also the output must come back untouched.
        for (std::size_t i = 0; i < frames; ++i) {
            if (trigger != output && bits(trigger[i]) != bits(seen_trigger[i])) {
                fail("block %d: the plugin wrote into the trigger input at sample %zu", blocks_, i);
            }
            if (level != output && bits(level[i]) != bits(seen_level[i])) {
                fail("block %d: the plugin wrote into the excitation level input at sample %zu", blocks_, i);
            }
        }
        check_canary();
    }

    Input& input_;
    const LV2_Descriptor* const plugin_;
    Instance instances_[kInstances];
    int selected_ = 0;
    std::vector<float> canary_;
    std::size_t samples_ = 0;
    int blocks_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    Host host(input);
    host.play();
    return 0;
}
