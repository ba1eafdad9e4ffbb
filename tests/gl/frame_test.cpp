// The frame pass in a real context: the OpenGL state each layer finds when it begins, the
// wire cube's outline without hidden edges or diagonals, and the pixels of a first frame.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>
#include <utility>
#include <vector>

#include "app/frame.h"
#include "app/state.h"
#include "camera/camera.h"
#include "scene/panel.h"
#include "support/feedback.h"
#include "support/gl_window.h"
#include "support/program_state.h"
#include "support/render_probe.h"
#include "support/vec_checks.h"

namespace {

// What a layer finds on entry.
struct LayerEntryState {
    bool depthTest;
    GLint depthFunc;
    bool cullFace;
    GLint cullFaceMode;
    GLint frontFace;
    bool lighting;
    float lineWidth;
    GLint polygonMode[2];
    bool blend;
    bool lineSmooth;
    GLint matrixMode;
    GlMatrix modelView;
    GlMatrix projection;
    float colour[4];
};

LayerEntryState readEntryState() {
    LayerEntryState s{};
    s.depthTest = glIsEnabled(GL_DEPTH_TEST) == GL_TRUE;
    glGetIntegerv(GL_DEPTH_FUNC, &s.depthFunc);
    s.cullFace = glIsEnabled(GL_CULL_FACE) == GL_TRUE;
    glGetIntegerv(GL_CULL_FACE_MODE, &s.cullFaceMode);
    glGetIntegerv(GL_FRONT_FACE, &s.frontFace);
    s.lighting = glIsEnabled(GL_LIGHTING) == GL_TRUE;
    glGetFloatv(GL_LINE_WIDTH, &s.lineWidth);
    glGetIntegerv(GL_POLYGON_MODE, s.polygonMode);
    s.blend = glIsEnabled(GL_BLEND) == GL_TRUE;
    s.lineSmooth = glIsEnabled(GL_LINE_SMOOTH) == GL_TRUE;
    glGetIntegerv(GL_MATRIX_MODE, &s.matrixMode);
    s.modelView = currentMatrix(GL_MODELVIEW_MATRIX);
    s.projection = currentMatrix(GL_PROJECTION_MATRIX);
    glGetFloatv(GL_CURRENT_COLOR, s.colour);
    return s;
}

LayerEntryState entryStates[3];

// The program's layer i, recording the state it finds first.
template <int i>
void recordingLayer() {
    entryStates[i] = readEntryState();
    frameLayers[i]();
}

const FrameLayers recordingLayers = {recordingLayer<0>, recordingLayer<1>, recordingLayer<2>};

GlMatrix cameraProjection() {
    camera->applyProjection();
    const GlMatrix m = currentMatrix(GL_PROJECTION_MATRIX);
    glMatrixMode(GL_MODELVIEW);
    return m;
}

void expectColour(const float actual[4], const Vec4& expected) {
    EXPECT_FLOAT_EQ(actual[0], expected.x);
    EXPECT_FLOAT_EQ(actual[1], expected.y);
    EXPECT_FLOAT_EQ(actual[2], expected.z);
    EXPECT_FLOAT_EQ(actual[3], expected.w);
}

// Palette colours that tell the layers' colours apart.
void setDistinctPalette() {
    cubeColor = Vec4(0.9f, 0.8f, 0.7f, 0.5f);
    strokeColor = Vec4(0.6f, 0.5f, 0.4f, 0.5f);
    letterColor = Vec4(0.3f, 0.2f, 0.1f, 0.5f);
}

}  // namespace

TEST(FramePass, EachLayerFindsTheHandedOverState) {
    resetProgramState();
    setDistinctPalette();
    drawFrameWithLayers(recordingLayers);
    const GlMatrix projection = cameraProjection();
    GlMatrix identity{};
    for (int i = 0; i < 4; ++i) identity[static_cast<size_t>(i) * 5] = 1.0f;

    struct Row {
        const char* layer;
        bool depthTest;
        Vec4 colour;  // glColor3fv leaves alpha 1
    };
    const Row rows[] = {
        {"strokes", true, Vec4(0.9f, 0.8f, 0.7f, 1.0f)},  // the cube's colour
        {"panels", true, Vec4(0.6f, 0.5f, 0.4f, 1.0f)},   // the strokes' colour
        // the last cursor bar's colour: panel 5 is not selected, so alpha 0.25; the bars
        // switched the depth test off
        {"pointer", false, Vec4(0.3f, 0.2f, 0.1f, 0.25f)},
    };
    for (int i = 0; i < 3; ++i) {
        const Row& row = rows[i];
        const LayerEntryState& s = entryStates[i];
        SCOPED_TRACE(row.layer);
        EXPECT_EQ(s.depthTest, row.depthTest);
        EXPECT_EQ(s.depthFunc, GL_LEQUAL);
        EXPECT_TRUE(s.cullFace);
        EXPECT_EQ(s.cullFaceMode, GL_BACK);
        EXPECT_EQ(s.frontFace, GL_CCW);
        EXPECT_FALSE(s.lighting);
        EXPECT_FLOAT_EQ(s.lineWidth, 5.0f);
        EXPECT_EQ(s.polygonMode[0], GL_FILL);
        EXPECT_EQ(s.polygonMode[1], GL_FILL);
        EXPECT_FALSE(s.blend);
        EXPECT_FALSE(s.lineSmooth);
        EXPECT_EQ(s.matrixMode, GL_MODELVIEW);
        expectMatNear(s.modelView, identity, 1e-6f);
        expectMatNear(s.projection, projection, 1e-6f);
        expectColour(s.colour, row.colour);
    }
}

TEST(FramePass, PointerLayerFindsTheDepthTestOnWhenThereAreNoPanels) {
    resetProgramState();
    std::vector<Panel*> saved;
    saved.swap(panels);
    drawFrameWithLayers(recordingLayers);
    panels.swap(saved);
    EXPECT_TRUE(entryStates[1].depthTest);
    EXPECT_TRUE(entryStates[2].depthTest);
    EXPECT_EQ(entryStates[2].depthFunc, GL_LEQUAL);
}

namespace {

// Corner i of the cube: bit 0 for x, bit 1 for y, bit 2 for z, set for +1.
Vec4 cubeCorner(int i) {
    return Vec4((i & 1) != 0 ? 1.0f : -1.0f, (i & 2) != 0 ? 1.0f : -1.0f,
                (i & 4) != 0 ? 1.0f : -1.0f, 1.0f);
}

using Edge = std::pair<int, int>;  // corner indices, lower first

// The four edges of the face whose outward normal is +axis (sign > 0) or -axis.
std::set<Edge> faceEdges(int axis, int sign) {
    const int bit = 1 << axis;
    std::vector<int> corners;
    for (int i = 0; i < 8; ++i) {
        if (((i & bit) != 0) == (sign > 0)) corners.push_back(i);
    }
    std::set<Edge> edges;
    for (int a : corners) {
        for (int b : corners) {
            const int differ = a ^ b;
            if (a < b && (differ & (differ - 1)) == 0) edges.insert({a, b});
        }
    }
    return edges;
}

// The corner whose projection a feedback vertex lies on, or -1.
int cornerAt(const FeedbackVertex& v, const WindowPoint (&projected)[8]) {
    for (int i = 0; i < 8; ++i) {
        if (std::fabs(v.x - projected[i].x) < 0.05f && std::fabs(v.y - projected[i].y) < 0.05f &&
            std::fabs(v.z - projected[i].z) < 1e-4f) {
            return i;
        }
    }
    return -1;
}

// The eye half as far again as the camera keeps it, so that the corners seen towards a corner
// of the cube stay inside the frustum and no line is clipped.
void placeEye(const Vec4& towardsEye, const Vec4& up) {
    const float distance = 1.5f * camera->viewDistance();
    camera->eye = add(camera->center, scale(normalize(towardsEye), distance));
    camera->up = normalize(up);
}

}  // namespace

TEST(FramePass, CubeOutlinesOnlyTheFacesTowardsTheEyeWithoutDiagonals) {
    using Faces = std::vector<std::pair<int, int>>;
    struct Row {
        const char* view;
        Vec4 towardsEye;
        Vec4 up;
        Faces faces;  // (axis, sign) of the faces in sight
        size_t distinctEdges;
    };
    const Row rows[] = {
        {"initial camera on +z", Vec4(0, 0, 1, 1), Vec4(0, 1, 0, 1), Faces{{2, 1}}, 4},
        {"between +x and +z", Vec4(1, 0, 1, 1), Vec4(0, 1, 0, 1), Faces{{0, 1}, {2, 1}}, 7},
        {"corner view from (1, 1, 1)", Vec4(1, 1, 1, 1), Vec4(-1, 2, -1, 1),
         Faces{{0, 1}, {1, 1}, {2, 1}}, 9},
        {"corner view from (-1, -1, 1)", Vec4(-1, -1, 1, 1), Vec4(-1, 2, 1, 1),
         Faces{{0, -1}, {1, -1}, {2, 1}}, 9},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.view);
        resetProgramState();
        placeEye(row.towardsEye, row.up);
        camera->applyProjection();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        WindowPoint projected[8];
        for (int i = 0; i < 8; ++i) projected[i] = projectToWindow(cubeCorner(i));

        // no strokes and no letters yet: every line of the frame belongs to the cube
        const auto primitives = captureFeedback(drawFrame);
        std::set<Edge> expected;
        for (const auto& [axis, sign] : row.faces) {
            const std::set<Edge> edges = faceEdges(axis, sign);
            expected.insert(edges.begin(), edges.end());
        }
        std::set<Edge> drawn;
        for (const FeedbackPrimitive& p : primitives) {
            if (p.kind != FeedbackPrimitive::Line) continue;
            ASSERT_EQ(p.vertices.size(), 2u);
            const int a = cornerAt(p.vertices[0], projected);
            const int b = cornerAt(p.vertices[1], projected);
            ASSERT_GE(a, 0) << "a line ends off the cube's corners";
            ASSERT_GE(b, 0) << "a line ends off the cube's corners";
            const int differ = a ^ b;
            EXPECT_TRUE(differ != 0 && (differ & (differ - 1)) == 0)
                << "line from corner " << a << " to " << b << " is not an edge";
            drawn.insert({std::min(a, b), std::max(a, b)});
        }
        EXPECT_EQ(countPrimitives(primitives, FeedbackPrimitive::Line),
                  static_cast<int>(4 * row.faces.size()));  // each face outlined once
        EXPECT_EQ(drawn.size(), row.distinctEdges);
        EXPECT_EQ(drawn, expected);
    }
}

TEST(FramePass, FirstFrameShowsTheWhiteOutlineOnBlackWithoutHiddenEdges) {
    resetProgramState();
    camera->applyProjection();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    struct Probe {
        const char* what;
        Vec4 world;
        int r, g, b;
    };
    const Probe probes[] = {
        {"top edge of the +z face", Vec4(0, 1, 1, 1), 255, 255, 255},
        {"left edge of the +z face", Vec4(-1, 0, 1, 1), 255, 255, 255},
        {"right edge of the +z face", Vec4(1, 0, 1, 1), 255, 255, 255},
        {"bottom edge, under the translucent cursor bar", Vec4(0, -1, 1, 1), 255, 255, 255},
        {"middle of the +z face", Vec4(0, 0, 1, 1), 0, 0, 0},
        {"where one diagonal would run", Vec4(-0.4f, 0.4f, 1, 1), 0, 0, 0},
        {"where the other diagonal would run", Vec4(0.4f, 0.4f, 1, 1), 0, 0, 0},
        {"hidden top edge of the -z face", Vec4(0, 1, -1, 1), 0, 0, 0},
        {"hidden left edge of the -z face", Vec4(-1, 0, -1, 1), 0, 0, 0},
        {"hidden right edge of the -z face", Vec4(1, 0, -1, 1), 0, 0, 0},
        {"hidden edge from (1, 1, 1) to (1, 1, -1)", Vec4(1, 1, 0, 1), 0, 0, 0},
        {"hidden edge from (-1, 1, 1) to (-1, 1, -1)", Vec4(-1, 1, 0, 1), 0, 0, 0},
        {"outside the cube", Vec4(1.3f, 0, 1, 1), 0, 0, 0},
        {"selected panel's cursor bar, white at alpha 0.25", Vec4(0, -0.8f, 1.01f, 1), 64, 64, 64},
    };
    WindowPoint at[std::size(probes)];
    for (size_t i = 0; i < std::size(probes); ++i) at[i] = projectToWindow(probes[i].world);

    drawFrame();
    const std::vector<Rgba> pixels = readBackBuffer();
    auto pixel = [&](float x, float y) {
        return pixels[static_cast<size_t>(std::floor(y)) * testWindowWidth +
                      static_cast<size_t>(std::floor(x))];
    };
    for (size_t i = 0; i < std::size(probes); ++i) {
        SCOPED_TRACE(probes[i].what);
        const Rgba p = pixel(at[i].x, at[i].y);
        EXPECT_NEAR(p.r, probes[i].r, 1);
        EXPECT_NEAR(p.g, probes[i].g, 1);
        EXPECT_NEAR(p.b, probes[i].b, 1);
    }
    // the cyan pointer disc at half alpha (clock 0) over the top-left pixel
    const Rgba disc = pixel(3.5f, static_cast<float>(testWindowHeight) - 3.5f);
    EXPECT_EQ(disc.r, 0);
    EXPECT_NEAR(disc.g, 128, 1);
    EXPECT_NEAR(disc.b, 128, 1);
    // centred on the top-left pixel, where the pointer starts: its radius of 10 pixels
    // reaches the 10th pixel of the top row, not the 13th
    const auto top = static_cast<float>(testWindowHeight) - 0.5f;
    EXPECT_NEAR(pixel(9.5f, top).g, 128, 1);
    EXPECT_EQ(pixel(12.5f, top).g, 0);
    // cleared with alpha 0 where nothing was drawn
    EXPECT_EQ(pixel(at[4].x, at[4].y).a, 0);
    EXPECT_EQ(pixel(at[12].x, at[12].y).a, 0);
}

TEST(FramePass, ClearsToTheBackgroundColourWithAlphaZero) {
    resetProgramState();
    backgroundColor = Vec4(0.2f, 0.4f, 0.6f, 1.0f);
    drawFrame();
    const Rgba outside = backBufferPixel(testWindowWidth - 1, testWindowHeight / 2);
    EXPECT_NEAR(outside.r, 51, 1);
    EXPECT_NEAR(outside.g, 102, 1);
    EXPECT_NEAR(outside.b, 153, 1);
    EXPECT_EQ(outside.a, 0);
}
