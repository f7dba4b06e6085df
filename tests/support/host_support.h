// What the host tests share: running programs, scratch folders, WAV files,
// test signals, and the bundle read back through lilv. The plugin driven
// directly through its entry points is play_directly (built_plugin.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "built_plugin.h"
#include "sample_compare.h"

namespace hosts {

// ---- programs ------------------------------------------------------------

struct Finished {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

// Runs `argv` to completion with stdin from /dev/null; `environment` entries
// are set (an empty value unsets the variable).
Finished run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment = {});

// A host's environment: LV2_PATH=lv2_path and, where the plugin is built
// with the sanitizers and the host is not, their runtimes preloaded (the
// host's own leaks are not the plugin's).
std::map<std::string, std::string> host_environment(const std::string& lv2_path);

// "program arg 'arg with space'", for messages.
std::string shown(const std::vector<std::string>& argv);

// ---- files -----------------------------------------------------------------

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Names of everything in the folder, hidden files included.
    std::vector<std::string> entries() const;

private:
    std::string path_;
};

struct Wav {
    int rate = 0;
    int channels = 0;
    int format = 0;              // libsndfile's SF_FORMAT_* bits
    std::vector<float> samples;  // interleaved
    std::string error;           // why it could not be read, if it could not
};

Wav read_wav(const std::string& path);
// A float WAV file of `channels` interleaved channels.
void write_float_wav(const std::string& path, int rate, int channels, const std::vector<float>& interleaved);

// ---- test signals ----------------------------------------------------------

// A one-frame trigger pulse on each of `frames` in a signal of `length`
// frames; the level is `levels[i]` on strike i and an unlikely value elsewhere,
// since the plugin reads it only where the trigger rises.
struct Signal {
    std::vector<float> trigger;
    std::vector<float> level;
};
Signal strikes(std::size_t length, const std::vector<std::size_t>& frames, const std::vector<float>& levels);

// ---- the bundle through lilv ----------------------------------------------

struct PortRange {
    float default_value;
    float minimum;
    float maximum;
    bool integer;
};

struct PresetData {
    std::string uri;
    std::string label;
    std::map<std::string, float> values;     // lv2:port [ lv2:symbol ; pset:value ]
    std::map<std::string, int> value_count;  // pset:value statements per symbol
};

struct BundleData {
    std::map<std::string, PortRange> controls;  // input control ports by symbol
    std::vector<PresetData> presets;
    std::string error;
};

// Reads the bundle folder the way a host does, but straight from the RDF
// statements, without the state loader the renderer uses.
BundleData read_bundle(const std::string& bundle_dir);
// The same for another plugin of a bundle, by URI.
BundleData read_bundle(const std::string& bundle_dir, const std::string& plugin_uri);

// The build-tree bundle, read once.
const BundleData& bundle();

// The port defaults as the bundle declares them.
Controls defaults();

// ---- the drum --------------------------------------------------------------

// The drum's six controls, by port symbol: its bundle's defaults, changed
// where a test sets them.
using DrumControls = std::map<std::string, float>;
DrumControls drum_defaults();

// A note-on as the drum receives it, at a frame of the whole signal.
struct DrumNote {
    std::size_t frame;
    std::uint8_t note;
    std::uint8_t velocity;
    std::uint8_t channel;
};

// The drum through its shared object, as a host plays it: `length` frames
// in blocks of `block`, each note-on in the atom sequence of its block.
std::vector<float> drum_directly(double sample_rate, std::uint32_t block, const DrumControls& controls,
                                 const std::vector<DrumNote>& notes, std::size_t length);

}  // namespace hosts
