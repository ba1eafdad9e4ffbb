// Stroke-font labels.
#include "render/label.h"

#include <GL/freeglut.h>

#include "geometry/mat4.h"

namespace {

// 1 / 119.05, the character height of the stroke Roman font in font units.
constexpr float strokeFontScale = 0.008399832f;

}  // namespace

void drawLabel(const Vec4& position, const char* text, float height, const Vec4& normal,
               const Vec4& up, bool smooth) {
    const Vec4 lookAt = subtract(position, normal);
    Mat4 placement;
    placement.lookAtFrame(position, lookAt, up, true);
    glPushMatrix();
    {  // the placed text, undone by the pop
        glMultMatrixf(placement.m);
        if (smooth) {
            glEnable(GL_LINE_SMOOTH);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glEnable(GL_BLEND);
        }
        const float s = height * strokeFontScale;
        glScalef(s, s, s);
        for (const char* c = text; *c != '\0'; ++c) {
            glutStrokeCharacter(GLUT_STROKE_ROMAN, static_cast<unsigned char>(*c));
        }
        if (smooth) {
            glDisable(GL_LINE_SMOOTH);
            glDisable(GL_BLEND);
        }
    }
    glPopMatrix();
}
