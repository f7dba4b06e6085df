#include "wav_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <vector>

namespace {

// The temporary file being written, for the signal handler to remove: a
// signal handler reaches nothing but globals.
char pending[PATH_MAX] = "";  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// Signals that end the program and so must take the temporary file with them.
constexpr int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void remove_pending_and_reraise(int signal_number) {
    if (pending[0] != '\0') {
        unlink(pending);
    }
    std::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void watch_for_interruption(const std::string& temporary) {
    if (temporary.size() >= sizeof pending) {
        return;
    }
    std::memcpy(pending, temporary.c_str(), temporary.size() + 1);
    for (int s : kInterruptions) {
        std::signal(s, remove_pending_and_reraise);
    }
}

void stop_watching() {
    for (int s : kInterruptions) {
        std::signal(s, SIG_DFL);
    }
    pending[0] = '\0';
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int sndfile_format(SampleFormat format) {
    switch (format) {
        case SampleFormat::Float: return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        case SampleFormat::Pcm16: return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        case SampleFormat::Pcm24: break;
    }
    return SF_FORMAT_WAV | SF_FORMAT_PCM_24;
}

}  // namespace

void check_output_path(const std::string& path) {
    const std::string folder = folder_of(path);
    struct stat info;
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        throw BadArgument("-o " + path + ": folder " + folder + " does not exist");
    }
    if (name_of(path).empty() || (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))) {
        throw BadArgument("-o " + path + " is a folder, not a file name");
    }
}

WavFile::WavFile(const std::string& path, int sample_rate, SampleFormat format) : path_(path) {
    std::string pattern = folder_of(path) + "/." + name_of(path) + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // No signal may end the program between creating the file and being
    // ready to remove it: hold them back until the handlers are in place.
    sigset_t held, previous;
    sigemptyset(&held);
    for (int s : kInterruptions) {
        sigaddset(&held, s);
    }
    sigprocmask(SIG_BLOCK, &held, &previous);
    const int fd = mkstemp(name.data());
    const int error = errno;
    if (fd >= 0) {
        temporary_ = name.data();
        watch_for_interruption(temporary_);
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (fd < 0) {
        throw WavError("-o " + path + ": cannot create a file in " + folder_of(path) + ": " +
                       std::strerror(error));
    }
    // mkstemp makes the file private; give it the permissions of any new file.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);

    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = 1;
    info.format = sndfile_format(format);
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (!file_) {
        const std::string reason = sf_strerror(nullptr);
        discard();
        throw WavError("-o " + path + ": cannot write a WAV file: " + reason);
    }
    // Samples beyond full scale are clipped in PCM files rather than wrapped.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // No PEAK chunk in float files: it records the time of writing, and the
    // same render should make the same file.
    sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

WavFile::~WavFile() {
    if (file_) {
        sf_close(file_);
        file_ = nullptr;
    }
    discard();
}

void WavFile::write(const float* samples, std::size_t frames) {
    const sf_count_t written = sf_writef_float(file_, samples, static_cast<sf_count_t>(frames));
    if (written != static_cast<sf_count_t>(frames)) {
        throw WavError("-o " + path_ + ": write failed: " + sf_strerror(file_));
    }
}

void WavFile::commit() {
    sf_write_sync(file_);
    const int status = sf_close(file_);
    file_ = nullptr;
    if (status != 0) {
        throw WavError("-o " + path_ + ": write failed: " + sf_error_number(status));
    }
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        throw WavError("-o " + path_ + ": cannot rename " + temporary_ + " to it: " + std::strerror(errno));
    }
    temporary_.clear();
    stop_watching();
}

void WavFile::discard() {
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
        temporary_.clear();
        stop_watching();
    }
}
