// A key's places at another width.
#include "session/key_levels.h"

#include <algorithm>

// Works out a key's width from its groups' level counts, 0 when there are none, and maps its
// places from one width to another.
int widthOfTypes(const std::vector<int>& groupLevels) {
    int width = 0;
    for (const int levels : groupLevels) width = std::max(width, levels);
    return width;
}

std::vector<int> placesAtWidth(int groups, int oldWidth, int newWidth) {
    std::vector<int> places;
    for (int group = 0; group < groups; ++group) {
        for (int level = 0; level < newWidth; ++level) {
            // Two groups going from width 2 to 3 give 0, 1, -1, 2, 3, -1.
            places.push_back(level < oldWidth ? group * oldWidth + level : -1);
        }
    }
    return places;
}
