// A mono WAV file that appears under its name only once it is complete: it
// is written to a hidden temporary file in the same folder and renamed at the
// end. If anything fails first, or the program is interrupted, the temporary
// file is removed and nothing is left behind.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <stdexcept>
#include <string>

#include "options.h"

class WavError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Checks, before anything is rendered, that `path` names a file in a folder
// that exists. Throws BadArgument naming -o otherwise.
void check_output_path(const std::string& path);

class WavFile {
public:
    WavFile(const std::string& path, int sample_rate, SampleFormat format);
    ~WavFile();  // removes the temporary file unless commit() succeeded
    WavFile(const WavFile&) = delete;
    WavFile& operator=(const WavFile&) = delete;

    void write(const float* samples, std::size_t frames);
    // Closes the file and renames it to its final name.
    void commit();

private:
    void discard();

    std::string path_;
    std::string temporary_;
    SNDFILE* file_ = nullptr;
};
