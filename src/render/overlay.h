// Drawing in window pixels over the scene, and the pointer disc.
#pragma once

// While a scope lives the projection is an orthographic one of one unit per pixel, origin at
// the window's lower-left corner; when it ends the projection it replaced is back.
class ScreenOverlayScope {
  public:
    ScreenOverlayScope(int width, int height);
    ~ScreenOverlayScope();
    ScreenOverlayScope(const ScreenOverlayScope&) = delete;
    ScreenOverlayScope& operator=(const ScreenOverlayScope&) = delete;

    // A filled disc centred on window pixel (x, y), y counted downward as GLUT reports it.
    void fillCircle(int x, int y, int radius) const;

    int width;
    int height;
};

// Last layer of the frame: a disc in pointerColor that pulses with the clock where the
// pointer was last reported.
void drawPointerDisc();
