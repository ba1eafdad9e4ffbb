// libFuzzer target: the fuzz input is read as a sequence of input events (keys, special keys,
// buttons, motion with and without a button, idle ticks, reshapes, frames) that go to the
// program's real handlers in a real GLUT window; the program's invariants are checked after
// every event, and a broken one stops the run with a trap.
#include <GL/freeglut.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "app/frame.h"
#include "app/input.h"
#include "app/startup.h"
#include "app/state.h"
#include "camera/camera.h"
#include "camera/passive_motion.h"
#include "scene/panel.h"
#include "scene/stroke_trail.h"
#include "support/camera_checks.h"
#include "support/program_state.h"

namespace {

constexpr int windowSize = initialWindowSize;  // the window as start-up asks for it
constexpr int maxFramesPerInput = 2;           // a frame costs milliseconds; keep inputs fast
// Letters vanish after 334 ticks and the clock wraps after 201: enough ticks for both.
constexpr long maxTicksPerInput = 1000;
constexpr double frameTolerance = 1e-3;  // eye distance, |up| and up against the line of sight
constexpr float paintingHalfSize = 1.0f + strokeBoxMargin;
constexpr float surfaceTolerance = 1e-3f;  // stroke ends lie on the painting box's surface

// The fuzz input read front to back; past its end every read gives 0.
class EventReader {
  public:
    EventReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool done() const { return next_ >= size_; }
    std::uint8_t byte() { return next_ < size_ ? data_[next_++] : 0; }
    std::uint16_t word() {
        const auto low = byte();
        return static_cast<std::uint16_t>(low | (byte() << 8));
    }
    // A window position: mostly in and around the window, now and then anywhere that X's
    // 16-bit coordinates can say, as GLUT reports while a button is held.
    int position() {
        const std::uint16_t raw = word();
        if ((raw & 0x8000) == 0) return raw % (windowSize + 128) - 64;
        return static_cast<std::int16_t>(raw);
    }
    // A window size: often tiny (0 and 1 included), otherwise up to 16383 pixels.
    int size() {
        const std::uint8_t first = byte();
        if (first < 64) return first % 4;
        return ((first << 8) | byte()) & 0x3FFF;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t next_ = 0;
};

[[noreturn]] void broken(const char* invariant, const char* event) {
    std::fprintf(stderr, "invariant broken after %s: %s\n", event, invariant);
    __builtin_trap();
}

// The panel that selectFacingPanel must have chosen for the current eye.
int facingPanel() {
    int best = 0;
    float bestScore = -1000.0f;
    for (std::size_t i = 0; i < panels.size(); ++i) {
        const float score = dot(camera->eye, panels[i]->normal());
        if (score > bestScore) {
            bestScore = score;
            best = static_cast<int>(i);
        }
    }
    return best;
}

bool onPaintingBox(const Vec4& p) {
    const float largest = std::fmax(std::fabs(p.x), std::fmax(std::fabs(p.y), std::fabs(p.z)));
    return std::fabs(largest - paintingHalfSize) < surfaceTolerance;
}

void checkInvariants(const char* event) {
    if (panels.size() != 6) broken("six panels", event);
    for (const Panel* panel : panels) {
        const int n = panel->gridSize;
        if (n < 1 || n > maxGridSize) broken("grid size 1 to 5", event);
        if (panel->cursorColumn < 0 || panel->cursorColumn >= n) broken("cursor column", event);
        if (panel->cursorRow < 0 || panel->cursorRow >= n) broken("cursor row", event);
        for (const Cell& cell : panel->cells) {
            if (cell.letter == 0) {
                if (cell.age != 0.0f) broken("an empty cell has age 0", event);
                continue;
            }
            if (cell.letter < 0x21 || cell.letter > 0x7E) broken("printable letter", event);
            if (!(cell.age >= 0.0f && cell.age <= 100.0f)) broken("age in 0 to 100", event);
        }
    }
    if (selectedPanel < 0 || selectedPanel >= static_cast<int>(panels.size())) {
        broken("selected panel is an index of panels", event);
    }
    if (selectedPanel != facingPanel()) broken("the selected panel faces the eye", event);

    const int points = strokeTrail.size();
    if (points % 2 != 0 || points > maxStrokePoints) broken("trail even and at most 600", event);
    for (int i = 0; i < points; ++i) {
        if (!onPaintingBox(strokeTrail[i])) broken("stroke ends on the painting box", event);
    }

    if (!cameraIsFinite(*camera)) broken("camera values finite", event);
    if (!(camera->pixelRadius > 0.0f)) broken("pixelRadius above 0", event);
    if (!(camera->frustumWidth > 0.0f && camera->frustumHeight > 0.0f)) {
        broken("frustum above 0", event);
    }
    const CameraFrameError error = cameraFrameError(*camera);
    if (!(error.distance < frameTolerance)) broken("eye at its distance", event);
    if (!(error.upLength < frameTolerance)) broken("up a unit vector", event);
    if (!(error.upAlongSight < frameTolerance)) broken("up across the line of sight", event);

    if (!(animationClock >= 0.0f && animationClock <= 100.0f)) broken("clock in 0 to 100", event);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    // GLUT gets a command line of its own: the fuzzer's options are not for it.
    int glutArgc = 1;
    char name[] = "handlers_fuzzer";
    char* glutArgv[] = {name, nullptr};
    glutInit(&glutArgc, glutArgv);
    glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_CONTINUE_EXECUTION);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(windowSize, windowSize);
    glutCreateWindow("Fennimop fuzz");
    glutSetCursor(GLUT_CURSOR_NONE);
    resetProgramState(windowSize, windowSize);
    registerHandlers();
    for (int i = 0; i < 20; ++i) glutMainLoopEvent();  // map, configure, first frame
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::srand(1);  // rand as an unseeded program finds it, so that every input replays alike
    resetProgramState(windowSize, windowSize);
    checkInvariants("start");

    EventReader in(data, size);
    int frames = 0;
    long ticks = 0;
    while (!in.done()) {
        const char* event = "";
        // Keys come with the pointer where it is, as GLUT reports them; the handlers ignore it.
        switch (in.byte() % 11) {
            case 0: {
                event = "key";
                onKeyboard(in.byte(), pointerX, pointerY);
                break;
            }
            case 1: {
                event = "special key";
                onSpecialKey(static_cast<std::int16_t>(in.word()), pointerX, pointerY);
                break;
            }
            case 2: {
                event = "mouse button";
                const std::uint8_t b = in.byte();
                const int x = in.position();
                onMouse(b % 8, (b >> 3) & 1, x, in.position());  // buttons 0 to 7, down or up
                break;
            }
            case 3: {
                event = "motion with a button";
                const int x = in.position();
                onMotion(x, in.position());
                break;
            }
            case 4: {
                event = "passive motion";
                const int x = in.position();
                onPassiveMotion(x, in.position());
                break;
            }
            case 5:
            case 6: {
                event = "idle ticks";
                const long burst = 1 + in.byte() * (in.byte() % 2 == 0 ? 1 : 64);
                for (long i = 0; i < burst && ticks < maxTicksPerInput; ++i, ++ticks) onIdle();
                break;
            }
            case 7: {
                event = "reshape";
                const int width = in.size();
                onReshape(width, in.size());
                break;
            }
            case 8: {
                // A long drag in steady steps, so that one input can fill the trail to its cap.
                event = "drag";
                const int steps = 1 + in.byte() * 2;
                const int dx = in.byte() - 128;
                const int dy = in.byte() - 128;
                for (int i = 0; i < steps; ++i) {
                    onMotion(pointerX + dx, pointerY + dy);
                    checkInvariants(event);
                }
                break;
            }
            case 9: {
                // A held key: the window system repeats it, enough to run a panel's grid
                // through all its sizes within one short input.
                event = "repeated key";
                const unsigned char key = in.byte();
                const int count = 1 + in.byte();
                for (int i = 0; i < count; ++i) {
                    onKeyboard(key, pointerX, pointerY);
                    checkInvariants(event);
                }
                break;
            }
            default: {
                event = "frame";
                // Called directly rather than through GLUT's event loop, which skips windows
                // that others cover (as when several fuzzers share one X server) and could
                // slip a reshape of its own into the input.
                if (frames++ < maxFramesPerInput) onDisplay();
                break;
            }
        }
        checkInvariants(event);
    }
    return 0;
}
