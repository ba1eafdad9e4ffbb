// Once the trail is full, the program allocates nothing: a long mixed run of real key presses,
// special keys, clicks, drags, pointer moves, idle ticks and frames, after a warm-up, with the
// allocation functions of this test binary replaced by counting ones.
//
// What is counted, only while one of the program's handlers runs:
// - every form of global operator new and delete, in any thread. That covers all C++
//   allocation of the program's own code and of any C++ library it reaches.
// - malloc, calloc, realloc, memalign, posix_memalign, aligned_alloc, valloc, pvalloc and free,
//   interposed in this executable (glibc lets a program replace them, for the libraries' calls
//   too), on the handler's own thread and on the others (Mesa's rasteriser threads) apart.
//   Not under the sanitizers, whose own allocator must stay in place.
// The input handlers (which call freeglut's glutPostRedisplay) must allocate nothing at all.
// A frame (onDisplay, then glFinish) must allocate nothing through operator new; Mesa's
// drawing and buffer swap do call malloc, and those calls are reported, not judged.
#include <gtest/gtest.h>
#include <pthread.h>

#include <GL/freeglut.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "app/frame.h"
#include "app/input.h"
#include "app/state.h"
#include "camera/camera.h"
#include "camera/passive_motion.h"
#include "scene/stroke_trail.h"
#include "support/program_state.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FENNIMOP_COUNT_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define FENNIMOP_COUNT_MALLOC 0
#endif
#endif
#ifndef FENNIMOP_COUNT_MALLOC
#define FENNIMOP_COUNT_MALLOC 1
#endif

namespace {

// Counts of one kind of call, on the handler's thread and on all others.
struct CallCount {
    std::atomic<long> onHandlerThread{0};
    std::atomic<long> onOtherThreads{0};
};

struct AllocationCounts {
    CallCount newCalls;
    CallCount deleteCalls;
    CallCount mallocCalls;  // malloc and its relatives, operator new's own calls excluded
    CallCount freeCalls;
};

std::atomic<AllocationCounts*> counting{nullptr};  // where calls are counted now, if anywhere
pthread_t handlerThread;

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
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}
void rawFree(void* p) {
    std::free(p);
}
}  // namespace
#endif

namespace {

void* countedNew(size_t size) {
    count(&AllocationCounts::newCalls);
    void* p = rawMalloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* countedNew(size_t size, std::align_val_t alignment) {
    count(&AllocationCounts::newCalls);
    void* p = rawAligned(static_cast<size_t>(alignment), size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void countedDelete(void* p) {
    if (p == nullptr) return;
    count(&AllocationCounts::deleteCalls);
    rawFree(p);
}

}  // namespace

void* operator new(size_t size) {
    return countedNew(size);
}
void* operator new[](size_t size) {
    return countedNew(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return countedNew(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    try {
        return countedNew(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new(size_t size, std::align_val_t a) {
    return countedNew(size, a);
}
void* operator new[](size_t size, std::align_val_t a) {
    return countedNew(size, a);
}
void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    try {
        return countedNew(size, a);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    try {
        return countedNew(size, a);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    countedDelete(p);
}
void operator delete[](void* p) noexcept {
    countedDelete(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    countedDelete(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    countedDelete(p);
}
void operator delete(void* p, size_t) noexcept {
    countedDelete(p);
}
void operator delete[](void* p, size_t) noexcept {
    countedDelete(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    countedDelete(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    countedDelete(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
    countedDelete(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
    countedDelete(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    countedDelete(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    countedDelete(p);
}

namespace {

constexpr int warmUpSteps = 1000;
constexpr int measuredSteps = 8000;
constexpr int window = 512;  // the test window's size

// Deterministic pseudo-random numbers for the run, apart from the rand() that the colour
// shuffle draws from.
struct Lcg {
    unsigned state = 12345u;
    int below(int n) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 8) % static_cast<unsigned>(n));
    }
};

AllocationCounts inputCounts;  // every handler but onDisplay
AllocationCounts frameCounts;  // onDisplay and the glFinish that waits for the frame
long framesCounted = 0;

template <typename Handler>
void counted(AllocationCounts& counts, Handler handler) {
    counting.store(&counts);
    handler();
    counting.store(nullptr);
}

// One step of a child's use: an idle tick, usually some input, often a frame.
void step(Lcg& random, bool measure) {
    AllocationCounts scratch;
    AllocationCounts& input = measure ? inputCounts : scratch;
    AllocationCounts& frame = measure ? frameCounts : scratch;
    counted(input, [] { onIdle(); });
    const int x = 60 + random.below(window - 120);  // mostly over the cube, sometimes beside it
    const int y = 60 + random.below(window - 120);
    switch (random.below(8)) {
        case 0:  // a key, the space bar among them
            counted(input,
                    [&] { onKeyboard(static_cast<unsigned char>(random.below(256)), x, y); });
            break;
        case 1:  // a function or arrow key
            counted(input, [&] { onSpecialKey(1 + random.below(120), x, y); });
            break;
        case 2:  // a click with one of the three buttons
        {
            const int button = random.below(3);
            counted(input, [&] { onMouse(button, GLUT_DOWN, x, y); });
            counted(input, [&] { onMouse(button, GLUT_UP, x, y); });
            break;
        }
        case 3:  // a drag
        case 4: {
            const int button = random.below(3);
            counted(input, [&] { onMouse(button, GLUT_DOWN, x, y); });
            for (int i = 1; i <= 6; ++i) {
                counted(input, [&] { onMotion(x + 7 * i, y + 3 * i); });
            }
            counted(input, [&] { onMouse(button, GLUT_UP, x + 42, y + 18); });
            break;
        }
        case 5:  // the pointer wanders
            counted(input, [&] { onPassiveMotion(x, y); });
            break;
        default:  // nothing happens this tick
            break;
    }
    if (random.below(2) == 0) {
        counted(frame, [] {
            onDisplay();
            glFinish();
        });
        if (measure) ++framesCounted;
    }
}

// Drags across the front face until the trail holds its 600 points.
void fillTrail() {
    onMouse(GLUT_LEFT_BUTTON, GLUT_DOWN, 120, 120);
    for (int i = 0; strokeTrail.size() < maxStrokePoints && i < 10000; ++i) {
        onMotion(120 + (i * 13) % 270, 120 + (i * 7) % 270);
    }
    onMouse(GLUT_LEFT_BUTTON, GLUT_UP, 120, 120);
}

TEST(Allocation, NothingIsAllocatedOnceTheTrailIsFull) {
    handlerThread = pthread_self();
    resetProgramState(window, window);
    fillTrail();
    ASSERT_EQ(strokeTrail.size(), maxStrokePoints);
    Lcg random;
    for (int i = 0; i < warmUpSteps; ++i) step(random, false);
    for (int i = 0; i < measuredSteps; ++i) step(random, true);
    EXPECT_EQ(strokeTrail.size(), maxStrokePoints);

    EXPECT_EQ(inputCounts.newCalls.onHandlerThread + inputCounts.newCalls.onOtherThreads, 0);
    EXPECT_EQ(inputCounts.deleteCalls.onHandlerThread + inputCounts.deleteCalls.onOtherThreads, 0);
    EXPECT_EQ(frameCounts.newCalls.onHandlerThread + frameCounts.newCalls.onOtherThreads, 0);
    EXPECT_EQ(frameCounts.deleteCalls.onHandlerThread + frameCounts.deleteCalls.onOtherThreads, 0);
#if FENNIMOP_COUNT_MALLOC
    EXPECT_EQ(inputCounts.mallocCalls.onHandlerThread, 0);
    EXPECT_EQ(inputCounts.freeCalls.onHandlerThread, 0);
    // What Mesa does per frame, for the record.
    const auto perFrame = [](const CallCount& c) {
        return static_cast<double>(c.onHandlerThread + c.onOtherThreads) /
               static_cast<double>(framesCounted);
    };
    std::printf(
        "%ld frames; per frame, malloc family: %.2f (%ld on the drawing thread, %ld on "
        "rasteriser threads), free: %.2f\n",
        framesCounted, perFrame(frameCounts.mallocCalls),
        frameCounts.mallocCalls.onHandlerThread.load(),
        frameCounts.mallocCalls.onOtherThreads.load(), perFrame(frameCounts.freeCalls));
#endif
}

}  // namespace
