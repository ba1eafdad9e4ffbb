// Once the trail is full, the program allocates nothing: a long mixed run of real key presses,
// special keys, clicks, drags, pointer moves, idle ticks and frames, after a warm-up, with the
// allocation functions of this test binary replaced by counting ones
// (support/allocation_counter.h).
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

#include <GL/freeglut.h>

#include <cstdio>

#include "app/frame.h"
#include "app/input.h"
#include "app/state.h"
#include "camera/camera.h"
#include "camera/passive_motion.h"
#include "scene/stroke_trail.h"
#include "support/allocation_counter.h"
#include "support/program_state.h"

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

// One step of a child's use: an idle tick, usually some input, often a frame.
void step(Lcg& random, bool measure) {
    AllocationCounts scratch;
    AllocationCounts& input = measure ? inputCounts : scratch;
    AllocationCounts& frame = measure ? frameCounts : scratch;
    countAllocations(input, [] { onIdle(); });
    const int x = 60 + random.below(window - 120);  // mostly over the cube, sometimes beside it
    const int y = 60 + random.below(window - 120);
    switch (random.below(8)) {
        case 0:  // a key, the space bar among them
            countAllocations(
                input, [&] { onKeyboard(static_cast<unsigned char>(random.below(256)), x, y); });
            break;
        case 1:  // a function or arrow key
            countAllocations(input, [&] { onSpecialKey(1 + random.below(120), x, y); });
            break;
        case 2:  // a click with one of the three buttons
        {
            const int button = random.below(3);
            countAllocations(input, [&] { onMouse(button, GLUT_DOWN, x, y); });
            countAllocations(input, [&] { onMouse(button, GLUT_UP, x, y); });
            break;
        }
        case 3:  // a drag
        case 4: {
            const int button = random.below(3);
            countAllocations(input, [&] { onMouse(button, GLUT_DOWN, x, y); });
            for (int i = 1; i <= 6; ++i) {
                countAllocations(input, [&] { onMotion(x + 7 * i, y + 3 * i); });
            }
            countAllocations(input, [&] { onMouse(button, GLUT_UP, x + 42, y + 18); });
            break;
        }
        case 5:  // the pointer wanders
            countAllocations(input, [&] { onPassiveMotion(x, y); });
            break;
        default:  // nothing happens this tick
            break;
    }
    if (random.below(2) == 0) {
        countAllocations(frame, [] {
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
