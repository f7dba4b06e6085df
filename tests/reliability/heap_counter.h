// Counts calls to the C heap (malloc, calloc, realloc, free and the aligned
// allocators) made by anything in the process, the plugin included, while
// counting is on. heap_counter.c replaces those functions for the whole
// process and hands each call on to the C library's allocator.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Starts counting from zero.
void heap_counter_start(void);
// The calls counted since heap_counter_start().
long heap_counter_calls(void);

#ifdef __cplusplus
}
#endif
