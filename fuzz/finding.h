// How a fuzz harness stops once it has reported a finding on stderr: under
// libFuzzer by aborting, which keeps the input; in the corpus replay of the
// test builds by exiting with status 1, which fails the test.
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void stop_on_finding() {
    std::fflush(stderr);
#ifdef WAVEGUIDE_MESH_LIBFUZZER
    std::abort();
#else
    std::_Exit(1);
#endif
}
