/*
 * Audio goes through libsndfile into a descriptor from mkstemp, and reaches its destination only
 * in commit(). The constructor opens the descriptor and hands it to libsndfile, write() appends
 * frames, and commit() closes the sound file before renaming or copying it. Every other exit
 * passes through discard(), which unlinks and closes whatever is left. The path of a named
 * temporary file is also kept in a process-wide buffer shared with the signal handler, so only one
 * such file can be guarded at a time.
 */
#include "sound_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "options.h"

namespace {

// The temporary file being written, for the signal handler to remove: a
// signal handler reaches nothing but globals.
char pending[PATH_MAX] = "";  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// Signals that end the program and so must take the temporary file with them.
constexpr int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Uses only calls that are allowed inside a signal handler. Restoring the default action before
// raising again lets the process die of the same signal, so its parent sees the true cause in the
// exit status.
extern "C" void remove_pending_and_reraise(int signal_number) {
    if (pending[0] != '\0') {
        unlink(pending);
    }
    std::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// The path is copied before any handler is installed, so a handler never runs on a half-written
// name. The terminating NUL must fit too; a longer path leaves the handlers uninstalled.
void watch_for_interruption(const std::string& temporary) {
    if (temporary.size() >= sizeof pending) {
        return;
    }
    std::memcpy(pending, temporary.c_str(), temporary.size() + 1);
    for (int s : kInterruptions) {
        std::signal(s, remove_pending_and_reraise);
    }
}

// Callers have already renamed or unlinked the file, so a signal arriving between these steps
// leaves nothing to remove.
void stop_watching() {
    for (int s : kInterruptions) {
        std::signal(s, SIG_DFL);
    }
    pending[0] = '\0';
}

// "a/b.wav" gives "a", "/b.wav" gives "/" and "b.wav" gives ".".
std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A path ending in a slash gives an empty name, which check_output_path rejects.
std::string name_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool is_standard_output(const std::string& path) { return path == kStandardOutput; }

}  // namespace

void check_output_path(const std::string& path) {
    if (is_standard_output(path)) {
        if (isatty(STDOUT_FILENO)) {
            throw BadArgument("-o -: standard output is a terminal; pipe it into a program or redirect it to a file");
        }
        return;
    }
    const std::string folder = folder_of(path);
    struct stat info;
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        throw BadArgument("-o " + path + ": folder " + folder + " does not exist");
    }
    // A failing stat is fine here: the output file need not exist yet.
    if (name_of(path).empty() || (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))) {
        throw BadArgument("-o " + path + " is a folder, not a file name");
    }
}

SoundFile::SoundFile(const std::string& path, int sample_rate, int channels, const Encoding& encoding) : path_(path) {
    const bool to_stdout = is_standard_output(path);
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string folder = to_stdout ? (tmpdir && *tmpdir ? tmpdir : "/tmp") : folder_of(path);
    // "out/a.wav" becomes "out/.a.wav.XXXXXX". Sharing the folder keeps the later rename within
    // one file system, where it can replace the target in one step.
    std::string pattern =
        folder + "/." + (to_stdout ? std::string("waveguide-mesh-render") : name_of(path)) + ".XXXXXX";
    // mkstemp overwrites the six X's in place, so it needs a writable, NUL-terminated copy.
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
    fd_ = mkstemp(name.data());
    // Saved at once, since the calls before the throw may change errno.
    const int error = errno;
    if (fd_ >= 0 && to_stdout) {
        unlink(name.data());  // nameless from the start: nothing to leave behind
    } else if (fd_ >= 0) {
        temporary_ = name.data();
        watch_for_interruption(temporary_);
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (fd_ < 0) {
        throw SoundFileError("-o " + path + ": cannot create a file in " + folder + ": " + std::strerror(error));
    }
    // mkstemp makes the file private; give it the permissions of any new file.
    const mode_t mask = umask(0);
    // The mask can only be read by setting it, so it is put back immediately. A mask of 022 gives
    // the file mode 0644.
    umask(mask);
    fchmod(fd_, 0666 & ~mask);

    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = channels;
    info.format = sndfile_format(encoding);
    // SF_FALSE leaves the descriptor ours: sf_close does not close it, so it can still be read
    // back for standard output.
    file_ = sf_open_fd(fd_, SFM_WRITE, &info, SF_FALSE);
    if (!file_) {
        const std::string reason = sf_strerror(nullptr);
        // A constructor that throws gets no destructor call, so the temporary file has to be
        // removed here.
        discard();
        throw SoundFileError("-o " + path + ": cannot write a " + container_title(encoding.container) +
                             " file: " + reason);
    }
    // Samples beyond full scale are clipped in PCM files rather than wrapped.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // No PEAK chunk in float files: it records the time of writing, and the
    // same render should make the same file.
    sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

SoundFile::~SoundFile() {
    if (file_) {
        // Closing may still write the header, so it comes before the descriptor is closed.
        sf_close(file_);
        file_ = nullptr;
    }
    discard();
}

void SoundFile::write(const float* samples, std::size_t frames) {
    const sf_count_t written = sf_writef_float(file_, samples, static_cast<sf_count_t>(frames));
    if (written != static_cast<sf_count_t>(frames)) {
        throw SoundFileError("-o " + path_ + ": write failed: " + sf_strerror(file_));
    }
}

void SoundFile::commit() {
    sf_write_sync(file_);
    const int status = sf_close(file_);
    // Cleared before the status is checked, because sf_close has freed the handle even on failure
    // and the destructor must not close it again.
    file_ = nullptr;
    if (status != 0) {
        throw SoundFileError("-o " + path_ + ": write failed: " + sf_error_number(status));
    }
    if (is_standard_output(path_)) {
        copy_to_standard_output();
        return;
    }
    // On failure temporary_ stays set, so the destructor still removes the file.
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        throw SoundFileError("-o " + path_ + ": cannot rename " + temporary_ + " to it: " + std::strerror(errno));
    }
    temporary_.clear();
    stop_watching();
    close(fd_);
    fd_ = -1;
}

void SoundFile::copy_to_standard_output() {
    std::vector<char> buffer(1 << 16);
    off_t offset = 0;
    while (true) {
        // pread takes its own offset, so it does not matter where libsndfile left the file
        // position.
        const ssize_t got = pread(fd_, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw SoundFileError(std::string("-o -: cannot read back the finished file: ") + std::strerror(errno));
        }
        if (got == 0) {
            break;
        }
        offset += got;
        // A pipe may accept only part of the buffer: if 4096 of 65536 bytes go through, the next
        // write starts at byte 4096 with 61440 left.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(STDOUT_FILENO, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put < 0) {
                throw SoundFileError(std::string("-o -: cannot write to standard output: ") + std::strerror(errno));
            }
            done += put;
        }
    }
    close(fd_);
    fd_ = -1;
}

// Each part resets its own marker, so a second call, or one after a successful commit, does
// nothing.
void SoundFile::discard() {
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
        temporary_.clear();
        stop_watching();
    }
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}
