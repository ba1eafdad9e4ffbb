// Parsing of OpenGL's feedback buffer.
#include "support/feedback.h"

#include <GL/gl.h>

namespace {

// Runs drawing code in OpenGL's feedback mode and turns the floats it leaves behind into a list of
// primitives. captureFeedback walks the buffer with a single index: a token, for a polygon also a
// vertex count, then seven floats for each vertex. countPrimitives works on the finished list and
// needs no GL context.
constexpr int feedbackFloats = 1 << 20;  // room for any frame of this program
constexpr int floatsPerVertex = 7;       // GL_3D_COLOR in RGBA mode

}  // namespace

std::vector<FeedbackPrimitive> captureFeedback(const std::function<void()>& draw) {
    std::vector<float> buffer(feedbackFloats);
    // The buffer must be registered before the switch to GL_FEEDBACK, which is an error without
    // one.
    glFeedbackBuffer(feedbackFloats, GL_3D_COLOR, buffer.data());
    glRenderMode(GL_FEEDBACK);
    draw();
    // Leaving feedback mode returns the number of floats written. It is negative when the buffer
    // overflowed, so the loop below does not run and the capture is empty.
    const int used = glRenderMode(GL_RENDER);
    std::vector<FeedbackPrimitive> primitives;
    auto vertexAt = [&](int i) {
        const float* f = &buffer[static_cast<size_t>(i)];
        return FeedbackVertex{f[0], f[1], f[2], f[3], f[4], f[5], f[6]};
    };
    for (int i = 0; i < used;) {
        const auto token = static_cast<GLint>(buffer[static_cast<size_t>(i++)]);
        FeedbackPrimitive p{FeedbackPrimitive::Other, false, {}};
        int vertexCount = 0;
        switch (token) {
            case GL_POINT_TOKEN:
                p.kind = FeedbackPrimitive::Point;
                vertexCount = 1;
                break;
            case GL_LINE_TOKEN:
            case GL_LINE_RESET_TOKEN:
                p.kind = FeedbackPrimitive::Line;
                p.lineReset = token == GL_LINE_RESET_TOKEN;
                vertexCount = 2;
                break;
            case GL_POLYGON_TOKEN:
                p.kind = FeedbackPrimitive::Polygon;
                // The count is itself a float in the stream: a triangle takes 2 + 3 * 7 = 23
                // floats.
                vertexCount = static_cast<int>(buffer[static_cast<size_t>(i++)]);
                break;
            case GL_BITMAP_TOKEN:
            case GL_DRAW_PIXEL_TOKEN:
            case GL_COPY_PIXEL_TOKEN:
                // Kept as Other; reading its one vertex moves the index to the next token.
                vertexCount = 1;
                break;
            case GL_PASS_THROUGH_TOKEN:
                ++i;  // the marker's value
                continue;
            default:
                return primitives;  // unknown token: stop rather than misread
        }
        for (int v = 0; v < vertexCount && i + floatsPerVertex <= used; ++v) {
            p.vertices.push_back(vertexAt(i));
            i += floatsPerVertex;
        }
        primitives.push_back(p);
    }
    return primitives;
}

int countPrimitives(const std::vector<FeedbackPrimitive>& primitives,
                    FeedbackPrimitive::Kind kind) {
    int n = 0;
    for (const FeedbackPrimitive& p : primitives) n += p.kind == kind ? 1 : 0;
    return n;
}
