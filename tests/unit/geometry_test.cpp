// Vector and matrix operations: normalising, negation, indexed components, rotation direction,
// look-at frames, product order and the box centre.
#include <gtest/gtest.h>

#include <cmath>

#include "geometry/box.h"
#include "geometry/mat4.h"
#include "geometry/vec4.h"
#include "support/vec_checks.h"

namespace {

constexpr float tolerance = 1e-5f;  // a few float roundings on unit-sized values
// As a float this is not exactly a quarter turn: its cosine is about 4e-8 in size rather than 0,
// which is why rotated points are compared within the tolerance.
constexpr float halfPi = 1.5707963f;

// Every component within tol, w included: the operations under test compute it.
void expectNear(const Vec4& actual, const Vec4& expected, float tol = tolerance) {
    expectVecNear(actual, expected, tol, tol);
}

// A matrix full of values that no builder produces, to show that builders overwrite it.
Mat4 garbage() {
    Mat4 g;
    for (float& e : g.m) e = 7.0f;
    return g;
}

Mat4 translationBy(const Vec4& t) {
    Mat4 m = garbage();
    m.translation(t);
    return m;
}

// With placement false the matrix takes world points into the eye's frame; with true it takes
// points of that frame out into the world.
Mat4 lookAt(const Vec4& eye, const Vec4& center, const Vec4& up, bool placement) {
    Mat4 m = garbage();
    m.lookAtFrame(eye, center, up, placement);
    return m;
}

Mat4 identityMatrix() {
    Mat4 m = garbage();
    m.identity();
    return m;
}

}  // namespace

TEST(Normalize, UnitLengthWithWOneAndZeroLengthUntouched) {
    struct Case {
        const char* what;
        Vec4 in;
        Vec4 expected;
    };
    // In the first row the length comes from x, y and z alone: sqrt(9 + 16) = 5, giving 3/5 and
    // 4/5, while w = 7 plays no part. In the tiny row the square of 1e-20 is 1e-40, below the
    // smallest normal float, so flushing it to zero or treating short vectors as zero would fail
    // the row.
    const Case cases[] = {
        {"3-4-5 vector, w reset to 1", {3, 0, 4, 7}, {0.6f, 0, 0.8f, 1}},
        {"already unit, negative", {0, -1, 0, 0.5f}, {0, -1, 0, 1}},
        {"tiny length still normalised", {1e-20f, 0, 0, 1}, {1, 0, 0, 1}},
        {"zero length keeps w = 0", {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"zero length keeps w = 5", {0, 0, 0, 5}, {0, 0, 0, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectNear(normalize(c.in), c.expected);
    }
}

// A NaN length is neither equal to zero nor greater than it. If the vector were divided by it, y
// and z would become NaN as well, so their exact values show that no division took place.
TEST(Normalize, NanLengthReturnsOperandUnchanged) {
    const Vec4 v(NAN, 2, 3, 4);
    const Vec4 n = normalize(v);
    EXPECT_TRUE(std::isnan(n.x));
    EXPECT_EQ(n.y, 2.0f);
    EXPECT_EQ(n.z, 3.0f);
    EXPECT_EQ(n.w, 4.0f);
}

TEST(Negate, FlipsXyzAndKeepsW) {
    expectNear(negate({1, 2, 3, 0.5f}), {-1, -2, -3, 0.5f});
}

TEST(Vec4Index, AxesZeroToThreeAreXYZAndW) {
    constexpr Vec4 v(1.0f, 2.0f, 3.0f, 4.0f);
    static_assert(v[2] == 3.0f, "usable in constant expressions");
    for (int axis = 0; axis < 4; ++axis) EXPECT_EQ(v[axis], static_cast<float>(axis + 1));
}

TEST(Rotation, QuarterTurnIsCounterClockwiseSeenFromTheAxisTip) {
    struct Case {
        const char* what;
        Vec4 axis;
        float angle;
        Vec4 in;
        Vec4 expected;
    };
    // The first three rows follow the cycle x to y, y to z, z to x, so a swapped sign or a
    // transposed matrix about one axis fails its own row. The last row uses an arbitrary angle
    // because points on the axis stay put at any angle.
    const Case cases[] = {
        {"about z: x to y", {0, 0, 1, 1}, halfPi, {1, 0, 0, 1}, {0, 1, 0, 1}},
        {"about x: y to z", {1, 0, 0, 1}, halfPi, {0, 1, 0, 1}, {0, 0, 1, 1}},
        {"about y: z to x", {0, 1, 0, 1}, halfPi, {0, 0, 1, 1}, {1, 0, 0, 1}},
        {"about y, negative: z to -x", {0, 1, 0, 1}, -halfPi, {0, 0, 1, 1}, {-1, 0, 0, 1}},
        {"point on the axis stays", {0, 0, 1, 1}, 0.7f, {0, 0, 2, 1}, {0, 0, 2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mat4 r = garbage();
        r.rotation(c.angle, c.axis);
        expectNear(transform(r, c.in), c.expected);
        // These elements lie outside the 3 x 3 rotation part in either storage order. They are
        // checked exactly, since a rotation has to replace the sevens left by garbage() with plain
        // 0 and 1.
        EXPECT_EQ(r.m[3], 0.0f);
        EXPECT_EQ(r.m[12], 0.0f);
        EXPECT_EQ(r.m[15], 1.0f);
    }
}

TEST(LookAtFrame, SimpleFramesAreTranslationsOrIdentity) {
    struct Case {
        const char* what;
        Vec4 eye, center, up;
        Mat4 view, placement;
    };
    const Vec4 yUp(0, 1, 0, 1);
    // An eye at z = 5 gives a view that shifts the world by -5 and a placement that shifts by +5.
    // In the last row up is (0, 3, 2): the 2 lies along the line of sight and drops out, and the
    // remaining (0, 3, 0) normalises to plain y, so the frame is the same as in the first row.
    const Case cases[] = {
        {"eye on +z looking at the origin", Vec4(0, 0, 5, 1), Vec4(0, 0, 0, 1), yUp,
         translationBy({0, 0, -5, 1}), translationBy({0, 0, 5, 1})},
        {"eye at the origin looking down -z", Vec4(0, 0, 0, 1), Vec4(0, 0, -1, 1), yUp,
         identityMatrix(), identityMatrix()},
        {"up need not be unit or perpendicular", Vec4(0, 0, 5, 1), Vec4(0, 0, 0, 1),
         Vec4(0, 3, 2, 1), translationBy({0, 0, -5, 1}), translationBy({0, 0, 5, 1})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            SCOPED_TRACE("view");
            expectMatNear(lookAt(c.eye, c.center, c.up, false), c.view, tolerance);
        }
        {
            SCOPED_TRACE("placement");
            expectMatNear(lookAt(c.eye, c.center, c.up, true), c.placement, tolerance);
        }
    }
}

TEST(LookAtFrame, PlacementCarriesLocalAxesToTheFrame) {
    // The eye looks along -x, so local z, which points from center back to the eye, becomes world
    // +x. Local x is up cross that z, (0, 1, 0) x (1, 0, 0) = (0, 0, -1), and local y stays up.
    const Mat4 p = lookAt({1, 2, 3, 1}, {0, 2, 3, 1}, {0, 1, 0, 1}, true);
    const Vec4 origin = transform(p, {0, 0, 0, 1});
    expectNear(origin, {1, 2, 3, 1});
    // directions as differences of transformed points, so the translation drops out
    expectNear(subtract(transform(p, {0, 0, 1, 1}), origin), {1, 0, 0, 1});
    expectNear(subtract(transform(p, {1, 0, 0, 1}), origin), {0, 0, -1, 1});
    expectNear(subtract(transform(p, {0, 1, 0, 1}), origin), {0, 1, 0, 1});
}

TEST(LookAtFrame, ViewAndPlacementAreInverses) {
    struct Case {
        const char* what;
        Vec4 eye, center, up;
    };
    // The last row looks almost straight along y, so its up is -z: a y up would be nearly parallel
    // to the line of sight and leave the sideways axis poorly defined.
    const Case cases[] = {
        {"oblique eye, tilted up", {1, 2, 3, 1}, {-0.5f, 0.25f, 0, 1}, {0.3f, 1, -0.2f, 1}},
        {"camera's initial frame", {0, 0, 6.56841f, 1}, {0, 0, 0, 1}, {0, 1, 0, 1}},
        {"looking up from below", {0.2f, -4, 0.1f, 1}, {0, 0, 0, 1}, {0, 0, -1, 1}},
    };
    const Mat4 id = identityMatrix();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Mat4 view = lookAt(c.eye, c.center, c.up, false);
        const Mat4 placement = lookAt(c.eye, c.center, c.up, true);
        // Both product orders are compared with the identity, so an error in either translation or
        // rotation shows up whichever matrix is applied first.
        expectMatNear(multiply(view, placement), id, 1e-5f);
        expectMatNear(multiply(placement, view), id, 1e-5f);
        expectNear(transform(view, c.eye), {0, 0, 0, 1}, 1e-5f);
        // the view looks along -z: center lands on the negative z axis at its distance
        const float distance = std::sqrt(dot(subtract(c.eye, c.center), subtract(c.eye, c.center)));
        // For the oblique row the distance is sqrt(1.5² + 1.75² + 3²), about 3.78, so center has
        // to land near (0, 0, -3.78).
        expectNear(transform(view, c.center), {0, 0, -distance, 1}, 1e-5f);
    }
}

TEST(LookAtFrame, EyeAtCenterGivesAZeroRotationPart) {
    const Mat4 view = lookAt({1, 1, 1, 1}, {1, 1, 1, 1}, {0, 1, 0, 1}, false);
    // With eye equal to center the viewing direction is zero, normalize leaves it so, and the axes
    // built from it by cross products vanish. Elements 12 to 14, the translation, are zero as well
    // because the eye passes through that zero rotation; a bare -eye would leave -1 there.
    for (const int i : {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(view.m[i], 0.0f);
    }
    EXPECT_EQ(view.m[15], 1.0f);
}

TEST(Multiply, RightOperandIsAppliedFirst) {
    Mat4 r;
    r.rotation(halfPi, {0, 0, 1, 1});
    const Vec4 t(2, 0, 0, 1);
    const Mat4 shift = translationBy(t);
    const Vec4 origin(0, 0, 0, 1);
    // With r applied first the origin stays where it is and is then shifted to (2, 0, 0). In the
    // other order it is shifted first and the turn carries it to (0, 2, 0), so the two results
    // tell the orders apart.
    expectNear(transform(multiply(shift, r), origin), t);
    expectNear(transform(multiply(r, shift), origin), transform(r, t));  // (0, 2, 0)
    expectNear(transform(r, t), {0, 2, 0, 1});
    // storing the product back into an operand sees the whole product
    Mat4 a = r;
    a = multiply(a, shift);
    expectMatNear(a, multiply(r, shift), tolerance);
}

TEST(BoxCenter, MidpointOfTheCornersWithWOne) {
    const Box box{{0, 2, -4, 1}, {2, 4, 0, 1}};
    expectNear(box.center(), {1, 3, -2, 1});
    // The corners have w = 0, so averaging all four components would give w = 0; the expected 1
    // shows that center() sets w itself.
    const Box odd{{-1, -1, -1, 0}, {1, 1, 1, 0}};
    expectNear(odd.center(), {0, 0, 0, 1});
}
