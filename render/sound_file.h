// A sound file that appears under its name only once it is complete: it is
// written to a hidden temporary file in the same folder and renamed at the
// end. If anything fails first, or the program is interrupted, the temporary
// file is removed and nothing is left behind. Standard output ("-") gets the
// finished file copied to it, so that formats whose header is written last,
// such as WAV, can be piped too.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <stdexcept>
#include <string>

#include "encoding.h"

class SoundFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Checks, before anything is rendered, that `path` names a file in a folder
// that exists, or is "-" with standard output not a terminal. Throws
// BadArgument naming -o otherwise.
void check_output_path(const std::string& path);

class SoundFile {
public:
    SoundFile(const std::string& path, int sample_rate, int channels, const Encoding& encoding);
    ~SoundFile();  // removes the temporary file unless commit() succeeded
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    // `frames` frames of interleaved samples.
    void write(const float* samples, std::size_t frames);
    // Closes the file and renames it to its final name, or copies it to
    // standard output.
    void commit();

private:
    void discard();
    void copy_to_standard_output();

    std::string path_;
    std::string temporary_;  // empty once renamed, or for standard output (unlinked at once)
    int fd_ = -1;            // the temporary file, kept for the copy to standard output
    SNDFILE* file_ = nullptr;
};
