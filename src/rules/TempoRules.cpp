/*
 * Builds the set of tempi for the menu, turns it into item texts and reads a chosen text back into
 * a number. Estimator candidates go in first, then the estimator's own tempo, then tempi from the
 * duration, then simple multiples of the estimate; later steps compare themselves with what
 * earlier ones left in the set. An estimate of 0 means "none yet" throughout, and settleEstimate()
 * ends that state.
 */
#include "TempoRules.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <array>
#include <cmath>

namespace VNA {

void TempoCandidates::takeEstimatorResult(const std::vector<float> &candidates,
                                          std::optional<float> estimatorTempo, float durationTempo,
                                          const TempoLog &log)
{
    m_myEstimate = 0.f;
    m_candidates.clear();

    const int n = int(candidates.size());
    for (int i = 0; i < n; ++i) {
        const float v = candidates[size_t(i)];
        log(QString("Processor::estimateTempo: Estimate %1 of %2: %3")
                    .arg(i + 1)
                    .arg(n)
                    .arg(double(v)));
        bool close = false;
        for (float c : m_candidates) {
            if (std::fabs(c - v) < 3.f) {
                close = true;
                break;
            }
        }
        // Tested before the range, so the fifth and later candidates are dropped once four are
        // held, whatever their value.
        if (m_candidates.size() > 3) {
            log("Processor::estimateTempo: Have enough estimates already, ignoring");
        } else if (v < bpmAutoMin || v > bpmAutoMax) {
            log(QString("Processor::estimateTempo: Estimate out of auto range %1 - %2, ignoring")
                        .arg(double(bpmAutoMin))
                        .arg(double(bpmAutoMax)));
        } else if (close) {
            log("Processor::estimateTempo: Estimate is close to an existing higher-confidence "
                "estimate, ignoring");
        } else {
            log("Processor::estimateTempo: Noting this tempo");
            m_candidates.insert(v);
        }
    }

    if (estimatorTempo) {
        m_myEstimate = *estimatorTempo;
        log(QString("Processor::estimateTempo: Tempo estimator also returns %1 as actual; using "
                    "that")
                    .arg(double(m_myEstimate)));
        // Goes in without the range and closeness checks above; only an exactly equal value is
        // merged by the set.
        m_candidates.insert(m_myEstimate);
    }

    // Must precede the multiples below, since it can change the estimate they are derived from.
    // With 120 they are 60, 240, 180 and 80; with no estimate they are all 0, which
    // addTempoMaybe() refuses.
    addDurationTempi(durationTempo);
    addTempoMaybe(m_myEstimate / 2.f, false, false);
    addTempoMaybe(m_myEstimate * 2.f, false, false);
    addTempoMaybe(m_myEstimate * 1.5f, false, false);
    addTempoMaybe(m_myEstimate * 2.f / 3.f, false, false);
}

float TempoCandidates::settleEstimate()
{
    if (m_myEstimate == 0.f) {
        m_myEstimate = 120.f;
    }
    // No effect if the estimate is already in the set.
    m_candidates.insert(m_myEstimate);
    return m_myEstimate;
}

void TempoCandidates::addTempoMaybe(float bpm, bool mayBecomeEstimate, bool replaceNear)
{
    if (bpm < 10.f || bpm > 260.f) {
        return;
    }
    auto near = m_candidates.end();
    for (auto it = m_candidates.begin(); it != m_candidates.end(); ++it) {
        // The scan is ascending and stops at the first hit, so with 119.2 and 120.5 in the set a
        // new 120 is matched with 119.2 only.
        if (std::fabs(*it - bpm) <= 1.f) {
            near = it;
            break;
        }
    }
    if (near == m_candidates.end()) {
        m_candidates.insert(bpm);
        if (m_myEstimate == 0.f && mayBecomeEstimate) {
            m_myEstimate = bpm;
        }
        return;
    }
    if (!replaceNear) {
        return;
    }
    // An exact comparison works because the estimate and the set hold the same float. It has to
    // come before the erase, which invalidates the iterator. For example, an estimate of 120.3
    // moves to 120 when a four-second file suggests that.
    if (m_myEstimate == 0.f || m_myEstimate == *near) {
        m_myEstimate = bpm;
    }
    // A duration tempo that is a whole number of bpm is likely the one the music was made at.
    if (mayBecomeEstimate && std::fabs(bpm - std::trunc(bpm + 0.1f)) <= 0.05f) {
        m_myEstimate = bpm;
    }
    m_candidates.erase(near);
    m_candidates.insert(bpm);
}

void TempoCandidates::addDurationTempi(float x)
{
    const std::array<float, 4> tempi = {8.f * x, 2.f * x, 4.f * x, x};
    size_t preferred = 0;
    float best = 0.f;
    for (size_t i = 0; i < tempi.size(); ++i) {
        // With x = 17 the tempi are 136, 34, 68 and 17, at weighted distances 12, 94, 60 and 111,
        // so 136 is preferred. On a tie the earlier entry wins.
        float distance = std::fabs(128.f - tempi[i]);
        if (tempi[i] > 128.f) {
            distance *= 1.5f;
        }
        if (i == 0 || distance < best) {
            best = distance;
            preferred = i;
        }
    }
    for (size_t i = 0; i < tempi.size(); ++i) {
        addTempoMaybe(tempi[i], i == preferred, true);
    }
}

QStringList tempoMenuTexts(const std::set<float> &candidates, float current, float myEstimate)
{
    QStringList texts;
    for (float c : candidates) {
        const QString number = QString("%1").arg(double(c), 0, 'f', 1);
        QString text = number;
        if (current > 0.f) {
            const char *note = nullptr;
            // The first match wins, so an estimate that is also half the current tempo reads
            // "(half)". At a current tempo of 120, 60 is half, 240 double, 80 two-thirds and 180
            // three/two.
            if (std::fabs(c - current) < 0.1f) {
                note = "%1 (current)";
            } else if (std::fabs(2.f * c - current) < 0.15f) {
                note = "%1 (half)";
            } else if (std::fabs(c / 2.f - current) < 0.15f) {
                note = "%1 (double)";
            } else if (std::fabs(1.5f * c - current) < 0.15f) {
                note = "%1 (two-thirds)";
            } else if (std::fabs(2.f * c / 3.f - current) < 0.15f) {
                note = "%1 (three/two)";
            } else if (std::fabs(c - myEstimate) < 0.1f) {
                note = "%1 (my estimate)";
            }
            if (note) {
                text = QString(note).arg(number);
            }
        }
        texts << text;
    }
    return texts;
}

std::optional<float> tempoFromMenuText(const QString &text)
{
    QString number = text;
    // Cuts from the first space on. What comes back is the displayed value, so a candidate of
    // 119.96 shown as "120.0" returns 120.
    number.replace(QRegularExpression(" .*"), QString());
    bool ok = false;
    const float value = number.toFloat(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return value;
}

QString savedTempoKey(const QString &path)
{
    // The path is hashed as given, so two spellings of the same file have different keys. A change
    // of hash or encoding would leave tempi saved earlier unreachable.
    return QString::fromLatin1(
            QCryptographicHash::hash(path.toLocal8Bit(), QCryptographicHash::Sha1).toHex());
}

} // namespace VNA
