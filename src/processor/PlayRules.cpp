/*
 * Turns range proportions and positions into the next decoded block, and warms up a new stretcher.
 * Both choosers read the caller's position, pick a block and write back the position for the next
 * call. The play chooser works its range out afresh each time, so an edited range holds from the
 * next block on.
 */
#include "PlayRules.h"

#include "varnule/VarnuleStretcher.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace VNA {

BlockRange blockRangeFor(float rangeStart, float rangeEnd, int count)
{
    if (rangeStart == rangeEnd || (rangeStart <= 0.f && rangeEnd >= 1.f)) {
        return {0, count};
    }
    // Both ends round down: with 10 blocks, 0.25 to 0.58 gives [2, 5), while 0.31 to 0.35 gives 3
    // and 3, which is empty and falls back to the whole file.
    const int first = std::max(0, int(rangeStart * float(count)));
    const int end = std::min(int(rangeEnd * float(count)), count);
    if (end <= first) {
        return {0, count};
    }
    return {first, end};
}

PlayStep choosePlayBlock(int &playPosition, float rangeStart, float rangeEnd, bool looping,
                         int count)
{
    const BlockRange range = blockRangeFor(rangeStart, rangeEnd, count);
    int block;
    if (playPosition < range.first) {
        block = range.first;
    } else if (playPosition < range.end) {
        block = playPosition;
    } else if (looping) {
        block = range.first;
    } else {
        playPosition = range.first;
        return {-1, false};
    }
    const bool last = block + 1 >= count;
    // After the file's last block the position is back at the range start, looping or not, so the
    // next call would not return -1: lastOfFile is the caller's only sign.
    playPosition = last ? range.first : block + 1;
    return {block, last};
}

PlayStep choosePreviewBlock(int &previewPosition, int count)
{
    // With 10 blocks, position 12 becomes block 9, and the position then turns to -1.
    const int block = std::min(previewPosition, count - 1);
    const bool last = block + 1 >= count;
    previewPosition = last ? -1 : block + 1;
    return {block, last};
}

int windowClassFor(int crispness)
{
    if (crispness == 6) {
        return 0;
    }
    if (crispness == 0 || crispness == 1) {
        return 2;
    }
    // Values outside 0 to 6 land here too.
    return 1;
}

void primeStretcher(Varnule::VarnuleStretcher &stretcher, int channels, int blockSize)
{
    // A tone far below hearing, so that no shortcut for silence is taken.
    std::vector<std::vector<float>> input(size_t(channels),
                                          std::vector<float>(size_t(blockSize), 0.f));
    for (auto &channel : input) {
        for (size_t i = 0; i < channel.size(); ++i) {
            channel[i] = 1e-4f * float(std::sin(0.05 * double(i)));
        }
    }
    std::vector<std::vector<float>> output(size_t(channels),
                                           std::vector<float>(size_t(4 * blockSize)));
    std::vector<const float *> in;
    std::vector<float *> out;
    for (int c = 0; c < channels; ++c) {
        in.push_back(input[size_t(c)].data());
        out.push_back(output[size_t(c)].data());
    }
    // Until output has come back twice, within a bound for any engine.
    int retrieved = 0;
    for (int i = 0; i < 256 && retrieved < 2; ++i) {
        if (stretcher.available() < 0) {
            break;
        }
        stretcher.getSamplesRequired();
        stretcher.process(in.data(), size_t(blockSize), false);
        const int available = stretcher.available();
        if (available > 0) {
            // Capped at the frames each output vector holds.
            stretcher.retrieve(out.data(), size_t(std::min(available, 4 * blockSize)));
            ++retrieved;
        }
    }
    stretcher.reset();
}

} // namespace VNA
