// Test main for GL tests: GLUT is initialised once per process, inside a test environment,
// so that listing the tests never needs a display.
#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include "support/gl_window.h"

namespace {

void displayNothing() {}

class GlWindowEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        int argc = 1;
        char name[] = "fennimop-test";
        char* argv[] = {name, nullptr};
        glutInit(&argc, argv);
        glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_CONTINUE_EXECUTION);
        // An alpha channel beyond the program's own mode, so that tests can read the
        // alpha that a frame clears to.
        glutInitDisplayMode(GLUT_RGB | GLUT_ALPHA | GLUT_DOUBLE | GLUT_DEPTH);
        glutInitWindowSize(testWindowWidth, testWindowHeight);
        glutCreateWindow("Fennimop test");
        glutDisplayFunc(displayNothing);  // GLUT insists on one
        pumpGlutEvents();
    }
};

}  // namespace

void pumpGlutEvents(int rounds) {
    for (int i = 0; i < rounds; ++i) glutMainLoopEvent();
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new GlWindowEnvironment);
    return RUN_ALL_TESTS();
}

std::vector<Rgba> readBackBuffer(int width, int height) {
    std::vector<Rgba> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    glFinish();
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

Rgba backBufferPixel(int x, int y) {
    Rgba pixel{};
    glFinish();
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
    return pixel;
}
