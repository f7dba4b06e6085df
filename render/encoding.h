// How the sound is stored: the container, chosen by the output file's
// extension (or --type), and the sample type inside it (--format).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

enum class Container { Wav, Flac, Aiff, Ogg };

// Ogg holds Vorbis, which is lossy and has no sample type of its own.
enum class SampleType { Float, Pcm16, Pcm24, Vorbis };

struct Encoding {
    Container container;
    SampleType sample;
};

// "wav", "flac", "aiff", "ogg": what --type takes and messages show.
const char* container_name(Container container);
// "WAV", "FLAC", "AIFF", "Ogg": the format's name in sentences.
const char* container_title(Container container);
// "float", "pcm16", "pcm24", "vorbis".
const char* sample_type_name(SampleType sample);

// The extensions the renderer writes, for messages: ".wav, .flac, .aiff, .aif or .ogg".
std::string known_extensions();

// The container a file name's extension asks for, in any letter case.
// Throws BadArgument naming -o when there is none or it is unknown.
Container container_for_file(const std::string& path);

// --type's argument, in any letter case. Throws BadArgument otherwise.
Container container_named(const std::string& text);

// --format's argument, in any letter case. Throws BadArgument otherwise.
SampleType sample_type_named(const std::string& text);

// The sample type to write: the one asked for, if the container can hold it,
// or else the container's own default (`prefer_float` where it holds float).
// Throws BadArgument for a sample type the container cannot hold.
Encoding choose_encoding(Container container, std::optional<SampleType> asked, bool prefer_float);

// libsndfile's SF_FORMAT_* bits for the encoding.
int sndfile_format(const Encoding& encoding);

// Most frames one file of `channels` channels can hold: WAV and AIFF count
// their bytes in 32 bits, FLAC its frames in 36.
std::uint64_t max_frames(const Encoding& encoding, int channels);

// True where samples beyond full scale are clipped.
bool clips(const Encoding& encoding);
