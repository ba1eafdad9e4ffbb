// A ray through the scene: where it starts and which way it runs.
#pragma once

#include "geometry/vec4.h"

struct Ray {
    Vec4 origin;     // w = 1
    Vec4 direction;  // unit length, w = 1
};
