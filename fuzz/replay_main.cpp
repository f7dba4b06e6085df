// Runs the fuzz target once on each input file, or on every file of each
// directory given: the committed corpus as a regression test in builds
// without libFuzzer. Fails if there was nothing to run.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Gathers the full list of paths before running any, then passes each file's bytes to the target
// in this one process. The target's return value is ignored: a finding has to end the process
// inside the call, so the final message is reached only if every call returned. Whatever the
// target keeps in statics carries over to the next input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool is_directory(const std::string& path) {
    struct stat status {};
    // A path that stat cannot resolve counts as no directory, so main lists it as a file and stops
    // with 2 when it fails to open.
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::vector<std::string> files_in(const std::string& directory) {
    std::vector<std::string> files;
    if (DIR* dir = opendir(directory.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            // Subdirectories are skipped, not descended into.
            if (name != "." && name != ".." && !is_directory(directory + "/" + name)) {
                files.push_back(directory + "/" + name);
            }
        }
        closedir(dir);
    }
    // readdir promises no order; sorting keeps the replay order the same between runs.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        if (is_directory(path)) {
            const std::vector<std::string> found = files_in(path);
            inputs.insert(inputs.end(), found.begin(), found.end());
        } else {
            inputs.push_back(path);
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "usage: %s <input file or directory>...: no inputs found\n", argv[0]);
        return 2;
    }
    for (const std::string& path : inputs) {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 2;
        }
        const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        // Printed before the call, so the last such line names the input that stopped the process.
        std::fprintf(stderr, "replaying %s (%zu bytes)\n", path.c_str(), bytes.size());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("replayed %zu inputs, all matching the reference\n", inputs.size());
    return 0;
}
