// The play, range, loop and preview rules of the audio pull: which decoded block is fed to the
// stretcher next. Pure functions on plain values, so that the rules can be checked without a
// device or an engine; the processor calls them with its state mutex held.
#pragma once

namespace VNA {

// The blocks [first, end) that playback runs through, from the range proportions and the count
// of decoded blocks. An empty, inverted or all-covering range means the whole file.
struct BlockRange
{
    int first;
    int end;
};

BlockRange blockRangeFor(float rangeStart, float rangeEnd, int count);

// What playback does next.
struct PlayStep
{
    int block;       // block to feed, or -1 when playback has reached the end of its range
    bool lastOfFile; // the block is the last decoded one
};

// Chooses the block to feed while playing and moves playPosition on. At the end of the range
// without looping, returns block -1 and sets playPosition back to the range start. count > 0.
PlayStep choosePlayBlock(int &playPosition, float rangeStart, float rangeEnd, bool looping,
                         int count);

// Chooses the block to feed while previewing and moves previewPosition on; it becomes -1 once the
// last decoded block has been chosen. A position at or beyond the end previews the last block
// once. previewPosition >= 0, count > 0.
PlayStep choosePreviewBlock(int &previewPosition, int count);

// Seconds of the fades that start, stop and change the sound.
inline constexpr double fadeSeconds = 0.008;

// The stretcher's window class for a crispness preset: 0 short, 1 standard, 2 long. A new class
// takes a new stretcher; the presets within a class are live options.
int windowClassFor(int crispness);

} // namespace VNA

namespace Varnule {
class VarnuleStretcher;
}

namespace VNA {

// Runs a new stretcher through the calls that a pull makes, on quiet input, and resets it: what
// the engine sets up on first use (its profiler's entries, buffers sized by the first call) is
// then set up on the calling thread rather than in the device's callback.
void primeStretcher(Varnule::VarnuleStretcher &stretcher, int channels, int blockSize);

} // namespace VNA
