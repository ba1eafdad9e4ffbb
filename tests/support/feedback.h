// OpenGL feedback mode: every primitive a piece of drawing code emits, with window
// coordinates and colours, as Mesa computes them.
#pragma once

#include <functional>
#include <vector>

struct FeedbackVertex {
    float x, y, z;     // window coordinates; z is depth in 0 ... 1
    float r, g, b, a;  // clamped colour
};

struct FeedbackPrimitive {
    enum Kind { Point, Line, Polygon, Other } kind;
    bool lineReset = false;  // a line that starts a new strip
    std::vector<FeedbackVertex> vertices;
};

// Runs draw in GL_FEEDBACK render mode (GL_3D_COLOR) and returns what it emitted. Clipping
// and face culling apply as in normal rendering.
std::vector<FeedbackPrimitive> captureFeedback(const std::function<void()>& draw);
// How many primitives of a kind are in a capture.
int countPrimitives(const std::vector<FeedbackPrimitive>& primitives, FeedbackPrimitive::Kind kind);
