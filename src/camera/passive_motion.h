// Pointer moved with no button held: the view swings with it.
#pragma once

void onPassiveMotion(int x, int y);
