// connect_port, activate and run are real-time safe: they call no heap
// function and make no system call, whatever the inputs.
//
// The calls are made in a forked child that has entered seccomp strict
// mode, where any system call other than read, write, exit and sigreturn
// kills it, and with the process's heap functions counting their calls
// (heap_counter.c). The child reports each stage it enters, and the heap
// calls made so far, by writing to a pipe, and leaves with a raw exit
// system call. Deliberately misbehaving plugins run through the same check
// show that it catches both faults.

#include <gtest/gtest.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cfloat>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "built_plugin.h"
#include "heap_counter.h"
#include "sample_compare.h"

#include <lv2/atom/forge.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>

#include "drum_ports.h"

namespace reliability {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// This is the length of the static sample buffers, so no stage may ask for more frames: fill() and
// run would go past their ends. The longest stages use exactly 4096.
constexpr std::uint32_t kMaxFrames = 4096;

// These are the signals fill() can write, for either input. The strikes come from kPulses in most
// stages, and the level signal then decides how hard each one is.
enum Fill { kZeros, kPulses, kHigh, kSpecial, kRamp, kTiny };
// This says which buffer run writes to. With the output in an input buffer, run overwrites its own
// input as it goes. kNullBuffers passes null for all three and so belongs only with 0 frames.
enum Sharing { kSeparate, kOutputInTrigger, kOutputInLevel, kNullBuffers };

// One stage of the checked calls.
struct Stage {
    // The name ends up in Verdict::where, and TheCheckCatchesHeapAndSystemCalls compares that
    // text, so renaming a stage used there means changing the expected string as well.
    const char* name;
    Controls controls;
    Fill trigger;
    Fill level;
    std::uint32_t frames;
    Sharing sharing;
    bool activate_first;
    // Inputs are filled afresh before each run, but the plugin keeps its state from one run to the
    // next. With kHigh and 300 blocks of 1 sample, only that kept state can tell a held trigger
    // from a new one.
    int repeat;  // the block is run this many times in a row
};

// clang-format off
const Stage kStages[] = {
    // name, controls (tension, row, column), trigger and level signals, frames, buffer sharing, activate first, runs
    {"first run after activate, tension 0.375",         {0.375f, 2.0f, 1.0f},       kPulses,  kRamp,    4096, kSeparate,       true,  1},
    {"tension NaN",                                     {kNaN, 3.0f, 3.0f},         kPulses,  kRamp,     512, kSeparate,       false, 1},
    {"activate after NaN, tension infinite",            {kInf, 3.0f, 3.0f},         kPulses,  kRamp,     512, kSeparate,       true,  1},
    {"tension 0",                                       {0.0f, 3.0f, 3.0f},         kPulses,  kRamp,     512, kSeparate,       true,  1},
    {"tension -0",                                      {-0.0f, 3.0f, 3.0f},        kPulses,  kRamp,     512, kSeparate,       false, 1},
    {"tension 1e-20, infinite loading",                 {1e-20f, 3.0f, 3.0f},       kPulses,  kRamp,     512, kSeparate,       true,  1},
    {"tension 3e18, zero loading",                      {3e18f, 3.0f, 3.0f},        kPulses,  kRamp,     512, kSeparate,       true,  1},
    {"tension -FLT_MAX",                                {-FLT_MAX, 3.0f, 3.0f},     kPulses,  kRamp,     512, kSeparate,       true,  1},
    {"subnormal tension",                               {FLT_TRUE_MIN, 3.0f, 3.0f}, kPulses,  kRamp,     512, kSeparate,       true,  1},
    {"row NaN",                                         {0.3f, kNaN, 3.0f},         kPulses,  kRamp,     512, kSeparate,       true,  1},
    {"column infinite",                                 {0.3f, 3.0f, kInf},         kPulses,  kRamp,     512, kSeparate,       false, 1},
    {"row -1, column 8",                                {0.3f, -1.0f, 8.0f},        kPulses,  kRamp,     512, kSeparate,       false, 1},
    {"row -1e30, column 1e30",                          {0.3f, -1e30f, 1e30f},      kPulses,  kRamp,     512, kSeparate,       false, 1},
    {"NaN, infinite, huge and subnormal strike levels", {0.375f, 1.0f, 1.0f},       kPulses,  kSpecial, 1024, kSeparate,       true,  1},
    {"NaN, infinite and subnormal triggers",            {0.375f, 6.0f, 6.0f},       kSpecial, kRamp,    1024, kSeparate,       true,  1},
    {"0 samples with null buffers",                     {kNaN, kNaN, kNaN},         kZeros,   kZeros,      0, kNullBuffers,    false, 8},
    {"output in the trigger buffer",                    {0.3f, 2.0f, 2.0f},         kPulses,  kRamp,    1024, kOutputInTrigger, true,  1},
    {"output in the level buffer",                      {0.3f, 4.0f, 5.0f},         kPulses,  kRamp,    1024, kOutputInLevel,  false, 1},
    {"trigger held high across blocks of 1 sample",     {0.2f, 2.0f, 1.0f},         kHigh,    kRamp,       1, kSeparate,       true,  300},
    {"a ring of level 1e-36 through subnormal values",  {0.3f, 3.0f, 3.0f},         kPulses,  kTiny,    4096, kSeparate,       true,  4},
    {"tension 0.5, running away to NaN",                {0.5f, 3.0f, 4.0f},         kPulses,  kRamp,    2048, kSeparate,       true,  1},
    {"activate and play again",                         {0.1f, 2.0f, 1.0f},         kPulses,  kRamp,    4096, kSeparate,       true,  1},
};
// clang-format on
constexpr int kStageCount = static_cast<int>(sizeof kStages / sizeof kStages[0]);
// Before the stages: connecting every port, and ports that do not exist.
constexpr int kConnectStage = -1;

// All buffers are static: nothing is allocated once the checked calls start.
float g_trigger[kMaxFrames];
float g_level[kMaxFrames];
float g_output[kMaxFrames];
// This is a harmless target for port numbers the plugins do not have. It is larger than one float,
// and it is never used as a signal buffer.
float g_stray[16];
// The control ports are connected to these fields once. Stages change the controls by assigning to
// this object, not by connecting again.
Controls g_controls;

// Writes the first `frames` samples of the buffer and leaves the rest as they were. It runs inside
// the checked part too, so it must stay free of heap and system calls.
void fill(float* buffer, Fill kind, std::uint32_t frames) {
    // Ten values, matching the i % 10 below. As strike levels under kPulses they are picked at
    // frames 0, 37, 74 and so on, giving indices 0, 7, 4, ..., so ten strikes, the last at frame
    // 333, meet all ten.
    const float special[] = {kNaN, kInf, -kInf, FLT_TRUE_MIN, -0.0f, FLT_MAX, 1.0f, 0.0f, -FLT_MAX, -FLT_TRUE_MIN};
    for (std::uint32_t i = 0; i < frames; ++i) {
        switch (kind) {
            case kZeros: buffer[i] = 0.0f; break;
            // The period of 37 has no common factor with the ramp's 64, so successive pulses meet
            // different levels: -1 at frame 0, then 37 / 32 - 1 = 0.15625 at frame 37.
            case kPulses: buffer[i] = i % 37 == 0 ? 1.0f : 0.0f; break;
            case kHigh: buffer[i] = 1.0f; break;
            case kSpecial: buffer[i] = special[i % 10]; break;
            // Climbs in steps of 1/32 from -1 at i = 0 through 0 at i = 32 to 0.96875 at i = 63,
            // then falls back to -1.
            case kRamp: buffer[i] = static_cast<float>(i % 64) / 32.0f - 1.0f; break;
            case kTiny: buffer[i] = 1e-36f; break;
        }
    }
}

// Keeps heap calls from being optimised away.
void* volatile g_sink = nullptr;

// What the child reports: the stage it enters, with the heap calls so far.
struct Record {
    // An index into the stage table, or kConnectStage (-1) before the first stage, or the table's
    // length in the closing record.
    std::int32_t stage;
    // A running total since heap_counter_start(), not a count per stage. The parent gets a stage's
    // share by subtracting neighbouring records.
    std::int32_t heap_calls;
    // Set only in the closing record. Its absence tells the parent that the child stopped early,
    // even if the exit status looks normal.
    std::int32_t finished;
};

// Called on entering a stage, so the count it sends covers everything up to that point and nothing
// of the stage itself. It needs only write, which strict mode allows, and builds its record on the
// stack.
void report(int fd, int stage, bool finished) {
    const Record record{stage, static_cast<std::int32_t>(heap_counter_calls()), finished ? 1 : 0};
    const ssize_t written = write(fd, &record, sizeof record);
    (void)written;
}

// The checked calls, made by the child after it entered strict mode.
void checked_calls(const LV2_Descriptor* plugin, LV2_Handle instance, int fd) {
    // Sent before the first connect_port, so that a child killed while connecting still has a
    // record naming what it was doing, and the parent has a starting count.
    report(fd, kConnectStage, false);
    // The plugin's six ports are numbered 0 to 5. 6 and 7 lie just past them, while 0x80000000 and
    // 0xFFFFFFFF would turn negative if a port number were treated as a signed 32-bit integer.
    for (std::uint32_t port : {6u, 7u, 0x80000000u, 0xFFFFFFFFu}) {
        plugin->connect_port(instance, port, g_stray);
    }
    plugin->connect_port(instance, WAVEGUIDE_MESH_TENSION, &g_controls.tension);
    plugin->connect_port(instance, WAVEGUIDE_MESH_EXCITE_ROW, &g_controls.row);
    plugin->connect_port(instance, WAVEGUIDE_MESH_EXCITE_COLUMN, &g_controls.column);

    for (int s = 0; s < kStageCount; ++s) {
        const Stage& stage = kStages[s];
        // Reported before activate, so that a fault in activate is charged to the stage that asked
        // for it.
        report(fd, s, false);
        if (stage.activate_first) {
            plugin->activate(instance);
        }
        // The control ports already point here, so this assignment is all that run needs to see
        // new values. It comes after activate, which therefore still finds the previous stage's
        // controls behind its ports.
        g_controls = stage.controls;
        float* trigger = g_trigger;
        float* level = g_level;
        float* output = g_output;
        switch (stage.sharing) {
            case kSeparate: break;
            case kOutputInTrigger: output = trigger; break;
            case kOutputInLevel: output = level; break;
            case kNullBuffers: trigger = level = output = nullptr; break;
        }
        // The buffers are filled again for each run, because a run whose output shares an input
        // buffer has overwritten that input.
        for (int r = 0; r < stage.repeat; ++r) {
            if (trigger) {
                fill(trigger, stage.trigger, stage.frames);
            }
            if (level && level != trigger) {
                fill(level, stage.level, stage.frames);
            }
            // The audio ports are connected before every run, as LV2 permits a host to do, which
            // puts connect_port under the same check as run.
            plugin->connect_port(instance, WAVEGUIDE_MESH_TRIGGER, trigger);
            plugin->connect_port(instance, WAVEGUIDE_MESH_EXCITE_LEVEL, level);
            plugin->connect_port(instance, WAVEGUIDE_MESH_OUTPUT, output);
            plugin->run(instance, stage.frames);
        }
    }
    // Closes the last stage: its heap calls only show as the difference to this record. It also
    // carries the finished flag, without which the parent reports a failure.
    report(fd, kStageCount, true);
}

// Turns a reported stage number into text for the verdict. The closing record holds kStageCount,
// which is outside the table and gives the last answer.
std::string stage_name(int stage) {
    if (stage == kConnectStage) return "connecting the ports";
    if (stage >= 0 && stage < kStageCount) return std::string("stage \"") + kStages[stage].name + "\"";
    return "after the last stage";
}

// What the check found.
struct Verdict {
    // Starts as kOther, so a path that returns without setting a kind counts as a failure. The
    // enumerators' order must match the kinds array in operator<<, which is indexed by them.
    enum Kind { kClean, kHeapCall, kSystemCall, kOther } kind = kOther;
    std::string where;  // the stage the fault showed in
    std::string detail;
};

// Lets gtest messages show the whole verdict, for example: heap call in stage "activate and play
// again" (2 calls). Empty parts are left out.
std::ostream& operator<<(std::ostream& out, const Verdict& v) {
    const char* kinds[] = {"clean", "heap call", "system call", "other failure"};
    out << kinds[v.kind];
    if (!v.where.empty()) out << " in " << v.where;
    if (!v.detail.empty()) out << " (" << v.detail << ")";
    return out;
}

// Instantiates the plugin in a forked child, enters strict mode, makes the
// checked calls and judges what happened.
Verdict check(const LV2_Descriptor* plugin) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        return Verdict{Verdict::kOther, "", "pipe failed"};
    }
    // Strict mode cannot be left again and ends in SIGKILL on a forbidden call, so it is confined
    // to a child. The child inherits the loaded plugin at the same addresses, which keeps the
    // descriptor's function pointers valid there.
    const pid_t child = fork();
    if (child < 0) {
        return Verdict{Verdict::kOther, "", "fork failed"};
    }
    if (child == 0) {
        close(pipe_fds[0]);
        static const LV2_Feature* const features[] = {nullptr};
        // Done before counting and strict mode start, since instantiate is not among the real-time
        // entry points and is free to allocate.
        LV2_Handle instance = plugin->instantiate(plugin, 48000.0, "/nonexistent/bundle/", features);
        if (!instance) {
            // Exit codes tell the parent where the child gave up: 2 for a failed instantiate, 3
            // for a refused strict mode, and 0 once all stages were played.
            syscall(SYS_exit, 2);
        }
        // A chunk of the size the misbehaving plugins ask for is left in the
        // allocator's cache, so their heap calls need no system call.
        g_sink = malloc(32);
        free(g_sink);
        // Started after the warm-up malloc and free, so those two are not counted. From here to
        // the final exit every heap call in the child counts against the plugin.
        heap_counter_start();
        if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) {
            syscall(SYS_exit, 3);
        }
        checked_calls(plugin, instance, pipe_fds[1]);
        // The raw call is needed here: glibc's exit and _exit end in exit_group, which strict mode
        // does not allow. It also skips exit handlers and the flushing of stdio buffers copied
        // from the parent.
        syscall(SYS_exit, 0);
    }
    // The parent must give up its own write end. Otherwise the pipe would keep a writer after the
    // child has gone, and the read loop below would wait for ever instead of seeing end of file.
    close(pipe_fds[1]);
    std::vector<Record> records;
    Record record;
    // The records are far smaller than the size up to which pipe writes are atomic, so each read
    // yields one whole record. End of file, an error or a short read ends the loop.
    while (read(pipe_fds[0], &record, sizeof record) == static_cast<ssize_t>(sizeof record)) {
        records.push_back(record);
    }
    close(pipe_fds[0]);
    int status = 0;
    // The pipe is drained first, so the child can never be stuck writing to a full pipe while the
    // parent waits for it here.
    waitpid(child, &status, 0);

    Verdict verdict;
    // Strict mode punishes a forbidden system call with SIGKILL. Stages are reported on entry, so
    // the last record names the stage in which the call was made. This case is tested first
    // because a killed child would also meet the next condition.
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
        verdict.kind = Verdict::kSystemCall;
        verdict.where = records.empty() ? "entering strict mode" : stage_name(records.back().stage);
        return verdict;
    }
    // Anything but a normal exit with status 0 and a closing record is a failure of the check
    // itself and must not pass as clean.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || records.empty() || !records.back().finished) {
        std::ostringstream detail;
        if (WIFEXITED(status)) {
            detail << "child exited with " << WEXITSTATUS(status)
                   << (WEXITSTATUS(status) == 3 ? ": seccomp strict mode unavailable" : "");
        } else if (WIFSIGNALED(status)) {
            detail << "child killed by signal " << WTERMSIG(status);
        }
        verdict.detail = detail.str();
        verdict.where = records.empty() ? "" : stage_name(records.back().stage);
        return verdict;
    }
    // A rise between two records happened during the earlier one's stage. If stage 0 calls malloc
    // and free once each, the totals read 0 on entering stage 0 and 2 on entering stage 1, so
    // stage 0 is named with "2 calls". Only the first such stage is reported.
    for (std::size_t i = 1; i < records.size(); ++i) {
        if (records[i].heap_calls > records[i - 1].heap_calls) {
            verdict.kind = Verdict::kHeapCall;
            verdict.where = stage_name(records[i - 1].stage);
            verdict.detail = std::to_string(records[i].heap_calls - records[i - 1].heap_calls) + " calls";
            return verdict;
        }
    }
    // The loop above sees differences only. Calls made between heap_counter_start() and the first
    // record would be in every total alike, so they are looked for here.
    if (records.front().heap_calls != 0) {
        verdict.kind = Verdict::kHeapCall;
        verdict.where = "entering strict mode";
        return verdict;
    }
    verdict.kind = Verdict::kClean;
    return verdict;
}

TEST(RealTime, EntryPointsMakeNoHeapOrSystemCallWhateverTheInput) {
    const Verdict verdict = check(built_descriptor());
    EXPECT_EQ(Verdict::kClean, verdict.kind) << verdict;
}

// Misbehaving plugins for the check itself: the real plugin with one entry
// point doing one thing it must not.
const LV2_Descriptor* g_real = nullptr;

// Asks for the same 32 bytes that check() left in the allocator's cache. A larger request could
// make the allocator call the system, and the verdict would then be kSystemCall instead of the
// expected kHeapCall.
void run_then_allocate(LV2_Handle h, uint32_t frames) {
    g_real->run(h, frames);
    g_sink = malloc(32);
    free(g_sink);
}
// Shows that activate is watched as well as run. The first stage activates, so the fault is
// expected there and not in the connecting stage.
void activate_with_calloc(LV2_Handle h) {
    g_sink = calloc(1, 32);
    free(g_sink);
    g_real->activate(h);
}
// Misbehaves only for empty blocks, so all earlier stages have to pass. That proves the verdict
// names the stage at fault and not just the first one.
void empty_run_with_system_call(LV2_Handle h, uint32_t frames) {
    if (frames == 0) {
        syscall(SYS_sched_yield);
    }
    g_real->run(h, frames);
}
// Port 6, the first stray port that checked_calls() tries, already sets this off, so the child
// dies before any numbered stage begins.
void stray_connect_port_with_system_call(LV2_Handle h, uint32_t port, void* data) {
    if (port >= WAVEGUIDE_MESH_PORT_COUNT) {
        syscall(SYS_getppid);
    }
    g_real->connect_port(h, port, data);
}

TEST(RealTime, TheCheckCatchesHeapAndSystemCalls) {
    // Must be set before check() forks, since the wrappers in the child call through the copy of
    // this pointer they inherit.
    g_real = built_descriptor();
    struct Case {
        const char* name;
        LV2_Descriptor descriptor;
        Verdict::Kind expected;
        const char* where;
    };
    // Copies of the real descriptor, each with one function pointer replaced below. Everything
    // else, instantiate included, remains the plugin's own.
    LV2_Descriptor allocating_run = *g_real, allocating_activate = *g_real, yielding_run = *g_real,
                   stray_connect_with_syscall = *g_real;
    allocating_run.run = run_then_allocate;
    allocating_activate.activate = activate_with_calloc;
    yielding_run.run = empty_run_with_system_call;
    stray_connect_with_syscall.connect_port = stray_connect_port_with_system_call;
    const Case cases[] = {
        {"run calls malloc and free", allocating_run, Verdict::kHeapCall,
         "stage \"first run after activate, tension 0.375\""},
        {"activate calls calloc and free", allocating_activate, Verdict::kHeapCall,
         "stage \"first run after activate, tension 0.375\""},
        {"a run of 0 samples yields the processor", yielding_run, Verdict::kSystemCall,
         "stage \"0 samples with null buffers\""},
        {"connect_port of a port above 5 asks for the parent process", stray_connect_with_syscall, Verdict::kSystemCall,
         "connecting the ports"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a child of its own, so one killed by strict mode has no effect on the
        // cases after it.
        const Verdict verdict = check(&c.descriptor);
        EXPECT_EQ(c.expected, verdict.kind) << verdict;
        EXPECT_EQ(c.where, verdict.where) << verdict;
    }
}

// How deep run goes into the stack of an audio thread, found by painting a
// small thread stack and looking for the deepest byte no longer painted.
// The thread's own start-up (and its TLS, at the top of the stack) and this
// test's own calls are the same with and without the plugin, so the same
// thread with an empty run in the plugin's place is taken away.
constexpr std::size_t kThreadStack = std::size_t{64} * 1024;
// The most bytes that run may use beyond what the same thread uses with run_nothing in its place.
constexpr std::size_t kRunStackBudget = 2048;
constexpr unsigned char kPaint = 0xA5;

struct StackProbe {
    const LV2_Descriptor* plugin;
    LV2_Handle instance;
};

// The thread body for both measurements. It plays the stages only for the depth they reach, so
// activate_first and repeat are ignored, and the plugin's state carries over from stage to stage.
void* run_blocks(void* argument) {
    const StackProbe* probe = static_cast<const StackProbe*>(argument);
    for (const Stage& stage : kStages) {
        // The ports were connected once, to three separate buffers, so stages that need shared or
        // null buffers cannot be played here.
        if (stage.frames == 0 || stage.sharing != kSeparate) continue;
        g_controls = stage.controls;
        fill(g_trigger, stage.trigger, stage.frames);
        fill(g_level, stage.level, stage.frames);
        // Each stage is played at its full length and then as blocks of 1 and 3 samples, so that
        // the code run uses for very short blocks is measured too.
        for (const std::uint32_t frames : {stage.frames, 1u, 3u}) probe->plugin->run(probe->instance, frames);
    }
    return nullptr;
}

// Has the signature of run and is kept out of line, so the idle thread makes the same calls
// through the descriptor and differs only in what happens inside them.
__attribute__((noinline)) void run_nothing(LV2_Handle, uint32_t) {}

// Bytes of a painted stack of kThreadStack that `body` touched.
std::size_t stack_touched(void* (*body)(void*), void* argument) {
    // The spare 4096 bytes leave room to move the start up to a page boundary. If the data begins
    // 16 bytes past one, the start moves by 4080 and the 65536 bytes of stack end 16 bytes before
    // the end of the vector.
    std::vector<unsigned char> stack(kThreadStack + 4096, kPaint);
    // The first page boundary in the buffer.
    const std::uintptr_t past_boundary = reinterpret_cast<std::uintptr_t>(stack.data()) % 4096;
    unsigned char* base = stack.data() + (past_boundary == 0 ? 0 : 4096 - past_boundary);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // With memory supplied by the caller, the thread library adds no guard area of its own, so
    // reaching the end of the stack has to be recognised from the paint.
    pthread_attr_setstack(&attributes, base, kThreadStack);
    pthread_t thread{};
    if (pthread_create(&thread, &attributes, body, argument) != 0) return kThreadStack;
    // The stack may be examined, and the vector released, only after the thread has ended.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    // The stack grows downwards on the platforms tested, so base is its deep end and the paint
    // survives there longest. If the first changed byte is at offset 60000, then 65536 - 60000 =
    // 5536 bytes were touched.
    std::size_t untouched = 0;
    while (untouched < kThreadStack && base[untouched] == kPaint) ++untouched;
    return kThreadStack - untouched;
}

TEST(RealTime, RunNeedsLittleStack) {
    const LV2_Descriptor* plugin = built_descriptor();
    static const LV2_Feature* const features[] = {nullptr};
    LV2_Handle instance = plugin->instantiate(plugin, 48000.0, "/nonexistent/bundle/", features);
    ASSERT_NE(instance, nullptr);
    plugin->connect_port(instance, WAVEGUIDE_MESH_TRIGGER, g_trigger);
    plugin->connect_port(instance, WAVEGUIDE_MESH_EXCITE_LEVEL, g_level);
    plugin->connect_port(instance, WAVEGUIDE_MESH_OUTPUT, g_output);
    plugin->connect_port(instance, WAVEGUIDE_MESH_TENSION, &g_controls.tension);
    plugin->connect_port(instance, WAVEGUIDE_MESH_EXCITE_ROW, &g_controls.row);
    plugin->connect_port(instance, WAVEGUIDE_MESH_EXCITE_COLUMN, &g_controls.column);
    plugin->activate(instance);
    // Shares everything but run with the real descriptor, and is given the same instance handle,
    // which run_nothing ignores.
    LV2_Descriptor idle_plugin = *plugin;
    idle_plugin.run = run_nothing;
    StackProbe probe{plugin, instance}, idle_probe{&idle_plugin, instance};
    const std::size_t idle = stack_touched(run_blocks, &idle_probe);
    const std::size_t running = stack_touched(run_blocks, &probe);
    // Cleaned up before the assertions, because a failing ASSERT_LT returns from the test at once.
    plugin->cleanup(instance);
    ASSERT_LT(running, kThreadStack) << "run reached the end of a " << kThreadStack << "-byte thread stack";
    // Both values are unsigned, so a plain subtraction would wrap to a huge number if the idle
    // thread happened to touch more.
    const std::size_t used = running > idle ? running - idle : 0;
    RecordProperty("run_stack_bytes", static_cast<int>(used));
    EXPECT_LE(used, kRunStackBudget) << "run takes " << used << " bytes of the audio thread's stack";
}

// ---- the drum ---------------------------------------------------------------
// The same check for the drum's audio-thread entry points: connect_port,
// activate and run with MIDI sequences of every kind, in every note mode,
// at the internal rate and at rates where the resampler runs.

// A urid:map over a fixed table: it is called only while instantiating,
// before strict mode, but allocates nothing all the same.
struct FixedUridMap {
    // Holds the callers' pointers without copying the text, so every mapped string has to outlive
    // the table. A URI's id is its index plus one, because 0 means failure in LV2.
    const char* uris[16] = {};
    LV2_URID count = 0;
    static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri) {
        auto* self = static_cast<FixedUridMap*>(handle);
        for (LV2_URID i = 0; i < self->count; ++i) {
            // Compares the text and not the pointers, since the test and the plugin each have
            // their own copy of the same URI. Both must get the same id, or the drum would not
            // recognise the forged events.
            if (std::strcmp(self->uris[i], uri) == 0) return i + 1;
        }
        if (self->count == 16) return 0;
        self->uris[self->count] = uri;
        return ++self->count;
    }
};
// Filled partly by forge_drum_sequences() in the parent. The forked child inherits it, so the ids
// written into the sequences are the ones the drum is given when it instantiates.
FixedUridMap g_urids;
LV2_URID_Map g_urid_map{&g_urids, FixedUridMap::map};

enum DrumMidi { kNoEvents, kEveryFrameTwice, kAllSoundOff, kMalformed, kEveryNote, kBeatTime };

struct DrumStage {
    const char* name;
    // The first six are in the order of the port numbers that start at
    // WAVEGUIDE_MESH_DRUM_TENSION. The seventh is connected separately.
    float controls[7];  // tension, row, column, level, velocity sensitivity, note mode, variation
    DrumMidi midi;
    std::uint32_t frames;
    bool activate_first;
    // Every repetition plays the same forged sequence, whose event times count from the start of
    // the block.
    int repeat;
};

// clang-format off
const DrumStage kDrumStages[] = {
    {"drum: two notes in every frame",            {0.1f, 3.0f, 3.0f, 1.0f, 1.0f, 0.0f, 0.2f},  kEveryFrameTwice, 1024, true,  1},
    {"drum: all sound off between notes",         {0.3f, 2.0f, 1.0f, 8.0f, 0.5f, 0.0f, 0.2f},  kAllSoundOff,     1024, false, 1},
    {"drum: malformed events",                    {0.05f, 5.0f, 4.0f, 1.0f, 1.0f, 0.0f, 0.2f}, kMalformed,       1024, false, 1},
    {"drum: every note choosing the junction",    {0.05f, 3.0f, 3.0f, 1.0f, 1.0f, 1.0f, 1.0f}, kEveryNote,        512, true,  1},
    {"drum: every note choosing the pitch",       {0.05f, 3.0f, 3.0f, 1.0f, 1.0f, 2.0f, 0.2f}, kEveryNote,        512, false, 1},
    {"drum: every note of the kit, voices stolen", {0.05f, 3.0f, 3.0f, 8.0f, 1.0f, 3.0f, 0.2f}, kEveryNote,        512, false, 1},
    {"drum: two kit notes in every frame",        {0.1f, 3.0f, 3.0f, 8.0f, 1.0f, 3.0f, 0.2f},  kEveryFrameTwice, 1024, false, 1},
    {"drum: soft notes pressing in every frame",  {0.005f, 3.0f, 3.0f, 1.0f, 1.0f, 1.0f, 0.2f}, kEveryFrameTwice, 1024, false, 2},
    {"drum: all sound off on pressing notes",     {0.01f, 2.0f, 1.0f, 8.0f, 1.0f, 2.0f, 0.2f},  kAllSoundOff,     1024, false, 1},
    {"drum: beat time",                           {0.1f, 3.0f, 3.0f, 1.0f, 1.0f, 0.0f, 0.2f},  kBeatTime,         256, false, 1},
    {"drum: NaN controls",                        {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN},  kEveryFrameTwice,  512, false, 1},
    {"drum: NaN controls, notes choosing the junction", {kNaN, kNaN, kNaN, kNaN, kNaN, 1.0f, kNaN}, kEveryFrameTwice, 512, false, 1},
    {"drum: blocks of 1 sample",                  {0.2f, 2.0f, 2.0f, 1.0f, 1.0f, 0.0f, 0.2f},  kEveryFrameTwice,    1, true,  300},
    {"drum: blocks of 1 sample, converted",       {0.2f, 2.0f, 2.0f, 1.0f, 1.0f, 1.0f, 0.2f},  kEveryFrameTwice,    1, false, 300},
    {"drum: 0 samples, MIDI not connected",       {0.1f, 3.0f, 3.0f, 1.0f, 1.0f, 0.0f, 0.2f},  kNoEvents,           0, false, 8},
};
// clang-format on
constexpr int kDrumStageCount = static_cast<int>(sizeof kDrumStages / sizeof kDrumStages[0]);

// Atoms need 8-byte alignment, and the row size keeps it for every stage. An event here takes 24
// bytes: 8 of time, 8 of atom header and a body padded to 8. The largest stage, kMalformed, has 5
// events in each of 1024 frames, which is 122880 bytes plus the sequence header, below the 131072
// available.
alignas(8) std::uint8_t g_midi[kDrumStageCount][1 << 17];
float g_drum_controls[7];
float g_drum_latency;

// Every stage's sequence, forged before the checked calls.
void forge_drum_sequences() {
    // These two are mapped ahead of lv2_atom_forge_init, which maps many types of its own into the
    // same table of 16.
    const LV2_URID midi_event = g_urid_map.map(&g_urids, LV2_MIDI__MidiEvent);
    const LV2_URID float_type = g_urid_map.map(&g_urids, LV2_ATOM__Float);
    for (int s = 0; s < kDrumStageCount; ++s) {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init(&forge, &g_urid_map);
        lv2_atom_forge_set_buffer(&forge, g_midi[s], sizeof g_midi[s]);
        LV2_Atom_Forge_Frame frame;
        const DrumStage& stage = kDrumStages[s];
        lv2_atom_forge_sequence_head(&forge, &frame,
                                     stage.midi == kBeatTime ? g_urid_map.map(&g_urids, LV2_ATOM__beatTime) : 0);
        // Appends one event as the forge expects it: time stamp, atom header, then body, which
        // lv2_atom_forge_write pads to 8 bytes. The type is a parameter so that a MIDI message can
        // be given a wrong one.
        auto midi = [&](std::int64_t at, std::uint32_t size, const std::uint8_t* bytes, LV2_URID type) {
            lv2_atom_forge_frame_time(&forge, at);
            lv2_atom_forge_atom(&forge, size, type);
            lv2_atom_forge_write(&forge, bytes, size);
        };
        const std::uint8_t note[] = {0x90, 60, 100}, silence[] = {0xB3, 120, 0}, off[] = {0x80, 60, 0};
        // `running` starts with a data byte where the status byte belongs, and `long_note` is a
        // note-on with two bytes too many.
        const std::uint8_t running[] = {60, 100, 0}, long_note[] = {0x99, 40, 127, 1, 2};
        const std::uint32_t frames = stage.frames ? stage.frames : 1;
        for (std::uint32_t i = 0; i < frames && stage.midi != kNoEvents; ++i) {
            switch (stage.midi) {
                case kEveryFrameTwice:
                case kBeatTime:
                    midi(i, 3, note, midi_event);
                    midi(i, 3, note, midi_event);
                    break;
                // Frames 0, 3, 6 and so on carry the all sound off message, and the two frames
                // between carry notes.
                case kAllSoundOff: midi(i, 3, i % 3 ? note : silence, midi_event); break;
                case kMalformed:
                    // Every fifth event gets a negative time, so frame 5 becomes -5 and the order
                    // of times is broken. The cast comes before the minus because negating the
                    // unsigned 5 would give 4294967291.
                    midi(i % 5 == 0 ? -static_cast<std::int64_t>(i) : i, 3, i % 2 ? running : off, midi_event);
                    midi(i, 5, long_note, midi_event);
                    // Only the status byte of the note-on is included, so its key and velocity are
                    // missing.
                    midi(i, 1, note, midi_event);
                    // The bytes form a proper note-on, but the atom claims to be a float.
                    midi(i, 3, note, float_type);
                    // Lies at or past the end of the block: for i = 0 in a block of 1024 the time
                    // is 1024. The next pass goes back to frame 1, so times also run backwards
                    // here.
                    midi(i + frames, 3, note, midi_event);
                    break;
                // Over 512 frames this goes through all 128 keys four times, while the channel in
                // the low four bits of the status byte changes with each event.
                case kEveryNote: {
                    const std::uint8_t any[] = {static_cast<std::uint8_t>(0x90 | (i % 16)),
                                                static_cast<std::uint8_t>(i % 128), 127};
                    midi(i, 3, any, midi_event);
                    break;
                }
                case kNoEvents: break;
            }
        }
        lv2_atom_forge_pop(&forge, &frame);
    }
}

void drum_checked_calls(const LV2_Descriptor* drum, LV2_Handle instance, int fd) {
    report(fd, kConnectStage, false);
    // The drum's ports are numbered 0 to 9, so 10 is the first that does not exist.
    for (std::uint32_t port : {10u, 11u, 0xFFFFFFFFu}) {
        drum->connect_port(instance, port, g_stray);
    }
    // Relies on the first six control ports having consecutive numbers. Variation is not one of
    // that run, hence its own call below.
    for (std::uint32_t control = 0; control < 6; ++control) {
        drum->connect_port(instance, WAVEGUIDE_MESH_DRUM_TENSION + control, &g_drum_controls[control]);
    }
    drum->connect_port(instance, WAVEGUIDE_MESH_DRUM_VARIATION, &g_drum_controls[6]);
    drum->connect_port(instance, WAVEGUIDE_MESH_DRUM_LATENCY, &g_drum_latency);
    for (int s = 0; s < kDrumStageCount; ++s) {
        const DrumStage& stage = kDrumStages[s];
        report(fd, s, false);
        if (stage.activate_first) {
            drum->activate(instance);
        }
        // The ports point into this array, so copying the seven floats is enough to change the
        // controls. No connection has to be renewed.
        std::memcpy(g_drum_controls, stage.controls, sizeof g_drum_controls);
        // Without events the MIDI and output ports are both null, which is allowed only because
        // that stage has 0 frames.
        const bool connected = stage.midi != kNoEvents;
        for (int r = 0; r < stage.repeat; ++r) {
            drum->connect_port(instance, WAVEGUIDE_MESH_DRUM_MIDI_IN, connected ? g_midi[s] : nullptr);
            drum->connect_port(instance, WAVEGUIDE_MESH_DRUM_OUTPUT, connected ? g_output : nullptr);
            drum->run(instance, stage.frames);
        }
    }
    report(fd, kDrumStageCount, true);
}

// The drum's check: as check() above, with the drum's stages, at `rate`.
Verdict check_drum(const LV2_Descriptor* drum, double rate = 48000.0) {
    // Done in the parent before the fork, so that the child finds the sequences ready and forging
    // falls outside the counted and restricted part.
    forge_drum_sequences();
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return Verdict{Verdict::kOther, "", "pipe failed"};
    const pid_t child = fork();
    if (child < 0) return Verdict{Verdict::kOther, "", "fork failed"};
    if (child == 0) {
        close(pipe_fds[0]);
        static const LV2_Feature map_feature{LV2_URID__map, &g_urid_map};
        static const LV2_Feature* const features[] = {&map_feature, nullptr};
        // The URIs are mapped during this call, and the sample rate is fixed for the life of the
        // instance, which is why each rate needs a check of its own.
        LV2_Handle instance = drum->instantiate(drum, rate, "/nonexistent/bundle/", features);
        if (!instance) syscall(SYS_exit, 2);
        g_sink = malloc(32);
        free(g_sink);
        heap_counter_start();
        if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) syscall(SYS_exit, 3);
        drum_checked_calls(drum, instance, pipe_fds[1]);
        syscall(SYS_exit, 0);
    }
    close(pipe_fds[1]);
    std::vector<Record> records;
    Record record;
    while (read(pipe_fds[0], &record, sizeof record) == static_cast<ssize_t>(sizeof record)) records.push_back(record);
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    auto name = [](int stage) -> std::string {
        if (stage == kConnectStage) return "connecting the ports";
        return stage >= 0 && stage < kDrumStageCount ? std::string("stage \"") + kDrumStages[stage].name + "\""
                                                     : "after the last stage";
    };
    // The verdict is reached in the same order as in check(): kill signal first, then an
    // incomplete run, then the heap totals.
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
        return Verdict{Verdict::kSystemCall, records.empty() ? "entering strict mode" : name(records.back().stage), ""};
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || records.empty() || !records.back().finished) {
        return Verdict{Verdict::kOther, records.empty() ? "" : name(records.back().stage),
                       WIFEXITED(status) ? "child exited with " + std::to_string(WEXITSTATUS(status))
                                         : "child killed by a signal"};
    }
    for (std::size_t i = 1; i < records.size(); ++i) {
        if (records[i].heap_calls > records[i - 1].heap_calls) {
            return Verdict{Verdict::kHeapCall, name(records[i - 1].stage), ""};
        }
    }
    // Reached only if the total never rose between records, so a non-zero first record means that
    // the calls came before the first stage report.
    return Verdict{records.front().heap_calls == 0 ? Verdict::kClean : Verdict::kHeapCall, "", ""};
}

// At 48 kHz the skins are the output; at the others speexdsp's resampler
// converts them, and must neither allocate nor call the system either.
TEST(RealTime, DrumEntryPointsMakeNoHeapOrSystemCallWhateverTheMidi) {
    const LV2_Descriptor* drum = built_drum().descriptor;
    ASSERT_NE(drum, nullptr) << built_drum().error;
    // Each rate is checked in a new child with a new instance, so no resampler state is shared
    // between them.
    for (double rate : {48000.0, 44100.0, 192000.0, 22050.0}) {
        SCOPED_TRACE("at " + std::to_string(rate) + " Hz");
        const Verdict verdict = check_drum(drum, rate);
        EXPECT_EQ(Verdict::kClean, verdict.kind) << verdict;
    }
}

const LV2_Descriptor* g_real_drum = nullptr;
void drum_run_allocating_on_notes(LV2_Handle h, uint32_t frames) {
    g_real_drum->run(h, frames);
    // The first drum stage already has 1024 frames, so that is where the verdict must place the
    // fault.
    if (frames == 1024) {
        g_sink = malloc(32);
        free(g_sink);
    }
}
void drum_run_with_system_call(LV2_Handle h, uint32_t frames) {
    // The stages before "drum: blocks of 1 sample" have 256 frames or more. The child therefore
    // has to get through all of them before this call kills it.
    if (frames == 1) syscall(SYS_getppid);
    g_real_drum->run(h, frames);
}

TEST(RealTime, TheDrumCheckCatchesHeapAndSystemCalls) {
    g_real_drum = built_drum().descriptor;
    ASSERT_NE(g_real_drum, nullptr) << built_drum().error;
    // Each copy has only its run replaced. check_drum() uses its default rate of 48000 for both.
    LV2_Descriptor allocating = *g_real_drum, calling = *g_real_drum;
    allocating.run = drum_run_allocating_on_notes;
    calling.run = drum_run_with_system_call;
    const Verdict heap = check_drum(&allocating);
    EXPECT_EQ(Verdict::kHeapCall, heap.kind) << heap;
    EXPECT_EQ("stage \"drum: two notes in every frame\"", heap.where) << heap;
    const Verdict system = check_drum(&calling);
    EXPECT_EQ(Verdict::kSystemCall, system.kind) << system;
    EXPECT_EQ("stage \"drum: blocks of 1 sample\"", system.where) << system;
}

}  // namespace
}  // namespace reliability
