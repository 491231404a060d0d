// The level of everything the processor delivers, and how it moves between silence and full
// level. Every way the sound starts, stops or changes passes through here, so that none of them
// clicks: the old sound fades out, the change is made while nothing is heard, and the new sound
// fades in. A range edit that moves the play position is such a change, like a seek. A loop's
// wrap is not: it must not open a gap, so the pull cross-fades its input from the range's end
// into its start instead, and the level here stays as it is.
//
// A fade runs along a raised cosine over a fixed number of frames. Its position, 0 (silence) to
// the fade length (full level), is the whole of its progress: an event that arrives while another
// fade runs turns it round or carries it on from the level reached, never jumps.
//
//   state      level    moves on
//   Silent     0        Start, Resume: FadingIn. A change (Jump, Rebuild, DeviceChange): Turning
//   FadingIn   rising   its top: Open. Pause: FadingOut. A change: FadingOut to a turn
//   Open       1        Pause: FadingOut. A change: FadingOut to a turn
//   FadingOut  falling  its bottom: Turning when a change waits, else Silent. Start, Resume:
//                       FadingIn, unless a change waits (the turn fades back in)
//   Turning    0        turned(): FadingIn when there is sound to hear, else Silent
//   End (the sound ended by itself, already faded): Silent, or Turning when a change waits.
//
// At the turn the owner makes its change (moves the position, resets or rebuilds the stretcher,
// opens another device) and calls turned(). A change that arrives while nothing is heard (Silent,
// Turning, or a fade-in that has delivered nothing yet) is made at once: handle() then returns
// true and the fade is Turning.
//
// Real-time safe: no allocation, no locks. The owner serialises every call (the processor's
// state mutex); apply() runs on the callback thread, the events on either thread.
#pragma once

namespace VNA {

class OutputFade
{
public:
    enum class State { Silent, FadingIn, Open, FadingOut, Turning };

    enum class Event {
        Start,       // sound begins from silence: play, preview
        Resume,      // play after a pause: the paused sound comes back
        Pause,       // stop what is heard, keeping it to resume
        End,         // the sound ended by itself (the end of the range or file, faded already)
        Jump,        // the sound goes on from elsewhere: a seek, a rewind, a preview moved, a reset
        Rebuild,     // the stretcher is replaced
        DeviceChange // the sound moves to another device
    };

    // Frames per fade, at least 1; fixed for the fade's life (a new file makes a new fade).
    explicit OutputFade(int length = 1)
        : m_length(length < 1 ? 1 : length)
    { }
    int length() const { return m_length; }

    // Moves the fade for an event; true when the event is a change and nothing is heard, so
    // that the owner makes the change at once (the fade is then Turning).
    bool handle(Event event);

    // The change has been made: fade back in when there is sound to hear, else stay silent.
    void turned(bool sound);

    // The sound being faded in starts at the file's own start, which plays as it is when it
    // starts from silence: to full level at once, provided none of the fade-in has been
    // delivered yet. After a fade-out (a jump back to the start while playing) it fades in.
    void skipFadeIn();

    // Of the next n frames, how many the fade can take before it needs the owner: all of them,
    // except that a fade-out stops at its bottom when a change waits there.
    int span(int n) const;

    // Multiplies frames [from, from + n) of each channel by the fade's gain, moving the fade on.
    // n is at most span(n). Open leaves the samples untouched; Silent and Turning zero them.
    void apply(float *const *channels, int channelCount, int from, int n);

    State state() const { return m_state; }
    bool atRest() const { return m_state == State::Silent || m_state == State::Turning; }
    bool atTurn() const { return m_state == State::Turning; }
    bool changeWaiting() const { return m_turn; }
    // The gain of the last frame delivered.
    float gain() const;

private:
    float gainAt(int position) const;
    void fadeOut(bool turn);

    State m_state = State::Silent;
    int m_length = 1;            // frames per fade
    int m_position = 0;          // frames of level: 0 silent to m_length full
    bool m_turn = false;         // a change waits at the bottom of the fade-out
    bool m_afterFadeOut = false; // the turn, and the fade-in after it, follow a fade-out
};

} // namespace VNA
