// The colour shuffles that a fresh run of the program gives, replayed on a generator of the
// test's own, so that the test process's rand is not touched.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <initializer_list>

// The colour bits of one shuffle, each 4 for red, 2 for green and 1 for blue: the
// background's from 0 to 7, the others' from 1 to 7.
struct ShuffleBits {
    int background, cube, stroke, pointer, letter;
};

// The program's rand is never seeded, so it starts where glibc documents its unseeded state,
// as if seeded with 1; each draw takes rand's top 15 bits, and a shuffle draws the background,
// the cube's, the strokes', the pointer's and the letters' colours in that order.
class UnseededShuffles {
  public:
    UnseededShuffles() { initstate_r(1, state_, sizeof state_, &generator_); }
    ShuffleBits next() {
        ShuffleBits s{};
        s.background = draw() >> 12;  // 8 * r / 32768
        for (int* colour : {&s.cube, &s.stroke, &s.pointer, &s.letter}) {
            *colour = 1 + 7 * draw() / 32768;
        }
        return s;
    }

  private:
    int draw() {
        std::int32_t value = 0;
        random_r(&generator_, &value);
        return value >> 16;  // the top 15 of its 31 bits
    }

    random_data generator_{};
    char state_[128] = {};
};
