/*
 * Settles how the sound is stored and answers what follows from that choice. The container comes
 * from container_for_file or container_named and an explicit sample type from sample_type_named;
 * choose_encoding joins them into a pair that holds() allows. sndfile_format, max_frames and clips
 * then work from that pair alone. The text lookups throw BadArgument for words they do not know,
 * and nothing here keeps state between calls.
 */
#include "encoding.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <limits>

#include "bad_argument.h"

namespace {

// Room for the header and chunks libsndfile writes ahead of the samples.
constexpr std::uint64_t kHeaderBytes = 1024;
// FLAC's STREAMINFO counts frames in 36 bits.
constexpr std::uint64_t kFlacMaxFrames = (std::uint64_t{1} << 36) - 1;

// The text is lower case with its dot: both lookups lower the user's text but not this one.
struct Extension {
    const char* text;
    Container container;
};

// The order here is the order in known_extensions. Both spellings of AIFF are entries, so --type
// takes "aif" as well.
constexpr Extension kExtensions[] = {
    {".wav", Container::Wav},  {".flac", Container::Flac}, {".aiff", Container::Aiff},
    {".aif", Container::Aiff}, {".ogg", Container::Ogg},
};

// The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
// char can have.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Vorbis and Ogg go only with each other: Ogg leaves the switch for the last line, and the other
// containers refuse Vorbis.
bool holds(Container container, SampleType sample) {
    switch (container) {
        case Container::Wav:
        case Container::Aiff: return sample != SampleType::Vorbis;
        case Container::Flac: return sample == SampleType::Pcm16 || sample == SampleType::Pcm24;
        case Container::Ogg: break;
    }
    return sample == SampleType::Vorbis;
}

int bytes_per_sample(SampleType sample) {
    switch (sample) {
        case SampleType::Pcm16: return 2;
        case SampleType::Pcm24: return 3;
        case SampleType::Float:
        case SampleType::Vorbis: break;
    }
    return 4;
}

}  // namespace

const char* container_name(Container container) {
    switch (container) {
        case Container::Wav: return "wav";
        case Container::Flac: return "flac";
        case Container::Aiff: return "aiff";
        case Container::Ogg: break;
    }
    return "ogg";
}

const char* container_title(Container container) {
    switch (container) {
        case Container::Wav: return "WAV";
        case Container::Flac: return "FLAC";
        case Container::Aiff: return "AIFF";
        case Container::Ogg: break;
    }
    return "Ogg";
}

// sample_type_named compares against these words, so changing one also changes what --format
// accepts.
const char* sample_type_name(SampleType sample) {
    switch (sample) {
        case SampleType::Float: return "float";
        case SampleType::Pcm16: return "pcm16";
        case SampleType::Pcm24: return "pcm24";
        case SampleType::Vorbis: break;
    }
    return "vorbis";
}

std::string known_extensions() {
    std::string text;
    const std::size_t count = std::size(kExtensions);
    for (std::size_t i = 0; i < count; ++i) {
        text += kExtensions[i].text;
        // With five entries, the first three are followed by a comma, the fourth by " or " and the
        // last by nothing.
        text += i + 2 < count ? ", " : i + 1 < count ? " or " : "";
    }
    return text;
}

Container container_for_file(const std::string& path) {
    // Only the last part of the path is searched, so the dot in "takes.d/one" is not mistaken for
    // an extension.
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // A name whose only dot comes first, such as ".wav", is a hidden file without an extension.
    if (dot == std::string::npos || dot == 0) {
        throw BadArgument("-o " + path + ": the name has no extension to choose the file format by; end it in " +
                          known_extensions() + ", or give --type");
    }
    const std::string extension = lowered(name.substr(dot));
    for (const Extension& e : kExtensions) {
        if (extension == e.text) {
            return e.container;
        }
    }
    throw BadArgument("-o " + path + ": '" + name.substr(dot) + "' is not a file format the renderer writes; use " +
                      known_extensions());
}

Container container_named(const std::string& text) {
    const std::string name = lowered(text);
    for (const Extension& e : kExtensions) {
        // Skips the dot of the table's text: "FLAC" is lowered to "flac" and meets ".flac" from
        // its second character.
        if (name == e.text + 1) {
            return e.container;
        }
    }
    throw BadArgument("--type '" + text + "' is not a file format the renderer writes; use wav, flac, aiff or ogg");
}

SampleType sample_type_named(const std::string& text) {
    const std::string name = lowered(text);
    // Vorbis is left out, so "--format vorbis" ends in the error below.
    for (SampleType s : {SampleType::Float, SampleType::Pcm16, SampleType::Pcm24}) {
        if (name == sample_type_name(s)) {
            return s;
        }
    }
    throw BadArgument("--format '" + text + "' is not a sample type; use float, pcm16 or pcm24");
}

Encoding choose_encoding(Container container, std::optional<SampleType> asked, bool prefer_float) {
    if (!asked) {
        if (container == Container::Ogg) {
            return {container, SampleType::Vorbis};
        }
        // The preference gives way where float does not fit: FLAC with prefer_float still gets
        // Pcm24.
        const bool is_float = prefer_float && holds(container, SampleType::Float);
        return {container, is_float ? SampleType::Float : SampleType::Pcm24};
    }
    if (!holds(container, *asked)) {
        const std::string what = std::string("--format ") + sample_type_name(*asked) + ": ";
        if (container == Container::Ogg) {
            throw BadArgument(what + "an Ogg file holds Vorbis, which has no sample type; leave --format out");
        }
        // WAV and AIFF refuse only Vorbis, which sample_type_named does not return, so a type
        // parsed there reaches this message only as float for FLAC.
        throw BadArgument(what +
                          "a FLAC file holds only whole-number samples; use pcm16 or pcm24, or a .wav or "
                          ".aiff file for float");
    }
    return {container, *asked};
}

int sndfile_format(const Encoding& encoding) {
    int major = SF_FORMAT_WAV;
    switch (encoding.container) {
        // Float samples in WAVE_FORMAT_EXTENSIBLE: a plain header for them
        // lacks the extension a format other than PCM must carry (sox warns
        // of it). PCM stays in the plain header that every reader takes.
        case Container::Wav: major = encoding.sample == SampleType::Float ? SF_FORMAT_WAVEX : SF_FORMAT_WAV; break;
        case Container::Flac: major = SF_FORMAT_FLAC; break;
        case Container::Aiff: major = SF_FORMAT_AIFF; break;
        case Container::Ogg: major = SF_FORMAT_OGG; break;
    }
    int sub = SF_FORMAT_PCM_24;
    switch (encoding.sample) {
        case SampleType::Float: sub = SF_FORMAT_FLOAT; break;
        case SampleType::Pcm16: sub = SF_FORMAT_PCM_16; break;
        case SampleType::Pcm24: break;
        case SampleType::Vorbis: sub = SF_FORMAT_VORBIS; break;
    }
    // libsndfile keeps container and sample type in separate bits of one int, so they combine with
    // an or.
    return major | sub;
}

// The result is rounded down to whole frames. Mono Pcm16 in WAV gives (4294967295 - 1024) / 2 =
// 2147483135 frames, and stereo float, at 8 bytes a frame, 536870783. `channels` must be at least
// 1, as it divides.
std::uint64_t max_frames(const Encoding& encoding, int channels) {
    switch (encoding.container) {
        case Container::Wav:
        case Container::Aiff: {
            const std::uint64_t bytes = std::numeric_limits<std::uint32_t>::max() - kHeaderBytes;
            return bytes / static_cast<std::uint64_t>(bytes_per_sample(encoding.sample) * channels);
        }
        case Container::Flac: return kFlacMaxFrames;
        case Container::Ogg: break;
    }
    // Ogg gets no limit here; adding to this value would wrap round to a small number.
    return std::numeric_limits<std::uint64_t>::max();
}

// Vorbis counts as not clipped, like float.
bool clips(const Encoding& encoding) {
    return encoding.sample == SampleType::Pcm16 || encoding.sample == SampleType::Pcm24;
}
