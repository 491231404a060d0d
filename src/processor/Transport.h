// The transport: what is heard, what the controls ask for, and every change between the two.
//
// The window's requests (play, pause, seek, rewind, preview, the range, looping, a new file, a
// device change, a rebuilt stretcher) and the pull's events (the end of the range or the file, a
// loop's wrap) all enter here, and nothing changes what is heard except through this class. A
// change that cannot be made while the sound plays waits in Pending for the turn: the sound fades
// out (OutputFade), the change is made while nothing is heard, and the sound fades back in. The
// turn has one precondition, canTurn(); a request that comes while another is in flight is merged
// into Pending and made at the same turn.
//
// What is heard. The fade gives the level: Silent, FadingIn, Open, FadingOut (to a pause, or to a
// turn when a change waits), AtTurn. Beside it the source that feeds the stretcher (None, Play,
// Preview) and the edge in progress: a loop's wrap being blended, or the fade of the input before
// the end of the range or the file.
//
//   request / event        heard now                          what follows
//   play                   nothing, or another source         a turn: the stretcher starts afresh
//                          Play, paused                       the pause's fade turns round, unless
//                                                             the range no longer holds the
//                                                             position: then a turn to its start
//                          Play, fading out to a turn         the turn fades back in
//   stop (pause)           Play                               fade out, the sound kept to resume
//   seek, rewind, preview  anything                           a turn: the positions move there
//   moved, end preview,
//   pause's reset
//   range, looping         no edge in progress                the pull follows at once; a range
//                                                             that no longer holds the position of
//                                                             a stretcher that plays on (or is
//                                                             paused) moves it through a turn
//                          an edge in progress                followed once the edge has run out
//   new file               anything                           fade out; the turn waits until the
//                                                             file is in place (fileOpened)
//   device change          anything                           fade out; the turn waits until the
//                                                             new device is there (deviceChanged)
//   rebuilt stretcher      anything                           a turn: swapped in there
//   end (pull)             the range or file ran out          Silent, or the turn of a change
//                                                             that waits; playEnded
//   AtTurn and canTurn()   -                                  turn(): pending positions, reset and
//                                                             end made; the controls followed
//
// While a fade-out runs to a turn the pull goes on feeding the stretcher from what is heard, with
// the range and looping flag it followed before (fed()); they follow the controls (wanted()) at
// the turn. An edge once begun runs to its end with what it began with (its range, its length
// from the ratio at its start); edits made meanwhile are followed at its end.
//
// Not thread safe: the owner serialises every call (the processor's state mutex). No allocation,
// no locks: the pull calls it on the device's callback thread.
#pragma once

#include "OutputFade.h"

#include <optional>

namespace VNA {

class Transport
{
public:
    enum class Source { None, Play, Preview };

    // What playback follows: the range as proportions of the decoded blocks, and looping.
    struct Controls
    {
        float rangeStart = 0.f;
        float rangeEnd = 1.f;
        bool looping = false;
        bool operator==(const Controls &o) const
        {
            return rangeStart == o.rangeStart && rangeEnd == o.rangeEnd && looping == o.looping;
        }
    };

    // The input around the end of the range: a loop's wrap blended from the range's end into its
    // start, or the fade of the input before the range or the file ends. Fixed when it begins.
    // Frames at the file's rate.
    struct Edge
    {
        enum Kind {
            None,
            LeadIn,   // the end fades out while the frames that lead into the start fade in
            FollowOn, // after the wrap the start fades in while the frames after the end fade out
            Cross,    // no room either side: the end fades out while the start fades in, and
                      // playback carries on after the part of the start blended in
            Dip,      // a range too short for any of them: the end fades out, the start in
            End       // no loop: the input fades out before the end, then the stretcher drains
        };
        Kind kind = None;
        int first = 0;        // file frame of the range's start
        int end = 0;          // file frame of the range's end, where the wrap or the stop is
        double length = 1.0;  // frames of the blend or the fade
        int offset = 0;       // the frames blended in lie this far from the block's own
        bool wrapped = false; // the wrap has been made: the blocks after the range's start
                              // (End: the input has run out)
        int resume = 0;       // block that follows the range's last block at the wrap
    };

    // What the owner does at a turn.
    struct Turn
    {
        bool reset = false; // the stretcher starts afresh
        bool ended = false; // playback has ended: playEnded is due
    };

    explicit Transport(bool looping = false);

    // ---- requests of the controls. count: blocks decoded now ------------------------------------

    void play(int count);
    // Stops what is heard, keeping it to resume.
    void stop();
    // Moves the positions (either, both or neither) at a turn; the stretcher starts afresh.
    void jump(std::optional<int> play, std::optional<int> preview);
    // The preview position while playing: not heard.
    void setPreviewPosition(int position);
    void setRange(float start, float end, int count);
    void setLooping(bool looping, int count);
    // A new file replaces the old one once its sound has faded out: the turn waits until
    // fileOpened, which puts both positions at the new file's start.
    void beginOpen();
    void fileOpened(int fadeLength);
    // The sound moves to another device: the turn waits until deviceChanged.
    void beginDeviceChange();
    void deviceChanged();
    // A stretcher for other engine settings is ready: it is swapped in at the turn.
    void rebuild();

    // ---- what the controls show ----------------------------------------------------------------

    bool isPlaying() const { return m_playing; }
    const Controls &wanted() const { return m_wanted; }
    // The positions as the controls last set them.
    int playPosition() const { return m_pending.play.value_or(m_playPosition); }
    int previewPosition() const { return m_pending.preview.value_or(m_previewPosition); }
    // The sound the controls ask for.
    Source wantedSource() const;

    // ---- the turn ------------------------------------------------------------------------------

    // Nothing is heard, a change waits, and nothing it needs is still in flight.
    bool canTurn() const;
    // Makes the changes that waited; the owner does what the result asks.
    Turn turn(int count);

    // ---- the pull ------------------------------------------------------------------------------

    OutputFade &fade() { return m_fade; }
    const OutputFade &fade() const { return m_fade; }
    Source heard() const { return m_heard; }
    const Controls &fed() const { return m_fed; }
    // The positions the pull moves on.
    int &playCursor() { return m_playPosition; }
    int &previewCursor() { return m_previewPosition; }
    Edge &edge() { return m_edge; }
    // The edge has run its course: what the controls asked for meanwhile is followed now.
    void edgeDone(int count);
    // The input has run out: the stretcher plays out its tail.
    void drained()
    {
        if (m_edge.kind == Edge::None) {
            m_edge.kind = Edge::End;
        }
        m_edge.wrapped = true;
    }
    // The range or the file ran out (the sound faded already): true when playEnded is due.
    bool ended(int count);
    // The stretcher was started afresh outside a turn (a rebuild swapped in): no edge goes on.
    void restarted() { m_edge = Edge(); }

private:
    struct Pending
    {
        std::optional<int> play;    // play position to take
        std::optional<int> preview; // preview position to take
        bool reset = false;         // the stretcher starts afresh
        bool end = false;           // playback ends (the range ended before the position)
        bool file = false;          // a new file is being put in place
        bool device = false;        // the sound is moving to another device
    };

    // The pull follows the controls, unless an edge or a turn holds it.
    void follow(int count);
    // A range that no longer holds the play position of a stretcher that plays on moves it.
    void keepInRange(int count);
    void change(OutputFade::Event event);

    bool m_playing = false;
    Controls m_wanted;          // as the controls set them
    Controls m_fed;             // as the pull follows them
    int m_playPosition = 0;     // next block that playback feeds
    int m_previewPosition = -1; // next block that the preview feeds; negative when none
    Source m_heard = Source::None;
    OutputFade m_fade;
    Pending m_pending;
    Edge m_edge;
};

} // namespace VNA
