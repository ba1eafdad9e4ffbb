// Fennimop: a full-screen 3D toy for a small child.
//   any key         pops a letter onto the panel facing the viewer
//   space bar       new random colours
//   pointer move    swings the camera around the cube
//   drag            paints strokes on the cube
//   click           stops or restarts the slow turning
// No key ends it; close the window through the window manager.
#include <GL/freeglut.h>

#include "app/startup.h"

int main(int argc, char** argv) {
    startUp(argc, argv);
    glutMainLoop();
    return 0;
}
