#include "Transport.h"

#include "PlayRules.h"

namespace VNA {

namespace {

// A play position that the range does not hold: before its start, or past its end where the end
// is known (a range that runs to the end of a file still being decoded waits there instead).
bool outsideRange(const Transport::Controls &c, int position, int count)
{
    if (count <= 0) {
        return false;
    }
    const BlockRange range = blockRangeFor(c.rangeStart, c.rangeEnd, count);
    return position < range.first || (position >= range.end && range.end < count);
}

int rangeFirst(const Transport::Controls &c, int count)
{
    return count > 0 ? blockRangeFor(c.rangeStart, c.rangeEnd, count).first : 0;
}

} // namespace

Transport::Transport(bool looping)
{
    m_wanted.looping = looping;
    m_fed = m_wanted;
}

Transport::Source Transport::wantedSource() const
{
    if (m_playing) {
        return Source::Play;
    }
    return previewPosition() >= 0 ? Source::Preview : Source::None;
}

void Transport::change(OutputFade::Event event)
{
    // A change that finds nothing heard leaves the fade at the turn; the owner makes it there.
    m_fade.handle(event);
}

void Transport::play(int count)
{
    m_playing = true;
    m_pending.end = false;
    // A stretcher that plays on from where it was needs the position inside the range; an edge
    // in progress decides that once it has run out.
    const bool playsOn = m_heard == Source::Play && !m_pending.reset;
    if (!(playsOn && m_edge.kind != Edge::None) && outsideRange(m_wanted, playPosition(), count)) {
        m_pending.play = rangeFirst(m_wanted, count);
        m_pending.reset = true;
        change(OutputFade::Event::Jump);
    } else if (m_heard == Source::Play) {
        change(OutputFade::Event::Resume); // turns a pause's fade-out round
    } else {
        m_pending.reset = true; // from another source, or none
        change(OutputFade::Event::Jump);
    }
}

void Transport::stop()
{
    m_playing = false;
    m_pending.end = false; // paused before the end that waited for the turn: nothing ends
    if (m_heard != Source::Play) {
        return;
    }
    if (wantedSource() == Source::Preview) {
        // A preview asked for while playing is heard once play stops: another source, so a turn.
        m_pending.reset = true;
        change(OutputFade::Event::Jump);
    } else {
        change(OutputFade::Event::Pause);
    }
}

void Transport::jump(std::optional<int> play, std::optional<int> preview)
{
    if (play) {
        m_pending.play = play;
        m_pending.end = false;
    }
    if (preview) {
        m_pending.preview = preview;
    }
    m_pending.reset = true;
    change(OutputFade::Event::Jump);
}

void Transport::setPreviewPosition(int position)
{
    if (m_pending.preview) {
        m_pending.preview = position;
    } else {
        m_previewPosition = position;
    }
}

void Transport::setRange(float start, float end, int count)
{
    m_wanted.rangeStart = start;
    m_wanted.rangeEnd = end;
    follow(count);
}

void Transport::setLooping(bool looping, int count)
{
    m_wanted.looping = looping;
    follow(count);
}

void Transport::follow(int count)
{
    if (m_fade.changeWaiting() || m_fed == m_wanted) {
        return; // a fade-out to a turn goes on with what is heard
    }
    if (m_edge.kind == Edge::End && m_edge.wrapped) {
        // The input has run out and the stretcher plays out its tail: nothing more is fed, so
        // the range is followed at once, and a position it no longer holds goes to its start.
        m_fed = m_wanted;
        if (outsideRange(m_wanted, m_playPosition, count)) {
            m_playPosition = rangeFirst(m_wanted, count);
        }
        return;
    }
    if (m_edge.kind != Edge::None) {
        return; // an edge runs out with what it began with
    }
    if (m_heard == Source::Play && outsideRange(m_wanted, m_playPosition, count)) {
        // Left to the pull, the position would move within one block: a cut in what the
        // stretcher hears. It moves at a turn instead, where the new range is followed.
        m_pending.play = rangeFirst(m_wanted, count);
        const BlockRange range = blockRangeFor(m_wanted.rangeStart, m_wanted.rangeEnd, count);
        m_pending.end = m_playing && !m_wanted.looping && m_playPosition >= range.end;
        m_pending.reset = true;
        change(OutputFade::Event::Jump);
        return;
    }
    m_fed = m_wanted;
}

void Transport::beginOpen()
{
    m_pending.file = true;
    m_pending.reset = true;
    change(OutputFade::Event::Jump);
}

void Transport::fileOpened(int fadeLength)
{
    // The old file is gone: its fade, its positions and its edge with it. The new file's sound
    // starts from silence at the turn.
    m_pending.file = false;
    m_pending.play = 0;
    m_pending.preview = -1;
    m_pending.reset = true;
    m_pending.end = false;
    m_edge = Edge();
    m_fade = OutputFade(fadeLength);
    m_fade.handle(OutputFade::Event::Jump);
}

void Transport::beginDeviceChange()
{
    m_pending.device = true;
    change(OutputFade::Event::DeviceChange);
}

void Transport::deviceChanged()
{
    m_pending.device = false;
}

void Transport::rebuild()
{
    change(OutputFade::Event::Rebuild);
}

bool Transport::canTurn() const
{
    return m_fade.atTurn() && !m_pending.file && !m_pending.device;
}

Transport::Turn Transport::turn(int count)
{
    Turn t;
    if (!canTurn()) {
        return t;
    }
    if (m_pending.play) {
        m_playPosition = *m_pending.play;
    }
    if (m_pending.preview) {
        m_previewPosition = *m_pending.preview;
    }
    t.reset = m_pending.reset;
    t.ended = m_pending.end;
    m_pending = Pending();
    if (t.ended) {
        m_playing = false;
    }
    if (t.reset) {
        m_edge = Edge();
    }
    m_heard = wantedSource();
    if (m_edge.kind == Edge::None) {
        // Nothing is heard: a range that no longer holds the position is followed here too.
        if (!t.reset && m_heard == Source::Play && outsideRange(m_wanted, m_playPosition, count)) {
            m_playPosition = rangeFirst(m_wanted, count);
            t.reset = true;
        }
        m_fed = m_wanted;
    }
    m_fade.turned(m_heard != Source::None);
    return t;
}

void Transport::edgeDone(int count)
{
    m_edge = Edge();
    follow(count);
}

bool Transport::ended(int count)
{
    // A preview that ran into the file's end while looping is on just ends.
    const bool due = m_heard == Source::Play || !m_wanted.looping;
    m_playing = false;
    m_heard = Source::None;
    m_edge = Edge();
    m_fade.handle(OutputFade::Event::End);
    if (!m_fade.changeWaiting()) {
        m_fed = m_wanted;
        if (outsideRange(m_wanted, m_playPosition, count)) {
            m_playPosition = rangeFirst(m_wanted, count);
        }
    }
    return due;
}

} // namespace VNA
