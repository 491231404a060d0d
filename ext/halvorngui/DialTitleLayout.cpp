/*
 * Works in pixels along the rim first, then converts to degrees. It finds the common gap, adds
 * extra gaps to balance short odd titles, and last walks the characters from left to right,
 * centring the whole run on angle 0. An empty title gives an empty layout.
 */
#include "halvorngui/DialTitleLayout.h"

#include <algorithm>
#include <cmath>

namespace Halvorn {

DialTitleLayout layoutDialTitle(const std::vector<int> &advances, float diameter, int widestAdvance)
{
    DialTitleLayout layout;
    const int n = int(advances.size());
    if (n == 0) {
        return layout;
    }
    const float ppd = diameter * float(M_PI) / 360.f; // pixels per degree
    const float available = ppd * 88.f;
    float total = 0.f;
    for (int advance : advances) {
        total += float(advance);
    }
    // The gap is never negative, so a title too long for the arc overruns it. With 100 pixels
    // available, advances totalling 40, three characters and a widest advance of 20, the share of
    // 20 is capped at 12.
    layout.gap
            = std::max(0.f, std::min((available - total) / float(n), 0.6f * float(widestAdvance)));
    layout.textLength = float(n - 1) * layout.gap + total;

    layout.extraGaps.assign(n, 0);
    if (n % 2 == 1 && n >= 3 && n <= 7) {
        const int h = n / 2;
        int left = 0;
        int right = 0;
        for (int i = 0; i < h; ++i) {
            left += advances[i];
        }
        for (int i = h + 1; i < n; ++i) {
            right += advances[i];
        }
        if (left < right) {
            // Advances 10, 10, 16 give h = 1 and e = 6 / 2 = 3, added after the first character.
            const int e = (right - left) / (h + 1);
            std::fill(layout.extraGaps.begin(), layout.extraGaps.begin() + h, e);
            layout.textLength += float(h * e);
        } else if (right < left) {
            const int e = (left - right) / (h + 1);
            std::fill(layout.extraGaps.begin() + h, layout.extraGaps.end(), e);
            layout.textLength += float(h * e);
        }
    }

    const float halfAngle = layout.textLength * 0.5f / ppd;
    float a = 0.f;
    layout.angles.resize(n);
    for (int i = 0; i < n; ++i) {
        const float middle = a + float(advances[i]) * 0.5f / ppd;
        layout.angles[i] = middle - halfAngle;
        // Moves a to the left edge of the next character.
        a = (layout.gap + float(layout.extraGaps[i]) + float(advances[i]) * 0.5f) / ppd + middle;
    }
    return layout;
}

} // namespace Halvorn
