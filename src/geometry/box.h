// Axis-aligned box and the ray-box hit test used for painting.
#pragma once

#include "geometry/vec4.h"

struct Ray;

struct Box {
    Vec4 min;  // smallest x, y and z; w = 1
    Vec4 max;  // largest x, y and z; w = 1

    Vec4 center() const {
        return {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f, (min.z + max.z) * 0.5f, 1.0f};
    }

    // Where the ray's line first meets the box's surface. The six face planes are tried in the
    // order x min, x max, y min, y max, z min, z max; an axis whose direction component is zero
    // is skipped. A candidate counts when its two other coordinates lie within the box, bounds
    // included; of two candidates the smaller t wins and equal t keeps the earlier plane.
    // Candidates behind the origin (t < 0) are ignored, so a ray that starts inside the box
    // reports where it leaves it, and a ray pointing away reports a miss.
    // On true, hit holds the point (w = 1); on false, hit is left exactly as it was.
    bool intersectBox(const Ray& ray, Vec4& hit) const;
};
