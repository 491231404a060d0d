// Where the characters of a dial's title go: spread along the lower rim over the same 88
// degrees as the scale, with the spare length shared out between them. In short titles of an
// odd length the narrower half is spaced out a little more, so that the middle character sits
// near the middle of the rim. Pure arithmetic on character advances; used by the dial's
// painting.
#pragma once

#include <vector>

namespace Halvorn {

struct DialTitleLayout
{
    float gap = 0.f;            // pixels between characters
    std::vector<int> extraGaps; // pixels added after each character to balance the halves
    float textLength = 0.f;     // pixels along the circle, gaps included
    std::vector<float> angles;  // degrees of each character's middle from the bottom of the
                                // circle, negative to the left
};

// advances: each character's advance in pixels; diameter: of the circle the text hangs from;
// widestAdvance: the advance of "W", which bounds the gap.
DialTitleLayout layoutDialTitle(const std::vector<int> &advances, float diameter,
                                int widestAdvance);

} // namespace Halvorn
