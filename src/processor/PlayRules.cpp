#include "PlayRules.h"

#include <algorithm>

namespace VNA {

BlockRange blockRangeFor(float rangeStart, float rangeEnd, int count)
{
    if (rangeStart == rangeEnd || (rangeStart <= 0.f && rangeEnd >= 1.f)) {
        return {0, count};
    }
    const int first = std::max(0, int(rangeStart * float(count)));
    const int end = std::min(int(rangeEnd * float(count)), count);
    if (end <= first) {
        return {0, count};
    }
    return {first, end};
}

PlayStep choosePlayBlock(int &playPosition, float rangeStart, float rangeEnd, bool looping,
                         int count)
{
    const BlockRange range = blockRangeFor(rangeStart, rangeEnd, count);
    int block;
    if (playPosition < range.first) {
        block = range.first;
    } else if (playPosition < range.end) {
        block = playPosition;
    } else if (looping) {
        block = range.first;
    } else {
        playPosition = range.first;
        return {-1, false};
    }
    const bool last = block + 1 >= count;
    playPosition = last ? range.first : block + 1;
    return {block, last};
}

PlayStep choosePreviewBlock(int &previewPosition, int count)
{
    const int block = std::min(previewPosition, count - 1);
    const bool last = block + 1 >= count;
    previewPosition = last ? -1 : block + 1;
    return {block, last};
}

} // namespace VNA
