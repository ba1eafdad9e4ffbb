// Whole frames of the program through its real frame pass (onDisplay: drawFrame and the buffer
// swap) in a real GLUT window, at full-HD and 4K sizes, for three scenes: a frame that only
// clears and swaps (the floor), the first frame after start-up and the fullest scene the
// program can show. Each frame is timed until it is done (glFinish and an X round trip).
// Reports milliseconds per frame; scripts/bench runs it on its own Xvfb, with the repetitions
// interleaved, and divides each scene's median by the floor's median of the same size.
#include <GL/freeglut.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "app/startup.h"
#include "scenes.h"

namespace {

struct WindowSize {
    int width;
    int height;
};

constexpr WindowSize windowSizes[] = {{1920, 1080}, {3840, 2160}};
constexpr Scene scenes[] = {Scene::Floor, Scene::Initial, Scene::Fullest};
constexpr int warmUpFrames = 10;  // shader variants compiled, buffers allocated

void frameBenchmark(benchmark::State& state, Scene scene, WindowSize size) {
    if (!openBenchWindow(size.width, size.height)) {
        state.SkipWithError("the X screen is smaller than the window");
        return;
    }
    setUpScene(scene, size.width, size.height);
    for (int i = 0; i < warmUpFrames; ++i) drawSceneFrame(scene);

    using Clock = std::chrono::steady_clock;
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = Clock::now();
        drawSceneFrame(scene);
        const std::chrono::duration<double> frame = Clock::now() - start;
        state.SetIterationTime(frame.count());
        seconds += frame.count();
    }
    const double ms = seconds * 1e3 / static_cast<double>(state.iterations());
    state.counters["ms_per_frame"] = ms;
    state.counters["fps"] = 1e3 / ms;
}

const char* environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "(unset)";
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    keepRendererMemory();  // as the program does at start-up
    glutInit(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    // The renderer in the run's context, from the first window's GL context.
    if (!openBenchWindow(windowSizes[0].width, windowSizes[0].height)) return 1;
    benchmark::AddCustomContext("gl_renderer",
                                reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    benchmark::AddCustomContext("gl_version",
                                reinterpret_cast<const char*>(glGetString(GL_VERSION)));
    benchmark::AddCustomContext("LP_NUM_THREADS", environment("LP_NUM_THREADS"));

    for (const WindowSize& size : windowSizes) {
        for (const Scene scene : scenes) {
            const std::string name = std::string("frame/") + sceneName(scene) + "/" +
                                     std::to_string(size.width) + "x" + std::to_string(size.height);
            benchmark::RegisterBenchmark(name.c_str(), frameBenchmark, scene, size)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
