// Letter panels: a grid of up to 5 x 5 letters on each face of the cube.
#pragma once

#include "geometry/vec4.h"

// Largest grid side; a panel's cells are stored for the largest grid whatever is in use.
constexpr int maxGridSize = 5;
constexpr int cellsPerPanel = maxGridSize * maxGridSize;

struct Cell {
    float age = 0.0f;  // 0 when typed, +0.3 per ageing tick; 0 in an empty cell
    char letter = 0;   // 0 when empty, otherwise a printable character 0x21 to 0x7E
};

class Panel {
  public:
    Panel(const Vec4& origin, const Vec4& u, const Vec4& v, float side);

    void clear();
    // Stores ch at the cursor and moves on in reading order; after the grid's last cell the
    // grid grows by one (5 x 5 starts again at 1 x 1) and the cursor goes back to the top left.
    void typeLetter(char ch);
    // One tick for every stored letter, in use or not; a letter older than 100 vanishes.
    void ageLetters();

    Cell& cell(int column, int row) { return cells[column * maxGridSize + row]; }
    const Cell& cell(int column, int row) const { return cells[column * maxGridSize + row]; }
    Vec4 normal() const { return cross(u, v); }
    // Side of one cell of the grid in use.
    float cellSize() const { return side / static_cast<float>(gridSize); }
    // The point column cells along v and row cells along u from origin: (c, r) is the top-left
    // corner of cell (c, r) seen from outside and (c, r + 1) its lower-left; fractions reach
    // the points between.
    Vec4 gridPoint(float column, float row) const {
        const float size = cellSize();
        return add(add(origin, scale(v, column * size)), scale(u, row * size));
    }

    Cell cells[cellsPerPanel];  // column c, row r at c * 5 + r
    int gridSize = 1;
    int cursorColumn = 0;
    int cursorRow = 0;
    Vec4 origin;  // top-left corner seen from outside, where column 0 and row 0 meet
    Vec4 u;       // rows advance along u (down the panel)
    Vec4 v;       // columns advance along v (to the right)
    float side = 2.0f;
};

// Creates the six panels, one just outside each face, and appends them to panels.
void buildPanels();
// Selects the panel whose outward normal points most towards the camera's eye; a tie goes to
// the lower index, and with no panels the selection stays 0.
void selectFacingPanel();
