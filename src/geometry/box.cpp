// Ray-box hit test.
#include "geometry/box.h"

#include <initializer_list>

#include "camera/ray.h"

bool Box::intersectBox(const Ray& ray, Vec4& hit) const {
    bool found = false;
    float bestT = 0.0f;
    for (int axis = 0; axis < 3; ++axis) {
        const float d = ray.direction[axis];
        if (d == 0.0f) continue;  // parallel to both planes of this axis
        const float o = ray.origin[axis];
        // Both planes are tried because the nearer one may come second: from z = 5 looking along
        // -z, the plane at -1 gives t = 6 and is then beaten by the plane at 1 with t = 4.
        for (const float p : {min[axis], max[axis]}) {
            const float t = (p - o) / d;
            if (!(t >= 0.0f)) continue;           // behind the origin
            if (found && !(t < bestT)) continue;  // cannot beat the accepted candidate
            const Vec4 point = add(ray.origin, scale(ray.direction, t));
            bool inside = true;
            for (int other = 0; other < 3; ++other) {
                // The point's own axis is not tested, since rounding could put it just outside the
                // plane it was computed for.
                if (other == axis) continue;
                const float c = point[other];
                inside = inside && min[other] <= c && c <= max[other];
            }
            if (inside) {
                hit = point;
                bestT = t;
                found = true;
            }
        }
    }
    return found;
}
