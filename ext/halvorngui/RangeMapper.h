// Mappings between the integer positions of a control and the values it displays. A dial owns
// its mapper; owners then read and set the displayed ("mapped") value. GUI thread only.
#pragma once

#include <QString>

namespace Halvorn {

class RangeMapper
{
public:
    virtual ~RangeMapper() = default;

    // The position that shows a displayed value; not clamped to the mapper's range.
    virtual int getPositionForValue(float value) const = 0;
    // The displayed value of a position; positions outside the range are clamped first.
    virtual float getValueForPosition(int position) const = 0;
    // The unit text of the displayed value.
    virtual QString getUnit() const = 0;
};

// The speed dial's law: a position d percent of the half range away from the centre shows a
// speed change of d*d/25 percent, so the ends of the travel stand for -400 % and +400 %.
// Negative changes slow the playback down: -400 % is a time ratio of 5, +400 % one of 1/5.
class PlaySpeedRangeMapper : public RangeMapper
{
public:
    PlaySpeedRangeMapper(int minPosition, int maxPosition);

    int getPositionForValue(float value) const override;
    float getValueForPosition(int position) const override;
    QString getUnit() const override;

private:
    int m_minPosition;
    int m_maxPosition;
};

} // namespace Halvorn
