/*
 * Runs host programs and gathers what they leave behind, then supplies the data their results are
 * compared with. run() starts a program and captures its exit status and output through a
 * ScratchDir, and the WAV functions move audio in and out of files. read_bundle turns a bundle's
 * RDF into ranges and presets, from which defaults() and drum_defaults() take control values.
 * drum_directly plays the same kind of notes through the drum's shared object without a host.
 * Failures are thrown as exceptions, except in read_wav and read_bundle, which report them in an
 * error field.
 */
#include "host_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <lv2/core/lv2.h>
#include <lv2/presets/presets.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "drum_ports.h"
#include "lilv_world.h"
#include "midi_forge.h"

namespace hosts {

using owned::Node;
using owned::Nodes;
using owned::World;
using owned::world_of;

namespace {

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

Finished run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment) {
    // Output goes to files, not pipes, so a program that prints a lot cannot block on a full pipe
    // while the parent waits. The folder lives until both files have been read back.
    ScratchDir capture;
    const std::string out_path = capture / "stdout";
    const std::string err_path = capture / "stderr";

    // The pointers borrow the strings in argv, and execvp needs the null at the end. argv must
    // hold at least the program name, as args[0] is what gets run.
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) {
            // _exit, not exit: the child shares copies of the parent's stdio buffers and exit
            // handlers, which must not be flushed or run twice.
            _exit(126);
        }
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        // Applied in the child only, on top of the inherited environment, so the test process
        // keeps its own variables.
        for (const auto& [name, value] : environment) {
            if (value.empty()) {
                unsetenv(name.c_str());
            } else {
                setenv(name.c_str(), value.c_str(), 1);
            }
        }
        execvp(args[0], args.data());
        // Reached only when execvp fails. stderr is unbuffered, so the message is in the capture
        // file before _exit ends the child.
        std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait before the child is done; only then is it repeated.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    Finished finished;
    // An exit with 3 gives 3; a death by signal 11 gives 128 + 11 = 139.
    finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    finished.out = slurp(out_path);
    finished.err = slurp(err_path);
    return finished;
}

std::map<std::string, std::string> host_environment(const std::string& lv2_path) {
    std::map<std::string, std::string> env{{"LV2_PATH", lv2_path}};
    const std::string preload = WAVEGUIDE_MESH_HOST_PRELOAD;
    if (!preload.empty()) {
        env["LD_PRELOAD"] = preload;
        env["ASAN_OPTIONS"] = "detect_leaks=0";
    }
    return env;
}

std::string shown(const std::vector<std::string>& argv) {
    std::string text;
    for (const std::string& a : argv) {
        if (!text.empty()) {
            text += ' ';
        }
        // An empty argument is quoted too, or it would vanish from the message. Quotes inside an
        // argument are not escaped, so the text is for reading and not for pasting into a shell.
        text += a.find_first_of(" '\"") == std::string::npos && !a.empty() ? a : "'" + a + "'";
    }
    return text;
}

ScratchDir::ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/waveguide-mesh-hosts-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the real folder name.
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("cannot make a scratch folder from " + pattern);
    }
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // With an error_code, a folder that cannot be removed does not throw out of the destructor,
    // which would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDir::entries() const {
    std::vector<std::string> names;
    // Lists one level only, without "." and "..", in no particular order; sort before comparing
    // with a fixed list.
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

Wav read_wav(const std::string& path) {
    Wav wav;
    // libsndfile expects a zeroed format field when opening a file to read.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        wav.error = std::string("cannot read ") + path + ": " + sf_strerror(nullptr);
        return wav;
    }
    wav.rate = info.samplerate;
    wav.channels = info.channels;
    wav.format = info.format;
    wav.samples.resize(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const sf_count_t got = sf_readf_float(file, wav.samples.data(), info.frames);
    // The samples read so far are kept and the rest stay 0, so check error before using them.
    if (got != info.frames) {
        wav.error = "short read from " + path;
    }
    sf_close(file);
    return wav;
}

void write_float_wav(const std::string& path, int rate, int channels, const std::vector<float>& interleaved) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
    }
    // libsndfile counts frames, not samples: 200 floats in 2 channels are 100 frames. channels
    // must not be 0, and the size should be a multiple of it.
    const sf_count_t frames = static_cast<sf_count_t>(interleaved.size()) / channels;
    const sf_count_t written = sf_writef_float(file, interleaved.data(), frames);
    // Closed before the count is checked, so the throw does not leak the file.
    sf_close(file);
    if (written != frames) {
        throw std::runtime_error("short write to " + path);
    }
}

Signal strikes(std::size_t length, const std::vector<std::size_t>& frames, const std::vector<float>& levels) {
    Signal s{std::vector<float>(length, 0.0f), std::vector<float>(length, -77.0f)};
    // at() throws when a strike lies past the end or has no level. Length 4 with a strike at 1 of
    // level 0.5 gives trigger 0, 1, 0, 0 and level -77, 0.5, -77, -77.
    for (std::size_t i = 0; i < frames.size(); ++i) {
        s.trigger.at(frames[i]) = 1.0f;
        s.level.at(frames[i]) = levels.at(i);
    }
    return s;
}

BundleData read_bundle(const std::string& bundle_dir) { return read_bundle(bundle_dir, WAVEGUIDE_MESH_URI); }

BundleData read_bundle(const std::string& bundle_dir, const std::string& plugin_uri) {
    BundleData data;
    // Declared before the nodes below, so it is destroyed after them; lilv nodes must not outlive
    // their world.
    const World world = world_of({bundle_dir + "/"});
    LilvWorld* w = world.get();
    Node uri(lilv_new_uri(w, plugin_uri.c_str()));
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(w), uri.get());
    if (!plugin) {
        data.error = "no plugin " + plugin_uri + " in " + bundle_dir;
        return data;
    }

    Node input(lilv_new_uri(w, LV2_CORE__InputPort));
    Node control(lilv_new_uri(w, LV2_CORE__ControlPort));
    Node integer(lilv_new_uri(w, LV2_CORE__integer));
    for (std::uint32_t i = 0; i < lilv_plugin_get_num_ports(plugin); ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        if (!lilv_port_is_a(plugin, port, input.get()) || !lilv_port_is_a(plugin, port, control.get())) {
            continue;
        }
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range(plugin, port, &def, &min, &max);
        // lilv hands over new nodes, which these take charge of at once. A bound the bundle does
        // not state comes back null and is stored as NaN.
        Node d(def), lo(min), hi(max);
        const float nan = std::nanf("");
        data.controls[lilv_node_as_string(lilv_port_get_symbol(plugin, port))] =
            PortRange{d ? lilv_node_as_float(def) : nan, lo ? lilv_node_as_float(min) : nan,
                      hi ? lilv_node_as_float(max) : nan, lilv_port_has_property(plugin, port, integer.get())};
    }

    Node preset_class(lilv_new_uri(w, LV2_PRESETS__Preset));
    Node label(lilv_new_uri(w, "http://www.w3.org/2000/01/rdf-schema#label"));
    Node port_property(lilv_new_uri(w, LV2_CORE__port));
    Node symbol_property(lilv_new_uri(w, LV2_CORE__symbol));
    Node value_property(lilv_new_uri(w, LV2_PRESETS__value));
    Nodes related(lilv_plugin_get_related(plugin, preset_class.get()));
    LILV_FOREACH(nodes, i, related.get()) {
        const LilvNode* preset = lilv_nodes_get(related.get(), i);
        // A bundle's manifest usually only points to the file with a preset's contents. This loads
        // that file, so it has to come before the label and ports are looked up.
        lilv_world_load_resource(w, preset);
        PresetData p;
        p.uri = lilv_node_as_string(preset);
        Node name(lilv_world_get(w, preset, label.get(), nullptr));
        p.label = name ? lilv_node_as_string(name.get()) : "";
        Nodes ports(lilv_world_find_nodes(w, preset, port_property.get(), nullptr));
        LILV_FOREACH(nodes, j, ports.get()) {
            const LilvNode* port = lilv_nodes_get(ports.get(), j);
            Node symbol(lilv_world_get(w, port, symbol_property.get(), nullptr));
            // All values are fetched, not just one, so that duplicates show: a symbol given two
            // values ends with value_count 2 and whichever value came last. A value that is not a
            // number is stored as NaN.
            Nodes values(lilv_world_find_nodes(w, port, value_property.get(), nullptr));
            const std::string s = symbol ? lilv_node_as_string(symbol.get()) : "(no lv2:symbol)";
            LILV_FOREACH(nodes, k, values.get()) {
                const LilvNode* v = lilv_nodes_get(values.get(), k);
                p.values[s] = lilv_node_is_float(v) || lilv_node_is_int(v) ? lilv_node_as_float(v) : std::nanf("");
                ++p.value_count[s];
            }
        }
        data.presets.push_back(p);
    }
    return data;
}

const BundleData& bundle() {
    static const BundleData data = read_bundle(WAVEGUIDE_MESH_BUNDLE_DIR);
    return data;
}

Controls defaults() {
    const BundleData& b = bundle();
    // bundle() does not throw on a failed read; the controls are then empty and at() throws here.
    return Controls{b.controls.at("tension").default_value, b.controls.at("excite_row").default_value,
                    b.controls.at("excite_column").default_value};
}

DrumControls drum_defaults() {
    static const BundleData drum = read_bundle(bundle_of(built_drum_file()), WAVEGUIDE_MESH_DRUM_URI);
    if (!drum.error.empty()) throw std::runtime_error(drum.error);
    // Built anew from the cached bundle on each call, so a test can change its copy without
    // affecting others.
    DrumControls controls;
    for (const auto& [symbol, range] : drum.controls) controls[symbol] = range.default_value;
    return controls;
}

std::vector<float> drum_directly(double sample_rate, std::uint32_t block, const DrumControls& controls,
                                 const std::vector<DrumNote>& notes, std::size_t length) {
    // Declared before the drum instance, so it outlives the plugin that may hold on to it.
    drum::UridMap map;
    const LV2_Feature* features[] = {map.feature(), nullptr};
    LoadedInstance drum(built_drum_descriptor(), sample_rate, bundle_of(built_drum_file()), features);
    if (!drum.ok()) throw std::runtime_error("the drum does not instantiate");
    const std::pair<std::uint32_t, const char*> ports[] = {
        {WAVEGUIDE_MESH_DRUM_TENSION, "tension"},
        {WAVEGUIDE_MESH_DRUM_EXCITE_ROW, "excite_row"},
        {WAVEGUIDE_MESH_DRUM_EXCITE_COLUMN, "excite_column"},
        {WAVEGUIDE_MESH_DRUM_LEVEL, "level"},
        {WAVEGUIDE_MESH_DRUM_VELOCITY_SENSITIVITY, "velocity_sensitivity"},
        {WAVEGUIDE_MESH_DRUM_NOTE_MODE, "note_mode"},
        {WAVEGUIDE_MESH_DRUM_VARIATION, "variation"}};
    constexpr int kControls = static_cast<int>(sizeof ports / sizeof ports[0]);
    // The ports point into this array for the whole run, so it must stay in scope until the last
    // block is done.
    float values[kControls];
    for (int i = 0; i < kControls; ++i) {
        // Throws if `controls` lacks one of the symbols; start from drum_defaults() to have them
        // all.
        values[i] = controls.at(ports[i].second);
        drum.connect(ports[i].first, &values[i]);
    }
    drum.activate();
    std::vector<float> out(length, kUnwritten);
    for (std::size_t start = 0; start < length; start += block) {
        const std::size_t frames = std::min<std::size_t>(block, length - start);
        drum::SequenceWriter midi(map);
        // Event times count from the start of the block: with blocks of 64, a note at frame 100
        // falls in the second block at 36. Notes are passed on in the order given, and an atom
        // sequence must run forward in time, so those sharing a block should be sorted by frame. A
        // note at or past `length` is never sent.
        for (const DrumNote& n : notes) {
            if (n.frame >= start && n.frame < start + frames) {
                midi.note_on(static_cast<std::int64_t>(n.frame - start), n.note, n.velocity, n.channel);
            }
        }
        const drum::Sequence sequence = midi.done();
        // Each block has its own sequence and its own stretch of `out`, so both ports are
        // reconnected before every run; a block without notes still gets a sequence.
        drum.connect(WAVEGUIDE_MESH_DRUM_MIDI_IN, const_cast<LV2_Atom_Sequence*>(sequence.atom()));
        drum.connect(WAVEGUIDE_MESH_DRUM_OUTPUT, out.data() + start);
        drum.run(static_cast<std::uint32_t>(frames));
    }
    drum.deactivate();
    return out;
}

}  // namespace hosts
