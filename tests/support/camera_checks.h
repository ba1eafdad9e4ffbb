// How sound the camera is: every value finite, the eye at its fixed distance from the centre,
// up a unit vector at right angles to the line of sight. Free of the test framework, so that
// the fuzzer can use it too.
#pragma once

#include <cmath>

#include "camera/camera.h"

// Every float the camera holds, the components of its vectors included.
inline bool cameraIsFinite(const Camera& c) {
    const float scalars[] = {c.centerX,      c.centerY,      c.pixelRadius,
                             c.nearHalfSize, c.frustumWidth, c.frustumHeight,
                             c.radius,       c.nearDistance, c.farDistance};
    for (const float s : scalars) {
        if (!std::isfinite(s)) return false;
    }
    const Vec4* vectors[] = {&c.target, &c.eye, &c.center, &c.up, &c.orbitAxis, &c.initialUp};
    for (const Vec4* v : vectors) {
        if (!std::isfinite(v->x) || !std::isfinite(v->y) || !std::isfinite(v->z) ||
            !std::isfinite(v->w)) {
            return false;
        }
    }
    return true;
}

// How far the eye frame has strayed, worked in double so that the measure adds no error.
struct CameraFrameError {
    double distance;      // | |eye - center| / viewDistance - 1 |
    double upLength;      // | |up| - 1 |
    double upAlongSight;  // |cosine| of the angle between up and the line of sight
};

inline CameraFrameError cameraFrameError(const Camera& c) {
    const double ox = static_cast<double>(c.eye.x) - static_cast<double>(c.center.x);
    const double oy = static_cast<double>(c.eye.y) - static_cast<double>(c.center.y);
    const double oz = static_cast<double>(c.eye.z) - static_cast<double>(c.center.z);
    const double ux = static_cast<double>(c.up.x);
    const double uy = static_cast<double>(c.up.y);
    const double uz = static_cast<double>(c.up.z);
    const double offsetLength = std::sqrt(ox * ox + oy * oy + oz * oz);
    const double upLength = std::sqrt(ux * ux + uy * uy + uz * uz);
    const double along = offsetLength > 0.0 && upLength > 0.0
                             ? std::fabs(ox * ux + oy * uy + oz * uz) / (offsetLength * upLength)
                             : 1.0;
    return {std::fabs(offsetLength / static_cast<double>(c.viewDistance()) - 1.0),
            std::fabs(upLength - 1.0), along};
}
