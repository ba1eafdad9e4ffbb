// Counting replacements of the allocation functions of the test binary.
#include "support/allocation_counter.h"

#include <pthread.h>

#include <cerrno>
#include <cstdlib>

#include "support/replaced_new.h"

namespace {

// Tallies allocation calls by kind and by thread while a target is set. startCounting records the
// calling thread and publishes the caller's AllocationCounts, and stopCounting clears the pointer,
// after which calls pass through uncounted. Each replacement reports to count and then forwards to
// the underlying allocator. The two globals hold one target and one thread at a time, so counting
// runs cannot nest or overlap.
std::atomic<AllocationCounts*> counting{nullptr};  // where calls are counted now, if anywhere
pthread_t handlerThread;

// Runs inside malloc itself, so nothing here may allocate: that would re-enter malloc without end
// while counting is on.
void count(CallCount AllocationCounts::*which) {
    AllocationCounts* counts = counting.load(std::memory_order_relaxed);
    if (counts == nullptr) return;
    CallCount& c = counts->*which;
    if (pthread_equal(pthread_self(), handlerThread) != 0) {
        c.onHandlerThread.fetch_add(1, std::memory_order_relaxed);
    } else {
        c.onOtherThreads.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace

void allocation_counter_detail::startCounting(AllocationCounts& counts) {
    handlerThread = pthread_self();
    counting.store(&counts);
}

void allocation_counter_detail::stopCounting() {
    counting.store(nullptr);
}

#if FENNIMOP_COUNT_MALLOC
// glibc's own allocator under its internal names, which the replacements forward to.
// NOLINTBEGIN(bugprone-reserved-identifier): the names are glibc's
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
void __libc_free(void* p);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace {
// Going straight to glibc keeps an operator new out of mallocCalls; calling malloc here would
// count it twice.
void* rawMalloc(size_t size) {
    return __libc_malloc(size);
}
void* rawAligned(size_t alignment, size_t size) {
    return __libc_memalign(alignment, size);
}
void rawFree(void* p) {
    __libc_free(p);
}
}  // namespace

// glibc lets a program replace these, for the libraries' calls too.
extern "C" {
void* malloc(size_t size) {
    count(&AllocationCounts::mallocCalls);
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
    count(&AllocationCounts::mallocCalls);
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
    count(&AllocationCounts::mallocCalls);
    return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size) {
    count(&AllocationCounts::mallocCalls);
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    count(&AllocationCounts::mallocCalls);
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    count(&AllocationCounts::mallocCalls);
    // Alignment 24 is a multiple of 8, but 24 & 23 is 16, so it is refused; 64 & 63 is 0 and
    // passes. A refused call has already been counted, and out stays untouched.
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
void* valloc(size_t size) {
    count(&AllocationCounts::mallocCalls);
    return __libc_valloc(size);
}
void* pvalloc(size_t size) {
    count(&AllocationCounts::mallocCalls);
    return __libc_pvalloc(size);
}
void free(void* p) {
    // Freeing null is not counted, whereas replacedDelete counts every call it receives.
    if (p != nullptr) count(&AllocationCounts::freeCalls);
    __libc_free(p);
}
}
#else
namespace {
void* rawMalloc(size_t size) {
    return std::malloc(size);
}
void* rawAligned(size_t alignment, size_t size) {
    // aligned_alloc wants a multiple of the alignment, so size is rounded up: 20 at alignment 16
    // gives 35 / 16 * 16 = 32.
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}
void rawFree(void* p) {
    std::free(p);
}
}  // namespace
#endif

// Alignment 0 means no special alignment was requested. Failure is returned as null, not thrown.
void* replacedNew(size_t size, size_t alignment) {
    count(&AllocationCounts::newCalls);
    return alignment == 0 ? rawMalloc(size) : rawAligned(alignment, size);
}

void replacedDelete(void* p) {
    count(&AllocationCounts::deleteCalls);
    rawFree(p);
}
