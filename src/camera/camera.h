// The one perspective camera: viewport, frustum and the eye frame that orbits the target.
#pragma once

#include "camera/ray.h"
#include "geometry/vec4.h"

// Half of the view angle across the viewport's smaller side (15 degrees).
constexpr float halfViewAngle = 0.2617994f;

class Camera {
  public:
    // The viewport is the whole window; the eye starts on the +z side of target.
    Camera(int width, int height, float radius, const Vec4& target);

    void configure(const Vec4& target, float radius, int width, int height, int left, int top,
                   int right, int bottom);
    // Stores a positive radius and its far distance; zero, negative and NaN change nothing.
    void setRadius(float radius);
    void resetView();
    // Rectangle bounds are inclusive window pixels, rows counted downward. A rectangle without
    // pixels (zero width or height) is ignored, so the previous viewport and frustum stay and
    // the pixel scale never becomes zero.
    void setViewport(int width, int height, int left, int top, int right, int bottom);
    void updateFrustumSize();
    // Loads frustum x view into the projection matrix and leaves GL_PROJECTION current.
    void applyProjection() const;

    // Swings the eye around center by the pointer's travel in window pixels (y downward).
    // Afterwards the eye is put back at its fixed distance from center and up is made a unit
    // vector at right angles to the line of sight, so rounding cannot build up over long runs.
    void orbit(float fromX, float fromY, float toX, float toY);
    // The ray from the near plane under window pixel (x, y) away from the eye.
    Ray pickRay(int x, int y) const;

    // Distance from eye to center that the view keeps.
    float viewDistance() const;

    int windowWidth = 1;
    int windowHeight = 1;
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    float centerX = 0.0f;
    float centerY = 0.0f;
    float pixelRadius = 0.5f;
    float nearHalfSize = 0.0f;
    float frustumWidth = 0.0f;
    float frustumHeight = 0.0f;
    Vec4 target;
    float radius = 1.0f;
    float nearDistance = 0.1f;
    float farDistance = 15.0f;
    Vec4 eye;
    Vec4 center;
    Vec4 up;
    Vec4 orbitAxis;
    Vec4 initialUp;
};
