// What the host tests share: running programs, scratch folders, WAV files,
// the built plugin driven directly through its entry points, and the bundle
// read back through lilv.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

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
    int format = 0;  // libsndfile's SF_FORMAT_* bits
    std::vector<float> samples;  // interleaved
    std::string error;  // why it could not be read, if it could not
};

Wav read_wav(const std::string& path);
// A float WAV file of `channels` interleaved channels.
void write_float_wav(const std::string& path, int rate, int channels, const std::vector<float>& interleaved);

// ---- the plugin itself -----------------------------------------------------

struct Controls {
    float tension;
    float row;
    float column;
};

// The built shared object, loaded with dlopen and driven only through
// lv2_descriptor: instantiate at `rate`, connect, activate, and run the
// signal in blocks of `block` frames (the last one shorter).
std::vector<float> play_directly(double rate, std::uint32_t block, const Controls& controls,
                                 const std::vector<float>& trigger, const std::vector<float>& level);

// A one-frame trigger pulse on each of `frames` in a signal of `length`
// frames; the level is `levels[i]` on strike i and an unlikely value elsewhere,
// since the plugin reads it only where the trigger rises.
struct Signal {
    std::vector<float> trigger;
    std::vector<float> level;
};
Signal strikes(std::size_t length, const std::vector<std::size_t>& frames, const std::vector<float>& levels);

// Bit for bit, except that any NaN matches any NaN.

// True if the signal holds a finite sample other than zero: guards the
// comparisons against passing on silence.
bool audible(const std::vector<float>& samples);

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
    std::map<std::string, float> values;  // lv2:port [ lv2:symbol ; pset:value ]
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

// The build-tree bundle, read once.
const BundleData& bundle();

// The port defaults as the bundle declares them.
Controls defaults();

}  // namespace hosts
