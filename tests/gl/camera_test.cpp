// The camera against real GL state: construction, viewports and reshapes read back from
// GL_VIEWPORT, the projection matrix after applyProjection, orbiting and pick rays.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "app/frame.h"
#include "app/state.h"
#include "camera/camera.h"
#include "geometry/mat4.h"
#include "support/camera_checks.h"
#include "support/gl_window.h"
#include "support/program_state.h"
#include "support/render_probe.h"
#include "support/vec_checks.h"

namespace {

// Positions and directions alike carry w = 1 in these tests: up is written {0, 1, 0, 1}, and a
// ray's direction has w = 1 too.
const Vec4 origin(0, 0, 0, 1);
constexpr float nearHalf = 0.0428719f;     // 0.16 x tan(15 degrees)
constexpr float nearFull = 2 * nearHalf;   // near plane across the smaller side
constexpr float nearLong = 0.1143250f;     // the same x 4 / 3
constexpr float viewDistance = 6.568410f;  // 1.1 x 1.6 / tan(15 degrees)
constexpr float worldTolerance = 2e-5f;    // float rounding on values of a few units
constexpr float nearTolerance = 1e-6f;     // on near-plane sizes of a few hundredths
constexpr double frameTolerance = 1e-6;    // relative error of the eye frame: a few roundings

// The viewport as GL_VIEWPORT reads it: x, y, width, height.
using GlRect = std::array<GLint, 4>;

// Asks GL itself rather than the camera, so a missing or wrong glViewport call shows up even when
// the camera's own fields are right. It needs a current GL context.
GlRect glViewportRect() {
    GlRect v{};
    glGetIntegerv(GL_VIEWPORT, v.data());
    return v;
}

// Every field that setViewport derives, compared exactly, and the eye frame.
void expectSameViewport(const Camera& a, const Camera& b) {
    EXPECT_EQ(a.windowWidth, b.windowWidth);
    EXPECT_EQ(a.windowHeight, b.windowHeight);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.top, b.top);
    EXPECT_EQ(a.right, b.right);
    EXPECT_EQ(a.bottom, b.bottom);
    EXPECT_EQ(a.centerX, b.centerX);
    EXPECT_EQ(a.centerY, b.centerY);
    EXPECT_EQ(a.pixelRadius, b.pixelRadius);
    EXPECT_EQ(a.frustumWidth, b.frustumWidth);
    EXPECT_EQ(a.frustumHeight, b.frustumHeight);
    // A tolerance of 0 demands the very same floats: a viewport change has no reason to recompute
    // the eye frame, so not even rounding is allowed for.
    expectVecNear(a.eye, b.eye, 0.0f);
    expectVecNear(a.up, b.up, 0.0f);
}

// Leaves GL as the other tests of the process expect it.
class CameraTest : public ::testing::Test {
  protected:
    // Runs after a failed assertion as well. The projection is reset first and the modelview last,
    // so that GL_MODELVIEW is left as the current matrix mode; applyProjection leaves
    // GL_PROJECTION current.
    void TearDown() override {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // Constructing a Camera already sets the GL viewport, so tests that never reshape need
        // this too.
        glViewport(0, 0, testWindowWidth, testWindowHeight);
    }
};

}  // namespace

// right and bottom are the last pixels inside the viewport, not one past them: a width of 512
// gives right = 511 and a centre of (0 + 511) / 2 = 255.5, while pixelRadius is half the pixel
// count, 256.
TEST_F(CameraTest, ConstructionForA512Window) {
    const Camera cam(512, 512, sceneRadius, origin);
    EXPECT_EQ(cam.windowWidth, 512);
    EXPECT_EQ(cam.windowHeight, 512);
    EXPECT_EQ(cam.left, 0);
    EXPECT_EQ(cam.top, 0);
    EXPECT_EQ(cam.right, 511);
    EXPECT_EQ(cam.bottom, 511);
    EXPECT_FLOAT_EQ(cam.centerX, 255.5f);
    EXPECT_FLOAT_EQ(cam.centerY, 255.5f);
    EXPECT_FLOAT_EQ(cam.pixelRadius, 256.0f);
    EXPECT_NEAR(cam.nearDistance, 0.16f, 1e-7f);
    EXPECT_NEAR(cam.farDistance, 24.0f, 1e-5f);
    EXPECT_NEAR(cam.nearHalfSize, nearHalf, nearTolerance);
    EXPECT_NEAR(cam.frustumWidth, nearFull, nearTolerance);
    EXPECT_NEAR(cam.frustumHeight, nearFull, nearTolerance);
    EXPECT_EQ(glViewportRect(), (GlRect{0, 0, 512, 512}));
    // The camera starts on the +z axis looking towards -z, with y up; the later tests work out
    // their expected eyes from this pose.
    expectVecNear(cam.eye, {0, 0, viewDistance, 1}, worldTolerance);
    expectVecNear(cam.center, origin, worldTolerance);
    expectVecNear(cam.target, origin, worldTolerance);
    expectVecNear(cam.up, {0, 1, 0, 1}, worldTolerance);
    expectVecNear(cam.orbitAxis, {0, 1, 0, 1}, worldTolerance);
}

// The frustum's smaller side keeps the near size of the 512 window and the longer one grows with
// the aspect ratio, so a reshape never crops the scene across the smaller side.
TEST_F(CameraTest, SetViewportDerivesCentreRadiusFrustumAndGlRectangle) {
    struct Case {
        const char* what;
        int width, height, left, top, right, bottom;
        float centerX, centerY, pixelRadius, frustumWidth, frustumHeight;
        GlRect glRect;
    };
    // In the last case the rectangle is 499 - 100 + 1 = 400 wide and 349 - 50 + 1 = 300 high. Its
    // centre is (299.5, 199.5), its radius 300 / 2 = 150. The window counts y from the top and GL
    // from the bottom, so GL's lower edge is 600 - 349 - 1 = 250.
    const Case cases[] = {
        {"reshape to 1024 x 768", 1024, 768, 0, 0, 1023, 767, 511.5f, 383.5f, 384, nearLong,
         nearFull, GlRect{0, 0, 1024, 768}},
        {"taller than wide, 600 x 800", 600, 800, 0, 0, 599, 799, 299.5f, 399.5f, 300, nearFull,
         nearLong, GlRect{0, 0, 600, 800}},
        {"rectangle off the corner", 800, 600, 100, 50, 499, 349, 299.5f, 199.5f, 150, nearLong,
         nearFull, GlRect{100, 250, 400, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Camera cam(512, 512, sceneRadius, origin);
        cam.orbit(10, 20, 47, 3);  // a moved eye, which a viewport change must keep
        const Vec4 eye = cam.eye;
        const Vec4 up = cam.up;
        cam.setViewport(c.width, c.height, c.left, c.top, c.right, c.bottom);
        EXPECT_EQ(cam.windowWidth, c.width);
        EXPECT_EQ(cam.windowHeight, c.height);
        EXPECT_FLOAT_EQ(cam.centerX, c.centerX);
        EXPECT_FLOAT_EQ(cam.centerY, c.centerY);
        EXPECT_FLOAT_EQ(cam.pixelRadius, c.pixelRadius);
        EXPECT_NEAR(cam.frustumWidth, c.frustumWidth, nearTolerance);
        EXPECT_NEAR(cam.frustumHeight, c.frustumHeight, nearTolerance);
        EXPECT_EQ(glViewportRect(), c.glRect);
        expectVecNear(cam.eye, eye, 0.0f);
        expectVecNear(cam.up, up, 0.0f);
        expectVecNear(cam.center, origin, 0.0f);
    }
}

// NaN is a case of its own because it compares false with everything: a guard that rejects value
// <= 0 would let it through, one that accepts only value > 0 does not. The far distance follows
// the radius at 15 times: 1.6 gives 24 and 2 gives 30.
TEST_F(CameraTest, SetRadiusIgnoresValuesThatAreNotPositive) {
    struct Case {
        const char* what;
        float value;
        float radius, farDistance;
    };
    const Case cases[] = {
        {"zero", 0.0f, 1.6f, 24.0f},
        {"negative", -2.0f, 1.6f, 24.0f},
        {"NaN", NAN, 1.6f, 24.0f},
        {"positive is stored", 2.0f, 2.0f, 30.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh camera per case, so that a value stored by one case cannot pass for the kept
        // radius in the next.
        Camera cam(512, 512, sceneRadius, origin);
        cam.setRadius(c.value);
        EXPECT_NEAR(cam.radius, c.radius, 1e-6f);
        EXPECT_NEAR(cam.farDistance, c.farDistance, 1e-5f);
        EXPECT_NEAR(cam.nearDistance, 0.16f, 1e-7f);  // only configure derives it
    }
}

TEST_F(CameraTest, ApplyProjectionLoadsFrustumTimesView) {
    Camera cam(1024, 768, sceneRadius, origin);
    cam.orbit(100, 100, 160, 130);  // an eye off the axes, so the view is no plain shift
    // Starts in the other matrix mode, so that the check below proves applyProjection selects
    // GL_PROJECTION itself, and so that loading into the wrong matrix would show.
    glMatrixMode(GL_MODELVIEW);
    cam.applyProjection();

    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_PROJECTION);

    // glFrustum's matrix for the symmetric frustum, written out
    const float n = cam.nearDistance;
    const float f = cam.farDistance;
    // The entries not assigned below must be 0, m[15] included, so this counts on a default Mat4
    // being all zeros. Storage is by columns, as in GL: m[11] is the bottom row of the third
    // column, and its -1 puts the distance in front of the eye into w.
    Mat4 frustum;
    // glFrustum divides 2n by right minus left; frustumWidth is that full width, not the half.
    frustum.m[0] = 2 * n / cam.frustumWidth;
    frustum.m[5] = 2 * n / cam.frustumHeight;
    frustum.m[10] = -(f + n) / (f - n);
    frustum.m[11] = -1;
    frustum.m[14] = -2 * f * n / (f - n);
    Mat4 view;
    view.lookAtFrame(cam.eye, cam.center, cam.up, false);
    // The view stands on the right, so a point goes into eye space first and through the frustum
    // second.
    const Mat4 expected = multiply(frustum, view);

    float actual[16];
    glGetFloatv(GL_PROJECTION_MATRIX, actual);
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        // The tolerance is relative for entries above 1 and absolute below, where a relative one
        // would demand too much of entries near 0. The last entry, for example, equals the eye's
        // distance of about 6.57 and may be off by about 6.6e-5.
        EXPECT_NEAR(actual[i], expected.m[i], 1e-5f * std::fmax(1.0f, std::fabs(expected.m[i])));
    }
}

TEST_F(CameraTest, ReshapeBeforeTheCameraExistsChangesNothing) {
    // The camera is a global shared with other tests, so it must be put back. The checks are
    // EXPECTs for that reason: a failing ASSERT would return before the restore at the end.
    Camera* const saved = camera;
    camera = nullptr;
    // An odd rectangle that no camera would set, so any glViewport call made by the reshape is
    // noticed.
    glViewport(3, 4, 50, 60);
    onReshape(1024, 768);
    EXPECT_EQ(camera, nullptr);
    EXPECT_EQ(glViewportRect(), (std::array<GLint, 4>{3, 4, 50, 60}));
    camera = saved;
}

TEST_F(CameraTest, ReshapeToZeroSizeKeepsViewportAndFrustum) {
    const struct {
        const char* what;
        int width, height;
    } cases[] = {{"zero width", 0, 768}, {"zero height", 1024, 0}, {"both zero", 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts over for each case, because the orbit at the end of the loop body moves the eye.
        resetProgramState(1024, 768);
        onReshape(1024, 768);
        // A copy, not a pointer: the reshape below works on the global camera, and a pointer would
        // compare it with itself.
        const Camera before = *camera;
        const auto rect = glViewportRect();
        onReshape(c.width, c.height);
        expectSameViewport(*camera, before);
        EXPECT_EQ(glViewportRect(), rect);
        // Orbiting turns by 300 degrees per pixelRadius of travel, so a radius of 0 would mean a
        // division by zero and an eye of infinities or NaNs.
        EXPECT_GT(camera->pixelRadius, 0.0f);
        EXPECT_TRUE(std::isfinite(camera->frustumWidth) && camera->frustumWidth > 0);
        EXPECT_TRUE(std::isfinite(camera->frustumHeight) && camera->frustumHeight > 0);
        // the pointer still orbits and picks with finite results
        camera->orbit(0, 0, 30, 40);
        EXPECT_TRUE(std::isfinite(camera->eye.x) && std::isfinite(camera->eye.y) &&
                    std::isfinite(camera->eye.z));
        const Ray ray = camera->pickRay(10, 10);
        EXPECT_TRUE(std::isfinite(ray.direction.x) && std::isfinite(ray.origin.z));
    }
    // Later tests share the program state, and the last case leaves it with an orbited camera at
    // 1024 x 768.
    resetProgramState();
}

TEST_F(CameraTest, OrbitTurnsByPointerTravel) {
    // The turn is 300 degrees for a travel of pixelRadius, here 768 / 2 = 384 pixels, so 90
    // degrees take 115.2 pixels.
    constexpr float quarter = 384.0f * 90.0f / 300.0f;  // pixels for 90 degrees at 1024 x 768
    constexpr float d = viewDistance;
    struct Case {
        const char* what;
        float fromX, fromY, toX, toY;
        Vec4 eye, up;
    };
    // The eye moves against the pointer, so the scene seems to follow it: a drag to the right
    // takes the eye from +z to -x, and a drag down takes it above the scene, where up has tipped
    // over to -z.
    const Case cases[] = {
        {"right: -90 about y", 100, 100, 100 + quarter, 100, {-d, 0, 0, 1}, {0, 1, 0, 1}},
        {"left: +90 about y", 100 + quarter, 100, 100, 100, {d, 0, 0, 1}, {0, 1, 0, 1}},
        {"down: eye straight above", 100, 100, 100, 100 + quarter, {0, d, 0, 1}, {0, 0, -1, 1}},
        {"up: eye straight below", 100, 100 + quarter, 100, 100, {0, -d, 0, 1}, {0, 0, 1, 1}},
        {"no travel", 200, 150, 200, 150, {0, 0, d, 1}, {0, 1, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Camera cam(1024, 768, sceneRadius, origin);
        cam.orbit(c.fromX, c.fromY, c.toX, c.toY);
        // The eye gets a wider tolerance than up because its coordinates reach 6.57 while up has
        // length 1, and rounding grows with size.
        expectVecNear(cam.eye, c.eye, 5e-5f);
        expectVecNear(cam.up, c.up, 1e-5f);
        expectVecNear(cam.center, origin, 0.0f);
    }
}

TEST_F(CameraTest, HorizontalTravelTurnsAboutWorldYEvenWhenTipped) {
    constexpr float d = viewDistance;
    const float s30 = 0.5f;
    const float c30 = std::sqrt(3.0f) / 2;
    struct Case {
        const char* what;
        float tiltPixels;  // downward travel first: 1.28 pixels a degree at 1024 x 768
        Vec4 eye, up;      // after a further 90 degrees to the right
    };
    // After the quarter tilt the eye lies on the y axis, so a turn about world y leaves it there
    // and only swings up from -z to +x; a turn about the camera's own up would carry the eye off
    // the axis. In the second case 38.4 / 1.28 = 30 degrees, and the eye's height d x sin 30
    // survives the turn.
    const Case cases[] = {
        {"quarter tilt: eye on the axis stays", 115.2f, {0, d, 0, 1}, {1, 0, 0, 1}},
        {"30 degree tilt: height kept", 38.4f, {-d * c30, d * s30, 0, 1}, {s30, c30, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Camera cam(1024, 768, sceneRadius, origin);
        cam.orbit(100, 100, 100, 100 + c.tiltPixels);
        const Vec4 tipped = cam.eye;
        const Vec4 tippedUp = cam.up;
        // Compared within a tolerance rather than exactly, since an orbit without travel still
        // straightens up and may change its last digits.
        cam.orbit(300, 300, 300, 300);  // no travel changes nothing
        expectVecNear(cam.eye, tipped, 1e-5f);
        expectVecNear(cam.up, tippedUp, 1e-6f);
        cam.orbit(100, 100, 100 + 115.2f, 100);
        expectVecNear(cam.eye, c.eye, 5e-5f);
        expectVecNear(cam.up, c.up, 1e-5f);
    }
}

// Float rounding leaves up a little off the perpendicular; one orbit must set it straight
// again, since the turns themselves keep every angle and would carry the error on for good.
TEST_F(CameraTest, OrbitStraightensAnUpThatHasDriftedOffTheLineOfSight) {
    struct Case {
        const char* what;
        Vec4 up;  // before the orbit, off by about a hundredth
        float fromX, fromY, toX, toY;
    };
    // The first case has no travel on purpose: an orbit that returned early when nothing moved
    // would leave the error in place. The errors put in are about ten thousand times the tolerance
    // checked below.
    const Case cases[] = {
        {"tipped towards the eye, no travel", {0, 1, 0.01f, 1}, 200, 150, 200, 150},
        {"tipped towards the eye, sideways travel", {0, 1, 0.01f, 1}, 100, 100, 140, 100},
        {"tipped away, too long, diagonal travel", {0.005f, 1.01f, -0.01f, 1}, 100, 100, 130, 70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Camera cam(1024, 768, sceneRadius, origin);
        // Written straight into the field to stand in for drift that would otherwise take a very
        // long run of orbits to build up.
        cam.up = c.up;
        cam.orbit(c.fromX, c.fromY, c.toX, c.toY);
        const CameraFrameError error = cameraFrameError(cam);
        EXPECT_LT(error.distance, frameTolerance);
        EXPECT_LT(error.upLength, frameTolerance);
        EXPECT_LT(error.upAlongSight, frameTolerance);
    }
}

TEST_F(CameraTest, PickRayAtTheCentrePixelRunsDownTheViewAxis) {
    // An odd size gives the window a true centre pixel, (0 + 512) / 2 = 256; with 512 the centre
    // would fall between two pixels and the ray would lean slightly.
    const Camera cam(513, 513, sceneRadius, origin);
    const Ray ray = cam.pickRay(256, 256);
    // The ray starts on the near plane, not at the eye: 6.56841 - 0.16 = 6.40841.
    expectVecNear(ray.origin, {0, 0, 6.40841f, 1}, worldTolerance);
    expectVecNear(ray.direction, {0, 0, -1, 1}, 1e-6f);
}

TEST_F(CameraTest, PickRayOffCentreLeansTowardsThePixel) {
    struct Case {
        const char* what;
        int x, y;
        float signX, signY;
    };
    // Window y grows downwards and world y upwards, so pixel row 156, above the centre row 256,
    // must give a positive y direction.
    const Case cases[] = {
        {"right and above", 356, 156, 1, 1},
        {"left and above", 156, 156, -1, 1},
        {"left and below", 156, 356, -1, -1},
        {"right and below", 356, 356, 1, -1},
    };
    const Camera cam(513, 513, sceneRadius, origin);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Ray ray = cam.pickRay(c.x, c.y);
        EXPECT_GT(ray.direction.x * c.signX, 0.0f);
        EXPECT_GT(ray.direction.y * c.signY, 0.0f);
        EXPECT_LT(ray.direction.z, 0.0f);
        // The direction has unit length in x, y and z; dot leaves w out, or the w of 1 would make
        // this 2.
        EXPECT_NEAR(dot(ray.direction, ray.direction), 1.0f, 1e-6f);
        EXPECT_NEAR(cam.eye.z - ray.origin.z, 0.16f, 1e-5f);  // starts on the near plane
        EXPECT_EQ(ray.origin.w, 1.0f);
        EXPECT_EQ(ray.direction.w, 1.0f);
    }
}

TEST_F(CameraTest, PickRayPassesThroughThePixelCentreAsGlProjectsIt) {
    struct Case {
        const char* what;
        int width, height, left, top, right, bottom;
        float orbitX, orbitY;  // pointer travel before picking, so the eye is off the axes
    };
    const Case cases[] = {
        {"513 x 513 window", 513, 513, 0, 0, 512, 512, 0, 0},
        {"1024 x 768, orbited", 1024, 768, 0, 0, 1023, 767, 70, -25},
        {"600 x 800, orbited", 600, 800, 0, 0, 599, 799, -40, 55},
        {"rectangle off the corner", 800, 600, 100, 50, 499, 349, 15, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Camera cam(512, 512, sceneRadius, origin);
        cam.setViewport(c.width, c.height, c.left, c.top, c.right, c.bottom);
        cam.orbit(200, 200, 200 + c.orbitX, 200 + c.orbitY);
        // Must follow both the viewport change and the orbit: projectToWindow works from GL's
        // state, which would otherwise still hold an older view than the one pickRay uses.
        cam.applyProjection();
        // Corners catch an error of one pixel in the inclusive bounds, and the last, lopsided
        // pixel catches swapped or mirrored axes that a symmetric choice could hide.
        const int pixels[][2] = {{c.left, c.top},
                                 {c.right, c.bottom},
                                 {c.left, c.bottom},
                                 {(c.left + c.right) / 2, (c.top + c.bottom) / 2},
                                 {c.left + 37, c.bottom - 91}};
        for (const auto& px : pixels) {
            SCOPED_TRACE(testing::Message() << "pixel " << px[0] << ", " << px[1]);
            const Ray ray = cam.pickRay(px[0], px[1]);
            const double centreX = px[0] + 0.5;
            // GL counts rows from the bottom, and a pixel's centre is half a pixel in. In the
            // off-corner case the bottom row 349 of 600 gives 600 - 349 - 1 + 0.5 = 250.5, just
            // inside the GL viewport that starts at 250.
            const double centreY = c.height - px[1] - 1 + 0.5;
            // Several depths are needed because t = 0 tests only the starting point; a wrong
            // direction shows only further along. At most 12 units past the near plane, the points
            // stay well short of the far plane at 24.
            for (const float t : {0.0f, 3.0f, 12.0f}) {  // the start and points down the ray
                const WindowPoint w = projectToWindow(add(ray.origin, scale(ray.direction, t)));
                EXPECT_NEAR(w.x, centreX, 0.01);
                EXPECT_NEAR(w.y, centreY, 0.01);
            }
        }
    }
}
