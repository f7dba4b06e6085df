// The libFuzzer build links the plugin's own source into the harness, built
// with the same options as the shared object plus coverage and sanitizer
// instrumentation, and reaches it through lv2_descriptor as a host would.
//
// Why not dlopen the instrumented shared object: the module is linked with
// -z defs, and clang's sanitizer and coverage runtimes live in the
// executable, so an instrumented module cannot be linked at all without
// changing how the shipped plugin is linked.

#include <cstdio>
#include <cstdlib>

#include "plugin_under_test.h"

const LV2_Descriptor* plugin_under_test() {
    const LV2_Descriptor* descriptor = lv2_descriptor(0);
    if (!descriptor) {
        std::fprintf(stderr, "lv2_descriptor(0) returned null\n");
        std::abort();
    }
    return descriptor;
}
