// Display layer for the letter panels: their letters and cursor bars.
#pragma once

// Per panel, in order: each letter of the grid in use, popping in oversized and fading into
// the background as it ages, then the translucent cursor bar under the next cell. The letters
// of the first panel are depth-tested; the first bar switches depth testing off for the rest
// of the frame.
void drawPanels();

// A letter's height in cells at the given age: 1.5 when new, a damped swing settling at 1.
float letterPop(float age);
