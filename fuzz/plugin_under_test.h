// Where the fuzz harness gets the plugin from. linked_plugin.cpp answers with
// the plugin's source linked into the harness (the libFuzzer build);
// dlopened_plugin.cpp loads the built shared object with dlopen, the way a host
// does (the corpus replay in the ordinary test builds).
#pragma once

#include <lv2/core/lv2.h>

// The plugin's descriptor, obtained through lv2_descriptor(0). Never null:
// the harness gives up with a message if the plugin cannot be had.
const LV2_Descriptor* plugin_under_test();
