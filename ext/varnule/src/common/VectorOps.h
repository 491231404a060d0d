// Vector functions over sample arrays: layout conversions between channel arrays and interleaved
// frames, channel-count mapping, and the small element-wise helpers the engine's inner loops use.
//
// Thread safety: reentrant, no state, no allocation. Buffers belong to the caller; these may run
// on any thread, including audio callback threads, on distinct buffers. Arguments are not checked:
// callers pass at least one channel on each side and at least `frames` (or `count`) elements per
// channel. Source and destination arrays are distinct (v_move is the one exception).
#pragma once

#include "common/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace Varnule {

// ---- element-wise helpers -----------------------------------------------------------------

namespace detail {

// Applies op(dst[i], src[i]) four elements at a time with a scalar tail. The unrolled body lets
// the compiler's straight-line vectoriser use vector registers even at -O2, where loops with an
// unknown trip count are otherwise left scalar. dst and src must not overlap.
template<typename T, typename S, typename Op>
inline void apply4(T *__restrict dst, const S *__restrict src, int count, Op op)
{
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        op(dst[i], src[i]);
        op(dst[i + 1], src[i + 1]);
        op(dst[i + 2], src[i + 2]);
        op(dst[i + 3], src[i + 3]);
    }
    for (; i < count; ++i) {
        op(dst[i], src[i]);
    }
}

// The same for operations on one array.
template<typename T, typename Op>
inline void apply4(T *__restrict dst, int count, Op op)
{
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        op(dst[i]);
        op(dst[i + 1]);
        op(dst[i + 2]);
        op(dst[i + 3]);
    }
    for (; i < count; ++i) {
        op(dst[i]);
    }
}

} // namespace detail

template<typename T>
inline void v_zero(T *dst, int count)
{
    if (count > 0) {
        std::fill_n(dst, count, T());
    }
}

template<typename T>
inline void v_set(T *dst, T value, int count)
{
    if (count > 0) {
        std::fill_n(dst, count, value);
    }
}

template<typename T>
inline void v_copy(T *dst, const T *src, int count)
{
    if (count > 0) {
        std::memcpy(dst, src, size_t(count) * sizeof(T));
    }
}

// Like v_copy, but the ranges may overlap.
template<typename T>
inline void v_move(T *dst, const T *src, int count)
{
    if (count > 0) {
        std::memmove(dst, src, size_t(count) * sizeof(T));
    }
}

// Copy with element type conversion (float <-> double and the like).
template<typename T, typename S>
inline void v_convert(T *dst, const S *src, int count)
{
    if constexpr (std::is_same<T, S>::value) {
        v_copy(dst, src, count);
    } else {
        detail::apply4(dst, src, count, [](T &d, const S &x) { d = T(x); });
    }
}

template<typename T>
inline void v_add(T *dst, const T *src, int count)
{
    detail::apply4(dst, src, count, [](T &d, const T &x) { d += x; });
}

template<typename T, typename G>
inline void v_add_with_gain(T *dst, const T *src, G gain, int count)
{
    detail::apply4(dst, src, count, [gain](T &d, const T &x) { d += T(x * gain); });
}

template<typename T>
inline void v_subtract(T *dst, const T *src, int count)
{
    detail::apply4(dst, src, count, [](T &d, const T &x) { d -= x; });
}

template<typename T, typename G>
inline void v_scale(T *dst, G gain, int count)
{
    detail::apply4(dst, count, [gain](T &d) { d = T(d * gain); });
}

template<typename T>
inline void v_multiply(T *dst, const T *src, int count)
{
    detail::apply4(dst, src, count, [](T &d, const T &x) { d *= x; });
}

// dst[i] += a[i] * b[i]
template<typename T>
inline void v_multiply_and_add(T *dst, const T *a, const T *b, int count)
{
    for (int i = 0; i < count; ++i) {
        dst[i] += a[i] * b[i];
    }
}

template<typename T>
inline void v_divide(T *dst, const T *src, int count)
{
    detail::apply4(dst, src, count, [](T &d, const T &x) { d /= x; });
}

template<typename T>
inline T v_sum(const T *src, int count)
{
    T sum = T();
    for (int i = 0; i < count; ++i) {
        sum += src[i];
    }
    return sum;
}

template<typename T>
inline void v_abs(T *dst, int count)
{
    for (int i = 0; i < count; ++i) {
        dst[i] = std::abs(dst[i]);
    }
}

template<typename T>
inline void v_square(T *dst, int count)
{
    detail::apply4(dst, count, [](T &d) { d = d * d; });
}

template<typename T>
inline void v_sqrt(T *dst, int count)
{
    for (int i = 0; i < count; ++i) {
        dst[i] = std::sqrt(dst[i]);
    }
}

template<typename T>
inline void v_exp(T *dst, int count)
{
    for (int i = 0; i < count; ++i) {
        dst[i] = std::exp(dst[i]);
    }
}

template<typename T>
inline void v_log(T *dst, int count)
{
    for (int i = 0; i < count; ++i) {
        dst[i] = std::log(dst[i]);
    }
}

// mag[i] = sqrt(re[i]^2 + im[i]^2)
template<typename T>
inline void v_cartesian_to_magnitudes(T *mag, const T *re, const T *im, int count)
{
    for (int i = 0; i < count; ++i) {
        mag[i] = std::sqrt(re[i] * re[i] + im[i] * im[i]);
    }
}

template<typename T>
inline void v_cartesian_to_polar(T *mag, T *phase, const T *re, const T *im, int count)
{
    for (int i = 0; i < count; ++i) {
        mag[i] = std::sqrt(re[i] * re[i] + im[i] * im[i]);
        phase[i] = std::atan2(im[i], re[i]);
    }
}

template<typename T>
inline void v_polar_to_cartesian(T *re, T *im, const T *mag, const T *phase, int count)
{
    for (int i = 0; i < count; ++i) {
        re[i] = mag[i] * std::cos(phase[i]);
        im[i] = mag[i] * std::sin(phase[i]);
    }
}

// The double-precision forms the finer engine's loops use. The arctangent has the Fast contract
// of VectorMath.h (within two units in the last place of the C library's values, vectorised
// where the processor has AVX2 and FMA); magnitudes and the exponential give the same bits on
// every processor.
inline void v_atan2(double *phase, const double *im, const double *re, int count)
{
    v_atan2(Accuracy::Fast, phase, im, re, count);
}

inline void v_cartesian_to_magnitudes(double *mag, const double *re, const double *im, int count)
{
    v_magnitudes(mag, re, im, count);
}

inline void v_exp(double *dst, int count)
{
    v_exp(Accuracy::Reproducible, dst, count);
}

// ---- layout conversions -------------------------------------------------------------------

namespace detail {

// Two channels of floats, several frames per step (AVX where the processor has it, else SSE2);
// each returns the number of frames handled, leaving the last few to the caller's scalar loop.
int interleave2(float *dst, const float *l, const float *r, int frames);
int deinterleave2(float *l, float *r, const float *src, int frames);

template<typename T>
inline int interleave2(T *, const T *, const T *, int)
{
    return 0;
}

template<typename T>
inline int deinterleave2(T *, T *, const T *, int)
{
    return 0;
}

} // namespace detail

// dst[f * channels + c] = src[c][f]
template<typename T>
void v_interleave(T *dst, const T *const *src, int channels, int frames)
{
    if (frames <= 0 || channels <= 0) {
        return;
    }
    if (channels == 1) {
        v_copy(dst, src[0], frames);
        return;
    }
    if (channels == 2) {
        const T *l = src[0];
        const T *r = src[1];
        int f = detail::interleave2(dst, l, r, frames);
        for (; f < frames; ++f) {
            dst[2 * f] = l[f];
            dst[2 * f + 1] = r[f];
        }
        return;
    }
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            dst[f * channels + c] = src[c][f];
        }
    }
}

// dst[c][f] = src[f * channels + c]
template<typename T>
void v_deinterleave(T *const *dst, const T *src, int channels, int frames)
{
    if (frames <= 0 || channels <= 0) {
        return;
    }
    if (channels == 1) {
        v_copy(dst[0], src, frames);
        return;
    }
    if (channels == 2) {
        T *l = dst[0];
        T *r = dst[1];
        int f = detail::deinterleave2(l, r, src, frames);
        for (; f < frames; ++f) {
            l[f] = src[2 * f];
            r[f] = src[2 * f + 1];
        }
        return;
    }
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            dst[c][f] = src[f * channels + c];
        }
    }
}

// ---- channel-count mapping ----------------------------------------------------------------

// Writes the source audio into the destination channel count; source and destination are
// distinct buffers. A stereo destination takes the outer channels (0 and 2) of a 3- or
// 5-or-more-channel source; a stereo source feeds channels 0 and 2 of a 3- or 5-or-more-channel
// destination; a mono destination gets the mean; a mono source is duplicated; anything else
// (4-channel layouts, for instance) is treated as a plain list of channels.
template<typename T>
void v_reconfigure_channels(T *const *to, int toChannels, const T *const *from, int fromChannels,
                            int frames)
{
    if (frames <= 0) {
        return;
    }
    if (toChannels == fromChannels) {
        for (int c = 0; c < toChannels; ++c) {
            v_copy(to[c], from[c], frames);
        }
        return;
    }
    if (toChannels == 1) {
        v_zero(to[0], frames);
        for (int c = 0; c < fromChannels; ++c) {
            v_add(to[0], from[c], frames);
        }
        v_scale(to[0], T(1.f / float(fromChannels)), frames);
        return;
    }
    if (fromChannels == 1) {
        for (int c = 0; c < toChannels; ++c) {
            v_copy(to[c], from[0], frames);
        }
        return;
    }
    if (toChannels == 2 && (fromChannels == 3 || fromChannels >= 5)) {
        v_copy(to[0], from[0], frames);
        v_copy(to[1], from[2], frames);
        return;
    }
    if (fromChannels == 2 && (toChannels == 3 || toChannels >= 5)) {
        v_copy(to[0], from[0], frames);
        v_zero(to[1], frames);
        v_copy(to[2], from[1], frames);
        for (int c = 3; c < toChannels; ++c) {
            v_zero(to[c], frames);
        }
        return;
    }
    const int common = std::min(toChannels, fromChannels);
    for (int c = 0; c < common; ++c) {
        v_copy(to[c], from[c], frames);
    }
    for (int c = common; c < toChannels; ++c) {
        v_zero(to[c], frames);
    }
}

// Rewrites the first channels of one channel array (with room for max(toChannels, fromChannels)
// channels) from fromChannels to toChannels. Unlike v_reconfigure_channels, this has no special
// stereo layouts: surplus channels are simply left unused and missing ones are silent.
template<typename T>
void v_reconfigure_channels_inplace(T *const *channels, int toChannels, int fromChannels,
                                    int frames)
{
    if (frames <= 0) {
        return;
    }
    if (fromChannels >= toChannels && toChannels >= 2) {
        return;
    }
    if (toChannels == 1) {
        for (int c = 1; c < fromChannels; ++c) {
            v_add(channels[0], channels[c], frames);
        }
        v_scale(channels[0], T(1.f / float(fromChannels)), frames);
        return;
    }
    if (fromChannels == 1) {
        for (int c = 1; c < toChannels; ++c) {
            v_copy(channels[c], channels[0], frames);
        }
        return;
    }
    for (int c = fromChannels; c < toChannels; ++c) {
        v_zero(channels[c], frames);
    }
}

} // namespace Varnule
