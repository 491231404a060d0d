/*
 * Shapes the volume of audio blocks with a raised-cosine ramp, so that sound starts, stops and
 * switches without a step. Events passed to handle() choose the state, and apply() moves the
 * position one frame at a time and changes state when a ramp ends. A jump, rebuild or device
 * change fades out to Turning, which stays silent until the caller reports turned().
 */
#include "OutputFade.h"

#include <algorithm>
#include <cmath>

namespace VNA {

float OutputFade::gainAt(int position) const
{
    constexpr double pi = 3.14159265358979323846;
    return float(0.5 - 0.5 * std::cos(pi * double(position) / double(m_length)));
}

float OutputFade::gain() const
{
    return m_state == State::Open ? 1.f : gainAt(m_position);
}

void OutputFade::fadeOut(bool turn)
{
    if (m_state == State::Silent) {
        m_afterFadeOut = false; // the last sound has long been heard out
    }
    // A pending turn survives later calls with false; End keeps it too, and turned() clears it.
    m_turn = m_turn || turn;
    if (m_position == 0) {
        m_state = m_turn ? State::Turning : State::Silent;
    } else {
        m_state = State::FadingOut;
    }
}

bool OutputFade::handle(Event event)
{
    switch (event) {
    case Event::Start:
    case Event::Resume:
        if (m_state == State::Silent) {
            m_afterFadeOut = false;
        }
        // The position is kept, so a resume halfway through a pause's fade climbs from the current
        // gain. With a turn pending, the fade-out must finish first.
        if (m_state == State::Silent || (m_state == State::FadingOut && !m_turn)) {
            m_state = State::FadingIn;
        }
        return false;
    case Event::Pause:
        if (m_state == State::FadingIn || m_state == State::Open) {
            fadeOut(false);
        }
        return false;
    case Event::End:
        m_afterFadeOut = false;
        m_position = 0;
        m_state = m_turn ? State::Turning : State::Silent;
        return false;
    case Event::Jump:
    case Event::Rebuild:
    case Event::DeviceChange:
        fadeOut(true);
        return m_state == State::Turning;
    }
    return false;
}

void OutputFade::turned(bool sound)
{
    if (m_state != State::Turning) {
        return;
    }
    m_turn = false;
    m_position = 0;
    m_state = sound ? State::FadingIn : State::Silent;
    m_afterFadeOut = m_afterFadeOut && sound;
}

void OutputFade::skipFadeIn()
{
    // Once a frame has been faded in, or when the sound follows a fade-out, opening at once would
    // make a step.
    if (m_state == State::FadingIn && m_position == 0 && !m_afterFadeOut) {
        m_state = State::Open;
        m_position = m_length;
    }
}

int OutputFade::span(int n) const
{
    // Ends the block where the gain reaches zero: with position 100 and n 256, 100 frames are left
    // before the turn.
    if (m_state == State::FadingOut && m_turn) {
        return std::min(n, m_position);
    }
    return n;
}

void OutputFade::apply(float *const *channels, int channelCount, int from, int n)
{
    for (int i = from; i < from + n; ++i) {
        float g = 1.f;
        switch (m_state) {
        case State::Open:
            return;
        case State::Silent:
        case State::Turning:
            for (int c = 0; c < channelCount; ++c) {
                std::fill(channels[c] + i, channels[c] + from + n, 0.f);
            }
            return;
        case State::FadingIn:
            g = gainAt(++m_position);
            if (m_position >= m_length) {
                m_state = State::Open;
            }
            break;
        case State::FadingOut:
            // Stepping before use makes the last frame's gain exactly 0; the next pass then
            // silences the rest of the block.
            g = gainAt(--m_position);
            if (m_position <= 0) {
                m_state = m_turn ? State::Turning : State::Silent;
                m_afterFadeOut = m_turn;
            }
            break;
        }
        for (int c = 0; c < channelCount; ++c) {
            channels[c][i] *= g;
        }
    }
}

} // namespace VNA
