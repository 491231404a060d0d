// Per-channel state of the faster engine and its offline worker thread. Private to the engine.
#pragma once

#include "faster/V2Stretcher.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>

namespace Varnule {

struct V2Stretcher::ChannelData
{
    // Buffers of `bufferSize` frames, spectral arrays for the largest transform, one transform
    // per size in `sizes` with the `fftSize` one current, an input ring of `inbufSize` frames
    // (no fewer than bufferSize) and an output ring of `outbufSize` frames. The transforms are kept
    // in `sharedFfts` when given (channels processed on one thread share them), else in the
    // channel's own map.
    ChannelData(const std::set<size_t> &sizes, size_t bufferSize, size_t fftSize, size_t inbufSize,
                size_t outbufSize, std::map<size_t, std::unique_ptr<FFT>> *sharedFfts = nullptr);
    ~ChannelData();

    ChannelData(const ChannelData &) = delete;
    ChannelData &operator=(const ChannelData &) = delete;

    // Grows the arrays to `bufferSize` frames and `fftSize` / 2 + 1 bins (keeping the overlap-add
    // accumulators and their fill), clears the spectral and frame arrays and selects the
    // transform of `fftSize`.
    void setSizes(size_t bufferSize, size_t fftSize);
    // Replaces the output ring by one of `size` frames holding the same unread frames, if smaller.
    void growOutbuf(size_t size);
    void setResampleBufSize(size_t frames);
    void reset();

    std::unique_ptr<RingBuffer<float>> inbuf;
    // Frames the input ring is filled to at most: the buffer size of the current configuration.
    // The ring itself may be larger, allocated once for every configuration.
    size_t inbufLimit = 0;
    // Owned. Atomic because in threaded offline mode the worker may replace it while the caller
    // reads it (always under the engine's thread-set mutex).
    std::atomic<RingBuffer<float> *> outbuf{nullptr};

    size_t bufferSize = 0; // frames held by every time-domain array
    size_t binCount = 0;   // bins held by every spectral array

    double *mag = nullptr;            // analysis magnitudes, bins
    double *phase = nullptr;          // analysis phases, overwritten with output phases
    double *prevPhase = nullptr;      // analysis phases of the previous chunk
    double *prevError = nullptr;      // phase errors of the previous chunk
    double *unwrappedPhase = nullptr; // output phase accumulator
    double *envelope = nullptr;       // spectral envelope for formant correction
    double *scratch = nullptr;        // imaginary part of the envelope transform
    double *re = nullptr;             // spectrum in cartesian form around each transform, bins
    double *im = nullptr;
    double *deviation = nullptr;   // this chunk's phase deviation per bin (radians)
    double *advance = nullptr;     // this chunk's phase advance per bin (radians)
    int *inheritors = nullptr;     // this chunk's bins that inherit phase, bin x 16 + distance
    double *instability = nullptr; // this chunk's change of phase deviation per bin (radians)
    unsigned char *cues = nullptr; // per bin: deviation grew (bit 0), less stable than above (1)

    float *accumulator = nullptr; // overlap-add sum, frames
    size_t accumulatorFill = 0;   // frames of the accumulator that hold data
    float *windowAccumulator = nullptr;

    float *ms = nullptr;           // mid/side coded input
    float *interpolator = nullptr; // synthesis sinc filter
    int interpolatorScale = 0;     // its period; 0 forces a rebuild
    float unityResetLow = 16000.f; // Hz

    float *fltbuf = nullptr;  // analysis frame, then the resynthesised frame
    double *dblbuf = nullptr; // transform input and output

    bool unchanged = true; // the last frame kept its analysis phases and hop
    // The current analysis frame has sound (a sample that is not zero) in its first and in its
    // last eighth.
    bool soundAtHead = false;
    bool soundAtTail = false;
    // Input frames from the frame of the last onset that reset every phase to the current frame;
    // noAttack when there was none since the reset.
    size_t framesSinceAttack = noAttack;
    static constexpr size_t noAttack = ~size_t(0);

    size_t prevIncrement = 0;
    size_t lastSkip = 0;    // input frames skipped after the last analysed frame
    size_t analysisHop = 0; // input frames between the current frame and the one before
    size_t frameStart = 0;  // input frames before the current frame, lead-in or prefill included
    size_t chunkCount = 0;
    size_t inCount = 0;                 // input frames written
    std::atomic<int64_t> inputSize{-1}; // total input frames, -1 while not known
    size_t outCount = 0;                // output frames written
    std::atomic<bool> draining{false};  // fewer than half a window of input remains
    std::atomic<bool> outputComplete{false};

    FFT *fft = nullptr;
    std::map<size_t, std::unique_ptr<FFT>> ffts;
    std::map<size_t, std::unique_ptr<FFT>> *fftSource = &ffts; // `ffts` or the shared map

    std::unique_ptr<Resampler> resampler;
    float *resamplebuf = nullptr;
    size_t resamplebufSize = 0; // frames

    // At pitch 1 (with the steady-pitch bit) the resampler is left out until the pitch first
    // changes after a reset: its only effects there are a filter above the audio band and holding
    // back `resamplerDelay` frames to look ahead, and the frames are held back just the same
    // without it, so that output comes out exactly when it would. To take over it is fed the last
    // frames of the stream at ratio 1, and what it gives again for frames already out is dropped.
    // It stays in the path from then on: once it has run at another ratio its position between
    // input frames is no longer whole, so handing back would move the output by part of a frame.
    static constexpr size_t recentFrames = 256;
    float *recent = nullptr;   // the last frames of the stream the resampler takes
    size_t streamed = 0;       // frames of that stream since the reset, up to recentFrames
    size_t heldFrames = 0;     // frames at the end of `recent` held back and not yet out
    bool resamplerIdle = true; // the resampler has taken nothing since its reset
    size_t resamplerDelay = 0; // frames the resampler holds back at ratio 1
    size_t dropFrames = 0;     // resampler output still to drop: frames already out

    // Keeps the last `recentFrames` of these frames of the stream in `recent`.
    void remember(const float *frames, size_t count);
    // Readies the bookkeeping for a resampler that takes over now, reset: returns how many of the
    // last frames of the stream to feed it at ratio 1 (the last ones of `recent`).
    size_t takeOver();
    // Sets `resamplerDelay` from what a reset resampler wrote for `recentFrames` of silence
    // at ratio 1 (it has been reset again since).
    void setResamplerDelay(int got);
    static const float silence[recentFrames];

private:
    void allocate(size_t size, size_t bins);
    void allocateBins(size_t bins);
    void selectFft(size_t fftSize);
    void release();
};

class V2Stretcher::ProcessThread : public Thread
{
public:
    ProcessThread(V2Stretcher *stretcher, size_t channel);
    ~ProcessThread() override;

    void run() override;
    void signalDataAvailable();
    void abandon();
    size_t channel() const { return m_channel; }

private:
    V2Stretcher *m_stretcher;
    size_t m_channel;
    Condition m_dataAvailable;
    std::atomic<bool> m_abandoning{false};
};

} // namespace Varnule
