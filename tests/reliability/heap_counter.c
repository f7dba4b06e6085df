// Replacements for the C heap functions that count their calls while
// counting is on, then call glibc's own allocator (__libc_malloc and
// friends, which glibc exports for exactly this). Linked into the real-time
// test only; the sanitizers bring heap functions of their own, so that test
// is not built with them.

#include "heap_counter.h"

#include <errno.h>
#include <stddef.h>

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
void __libc_free(void* pointer);

static volatile int counting;
static volatile long calls;

static void count(void) {
    if (counting) {
        calls = calls + 1;
    }
}

void heap_counter_start(void) {
    calls = 0;
    counting = 1;
}

long heap_counter_calls(void) { return calls; }

void* malloc(size_t size) {
    count();
    return __libc_malloc(size);
}

void* calloc(size_t n, size_t size) {
    count();
    return __libc_calloc(n, size);
}

void* realloc(void* pointer, size_t size) {
    count();
    return __libc_realloc(pointer, size);
}

void free(void* pointer) {
    count();
    __libc_free(pointer);
}

void* memalign(size_t alignment, size_t size) {
    count();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    count();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size) {
    count();
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) {
        return EINVAL;
    }
    void* pointer = __libc_memalign(alignment, size);
    if (!pointer && size != 0) {
        return ENOMEM;
    }
    *result = pointer;
    return 0;
}

void* valloc(size_t size) {
    count();
    return __libc_valloc(size);
}

void* pvalloc(size_t size) {
    count();
    return __libc_pvalloc(size);
}
