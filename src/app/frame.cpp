// The frame pass: clear, camera, wire cube, then the strokes, panels and pointer layers.
#include "app/frame.h"

#include <GL/freeglut.h>

#include "app/state.h"
#include "camera/camera.h"
#include "render/overlay.h"
#include "render/panel_renderer.h"
#include "scene/stroke_trail.h"

namespace {

constexpr float lineWidth = 5.0f;  // pixels, for the cube, the strokes and the letters

struct CubeFace {
    float normal[3];
    float corners[4][3];  // counter-clockwise seen from outside
};

const CubeFace cubeFaces[] = {
    {{1, 0, 0}, {{1, -1, -1}, {1, 1, -1}, {1, 1, 1}, {1, -1, 1}}},
    {{-1, 0, 0}, {{-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}, {-1, 1, -1}}},
    {{0, 1, 0}, {{-1, 1, -1}, {-1, 1, 1}, {1, 1, 1}, {1, 1, -1}}},
    {{0, -1, 0}, {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}}},
    {{0, 0, 1}, {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}}},
    {{0, 0, -1}, {{-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1}}},
};

// The cube of side 2 as six counter-clockwise quads with outward normals. Not GLUT's solid
// cube: freeglut 3 draws that as triangles, whose diagonals would show in line mode.
void drawCube() {
    glBegin(GL_QUADS);
    for (const CubeFace& face : cubeFaces) {
        glNormal3fv(face.normal);
        for (const auto& corner : face.corners) glVertex3fv(corner);
    }
    glEnd();
}

}  // namespace

const FrameLayers frameLayers = {drawStrokes, drawPanels, drawPointerDisc};

void onReshape(int width, int height) {
    if (camera == nullptr) return;
    camera->setViewport(width, height, 0, 0, width - 1, height - 1);
}

void drawFrame() {
    drawFrameWithLayers(frameLayers);
}

void drawFrameWithLayers(const FrameLayers& layers) {
    glClearColor(backgroundColor.x, backgroundColor.y, backgroundColor.z, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);  // default back faces, counter-clockwise fronts
    camera->applyProjection();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_LIGHTING);
    glColor3fv(&cubeColor.x);
    glLineWidth(lineWidth);
    // a solid cube in line mode: culling hides the far faces, so no hidden edge shows
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    drawCube();
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    for (const FrameLayer layer : layers) layer();
}

void onDisplay() {
    drawFrame();
    glutSwapBuffers();
}
