// The tempo candidates that the main window offers in its tempo menu, how they are chosen from
// the estimator's result and the file's duration, the menu's texts, and the settings key under
// which a file's source tempo is kept. GUI thread; no widgets.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace VNA {

// One line for the debug log.
using TempoLog = std::function<void(const QString &line)>;

class TempoCandidates
{
public:
    static constexpr float bpmAutoMin = 60.f;  // the lowest estimate taken from the estimator
    static constexpr float bpmAutoMax = 180.f; // the highest

    const std::set<float> &getCandidates() const { return m_candidates; }
    bool isEmpty() const { return m_candidates.empty(); }
    // The estimator's own tempo or one derived from the duration; 0 when there is none.
    float getMyEstimate() const { return m_myEstimate; }

    // Forgets the candidates (a new file); the estimate stays until the next estimation.
    void clear() { m_candidates.clear(); }

    // Takes the estimator's result: the candidate tempos (best first) as far as they lie in
    // 60..180 bpm, are at least 3 bpm from one already taken and no more than four have been
    // taken; then its tempo, which becomes my estimate; then the tempi the duration suggests and
    // half, double, 1.5 and 2/3 of my estimate. Starts from no candidates and no estimate.
    // `durationTempo` is 60 / the file's length in seconds, or 0 while the length is not known.
    void takeEstimatorResult(const std::vector<float> &candidates,
                             std::optional<float> estimatorTempo, float durationTempo,
                             const TempoLog &log);

    // After the menu is built: my estimate, or 120 without one, is made a candidate and returned.
    float settleEstimate();

    // Adds a tempo of 10..260 bpm unless one lies within 1 bpm; with replaceNear, such a near one
    // is replaced (and my estimate moves with it).
    void addTempoMaybe(float bpm, bool mayBecomeEstimate, bool replaceNear);

    // x = 60 / the duration in seconds (the tempo at which the whole file lasts one beat): adds
    // 8x, 2x, 4x and x, replacing near ones; the one closest to 128 bpm (distances above 128
    // count half again) may become my estimate.
    void addDurationTempi(float x);

private:
    std::set<float> m_candidates;
    float m_myEstimate = 0.f;
};

// The tempo menu's item texts for the candidates in ascending order: each tempo with one
// decimal, noted "(current)", "(half)", "(double)", "(two-thirds)", "(three/two)" or
// "(my estimate)" by its relation to `current` (no notes when current is not positive).
QStringList tempoMenuTexts(const std::set<float> &candidates, float current, float myEstimate);

// The tempo at the start of a menu item's text ("120.0 (current)" gives 120); none when the text
// does not start with a number.
std::optional<float> tempoFromMenuText(const QString &text);

// The key of a file's saved source tempo in "Last Source Tempo": the SHA-1 of the path in the
// local 8-bit encoding, as lower-case hexadecimal.
QString savedTempoKey(const QString &path);

} // namespace VNA
