// Idle ticks: the clock's 201-tick cycle, the turning bursts and the facing panel after them,
// ageing and a redisplay on every tick, and the synthetic pointer move from the window centre.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "app/input.h"
#include "app/state.h"
#include "camera/camera.h"
#include "scene/panel.h"
#include "support/program_state.h"
#include "support/redisplay.h"

namespace {

constexpr int cycle = 201;      // clock values 0.0 to 100.0 in steps of 0.5
constexpr int neverFacing = 5;  // the bottom panel: a turn from the start never selects it

bool sameVec(const Vec4& a, const Vec4& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

// The clock readings on which the camera turns: 0, 0.5, 5, 5.5, ... 95, 95.5 and 100.
std::set<float> turningReadings() {
    std::set<float> readings;
    for (int k = 0; k <= 100; k += 5) {
        readings.insert(static_cast<float>(k));
        if (k < 100) readings.insert(static_cast<float>(k) + 0.5f);
    }
    return readings;
}

struct Tick {
    float clock;
    bool turned;
};

// Runs ticks and records, for each, the clock and whether the eye moved. Before each tick the
// selection is set to a panel that no turn selects, to see whether the tick chose again.
std::vector<Tick> runTicks(int count) {
    std::vector<Tick> ticks;
    for (int n = 0; n < count; ++n) {
        const Vec4 eye = camera->eye;
        selectedPanel = neverFacing;
        onIdle();
        const bool turned = !sameVec(camera->eye, eye);
        EXPECT_EQ(selectedPanel, turned ? 0 : neverFacing) << "tick " << n + 1;
        EXPECT_TRUE(takeRedisplay()) << "tick " << n + 1;
        ticks.push_back({animationClock, turned});
    }
    return ticks;
}

TEST(IdleTick, ClockCyclesAndTheCameraTurnsInBursts) {
    resetProgramState();
    startCountingRedisplays();
    const std::vector<Tick> ticks = runTicks(2 * cycle);

    const struct {
        int tick;  // counted from 1
        float clock;
        bool turned;
    } named[] = {
        {1, 0.5f, true},   {2, 1.0f, false},  {9, 4.5f, false},    {10, 5.0f, true},
        {11, 5.5f, true},  {12, 6.0f, false}, {199, 99.5f, false}, {200, 100.0f, true},
        {201, 0.0f, true}, {202, 0.5f, true}, {203, 1.0f, false},  {401, 100.0f, true},
        {402, 0.0f, true},
    };
    for (const auto& row : named) {
        const Tick& t = ticks[static_cast<size_t>(row.tick - 1)];
        EXPECT_EQ(t.clock, row.clock) << "tick " << row.tick;
        EXPECT_EQ(t.turned, row.turned) << "tick " << row.tick;
    }

    const std::set<float> turning = turningReadings();
    ASSERT_EQ(turning.size(), 41u);
    for (int c = 0; c < 2; ++c) {
        int turns = 0;
        for (int n = c * cycle; n < (c + 1) * cycle; ++n) {
            const Tick& t = ticks[static_cast<size_t>(n)];
            EXPECT_EQ(t.clock, static_cast<float>((n + 1) % cycle) * 0.5f) << "tick " << n + 1;
            EXPECT_EQ(t.turned, turning.count(t.clock) == 1) << "tick " << n + 1;
            turns += t.turned;
        }
        EXPECT_EQ(turns, 41) << "cycle " << c;
    }
}

TEST(IdleTick, WithoutAutoRotationTheClockAgeingAndRedisplayGoOnButNothingTurns) {
    resetProgramState();
    startCountingRedisplays();
    autoRotate = false;
    std::vector<Panel> agedByHand;
    for (Panel* panel : panels) {
        panel->typeLetter('k');
        agedByHand.push_back(*panel);
    }
    const Vec4 eye = camera->eye;
    const Vec4 up = camera->up;

    const std::vector<Tick> ticks = runTicks(cycle);
    for (Panel& panel : agedByHand) {
        for (int n = 0; n < cycle; ++n) panel.ageLetters();
    }

    for (const Tick& t : ticks) EXPECT_FALSE(t.turned);
    EXPECT_EQ(ticks[0].clock, 0.5f);
    EXPECT_EQ(ticks[cycle - 2].clock, 100.0f);
    EXPECT_EQ(ticks[cycle - 1].clock, 0.0f);
    EXPECT_TRUE(sameVec(camera->eye, eye));
    EXPECT_TRUE(sameVec(camera->up, up));
    for (size_t i = 0; i < panels.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(panels[i]->cell(0, 0).letter, 'k');
        EXPECT_EQ(panels[i]->cell(0, 0).age, agedByHand[i].cell(0, 0).age);
        EXPECT_GT(panels[i]->cell(0, 0).age, 60.0f);
    }
}

// The turn depends only on the travel, which 0.3 added in float near the centre rounds to
// 0.2999878 pixels (from 0, 0 it would be 0.3000000); 511 and 511.5 round alike, so the whole-pixel
// centre of an odd width shows only as the same turn as the move by hand.
TEST(IdleTick, TurnsAsAPointerMoveOfAThirdOfAPixelFromTheWholePixelCentre) {
    const struct {
        int width, height;
        float centerX, centerY;  // half the size in whole pixels: an odd width truncates
    } windows[] = {
        {1023, 768, 511.0f, 384.0f},
        {1024, 768, 512.0f, 384.0f},
        {512, 512, 256.0f, 256.0f},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(::testing::Message() << w.width << " x " << w.height);
        resetProgramState(w.width, w.height);
        Camera byHand = *camera;
        byHand.orbit(w.centerX, w.centerY, w.centerX + 0.3f, w.centerY + 0.3f);
        onIdle();
        EXPECT_FLOAT_EQ(camera->eye.x, byHand.eye.x);
        EXPECT_FLOAT_EQ(camera->eye.y, byHand.eye.y);
        EXPECT_FLOAT_EQ(camera->eye.z, byHand.eye.z);
        EXPECT_FLOAT_EQ(camera->up.x, byHand.up.x);
        EXPECT_FLOAT_EQ(camera->up.y, byHand.up.y);
        EXPECT_FLOAT_EQ(camera->up.z, byHand.up.z);
        // A pointer move right and down swings the eye towards -x and raises it.
        EXPECT_LT(camera->eye.x, 0.0f);
        EXPECT_GT(camera->eye.y, 0.0f);
    }
}

}  // namespace
