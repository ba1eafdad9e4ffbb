// Camera set-up, viewport, projection, orbiting and pick rays.
#include "camera/camera.h"

#include <GL/gl.h>

#include <cmath>

#include "geometry/mat4.h"

namespace {

constexpr float nearFactor = 0.1f;  // near plane at 0.1 x radius
constexpr float farFactor = 15.0f;  // far plane at 15 x radius
constexpr float viewMargin = 1.1f;  // the view spans 1.1 x radius across the smaller side
constexpr double degreesToRadians = 0.017453292519943295;
constexpr double orbitDegreesPerRadius = 300.0;  // pixelRadius of travel turns 300 degrees

// The eye distance and the near-plane half size both come from this tangent, 0.268 for 15 degrees,
// so they describe the same view cone.
float tanHalfViewAngle() {
    return std::tan(halfViewAngle);
}

}  // namespace

Camera::Camera(int width, int height, float radius_, const Vec4& target_) {
    const Vec4 origin(0.0f, 0.0f, 0.0f, 1.0f);
    target = eye = center = up = orbitAxis = initialUp = origin;
    configure(target_, radius_, width, height, 0, 0, width - 1, height - 1);
}

// Order matters here: the radius comes first because the near distance and the eye distance derive
// from it, and the bounds are stored before resetView because the frustum's shape is computed from
// them. If setRadius refuses the value, the near distance follows the radius already held.
void Camera::configure(const Vec4& target_, float radius_, int width, int height, int left_,
                       int top_, int right_, int bottom_) {
    initialUp = Vec4(0.0f, 1.0f, 0.0f, 1.0f);
    target = target_;
    setRadius(radius_);
    nearDistance = nearFactor * radius;
    windowWidth = width;
    windowHeight = height;
    left = left_;
    top = top_;
    right = right_;
    bottom = bottom_;
    resetView();
    setViewport(width, height, left_, top_, right_, bottom_);
}

void Camera::setRadius(float radius_) {
    if (!(radius_ > 0.0f)) return;
    radius = radius_;
    farDistance = farFactor * radius_;
}

float Camera::viewDistance() const {
    // At this distance the view cone is 1.1 x radius wide to each side of center: radius 1.6 gives
    // 1.76 / 0.268, about 6.57.
    return viewMargin * radius / tanHalfViewAngle();
}

void Camera::resetView() {
    // Half the frustum's smaller side, measured on the near plane. pickRay scales pixels by the
    // same value, so picking matches the drawn picture.
    nearHalfSize = nearDistance * tanHalfViewAngle();
    updateFrustumSize();
    orbitAxis = initialUp;
    up = initialUp;
    const Vec4 towardsEye(0.0f, 0.0f, 1.0f, 1.0f);
    center = target;
    eye = add(center, scale(towardsEye, viewDistance()));
}

// The smaller side keeps the full view angle and the longer one widens in proportion, so nothing
// is stretched: at 1920 x 1080 the height is full and the width 1.78 x full.
void Camera::updateFrustumSize() {
    const int w = right - left + 1;
    const int h = bottom - top + 1;
    if (w <= 0 || h <= 0) return;  // no pixels: keep the previous frustum
    const float full = 2.0f * nearHalfSize;
    if (w < h) {
        frustumWidth = full;
        frustumHeight = full * static_cast<float>(h) / static_cast<float>(w);
    } else {
        frustumHeight = full;
        frustumWidth = full * static_cast<float>(w) / static_cast<float>(h);
    }
}

void Camera::setViewport(int width, int height, int left_, int top_, int right_, int bottom_) {
    if (right_ < left_ || bottom_ < top_) return;  // a viewport without pixels
    windowWidth = width;
    windowHeight = height;
    left = left_;
    top = top_;
    right = right_;
    bottom = bottom_;
    // Bounds are inclusive, so columns 0 to 511 have their middle at 255.5. The added half pixel
    // below reaches the outer edge of the last pixel, making pixelRadius 256 rather than 255.5.
    centerX = static_cast<float>(left + right) * 0.5f;
    centerY = static_cast<float>(top + bottom) * 0.5f;
    pixelRadius = std::fmin(centerX - static_cast<float>(left) + 0.5f,
                            centerY - static_cast<float>(top) + 0.5f);
    updateFrustumSize();
    // OpenGL counts rows from the bottom of the window, hence the flip: with height 512 and bottom
    // 511 the viewport starts at 0.
    glViewport(left, windowHeight - bottom - 1, right - left + 1, bottom - top + 1);
}

void Camera::applyProjection() const {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-0.5 * static_cast<double>(frustumWidth), 0.5 * static_cast<double>(frustumWidth),
              -0.5 * static_cast<double>(frustumHeight), 0.5 * static_cast<double>(frustumHeight),
              static_cast<double>(nearDistance), static_cast<double>(farDistance));
    Mat4 view;
    view.lookAtFrame(eye, center, up, false);
    // Multiplying on the right makes the view act on a vertex before the frustum does.
    glMultMatrixf(view.m);
}

void Camera::orbit(float fromX, float fromY, float toX, float toY) {
    // With a pixelRadius of 256 one pixel turns about 1.17 degrees, so the same share of the
    // viewport gives the same turn at any window size.
    const auto radiansPerPixel = static_cast<float>(
        (1.0 / (static_cast<double>(pixelRadius) / orbitDegreesPerRadius)) * degreesToRadians);
    Vec4 offset = subtract(eye, center);

    Mat4 turn;
    // Sideways travel turns about the fixed orbitAxis. Moving the pointer right gives a negative
    // angle, which takes an eye on the +z side towards -x. Up gets the same turn, so it stays at
    // right angles to offset.
    turn.rotation((fromX - toX) * radiansPerPixel, orbitAxis);
    offset = transform(turn, offset);
    up = transform(turn, up);

    // Taken after the first turn, so that the tilt uses the current sideways axis. Since up is
    // carried along by both turns, this cross product does not vanish even when the eye passes
    // over a pole.
    const Vec4 rightward = normalize(cross(up, offset));
    turn.rotation((fromY - toY) * radiansPerPixel, rightward);
    offset = transform(turn, offset);
    up = transform(turn, up);

    // Rotations in float lengthen or shorten both vectors a little each time; restore the
    // distance and make up unit and perpendicular to the line of sight again.
    const Vec4 towardsEye = normalize(offset);
    offset = scale(towardsEye, viewDistance());
    // Removing the part of up that lies along the line of sight leaves the perpendicular part,
    // which is then brought to unit length.
    up = normalize(subtract(up, scale(towardsEye, dot(up, towardsEye))));
    eye = add(center, offset);
}

Ray Camera::pickRay(int x, int y) const {
    // Pixel offsets from the middle become lengths on the near plane. One scale serves both axes,
    // as pixelRadius spans the smaller side; y is flipped because rows count downward.
    const float a = (static_cast<float>(x) - centerX) * nearHalfSize / pixelRadius;
    const float b = (centerY - static_cast<float>(y)) * nearHalfSize / pixelRadius;
    const Vec4 forward = normalize(subtract(center, eye));
    // Needs no normalising, because up is kept at unit length and perpendicular to the line of
    // sight.
    const Vec4 rightward = cross(forward, up);
    const Vec4 d = add(add(scale(forward, nearDistance), scale(rightward, a)), scale(up, b));
    return {add(eye, d), normalize(d)};
}
