// Several instances playing at once on several threads give exactly the
// output they give when played one after another. Built with
// ThreadSanitizer, the same test also shows that instances share no mutable
// state.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "built_plugin.h"
#include "sample_compare.h"

namespace reliability {
namespace {

constexpr int kInstances = 8;
constexpr std::size_t kBlocks = 240;

// One instance's part: its own signal, controls that change every few
// blocks, and its own block sizes (0 included).
struct Part {
    std::vector<float> trigger;
    std::vector<float> level;
    std::vector<std::uint32_t> blocks;
    std::vector<Controls> controls;  // per block
};

Part part(int n) {
    Part p;
    std::uint32_t state = 0x9E3779B9u * static_cast<std::uint32_t>(n + 1);
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    const float tensions[] = {0.1f, 0.2f, 0.3f, 0.375f, 0.43f, 0.05f};
    for (std::size_t b = 0; b < kBlocks; ++b) {
        const std::uint32_t frames = next() % 5 == 0 ? 0 : next() % 300;
        p.blocks.push_back(frames);
        const float tension = tensions[(b / 16 + static_cast<std::size_t>(n)) % 6];
        p.controls.push_back(Controls{tension, static_cast<float>((b / 8 + static_cast<std::size_t>(n)) % 8),
                                      static_cast<float>((b / 8 + 3 * static_cast<std::size_t>(n)) % 8)});
        for (std::uint32_t i = 0; i < frames; ++i) {
            p.trigger.push_back(next() % 97 == 0 ? 1.0f : 0.0f);
            p.level.push_back(static_cast<float>(next() % 2001) / 1000.0f - 1.0f);
        }
    }
    return p;
}

std::vector<float> play(MeshInstance& instance, const Part& p) {
    std::vector<float> trigger = p.trigger, level = p.level;
    std::vector<float> output(trigger.size(), kUnwritten);
    std::size_t at = 0;
    for (std::size_t b = 0; b < p.blocks.size(); ++b) {
        instance.block(p.controls[b], trigger.data() + at, level.data() + at, output.data() + at, p.blocks[b]);
        at += p.blocks[b];
    }
    return output;
}

// Plays every part on its own thread, all released at once, against the
// same parts played one after another; `rounds` times. Instances come from
// `descriptor` and are created and freed on the main thread, as a host
// creates them outside its audio threads.
::testing::AssertionResult concurrent_matches_sequential(const LV2_Descriptor* descriptor, int rounds) {
    std::vector<Part> parts;
    std::vector<std::vector<float>> sequential;
    for (int n = 0; n < kInstances; ++n) {
        parts.push_back(part(n));
        MeshInstance alone(descriptor);
        sequential.push_back(play(alone, parts.back()));
        if (!rings(sequential.back())) {
            return ::testing::AssertionFailure() << "part " << n << " is silent; the comparison would prove nothing";
        }
    }
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::unique_ptr<MeshInstance>> instances;
        for (int n = 0; n < kInstances; ++n) {
            instances.push_back(std::make_unique<MeshInstance>(descriptor));
        }
        std::vector<std::vector<float>> concurrent(kInstances);
        std::atomic<int> waiting{kInstances};
        std::vector<std::thread> threads;
        for (int n = 0; n < kInstances; ++n) {
            threads.emplace_back([&, n] {
                waiting.fetch_sub(1);
                while (waiting.load() > 0) {
                    std::this_thread::yield();
                }
                concurrent[static_cast<std::size_t>(n)] =
                    play(*instances[static_cast<std::size_t>(n)], parts[static_cast<std::size_t>(n)]);
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        for (int n = 0; n < kInstances; ++n) {
            const ::testing::AssertionResult same =
                same_samples(sequential[static_cast<std::size_t>(n)], concurrent[static_cast<std::size_t>(n)]);
            if (!same) {
                return ::testing::AssertionFailure()
                       << "round " << round << ", instance " << n << " on its own thread: " << same.message();
            }
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(Concurrency, InstancesOnSeveralThreadsPlayAsIfAlone) {
    EXPECT_TRUE(concurrent_matches_sequential(built_descriptor(), 4));
}

TEST(Concurrency, SequentialPlayMatchesTheReference) {
    // Guards the test above against a plugin that is wrong the same way on
    // every thread.
    const Part p = part(3);
    std::vector<float> expected(p.trigger.size());
    ReferenceRun reference;
    std::size_t at = 0;
    for (std::size_t b = 0; b < p.blocks.size(); ++b) {
        reference.run(p.controls[b], p.trigger.data() + at, p.level.data() + at, expected.data() + at, p.blocks[b]);
        at += p.blocks[b];
    }
    MeshInstance alone;
    EXPECT_TRUE(same_samples(expected, play(alone, p)));
}

// A deliberately broken plugin for the check itself: each instance keeps
// its own port buffers, but all of them play on one real instance
// underneath, each call made under a lock. So it has no data race and
// touches only the buffers it is given, but its instances share the mesh.
struct SharedUnderneath {
    void* ports[WAVEGUIDE_MESH_PORT_COUNT] = {};

    static std::mutex lock;
    static LV2_Handle real;
    static int users;

    static LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char* path,
                                  const LV2_Feature* const* features) {
        std::lock_guard<std::mutex> hold(lock);
        if (users++ == 0) {
            real = built_descriptor()->instantiate(built_descriptor(), rate, path, features);
        }
        return new SharedUnderneath;
    }
    static void connect_port(LV2_Handle h, uint32_t port, void* data) {
        if (port < WAVEGUIDE_MESH_PORT_COUNT) {
            static_cast<SharedUnderneath*>(h)->ports[port] = data;
        }
    }
    static void activate(LV2_Handle) {
        std::lock_guard<std::mutex> hold(lock);
        built_descriptor()->activate(real);
    }
    static void run(LV2_Handle h, uint32_t frames) {
        std::lock_guard<std::mutex> hold(lock);
        for (std::uint32_t port = 0; port < WAVEGUIDE_MESH_PORT_COUNT; ++port) {
            built_descriptor()->connect_port(real, port, static_cast<SharedUnderneath*>(h)->ports[port]);
        }
        built_descriptor()->run(real, frames);
    }
    static void cleanup(LV2_Handle h) {
        delete static_cast<SharedUnderneath*>(h);
        std::lock_guard<std::mutex> hold(lock);
        if (--users == 0) {
            built_descriptor()->cleanup(real);
        }
    }
};
std::mutex SharedUnderneath::lock;
LV2_Handle SharedUnderneath::real = nullptr;
int SharedUnderneath::users = 0;

TEST(Concurrency, TheCheckCatchesInstancesThatShareState) {
    LV2_Descriptor shared = *built_descriptor();
    shared.instantiate = SharedUnderneath::instantiate;
    shared.connect_port = SharedUnderneath::connect_port;
    shared.activate = SharedUnderneath::activate;
    shared.run = SharedUnderneath::run;
    shared.cleanup = SharedUnderneath::cleanup;
    const ::testing::AssertionResult verdict = concurrent_matches_sequential(&shared, 4);
    EXPECT_FALSE(verdict) << "instances sharing one mesh went unnoticed";
}

}  // namespace
}  // namespace reliability
