/*
 * Manages the working memory and stream state of one channel. The constructor prepares an FFT for
 * each listed size and makes the spectral arrays large enough for the largest, so a later
 * setSizes() to one of those sizes need not build an FFT or grow the bins. Arrays only grow, and a
 * size change keeps the overlap-add accumulators. remember() records the latest frames while
 * takeOver() and setResamplerDelay() keep the books for bringing an idle resampler into the
 * stream. reset() returns the channel to its starting state without giving up memory.
 */
#include "faster/V2ChannelData.h"

#include "common/Allocators.h"
#include "dsp/FFT.h"
#include "dsp/Resampler.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace Varnule {

const float V2Stretcher::ChannelData::silence[V2Stretcher::ChannelData::recentFrames] = {};

namespace {

// The arrays are released with std::free, so Varnule::allocate has to return memory that std::free
// accepts.
template<typename T>
T *zeroedArray(size_t count)
{
    T *p = Varnule::allocate<T>(count);
    std::fill(p, p + count, T(0));
    return p;
}

// A zeroed array of `count` elements holding the first `keep` elements of `old`, which is freed.
template<typename T>
T *regrow(T *old, size_t oldCount, size_t count, size_t keep)
{
    T *p = zeroedArray<T>(count);
    // A null `old` is the first allocation. Limiting the copy by all three counts keeps it inside
    // both arrays, and a `keep` of 0 gives a fresh array of zeros.
    if (old) {
        std::copy(old, old + std::min({keep, oldCount, count}), p);
        std::free(old);
    }
    return p;
}

} // namespace

V2Stretcher::ChannelData::ChannelData(const std::set<size_t> &sizes, size_t size, size_t fftSize,
                                      size_t inbufSize, size_t outbufSize,
                                      std::map<size_t, std::unique_ptr<FFT>> *sharedFfts)
{
    // Uses the caller's map in place of the channel's default one. The channel then only borrows
    // its FFTs, so that map must outlive it.
    if (sharedFfts) {
        fftSource = sharedFfts;
    }
    size_t largest = fftSize;
    for (size_t s : sizes) {
        largest = std::max(largest, s);
        selectFft(s);
    }
    // Comes after the loop because each selectFft() call replaces the current FFT; the last one
    // decides which is in use. A largest size of 4096 gives 4096 / 2 + 1 = 2049 bins.
    selectFft(fftSize);
    allocate(size, largest / 2 + 1);

    inbuf = std::make_unique<RingBuffer<float>>(int(inbufSize));
    outbuf.store(new RingBuffer<float>(int(outbufSize)));
    // Every page of the output ring is written once here, so that the audio thread does not
    // meet them one by one as the output first passes through the ring.
    RingBuffer<float> *ring = outbuf.load();
    ring->zero(ring->getWriteSpace());

    // Has to follow the allocations, since it writes to the arrays and both rings. It also resets
    // the output ring, so that the zeros just written do not count as output.
    reset();
}

V2Stretcher::ChannelData::~ChannelData()
{
    release();
    // The output ring sits behind an atomic raw pointer, so it has to be deleted by hand, unlike
    // the input ring.
    delete outbuf.load();
}

// Makes the FFT for this size current, building it if the map has none. That first use allocates,
// so sizes needed later are best listed at construction. The map owns the object and `fft` merely
// points to it.
void V2Stretcher::ChannelData::selectFft(size_t fftSize)
{
    auto &map = *fftSource;
    if (map.find(fftSize) == map.end()) {
        auto f = std::make_unique<FFT>(int(fftSize));
        f->initDouble();
        map[fftSize] = std::move(f);
    }
    fft = map[fftSize].get();
}

void V2Stretcher::ChannelData::allocate(size_t size, size_t bins)
{
    bufferSize = size;
    allocateBins(bins);
    accumulator = zeroedArray<float>(size);
    windowAccumulator = zeroedArray<float>(size);
    ms = zeroedArray<float>(size);
    interpolator = zeroedArray<float>(size);
    fltbuf = zeroedArray<float>(size);
    dblbuf = zeroedArray<double>(size);
    recent = zeroedArray<float>(recentFrames);
}

void V2Stretcher::ChannelData::allocateBins(size_t bins)
{
    // The old count is saved before binCount changes, because regrow() needs the length of the
    // arrays it replaces. Nothing is carried over: bin k stands for another frequency once the FFT
    // size changes.
    const size_t oldBins = binCount;
    binCount = bins;
    mag = regrow(mag, oldBins, bins, 0);
    phase = regrow(phase, oldBins, bins, 0);
    prevPhase = regrow(prevPhase, oldBins, bins, 0);
    prevError = regrow(prevError, oldBins, bins, 0);
    unwrappedPhase = regrow(unwrappedPhase, oldBins, bins, 0);
    envelope = regrow(envelope, oldBins, bins, 0);
    scratch = regrow(scratch, oldBins, bins, 0);
    re = regrow(re, oldBins, bins, 0);
    im = regrow(im, oldBins, bins, 0);
    deviation = regrow(deviation, oldBins, bins, 0);
    advance = regrow(advance, oldBins, bins, 0);
    inheritors = regrow(inheritors, oldBins, bins, 0);
    instability = regrow(instability, oldBins, bins, 0);
    cues = regrow(cues, oldBins, bins, 0);
}

// Frees the arrays but leaves the pointers as they are, so nothing may touch them afterwards.
// std::free does nothing with a null pointer.
void V2Stretcher::ChannelData::release()
{
    for (double *p : {mag, phase, prevPhase, prevError, unwrappedPhase, envelope, scratch, re, im,
                      deviation, advance, dblbuf}) {
        std::free(p);
    }
    for (float *p :
         {accumulator, windowAccumulator, ms, interpolator, fltbuf, resamplebuf, recent}) {
        std::free(p);
    }
    std::free(inheritors);
    std::free(instability);
    std::free(cues);
}

// Prepares for a new window and FFT size. Going from 2048 to 4096 grows the buffers; going to 1024
// keeps the larger ones, and bufferSize stays 2048. Current sizes therefore cannot be read from
// bufferSize or binCount, which are capacities.
void V2Stretcher::ChannelData::setSizes(size_t size, size_t fftSize)
{
    const size_t bins = fftSize / 2 + 1;
    if (bins > binCount) {
        allocateBins(bins);
    } else {
        for (double *p : {mag, phase, prevPhase, prevError, unwrappedPhase, envelope, scratch, re,
                          im, deviation, advance}) {
            std::fill(p, p + binCount, 0.0);
        }
    }
    if (size > bufferSize) {
        // The accumulators hold output that is still being overlapped, so their contents move to
        // the new arrays and the added part starts at zero. The work buffers below keep nothing.
        accumulator = regrow(accumulator, bufferSize, size, bufferSize);
        windowAccumulator = regrow(windowAccumulator, bufferSize, size, bufferSize);
        ms = regrow(ms, bufferSize, size, 0);
        interpolator = regrow(interpolator, bufferSize, size, 0);
        fltbuf = regrow(fltbuf, bufferSize, size, 0);
        dblbuf = regrow(dblbuf, bufferSize, size, 0);
        bufferSize = size;
    } else {
        std::fill(fltbuf, fltbuf + bufferSize, 0.f);
        std::fill(dblbuf, dblbuf + bufferSize, 0.0);
    }
    // The interpolator may just have been replaced by zeros, so a scale noted for its old contents
    // no longer holds.
    interpolatorScale = 0;
    selectFft(fftSize);
}

void V2Stretcher::ChannelData::growOutbuf(size_t size)
{
    RingBuffer<float> *current = outbuf.load();
    // The ring never shrinks; a request it already meets changes nothing.
    if (size_t(current->getSize()) >= size) {
        return;
    }
    RingBuffer<float> *replacement = current->resized(int(size));
    outbuf.store(replacement, std::memory_order_release);
    delete current;
}

void V2Stretcher::ChannelData::setResampleBufSize(size_t frames)
{
    // The new array is made before the old one is freed. Old contents are not carried over.
    float *p = zeroedArray<float>(frames);
    std::free(resamplebuf);
    resamplebuf = p;
    resamplebufSize = frames;
}

// Keeps the newest recentFrames frames, oldest first and right-aligned. After 100 new frames
// everything moves 100 places towards the front and the new ones fill the end.
void V2Stretcher::ChannelData::remember(const float *frames, size_t count)
{
    // Counts how many of the remembered frames are real and not the initial zeros, and stops at
    // recentFrames.
    streamed = std::min(recentFrames, streamed + count);
    // A block at least as long as the history replaces it whole; the shift below would otherwise
    // run past the end of `recent`.
    if (count >= recentFrames) {
        std::copy(frames + count - recentFrames, frames + count, recent);
        return;
    }
    std::copy(recent + count, recent + recentFrames, recent);
    std::copy(frames, frames + count, recent + recentFrames - count);
}

// Starts using the resampler in mid-stream. With 1000 frames streamed and 300 of them held, the
// first 1000 - 300 = 700 output frames have been heard already and are to be dropped. The inner
// min keeps the subtraction from wrapping below zero when more is held than was streamed.
size_t V2Stretcher::ChannelData::takeOver()
{
    resamplerIdle = false;
    // At ratio 1 the output of the resampler follows its input frame for frame, so the frames
    // already out are exactly the first `dropFrames` it gives.
    const size_t fed = streamed;
    dropFrames = fed - std::min(fed, heldFrames);
    heldFrames = 0;
    return fed;
}

// The delay is what is missing from the output when recentFrames went in: 50 frames short means a
// delay of 50. A negative count is taken as 0, and a count above recentFrames gives no delay, so
// the unsigned subtraction cannot wrap.
void V2Stretcher::ChannelData::setResamplerDelay(int got)
{
    resamplerDelay = recentFrames - std::min(recentFrames, size_t(std::max(got, 0)));
    resamplerIdle = true;
    dropFrames = 0;
}

// Clears the stream but not the set-up: array sizes, the chosen FFT and resamplerDelay stay as
// they were.
void V2Stretcher::ChannelData::reset()
{
    inbuf->reset();
    outbuf.load()->reset();
    if (resampler) {
        resampler->reset();
    }
    std::fill(recent, recent + recentFrames, 0.f);
    streamed = 0;
    heldFrames = 0;
    resamplerIdle = true;
    dropFrames = 0;
    std::fill(accumulator, accumulator + bufferSize, 0.f);
    std::fill(windowAccumulator, windowAccumulator + bufferSize, 0.f);
    // A first sample with no window under it divides by this instead of by zero.
    windowAccumulator[0] = 1.f;
    accumulatorFill = 0;
    prevIncrement = 0;
    lastSkip = 0;
    analysisHop = 0;
    frameStart = 0;
    chunkCount = 0;
    inCount = 0;
    inputSize.store(-1);
    outCount = 0;
    interpolatorScale = 0;
    unchanged = true;
    framesSinceAttack = noAttack;
    draining.store(false);
    outputComplete.store(false);
}

} // namespace Varnule
