// Odd window sizes: reshapes to no pixels, one pixel and one-pixel-wide strips keep every
// camera value finite, the handlers keep working in them, and the picture comes back when the
// window returns to its size.
#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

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

struct OddSize {
    const char* what;
    int width, height;
};

const OddSize oddSizes[] = {
    {"no pixels", 0, 0}, {"no width", 0, testWindowHeight}, {"no height", testWindowWidth, 0},
    {"one pixel", 1, 1}, {"one column", 1, 10000},          {"one row", 10000, 1},
};

bool rayIsSound(const Ray& ray) {
    const Vec4& d = ray.direction;
    return std::isfinite(ray.origin.x) && std::isfinite(ray.origin.y) &&
           std::isfinite(ray.origin.z) && std::isfinite(d.x) && std::isfinite(d.y) &&
           std::isfinite(d.z) && std::fabs(std::sqrt(dot(d, d)) - 1.0f) < 1e-5f;
}

void expectCameraSound(const Camera& c) {
    ASSERT_TRUE(cameraIsFinite(c));
    EXPECT_GT(c.pixelRadius, 0.0f);
    EXPECT_GT(c.frustumWidth, 0.0f);
    EXPECT_GT(c.frustumHeight, 0.0f);
    const CameraFrameError error = cameraFrameError(c);
    EXPECT_LT(error.distance, 1e-5);
    EXPECT_LT(error.upLength, 1e-5);
    EXPECT_LT(error.upAlongSight, 1e-5);
}

// Rays through the corners, the middle and pixels far outside, and orbits by small and large
// travel, on a copy so that the program's camera stays as it is.
void expectRaysAndOrbitsFinite(const Camera& c) {
    const int xs[] = {-30000, 0, c.windowWidth / 2, c.windowWidth - 1, 30000};
    const int ys[] = {-30000, 0, c.windowHeight / 2, c.windowHeight - 1, 30000};
    for (const int x : xs) {
        for (const int y : ys) EXPECT_TRUE(rayIsSound(c.pickRay(x, y))) << x << ", " << y;
    }
    const float travels[][4] = {
        {0, 0, 0.3f, 0.3f}, {0, 0, 1, 0}, {5, 5, 5, 9}, {0, 0, 30000, -30000}};
    Camera probe = c;
    for (const auto& t : travels) {
        probe.orbit(t[0], t[1], t[2], t[3]);
        SCOPED_TRACE(testing::Message() << "orbit to " << t[2] << ", " << t[3]);
        expectCameraSound(probe);
    }
}

// Some of everything on screen: a letter on the facing panel and a stroke across the cube.
void fillScene() {
    onKeyboard('W', 0, 0);
    const int cx = testWindowWidth / 2;
    const int cy = testWindowHeight / 2;
    onMouse(GLUT_LEFT_BUTTON, GLUT_DOWN, cx - 60, cy);
    onMotion(cx + 60, cy + 30);
    onMouse(GLUT_LEFT_BUTTON, GLUT_UP, cx + 60, cy + 30);
}

int countDiffering(const std::vector<Rgba>& a, const std::vector<Rgba>& b) {
    int differing = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].r != b[i].r || a[i].g != b[i].g || a[i].b != b[i].b) ++differing;
    }
    return differing;
}

TEST(WindowSize, OddSizesKeepTheCameraFiniteAndThePictureComesBack) {
    resetProgramState(testWindowWidth, testWindowHeight);
    onReshape(testWindowWidth, testWindowHeight);
    fillScene();
    ASSERT_EQ(strokeTrail.size(), 2);
    const Camera before = *camera;
    drawFrame();
    const auto expected = readBackBuffer();

    for (const OddSize& size : oddSizes) {
        SCOPED_TRACE(size.what);
        onReshape(size.width, size.height);
        ASSERT_NO_FATAL_FAILURE(expectCameraSound(*camera));
        expectRaysAndOrbitsFinite(*camera);
        drawFrame();  // a frame in the odd size is drawn without a GL error
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    onReshape(testWindowWidth, testWindowHeight);
    const Camera fresh(testWindowWidth, testWindowHeight, before.radius, before.target);
    EXPECT_EQ(camera->left, fresh.left);
    EXPECT_EQ(camera->right, fresh.right);
    EXPECT_EQ(camera->bottom, fresh.bottom);
    EXPECT_EQ(camera->pixelRadius, fresh.pixelRadius);
    EXPECT_EQ(camera->frustumWidth, fresh.frustumWidth);
    EXPECT_EQ(camera->frustumHeight, fresh.frustumHeight);
    drawFrame();
    EXPECT_EQ(countDiffering(readBackBuffer(), expected), 0);
    resetProgramState();
}

TEST(WindowSize, HandlersKeepWorkingInOddSizes) {
    for (const OddSize& size : oddSizes) {
        SCOPED_TRACE(size.what);
        resetProgramState(testWindowWidth, testWindowHeight);
        onReshape(size.width, size.height);
        // A whole clock cycle of idle ticks turns the camera 41 times; in a one-pixel window
        // each turn is half a revolution.
        for (int tick = 0; tick < 201; ++tick) onIdle();
        onPassiveMotion(size.width, size.height / 2);
        onPassiveMotion(-5000, 7000);
        onMouse(GLUT_LEFT_BUTTON, GLUT_DOWN, size.width / 2, size.height / 2);
        onMotion(size.width / 2 + 1, size.height / 2 + 1);
        onMotion(size.width, 0);
        onMouse(GLUT_LEFT_BUTTON, GLUT_UP, 0, 0);
        onKeyboard('k', 0, 0);
        ASSERT_NO_FATAL_FAILURE(expectCameraSound(*camera));
        EXPECT_GE(selectedPanel, 0);
        EXPECT_LT(selectedPanel, static_cast<int>(panels.size()));
        EXPECT_EQ(strokeTrail.size() % 2, 0);
        drawFrame();

        // Back in the real size the view still looks at the cube: the centre ray meets the
        // painting box and passes the origin within a pixel's width.
        onReshape(testWindowWidth, testWindowHeight);
        const Ray ray = camera->pickRay(testWindowWidth / 2, testWindowHeight / 2);
        const Vec4 closest = add(ray.origin, scale(ray.direction, -dot(ray.origin, ray.direction)));
        EXPECT_LT(std::sqrt(dot(closest, closest)), 0.01f);
        const Box paintingBox{{-1.02f, -1.02f, -1.02f, 1.0f}, {1.02f, 1.02f, 1.02f, 1.0f}};
        Vec4 hit;
        EXPECT_TRUE(paintingBox.intersectBox(ray, hit));
    }
    resetProgramState();
}

}  // namespace
