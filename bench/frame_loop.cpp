// A fixed number of whole frames of one benchmark scene, for profilers (callgrind, perf):
//   fennimop_frame_loop <floor|initial|fullest> <width> <height> <frames> [skip]
// skip names frame layers to leave out, any of the letters s (strokes), p (panels) and
// d (pointer disc), to see what each costs. Prints the mean milliseconds per frame.
#include <GL/freeglut.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/frame.h"
#include "app/startup.h"
#include "scenes.h"

int main(int argc, char** argv) {
    keepRendererMemory();  // as the program does at start-up
    glutInit(&argc, argv);
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: %s <floor|initial|fullest> <width> <height> <frames> [spd]\n",
                     argv[0]);
        return 2;
    }
    Scene scene = Scene::Fullest;
    if (std::strcmp(argv[1], "floor") == 0) {
        scene = Scene::Floor;
    } else if (std::strcmp(argv[1], "initial") == 0) {
        scene = Scene::Initial;
    } else if (std::strcmp(argv[1], "fullest") != 0) {
        std::fprintf(stderr, "unknown scene %s\n", argv[1]);
        return 2;
    }
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    const int frames = std::atoi(argv[4]);
    if (!openBenchWindow(width, height)) {
        std::fprintf(stderr, "cannot open a %d x %d window on this screen\n", width, height);
        return 1;
    }
    setUpScene(scene, width, height);
    const char* skip = argc == 6 ? argv[5] : "";
    FrameLayers layers = frameLayers;
    for (size_t layer = 0; layer < layers.size(); ++layer) {
        if (std::strchr(skip, "spd"[layer]) != nullptr) layers[layer] = [] {};
    }
    drawSceneFrame(scene, layers);  // warm-up: shader variants compiled
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) drawSceneFrame(scene, layers);
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    std::printf("%s %dx%d: %d frames, %.3f ms per frame\n", sceneName(scene), width, height, frames,
                elapsed.count() / frames);
    return 0;
}
