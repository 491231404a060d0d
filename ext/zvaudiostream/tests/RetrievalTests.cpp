// The interleaved retrieval, with and without a delivery rate, over an in-memory reader.
#include "zvaudiostream/AudioReadStream.h"

#include "StreamTestSupport.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

using namespace zelvane;

namespace {

// Serves interleaved frames from memory; optionally throws once `throwAfter` frames are gone.
class MemoryStream : public AudioReadStream
{
public:
    // The estimate is taken from m_frames because the parameter has been moved from by then. The
    // default for throwAfter is a position that is never reached, so the stream doesn't throw
    // unless asked to.
    MemoryStream(std::vector<float> frames, size_t channels, size_t rate,
                 size_t throwAfter = SIZE_MAX)
        : m_frames(std::move(frames))
        , m_throwAfter(throwAfter)
    {
        m_channelCount = channels;
        m_sampleRate = rate;
        m_estimatedFrameCount = m_frames.size() / channels;
    }
    std::string getTrackName() const override { return {}; }
    std::string getArtistName() const override { return {}; }
    size_t getFrames(size_t count, float *out) override
    {
        const size_t c = m_channelCount;
        // Tested only at the start of a call. With throwAfter 10000, a call at position 9000 for
        // 4096 frames still delivers them all, and the next call, at 13096, throws.
        if (m_position >= m_throwAfter) {
            throw std::runtime_error("decoder failed");
        }
        // Limits the request to what is left; at the end this is 0, which readers take as the end
        // of the stream.
        const size_t n = std::min(count, m_frames.size() / c - m_position);
        std::memcpy(out, m_frames.data() + m_position * c, n * c * sizeof(float));
        m_position += n;
        return n;
    }

private:
    std::vector<float> m_frames;
    size_t m_position = 0;
    size_t m_throwAfter;
};

} // namespace

TEST(Retrieval, WithoutADeliveryRateItIsExactlyGetFrames)
{
    const auto tone = vnatest::noise(1000, 7);
    // Both values mean no conversion: 0 stands for no delivery rate, and 44100 equals the native
    // rate. Two streams over the same samples are read in step, one through each method, so counts
    // and samples must match exactly.
    for (size_t rate : {0, 44100}) {
        MemoryStream a(tone, 2, 44100), b(tone, 2, 44100);
        a.setDeliverySampleRate(rate);
        std::vector<float> x(2 * 300), y(2 * 300);
        for (int i = 0; i < 3; ++i) {
            const size_t n = a.readInterleavedFrames(300, x.data());
            ASSERT_EQ(n, b.getFrames(300, y.data()));
            EXPECT_TRUE(std::equal(x.begin(), x.begin() + long(2 * n), y.begin()));
        }
    }
}

// A tone converted to the delivery rate keeps its frequency, arrives without gaps, and is never
// longer than the file at that rate.
TEST(Retrieval, DeliveryRateKeepsPitchAndLength)
{
    struct Case
    {
        size_t channels, native, delivery, block;
    } cases[] = {
            {1, 22050, 44100, 256},    // twice the native rate
            {2, 48000, 44100, 1000},   // down
            {2, 16000, 48000, 4096},   // three times
            {3, 44100, 48000, 400000}, // a request across the 1000000-sample chunk boundary
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.native) + " -> " + std::to_string(c.delivery));
        // Three seconds of audio, so that the pitch can be measured over two seconds in the
        // middle.
        const size_t frames = c.native * 3;
        std::vector<std::vector<float>> chans;
        for (size_t ch = 0; ch < c.channels; ++ch) {
            // Each channel has its own frequency (500, 600, 700 Hz), so swapped or mixed channels
            // would fail the pitch check.
            chans.push_back(vnatest::sine(500.0 + 100.0 * double(ch), double(c.native), frames));
        }
        MemoryStream s(vnatest::interleave(chans), c.channels, c.native);
        s.setDeliverySampleRate(c.delivery);
        float dummy[4];
        // A request for nothing returns 0 but must not be taken for the end of the stream: the
        // full length is still expected afterwards.
        EXPECT_EQ(s.readInterleavedFrames(0, dummy), 0u);
        const auto out = streamtest::readAll(s, c.block);
        // For 22050 to 44100 Hz this is 66150 x 2 = 132300 frames. The result may fall up to 8
        // frames short, but never exceed it.
        const double expected = double(frames) * double(c.delivery) / double(c.native);
        const double got = double(out.size() / c.channels);
        EXPECT_LE(got, expected);
        EXPECT_GE(got, expected - 8.0);
        for (size_t ch = 0; ch < c.channels; ++ch) {
            const auto x = streamtest::channel(out, c.channels, ch);
            const double f = 500.0 + 100.0 * double(ch);
            EXPECT_NEAR(vnatest::cents(vnatest::estimateFrequency(x.data() + c.delivery / 2,
                                                                  c.delivery * 2,
                                                                  double(c.delivery), f),
                                       f),
                        0, 1);
            // continuity: no step bigger than the sine's own slope allows, away from the start
            // and end where the converter's filter settles
            const double slope = 2.0 * vnatest::kPi * f * 0.5 / double(c.delivery);
            EXPECT_LT(vnatest::maxJump(x.data() + 100, x.size() - 300), slope * 1.5);
        }
        // Once the end has been reported, asking again must go on returning 0.
        EXPECT_EQ(s.readInterleavedFrames(c.block, std::vector<float>(c.block * c.channels).data()),
                  0u);
    }
}

TEST(Retrieval, DecoderExceptionsPassThrough)
{
    // The stream holds 44100 frames but throws on a call made at or after frame 10000. The
    // exception starts in getFrames, beneath the rate conversion, and must reach the caller with
    // its type unchanged.
    MemoryStream s(vnatest::sine(440, 44100, 44100), 1, 44100, 10000);
    s.setDeliverySampleRate(48000);
    std::vector<float> buf(48000);
    EXPECT_THROW(s.readInterleavedFrames(48000, buf.data()), std::runtime_error);
}

TEST(Retrieval, RatesBeyondTheConverterAreRefused)
{
    // The ratios to 48000 Hz are 48000, 480 and about 1/417.
    for (size_t native : {1, 100, 20000000}) {
        MemoryStream s(std::vector<float>(1000, 0.f), 1, native);
        // Outside the EXPECT_THROW on purpose: setting the rate is accepted, and the refusal comes
        // with the first read.
        s.setDeliverySampleRate(48000);
        std::vector<float> buf(1024);
        EXPECT_THROW(s.readInterleavedFrames(1024, buf.data()), std::invalid_argument);
    }
}
