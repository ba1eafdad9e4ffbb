// The ray-box hit test against the play box: entry points, inclusive bounds, misses that leave
// the output alone, and rays that start inside or point away.
#include <gtest/gtest.h>

#include "camera/ray.h"
#include "geometry/box.h"
#include "support/vec_checks.h"

namespace {

const Box cube{{-1, -1, -1, 1}, {1, 1, 1, 1}};

}  // namespace

TEST(IntersectBox, CasesAgainstTheCube) {
    struct Case {
        const char* what;
        Vec4 origin;
        Vec4 direction;
        bool hits;
        Vec4 expected;  // the hit point, or the untouched sentinel on a miss
    };
    const Vec4 sentinel(9, 8, 7, 6);
    const Case cases[] = {
        {"z planes only; the nearer max plane replaces min", Vec4(0, 0, 5, 1), Vec4(0, 0, -1, 1),
         true, Vec4(0, 0, 1, 1)},
        {"x on max.x passes: bounds inclusive", Vec4(1, 0.5f, 5, 1), Vec4(0, 0, -1, 1), true,
         Vec4(1, 0.5f, 1, 1)},
        {"corner exactly, non-unit direction", Vec4(3, 3, 3, 1), Vec4(-1, -1, -1, 1), true,
         Vec4(1, 1, 1, 1)},
        {"x min (t 4) replaced by x max (t 2)", Vec4(3, 0.5f, 0.5f, 1), Vec4(-1, 0, 0, 1), true,
         Vec4(1, 0.5f, 0.5f, 1)},
        {"a later axis's face beats an accepted one", Vec4(-2, 0.5f, 3, 1), Vec4(1, 0, -1, 1), true,
         Vec4(0, 0.5f, 1, 1)},
        {"negative zero component skips that axis", Vec4(0.5f, 0.5f, 5, 1), Vec4(-0.0f, 0, -1, 1),
         true, Vec4(0.5f, 0.5f, 1, 1)},
        {"origin w not 1, hit has w 1", Vec4(0, 0, 5, 0.25f), Vec4(0, 0, -1, 0), true,
         Vec4(0, 0, 1, 1)},
        {"line passes beside the box", Vec4(0, 3, 5, 1), Vec4(0, 0, -1, 1), false, sentinel},
        {"zero direction tries no plane", Vec4(0, 0, 5, 1), Vec4(0, 0, 0, 1), false, sentinel},
        {"zero direction from inside", Vec4(0, 0, 0, 1), Vec4(0, 0, 0, 1), false, sentinel},
        // candidates behind the origin (t < 0) are ignored
        {"inside: reports where it leaves", Vec4(0, 0, 0, 1), Vec4(1, 0, 0, 1), true,
         Vec4(1, 0, 0, 1)},
        {"inside off-centre, leaving through min z", Vec4(0.5f, 0.25f, 0.5f, 1), Vec4(0, 0, -1, 1),
         true, Vec4(0.5f, 0.25f, -1, 1)},
        {"pointing away misses", Vec4(0, 0, 5, 1), Vec4(0, 0, 1, 1), false, sentinel},
        {"on the surface, pointing in: the start point", Vec4(0, 0, 1, 1), Vec4(0, 0, -1, 1), true,
         Vec4(0, 0, 1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vec4 hit = sentinel;
        EXPECT_EQ(cube.intersectBox({c.origin, c.direction}, hit), c.hits);
        if (c.hits) {
            expectVecNear(hit, c.expected, 1e-6f);  // every hit row expects w 1
        } else {
            expectVecNear(hit, sentinel, 0.0f);  // left exactly as the caller set it
        }
    }
}
