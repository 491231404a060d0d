/*
 * Checks a channel count and sample rate against the playable limits and words the first problem
 * found.
 */
#include "PlayableFormat.h"

namespace VNA {

QString playableFormatProblem(size_t channels, size_t sampleRate)
{
    // Tested first, so that a zero rate reads as unknown rather than as too low.
    if (channels == 0 || sampleRate == 0) {
        return QStringLiteral("unknown audio format");
    }
    if (channels > maxPlayableChannels) {
        return QString("unsupported channel count %1 (at most %2 can be played)")
                .arg(channels)
                .arg(maxPlayableChannels);
    }
    // Both bounds are inclusive: 8000 and 192000 Hz pass.
    if (sampleRate < minPlayableSampleRate || sampleRate > maxPlayableSampleRate) {
        return QString("unsupported sample rate %1 Hz (%2 to %3 Hz can be played)")
                .arg(sampleRate)
                .arg(minPlayableSampleRate)
                .arg(maxPlayableSampleRate);
    }
    return QString();
}

} // namespace VNA
