#include "finer/BinClassifier.h"

#include "common/Lanes.h"
#include "common/Profiler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#define VNA_X86_VECTORS 1
#endif

namespace Varnule {

namespace {

// Medians by selection networks: a fixed sequence of compare-and-exchange steps that leaves the
// value of one rank in its place whatever the order of the input, without branches on the
// values, so that one sequence serves two bins at once in vector registers. Each network here
// is an odd-even merge sort cut down to the steps that reach the wanted rank; `keep` says which
// of a step's two results is still needed (0 both, 1 the lower, 2 the higher).
struct Step
{
    int8_t a, b, keep;
};

// rank 4 of 10 (the lower middle value), rank 4 of 9, rank 3 of 7
constexpr Step rank4of10[]
        = {{0, 1, 0}, {2, 3, 0}, {4, 5, 0}, {6, 7, 0}, {8, 9, 0}, {0, 2, 0}, {1, 3, 0},
           {4, 6, 0}, {5, 7, 0}, {1, 2, 0}, {5, 6, 0}, {0, 4, 0}, {1, 5, 0}, {2, 6, 0},
           {3, 7, 1}, {2, 4, 0}, {3, 5, 0}, {1, 2, 0}, {3, 4, 0}, {5, 6, 1}, {0, 8, 2},
           {1, 9, 2}, {4, 8, 1}, {5, 9, 1}, {2, 4, 2}, {3, 5, 1}, {3, 4, 2}};
constexpr Step rank4of9[]
        = {{0, 1, 0}, {2, 3, 0}, {4, 5, 0}, {6, 7, 0}, {0, 2, 0}, {1, 3, 0}, {4, 6, 0}, {5, 7, 0},
           {1, 2, 0}, {5, 6, 0}, {0, 4, 0}, {1, 5, 0}, {2, 6, 0}, {3, 7, 1}, {2, 4, 0}, {3, 5, 0},
           {1, 2, 2}, {3, 4, 0}, {5, 6, 1}, {0, 8, 2}, {4, 8, 1}, {2, 4, 2}, {3, 5, 1}, {3, 4, 2}};
constexpr Step rank3of7[]
        = {{0, 1, 0}, {2, 3, 0}, {4, 5, 0}, {0, 2, 0}, {1, 3, 0}, {4, 6, 0}, {1, 2, 0},
           {5, 6, 0}, {0, 4, 2}, {1, 5, 2}, {2, 6, 1}, {2, 4, 2}, {3, 5, 1}, {3, 4, 1}};

// lo = the smaller of a and b, hi = the larger. Where a lane's two values are equal or unordered,
// the vector forms give b's value to both, as minpd and maxpd do.
inline void order(double &lo, double &hi, const double &a, const double &b)
{
    lo = b < a ? b : a;
    hi = b < a ? a : b;
}

#if defined(VNA_X86_VECTORS)
inline void order(__m128d &lo, __m128d &hi, const __m128d &a, const __m128d &b)
{
    lo = _mm_min_pd(a, b);
    hi = _mm_max_pd(a, b);
}
#endif

// four and eight lanes, in functions compiled for AVX2 and AVX-512 only
template<typename D>
inline __attribute__((always_inline)) void order(D &lo, D &hi, const D &a, const D &b)
{
    lo = a < b ? a : b;
    hi = b < a ? a : b;
}

// Leaves the value of the network's rank at w[rank].
template<typename V, size_t K>
inline __attribute__((always_inline)) void select(V *w, const Step (&network)[K])
{
#pragma GCC unroll 32
    for (size_t k = 0; k < K; ++k) {
        const V a = w[network[k].a];
        const V b = w[network[k].b];
        V lo, hi;
        order(lo, hi, a, b);
        if (network[k].keep != 2) {
            w[network[k].a] = lo;
        }
        if (network[k].keep != 1) {
            w[network[k].b] = hi;
        }
    }
}

// The medians of columns from..n-1, `w` columns at a time as far as they go; returns the first
// column left.
template<typename V, int N, size_t K>
inline __attribute__((always_inline)) int
columnMediansLanes(const double *rows, size_t stride, int from, int n, const Step (&network)[K],
                   int rank, double *out)
{
    constexpr int w = int(sizeof(V) / sizeof(double));
    int i = from;
    for (; i + w <= n; i += w) {
        V v[N];
        for (int t = 0; t < N; ++t) {
            std::memcpy(&v[t], rows + size_t(t) * stride + size_t(i), sizeof(V));
        }
        select(v, network);
        std::memcpy(out + i, &v[rank], sizeof(V));
    }
    return i;
}

template<int N, size_t K>
VNA_TARGET_AVX2 int columnMediansAvx2(const double *rows, size_t stride, int n,
                                      const Step (&network)[K], int rank, double *out)
{
    return columnMediansLanes<lanes::D4, N>(rows, stride, 0, n, network, rank, out);
}

template<int N, size_t K>
VNA_TARGET_AVX512 int columnMediansAvx512(const double *rows, size_t stride, int n,
                                          const Step (&network)[K], int rank, double *out)
{
    return columnMediansLanes<lanes::D8, N>(rows, stride, 0, n, network, rank, out);
}

// The medians (lower middle values) over `rows` rows of `n` values each, one per column, the
// rows `stride` values apart; N is the row count the network is made for.
template<int N, size_t K>
void columnMedians(const double *rows, size_t stride, int n, const Step (&network)[K], int rank,
                   double *out)
{
    // the widest form as far as it goes; the narrower ones below take what is left
    int i = lanes::useAvx512() ? columnMediansAvx512<N>(rows, stride, n, network, rank, out)
            : lanes::useAvx2() ? columnMediansAvx2<N>(rows, stride, n, network, rank, out)
                               : 0;
#if defined(VNA_X86_VECTORS)
    i = columnMediansLanes<__m128d, N>(rows, stride, i, n, network, rank, out);
#endif
    columnMediansLanes<double, N>(rows, stride, i, n, network, rank, out);
}

// out[i] for i from..n-1, as many as whole vectors take: Harmonic where t / (f + eps) exceeds
// `harmonic`, else Percussive where f / (t + eps) exceeds `percussive`, else Residual; the same
// divisions and comparisons as the one-bin form, without its branches. Returns the first index
// left.
template<typename D>
inline __attribute__((always_inline)) int classifyLanes(const double *t, const double *f, int from,
                                                        int n, double harmonic, double percussive,
                                                        BinClassifier::Classification *out)
{
    typedef typename lanes::BitsOf<D>::type U;
    constexpr int w = lanes::count<D>();
    const double eps = 1.0e-7;
    int i = from;
    for (; i + w <= n; i += w) {
        D tv, fv;
        lanes::load(tv, t + i);
        lanes::load(fv, f + i);
        // all ones where the test holds
        const U harm = U(tv / (fv + eps) > harmonic);
        const U perc = U(fv / (tv + eps) > percussive);
        // 2 (Residual), 1 where percussive, 0 where harmonic
        const U code = (perc + uint64_t(2)) & ~harm;
        for (int k = 0; k < w; ++k) {
            out[i + k] = BinClassifier::Classification(code[k]);
        }
    }
    return i;
}

VNA_TARGET_AVX2 int classifyAvx2(const double *t, const double *f, int n, double harmonic,
                                 double percussive, BinClassifier::Classification *out)
{
    return classifyLanes<lanes::D4>(t, f, 0, n, harmonic, percussive, out);
}

VNA_TARGET_AVX512 int classifyAvx512(const double *t, const double *f, int n, double harmonic,
                                     double percussive, BinClassifier::Classification *out)
{
    return classifyLanes<lanes::D8>(t, f, 0, n, harmonic, percussive, out);
}

// The lower middle value of `count` values, which it sorts.
double sortedMedian(double *values, int count)
{
    for (int k = 1; k < count; ++k) {
        const double x = values[k];
        int at = k;
        while (at > 0 && values[at - 1] > x) {
            values[at] = values[at - 1];
            --at;
        }
        values[at] = x;
    }
    return count > 0 ? values[(count - 1) / 2] : 0.0;
}

} // namespace

BinClassifier::BinClassifier(const Parameters &parameters)
    : m_parameters(parameters)
    , m_timeHistory(size_t(std::max(parameters.binCount, 0))
                    * size_t(std::max(parameters.timeMedianLength, 1)))
    , m_timeOldest(0)
    , m_timeFill(0)
    , m_window(size_t(std::max({parameters.timeMedianLength, parameters.freqMedianLength, 1})), 0.0)
    , m_timeMedians(size_t(std::max(parameters.binCount, 0)), 0.0)
    , m_working(nullptr)
    , m_freqFilter(parameters.freqMedianLength, 50.f)
    , m_delay(new RingBuffer<double *>(std::max(parameters.timeMedianDelay, 0)))
{
    const int n = std::max(m_parameters.binCount, 0);
    m_working = new double[size_t(n)]();
    for (int i = 0; i < m_parameters.timeMedianDelay; ++i) {
        double *queued = new double[size_t(n)]();
        m_delay->write(&queued, 1);
    }
}

BinClassifier::~BinClassifier()
{
    while (m_delay->getReadSpace() > 0) {
        delete[] m_delay->readOne();
    }
    delete[] m_working;
}

void BinClassifier::reset()
{
    m_timeFill = 0;
    m_timeOldest = 0;
}

void BinClassifier::timeMedians(const double *magnitudes)
{
    const int n = m_parameters.binCount;
    const int len = std::max(m_parameters.timeMedianLength, 1);
    const size_t stride = size_t(std::max(n, 0));
    double *rows = m_timeHistory.data();

    // the new values take the oldest row's place, or the next free one
    const int row = m_timeFill == len ? m_timeOldest : (m_timeOldest + m_timeFill) % len;
    double *dst = rows + size_t(row) * stride;
    for (int i = 0; i < n; ++i) {
        const double x = magnitudes[i];
        dst[i] = std::isnan(x) ? 0.0 : x;
    }
    if (m_timeFill == len) {
        m_timeOldest = (m_timeOldest + 1 == len) ? 0 : m_timeOldest + 1;
    } else {
        ++m_timeFill;
    }

    double *out = m_timeMedians.data();
    if (m_timeFill == len && len == 9) {
        columnMedians<9>(rows, stride, n, rank4of9, 4, out);
    } else if (m_timeFill == len && len == 7) {
        columnMedians<7>(rows, stride, n, rank3of7, 3, out);
    } else {
        // filling up after construction or a reset, or an unusual length
        double *w = m_window.data();
        for (int i = 0; i < n; ++i) {
            for (int t = 0; t < m_timeFill; ++t) {
                w[t] = rows[size_t((m_timeOldest + t) % len) * stride + size_t(i)];
            }
            out[i] = sortedMedian(w, m_timeFill);
        }
    }
}

void BinClassifier::frequencyMedians(const double *magnitudes)
{
    const int n = m_parameters.binCount;
    const int len = m_parameters.freqMedianLength;
    bool finite = true;
    for (int i = 0; i < n; ++i) {
        finite = finite && !std::isnan(magnitudes[i]);
    }
    if (len != 10 || n < len || !finite) {
        // the filter itself (which also reports NaNs)
        std::copy(magnitudes, magnitudes + n, m_working);
        m_freqFilter.filter(m_working, n);
        return;
    }
    // value j becomes the median of values j - 4 .. j + 5, the window cut at both ends
    const int below = len - 1 - len / 2;
    const int above = len / 2;
    double *w = m_window.data();
    auto cut = [&](int j) {
        const int lo = std::max(0, j - below);
        const int hi = std::min(n - 1, j + above);
        std::copy(magnitudes + lo, magnitudes + hi + 1, w);
        m_working[j] = sortedMedian(w, hi - lo + 1);
    };
    for (int j = 0; j < below; ++j) {
        cut(j);
    }
    const int whole = n - above - below; // outputs with a whole window
    columnMedians<10>(magnitudes, 1, whole, rank4of10, 4, m_working + below);
    for (int j = n - above; j < n; ++j) {
        cut(j);
    }
}

void BinClassifier::classify(const double *magnitudes, Classification *out)
{
    Profiler profiler("BinClassifier::classify");

    const int n = m_parameters.binCount;

    timeMedians(magnitudes);
    frequencyMedians(magnitudes);

    if (m_parameters.timeMedianDelay > 0) {
        // swap by pointer: the array taken out was filtered timeMedianDelay calls ago
        double *delayed = m_delay->readOne();
        m_delay->write(&m_working, 1);
        m_working = delayed;
    }

    const double *times = m_timeMedians.data();
    const double harmonic = m_parameters.harmonicRatio;
    const double percussive = m_parameters.percussiveRatio;
    int from = lanes::useAvx512() ? classifyAvx512(times, m_working, n, harmonic, percussive, out)
            : lanes::useAvx2()    ? classifyAvx2(times, m_working, n, harmonic, percussive, out)
                                  : 0;
    from = classifyLanes<lanes::D2>(times, m_working, from, n, harmonic, percussive, out);

    const double eps = 1.0e-7;
    for (int i = from; i < n; ++i) {
        const double t = m_timeMedians[size_t(i)];
        const double f = m_working[i];
        if (t / (f + eps) > m_parameters.harmonicRatio) {
            out[i] = Harmonic;
        } else if (f / (t + eps) > m_parameters.percussiveRatio) {
            out[i] = Percussive;
        } else {
            out[i] = Residual;
        }
    }
}

} // namespace Varnule
