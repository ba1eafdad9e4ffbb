// The stroke trail's ring: oldest first through any number of wrap-arounds, dropping from the
// front, and a full ring that drops its oldest point rather than overflow.
#include <gtest/gtest.h>

#include <type_traits>

#include "scene/stroke_trail.h"

namespace {

Vec4 numbered(int n) {
    return {static_cast<float>(n), 0.0f, 0.0f, 1.0f};
}

// The trail holds the points numbered first ... first + size - 1, oldest first.
void expectRun(const StrokeTrail& trail, int first, int size) {
    ASSERT_EQ(trail.size(), size);
    for (int i = 0; i < size; ++i) ASSERT_EQ(trail[i].x, static_cast<float>(first + i)) << i;
}

// The points live inside the object: nothing to free, nothing owned elsewhere.
static_assert(std::is_trivially_destructible_v<StrokeTrail>);
static_assert(sizeof(StrokeTrail) >= sizeof(Vec4) * (maxStrokePoints + 2));

TEST(StrokeTrail, KeepsOrderThroughManyWrapArounds) {
    StrokeTrail trail;
    EXPECT_TRUE(trail.empty());
    // As onMotion uses it: two in, and two out from the front beyond the cap.
    int pushed = 0;
    for (int segment = 0; segment < 1000; ++segment) {
        trail.pushBack(numbered(pushed++));
        trail.pushBack(numbered(pushed++));
        while (trail.size() > maxStrokePoints) {
            trail.popFront();
            trail.popFront();
        }
        if (segment == 299 || segment == 300 || segment == 301 || segment == 999) {
            SCOPED_TRACE(segment);
            const int size = pushed < maxStrokePoints ? pushed : maxStrokePoints;
            expectRun(trail, pushed - size, size);
        }
    }
    EXPECT_FALSE(trail.empty());
}

TEST(StrokeTrail, DropsFromTheFrontUntilEmptyAndStartsAgain) {
    StrokeTrail trail;
    trail.popFront();  // empty: nothing happens
    expectRun(trail, 0, 0);
    for (int n = 0; n < 5; ++n) trail.pushBack(numbered(n));
    trail.popFront();
    trail.popFront();
    expectRun(trail, 2, 3);
    for (int n = 0; n < 4; ++n) trail.popFront();  // one more than it holds
    EXPECT_TRUE(trail.empty());
    trail.pushBack(numbered(9));
    expectRun(trail, 9, 1);
}

TEST(StrokeTrail, AFullRingDropsItsOldestPoint) {
    StrokeTrail trail;
    for (int n = 0; n < StrokeTrail::capacity + 3; ++n) trail.pushBack(numbered(n));
    expectRun(trail, 3, StrokeTrail::capacity);
}

}  // namespace
