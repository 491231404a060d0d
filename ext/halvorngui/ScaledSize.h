// Converts pixel sizes drawn for a 15-pixel font into pixels for the application's default font,
// so that widgets grow with the user's font. GUI thread only (it measures a QFont).
#pragma once

namespace Halvorn {

class ScaledSize
{
public:
    // Measures the line height of the application's default font as it is now.
    ScaledSize();

    // n design pixels in pixels of the measured font, rounded to the nearest; never 0 for a
    // non-zero n.
    int scalePixels(int n) const;

    // The height the design sizes were drawn for (15 pixels).
    float getReferenceHeight() const { return m_referenceHeight; }
    // The default font's line height when this object was made, in pixels.
    float getMeasuredHeight() const { return m_measuredHeight; }

private:
    float m_referenceHeight;
    float m_measuredHeight;
};

} // namespace Halvorn
