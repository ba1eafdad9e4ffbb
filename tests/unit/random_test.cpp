// The program's randomness: randomInt's mapping of a 15-bit draw, the 15 bits it takes from
// rand, the exact colours a shuffle produces, and the same shuffles in every run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/input.h"
#include "app/state.h"
#include "support/shuffle_replay.h"

namespace {

TEST(RandomInt, EndsOfEachResultForAFifteenBitDraw) {
    const struct {
        int r, lo, hi, expected;
    } rows[] = {
        {0, 0, 7, 0},     {4095, 0, 7, 0},  {4096, 0, 7, 1},
        {28671, 0, 7, 6}, {28672, 0, 7, 7}, {32767, 0, 7, 7},  // (0, 7): the top three bits
        {0, 1, 7, 1},     {4681, 1, 7, 1},  {4682, 1, 7, 2},
        {28086, 1, 7, 6}, {28087, 1, 7, 7}, {32767, 1, 7, 7},  // (1, 7): 1 + 7r / 32768
        {32767, 5, 5, 5}, {0, -3, 3, -3},   {32767, -3, 3, 3},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(randomIntFrom(row.r, row.lo, row.hi), row.expected)
            << row.r << " in " << row.lo << " ... " << row.hi;
    }
}

TEST(RandomInt, EveryDrawMapsAsWholeNumberArithmeticSays) {
    for (int r = 0; r <= 32767; ++r) {
        ASSERT_EQ(randomIntFrom(r, 0, 7), r >> 12) << r;
        ASSERT_EQ(randomIntFrom(r, 1, 7), 1 + 7 * r / 32768) << r;
    }
}

TEST(RandomInt, TakesTheTopFifteenBitsOfRand) {
    ASSERT_EQ(RAND_MAX, 0x7FFFFFFF);  // glibc's 31 bits
    for (unsigned seed : {1u, 2u, 99u, 123456u}) {
        srand(seed);
        const int first = rand();
        const int second = rand();
        srand(seed);
        EXPECT_EQ(random15(), first >> 16) << seed;
        EXPECT_EQ(randomInt(0, 7), (second >> 16) >> 12) << seed;
    }
}

bool isEither(float value, float a, float b) {
    return value == a || value == b;
}

TEST(ColourShuffle, ChannelsHoldExactBitValues) {
    srand(7);
    bool backgroundSeen[8] = {};
    bool colourSeen[8] = {};
    for (int n = 0; n < 2000; ++n) {
        shuffleColours();
        SCOPED_TRACE(n);
        const Vec4& bg = backgroundColor;
        EXPECT_TRUE(isEither(bg.x, 0.0f, 0.8f)) << bg.x;
        EXPECT_TRUE(isEither(bg.y, 0.0f, 0.4f)) << bg.y;
        EXPECT_TRUE(isEither(bg.z, 0.0f, 0.2f)) << bg.z;
        EXPECT_EQ(bg.w, 1.0f);
        backgroundSeen[(bg.x > 0 ? 4 : 0) + (bg.y > 0 ? 2 : 0) + (bg.z > 0 ? 1 : 0)] = true;
        for (const Vec4* c : {&cubeColor, &strokeColor, &pointerColor, &letterColor}) {
            EXPECT_TRUE(isEither(c->x, 0.0f, 4.0f)) << c->x;
            EXPECT_TRUE(isEither(c->y, 0.0f, 2.0f)) << c->y;
            EXPECT_TRUE(isEither(c->z, 0.0f, 1.0f)) << c->z;
            EXPECT_EQ(c->w, 1.0f);
            const int bits = static_cast<int>(c->x + c->y + c->z);
            EXPECT_NE(bits, 0);
            colourSeen[bits] = true;
        }
    }
    for (int bits = 0; bits < 8; ++bits) {
        EXPECT_TRUE(backgroundSeen[bits]) << bits;
        EXPECT_EQ(colourSeen[bits], bits != 0) << bits;
    }
}

// The three bits of each of the five colours of a shuffle, as digits.
std::string paletteDigits() {
    auto bits = [](const Vec4& c) {
        return (c.x > 0 ? 4 : 0) + (c.y > 0 ? 2 : 0) + (c.z > 0 ? 1 : 0);
    };
    std::string s;
    for (const Vec4* c :
         {&backgroundColor, &cubeColor, &strokeColor, &pointerColor, &letterColor}) {
        s += static_cast<char>('0' + bits(*c));
    }
    return s;
}

constexpr int shuffles = 20;

// In a child process: the first shuffles of a fresh run, written to stderr.
[[noreturn]] void reportFirstShuffles() {
    std::string out;
    for (int n = 0; n < shuffles; ++n) {
        shuffleColours();
        out += paletteDigits() + " ";
    }
    std::fputs(out.c_str(), stderr);
    std::fflush(stderr);
    std::exit(0);
}

// The same, replayed on a generator of this test's own.
std::string expectedFirstShuffles() {
    UnseededShuffles replay;
    std::string s;
    for (int n = 0; n < shuffles; ++n) {
        const ShuffleBits b = replay.next();
        for (const int bits : {b.background, b.cube, b.stroke, b.pointer, b.letter}) {
            s += static_cast<char>('0' + bits);
        }
        s += " ";
    }
    return s;
}

TEST(ColourShuffle, FreshRunsGiveTheUnseededSequence) {
    // Each child is a new execution of this binary, so it starts from the generator's initial
    // state; if anything seeded it, the colours would leave the unseeded sequence.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string expected = "^" + expectedFirstShuffles() + "$";
    EXPECT_EXIT(reportFirstShuffles(), ::testing::ExitedWithCode(0), expected) << "first run";
    EXPECT_EXIT(reportFirstShuffles(), ::testing::ExitedWithCode(0), expected) << "second run";
}

}  // namespace
