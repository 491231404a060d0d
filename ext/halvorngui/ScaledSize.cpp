/*
 * Scales design pixels by the measured default font height over 15, adding 0.5 before the cast so
 * that positive sizes round to the nearest.
 */
#include "ScaledSize.h"

#include <QFont>
#include <QFontMetrics>

namespace Halvorn {

ScaledSize::ScaledSize()
    : m_referenceHeight(15.0f)
    , m_measuredHeight(float(QFontMetrics(QFont()).height()))
{ }

int ScaledSize::scalePixels(int n) const
{
    const float scaled = float(n) / m_referenceHeight * m_measuredHeight;
    const int pixels = int(double(scaled) + 0.5);
    if (pixels == 0 && n != 0) {
        return 1;
    }
    return pixels;
}

} // namespace Halvorn
