// Matrix builders and products.
#include "geometry/mat4.h"

void Mat4::identity() {
    // The diagonal elements are 0, 5, 10 and 15, exactly the multiples of 5.
    for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

void Mat4::translation(const Vec4& t) {
    identity();
    // Elements 12 to 14 are the fourth column, which transform multiplies by w.
    m[12] = t.x;
    m[13] = t.y;
    m[14] = t.z;
}

void Mat4::rotation(float angle, const Vec4& axis) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const float t = 1.0f - c;
    const float x = axis.x;
    const float y = axis.y;
    const float z = axis.z;
    // Sets the fourth row and column, which the assignments below leave alone. For a quarter turn
    // about z, c is 0 and s is 1, so m[1] becomes 1 and the x axis lands on y.
    identity();
    m[0] = t * x * x + c;
    m[1] = t * x * y + s * z;
    m[2] = t * x * z - s * y;
    m[4] = t * x * y - s * z;
    m[5] = t * y * y + c;
    m[6] = t * y * z + s * x;
    m[8] = t * x * z + s * y;
    m[9] = t * y * z - s * x;
    m[10] = t * z * z + c;
}

void Mat4::lookAtFrame(const Vec4& eye, const Vec4& center, const Vec4& up, bool placement) {
    const Vec4 f = normalize(subtract(eye, center));
    // Up need not be perpendicular to f, as u is rebuilt from f and s0. It must not be parallel to
    // f, though: s0 would be zero, normalize would return it unchanged, and the matrix would
    // flatten everything.
    const Vec4 s0 = cross(up, f);
    const Vec4 u = normalize(cross(f, s0));  // from s0 before it is normalised
    const Vec4 s = normalize(s0);

    Mat4 rotationPart;
    rotationPart.identity();
    Mat4 shift;
    if (placement) {
        // S, U and F as columns, then moved to eye.
        const Vec4* columns[3] = {&s, &u, &f};
        for (int c = 0; c < 3; ++c) {
            rotationPart.m[c * 4 + 0] = columns[c]->x;
            rotationPart.m[c * 4 + 1] = columns[c]->y;
            rotationPart.m[c * 4 + 2] = columns[c]->z;
        }
        shift.translation(eye);
        *this = multiply(shift, rotationPart);
    } else {
        // S, U and F as rows, applied after moving eye to the origin.
        const Vec4* rows[3] = {&s, &u, &f};
        // The rows hold what the placement branch puts in columns; for perpendicular unit vectors
        // this transpose is the inverse rotation.
        for (int r = 0; r < 3; ++r) {
            rotationPart.m[0 * 4 + r] = rows[r]->x;
            rotationPart.m[1 * 4 + r] = rows[r]->y;
            rotationPart.m[2 * 4 + r] = rows[r]->z;
        }
        shift.translation(negate(eye));
        *this = multiply(rotationPart, shift);
    }
}

Mat4 multiply(const Mat4& a, const Mat4& b) {
    // Built apart from both operands, so a caller may assign the result over one of them.
    Mat4 product;
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += a.m[k * 4 + row] * b.m[column * 4 + k];
            product.m[column * 4 + row] = sum;
        }
    }
    return product;
}

// Because directions also carry w = 1, a matrix with a translation would shift them too; orbit
// passes pure rotations, which turn its vectors without moving them.
Vec4 transform(const Mat4& matrix, const Vec4& v) {
    float r[4];
    for (int i = 0; i < 4; ++i) {
        r[i] = matrix.m[i] * v.x + matrix.m[4 + i] * v.y + matrix.m[8 + i] * v.z +
               matrix.m[12 + i] * v.w;
    }
    return {r[0], r[1], r[2], r[3]};
}
