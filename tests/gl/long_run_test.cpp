// A day of use in one process: about 12.4 million idle ticks, with pointer travel, typing and
// painting between them, must leave the camera, the clock, the letters and the trail sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <GL/freeglut.h>

#include "app/frame.h"
#include "app/input.h"
#include "app/state.h"
#include "camera/camera.h"
#include "camera/passive_motion.h"
#include "geometry/box.h"
#include "scene/panel.h"
#include "scene/stroke_trail.h"
#include "support/camera_checks.h"
#include "support/gl_window.h"
#include "support/program_state.h"

namespace {

// A day at 144 frames a second, one idle tick per frame.
constexpr long long dayOfTicks = 144LL * 60 * 60 * 24;  // 12,441,600

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FENNIMOP_SANITIZED_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(FENNIMOP_SANITIZED_BUILD)
// The sanitizer build runs about ten times slower: a quarter of a day still turns the camera
// some 630,000 times, several times more than it takes the unrepaired arithmetic to drift out.
constexpr long long defaultTicks = dayOfTicks / 4;
#else
constexpr long long defaultTicks = dayOfTicks;
#endif

// FENNIMOP_LONG_RUN_TICKS overrides the length of the run, for a longer soak or a quick look.
long long runTicks() {
    const char* text = std::getenv("FENNIMOP_LONG_RUN_TICKS");
    if (text == nullptr || *text == '\0') return defaultTicks;
    return std::max(1LL, std::atoll(text));
}

constexpr long long passiveMovePeriod = 16;   // ticks between passive pointer moves
constexpr long long keyPeriod = 50;           // ticks between typed keys
constexpr long long dragPeriod = 8192;        // ticks between painting drags
constexpr long long checkPeriod = 65536;      // ticks between checks of the camera
constexpr long long framePeriod = 1LL << 20;  // ticks between drawn frames
// Eye distance, |up| and the |cos| between up and the line of sight. Each orbit mends the
// frame, so only the last one's rounding (about 1e-7) may show; rounding left to add up
// reaches 1e-5 within 300,000 ticks and 1e-4 in a day.
constexpr double frameTolerance = 1e-6;
constexpr float centreRayMiss = 0.01f;  // how far the centre ray may pass the origin

// Pointer travel back and forth about the window's centre, in pixels.
constexpr int passiveOffsets[][2] = {{-40, -25}, {40, 25}, {-7, 90},
                                     {7, -90},   {120, 3}, {-120, -3}};
// The path of one drag over the middle of the cube, in pixels from the window's centre.
constexpr int dragPath[][2] = {{0, 0}, {15, 4}, {30, 10}, {30, 30}, {10, 40}, {-20, 20}, {-30, -5}};

struct Worst {
    double distance = 0.0;
    double upLength = 0.0;
    double upAlongSight = 0.0;
    float centreRay = 0.0f;
};

// The ray through the window's centre pixel passes close to the origin and enters the
// painting box on the face that the selected panel lies on.
void expectCentreRayHitsCube(const Camera& c, long long tick, Worst& worst) {
    const Ray ray = c.pickRay(c.windowWidth / 2, c.windowHeight / 2);
    const float along = -dot(ray.origin, ray.direction);
    const Vec4 closest = add(ray.origin, scale(ray.direction, along));
    const float miss = std::sqrt(dot(closest, closest));
    worst.centreRay = std::max(worst.centreRay, miss);
    ASSERT_LT(miss, centreRayMiss) << "tick " << tick;

    const Vec4 margin(strokeBoxMargin, strokeBoxMargin, strokeBoxMargin, 1.0f);
    const Box paintingBox{subtract(playBox.min, margin), add(playBox.max, margin)};
    Vec4 hit(0.0f, 0.0f, 0.0f, 1.0f);
    ASSERT_TRUE(paintingBox.intersectBox(ray, hit)) << "tick " << tick;
    const Vec4 facing = panels[static_cast<size_t>(selectedPanel)]->normal();
    EXPECT_NEAR(dot(hit, facing), 1.0f + strokeBoxMargin, 0.01f) << "tick " << tick;
}

void expectCameraSound(const Camera& c, long long tick, Worst& worst) {
    ASSERT_TRUE(cameraIsFinite(c)) << "tick " << tick;
    const CameraFrameError error = cameraFrameError(c);
    worst.distance = std::max(worst.distance, error.distance);
    worst.upLength = std::max(worst.upLength, error.upLength);
    worst.upAlongSight = std::max(worst.upAlongSight, error.upAlongSight);
    ASSERT_LT(error.distance, frameTolerance) << "tick " << tick;
    ASSERT_LT(error.upLength, frameTolerance) << "tick " << tick;
    ASSERT_LT(error.upAlongSight, frameTolerance) << "tick " << tick;
    expectCentreRayHitsCube(c, tick, worst);
}

void expectLettersAndTrailBounded(long long tick) {
    for (const Panel* panel : panels) {
        ASSERT_GE(panel->gridSize, 1) << "tick " << tick;
        ASSERT_LE(panel->gridSize, maxGridSize) << "tick " << tick;
        for (const Cell& cell : panel->cells) {
            ASSERT_GE(cell.age, 0.0f) << "tick " << tick;
            ASSERT_LE(cell.age, 100.0f) << "tick " << tick;
            if (cell.letter == 0) {
                ASSERT_EQ(cell.age, 0.0f) << "tick " << tick;
            }
        }
    }
    ASSERT_LE(strokeTrail.size(), maxStrokePoints) << "tick " << tick;
    ASSERT_EQ(strokeTrail.size() % 2, 0) << "tick " << tick;
}

// The camera as exact arithmetic would have left it: the eye in the same direction at its
// fixed distance, up made unit and at right angles to the line of sight, worked in double.
Camera exactCamera(const Camera& c) {
    Camera exact = c;
    const double ox = static_cast<double>(c.eye.x) - static_cast<double>(c.center.x);
    const double oy = static_cast<double>(c.eye.y) - static_cast<double>(c.center.y);
    const double oz = static_cast<double>(c.eye.z) - static_cast<double>(c.center.z);
    const double length = std::sqrt(ox * ox + oy * oy + oz * oz);
    const double k = static_cast<double>(c.viewDistance()) / length;
    exact.eye =
        Vec4(c.center.x + static_cast<float>(ox * k), c.center.y + static_cast<float>(oy * k),
             c.center.z + static_cast<float>(oz * k), 1.0f);
    const double ux = static_cast<double>(c.up.x);
    const double uy = static_cast<double>(c.up.y);
    const double uz = static_cast<double>(c.up.z);
    const double along = (ux * ox + uy * oy + uz * oz) / (length * length);
    const double px = ux - along * ox;
    const double py = uy - along * oy;
    const double pz = uz - along * oz;
    const double upLength = std::sqrt(px * px + py * py + pz * pz);
    exact.up = Vec4(static_cast<float>(px / upLength), static_cast<float>(py / upLength),
                    static_cast<float>(pz / upLength), 1.0f);
    return exact;
}

// A frame drawn now looks like the frame that the exact camera draws: a camera that has
// drifted shows the cube smaller, larger or tipped.
void expectFrameAsExact(long long tick) {
    Camera* const running = camera;
    Camera exact = exactCamera(*running);
    camera = &exact;
    drawFrame();
    const auto expected = readBackBuffer();
    camera = running;
    drawFrame();
    const auto actual = readBackBuffer();
    int differing = 0;
    int lit = 0;
    for (size_t i = 0; i < actual.size(); ++i) {
        const Rgba& a = actual[i];
        const Rgba& e = expected[i];
        if (e.r > 0 || e.g > 0 || e.b > 0) ++lit;
        if (a.r != e.r || a.g != e.g || a.b != e.b) ++differing;
    }
    ASSERT_GT(lit, 1000) << "nothing drawn at tick " << tick;
    EXPECT_LT(differing, lit / 50) << "tick " << tick;  // a few edge pixels at most
    pumpGlutEvents(1);
}

struct WindowSize {
    int width;
    int height;
};

class LongRun : public ::testing::TestWithParam<WindowSize> {};

TEST_P(LongRun, DayOfIdleTicksAndPointerTravelKeepsStateSound) {
    const WindowSize size = GetParam();
    resetProgramState(size.width, size.height);
    const int cx = size.width / 2;
    const int cy = size.height / 2;
    const bool drawable = size.width == testWindowWidth && size.height == testWindowHeight;
    const long long ticks = runTicks();
    Worst worst;
    long long turns = 0;
    size_t passiveIndex = 0;
    unsigned char key = 'a';

    for (long long tick = 1; tick <= ticks; ++tick) {
        onIdle();
        if (!(animationClock >= 0.0f && animationClock <= 100.0f)) {
            FAIL() << "clock " << animationClock << " at tick " << tick;
        }
        if (static_cast<int>(animationClock) % 5 == 0) ++turns;  // onIdle turned the camera
        if (tick % passiveMovePeriod == 0) {
            const auto& offset = passiveOffsets[passiveIndex];
            passiveIndex = (passiveIndex + 1) % std::size(passiveOffsets);
            onPassiveMotion(cx + offset[0], cy + offset[1]);
        }
        if (tick % keyPeriod == 0) {
            onKeyboard(key, 0, 0);
            key = key == 'z' ? 'a' : static_cast<unsigned char>(key + 1);
        }
        if (tick % dragPeriod == 0) {
            onMouse(GLUT_LEFT_BUTTON, GLUT_DOWN, cx + dragPath[0][0], cy + dragPath[0][1]);
            for (const auto& step : dragPath) onMotion(cx + step[0], cy + step[1]);
            onMouse(GLUT_LEFT_BUTTON, GLUT_UP, cx, cy);
            ASSERT_NO_FATAL_FAILURE(expectLettersAndTrailBounded(tick));
        }
        if (tick % checkPeriod == 0 || tick == ticks) {
            ASSERT_NO_FATAL_FAILURE(expectCameraSound(*camera, tick, worst));
            ASSERT_NO_FATAL_FAILURE(expectLettersAndTrailBounded(tick));
        }
        if (drawable && tick % framePeriod == 0) {
            ASSERT_NO_FATAL_FAILURE(expectFrameAsExact(tick));
        }
    }

    EXPECT_TRUE(autoRotate) << "a drag must not count as a click";
    EXPECT_EQ(strokeTrail.size(), maxStrokePoints) << "the trail fills and then keeps its size";
    std::printf(
        "%lld ticks, about %lld automatic turns, %lld passive moves in %d x %d: worst "
        "eye distance error %.3g, |up| error %.3g, up along sight %.3g, centre ray "
        "%.3g from the origin\n",
        ticks, turns, ticks / passiveMovePeriod, size.width, size.height, worst.distance,
        worst.upLength, worst.upAlongSight, static_cast<double>(worst.centreRay));
}

INSTANTIATE_TEST_SUITE_P(WindowSizes, LongRun,
                         ::testing::Values(WindowSize{1024, 768}, WindowSize{512, 512}),
                         [](const ::testing::TestParamInfo<WindowSize>& param) {
                             return std::to_string(param.param.width) + "x" +
                                    std::to_string(param.param.height);
                         });

}  // namespace
