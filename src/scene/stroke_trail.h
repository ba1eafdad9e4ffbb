// The painted strokes: segments on a box just outside the cube, oldest first.
#pragma once

#include "geometry/vec4.h"

// The most points the trail holds after a motion event: 300 segments.
constexpr int maxStrokePoints = 600;
// How far the painting box reaches beyond the cube on every side.
constexpr float strokeBoxMargin = 0.02f;

// A fixed ring of points: appending, dropping the oldest and counting take constant time and
// never allocate, however long the child paints.
class StrokeTrail {
  public:
    // Room for one segment beyond the cap, which a motion event holds for a moment.
    static constexpr int capacity = maxStrokePoints + 2;

    // Appends at the end; a full ring drops its oldest point first, so it never overflows.
    void pushBack(const Vec4& point);
    void popFront();  // no-op when empty
    int size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Point i counted from the oldest.
    const Vec4& operator[](int i) const { return points_[(first_ + i) % capacity]; }

  private:
    Vec4 points_[capacity];
    int first_ = 0;
    int count_ = 0;
};

// Pointer moved with a button held: paints the segment between the points under the previous
// and the new position when both lie on the painting box.
void onMotion(int x, int y);
// Display layer: the whole trail as lines in strokeColor.
void drawStrokes();
