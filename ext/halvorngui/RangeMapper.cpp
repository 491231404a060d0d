/*
 * Converts positions to speed percentages and back through a time ratio of d * d / 2500 + 1, d
 * being the distance from the centre in percent of the half range; the faster side takes the
 * reciprocal. The two directions undo each other up to rounding to a whole position.
 */
#include "halvorngui/RangeMapper.h"

#include <algorithm>
#include <cmath>

namespace Halvorn {

PlaySpeedRangeMapper::PlaySpeedRangeMapper(int minPosition, int maxPosition)
    : m_minPosition(minPosition)
    , m_maxPosition(maxPosition)
{ }

QString PlaySpeedRangeMapper::getUnit() const
{
    return QStringLiteral("%");
}

float PlaySpeedRangeMapper::getValueForPosition(int position) const
{
    const int centre = (m_minPosition + m_maxPosition) / 2;
    position = std::max(m_minPosition, std::min(m_maxPosition, position));
    const bool below = position < centre;
    const int k = below ? centre - position : position - centre;
    if (k == m_minPosition) {
        return 0.f;
    }
    // The distance from the centre as a percentage of the half range.
    const float d = float(double(k - m_minPosition) * 100.0 / double(centre - m_minPosition));
    // r is the time ratio the position stands for: above 1 below the centre (slower).
    float r = d * d / 2500.f + 1.f;
    if (!below) {
        r = 1.f / r;
    }
    // On a 0..200 range, position 50 has d = 50 and r = 2, which gives -100; position 150 has r =
    // 1/2, which gives +100.
    const double rd = r;
    return float(rd < 1.0 ? (1.0 / rd - 1.0) * 100.0 : (1.0 - rd) * 100.0);
}

int PlaySpeedRangeMapper::getPositionForValue(float value) const
{
    const int centre = (m_minPosition + m_maxPosition) / 2;
    const double v = value;
    const float a = float(v <= 0.0 ? 1.0 - v / 100.0 : 1.0 / (1.0 + v / 100.0));
    // b is the ratio folded to 1 or more: +100 gives a = 0.5, b = 2, s = 50 and position 150 of
    // 0..200.
    const float b = a > 1.f ? a : 1.f / a;
    const float t = (b - 1.f) * 2500.f;
    const float s = std::sqrt(t);
    const int h = int(lrintf(float(centre - m_minPosition) * s / 100.f + float(m_minPosition)));
    return a > 1.f ? centre - h : centre + h;
}

} // namespace Halvorn
