// Analysis and synthesis windows, computed once into an aligned cache.
//
// A Window is read-only after construction and may be shared for reading between threads; the
// multiply operations write only the caller's buffers and allocate nothing.
#pragma once

#include "common/Allocators.h"

#include <cmath>
#include <cstdlib>

namespace Varnule {

// A fixed underlying type: any int is a valid value (unknown ones give a flat window).
enum WindowType : int {
    RectangularWindow = 0,
    BartlettWindow = 1,
    HammingWindow = 2,
    HannWindow = 3,
    BlackmanWindow = 4,
    GaussianWindow = 5,
    ParzenWindow = 6,
    NuttallWindow = 7,
    BlackmanHarrisWindow = 8,
    AsymmetricWindow = 9,
    AsymmetricReversedWindow = 10
};

// T is the sample type; C the precision in which the cosine-sum coefficients are held (the
// in-house library's instance holds them in single precision).
template<typename T, typename C = double>
class Window
{
public:
    Window(WindowType type, int size)
        : m_type(type)
        , m_size(size)
        , m_cache(nullptr)
        , m_area(0)
    {
        encache();
    }

    virtual ~Window() { std::free(m_cache); }

    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;

    WindowType getType() const { return m_type; }
    int getSize() const { return m_size; }
    // The mean value of the window.
    T getArea() const { return m_area; }
    T getValue(int i) const { return m_cache[i]; }
    const T *getCache() const { return m_cache; }

    // Multiplies getSize() samples of block by the window, in place.
    void cut(T *const block) const
    {
        for (int i = 0; i < m_size; ++i) {
            block[i] *= m_cache[i];
        }
    }

    // dst[i] = src[i] * window[i] for getSize() samples; src and dst must not overlap.
    void cut(const T *const src, T *const dst) const
    {
        for (int i = 0; i < m_size; ++i) {
            dst[i] = src[i] * m_cache[i];
        }
    }

private:
    void encache();
    void cosineSum(C a0, C a1, C a2, C a3);
    void asymmetric();

    const WindowType m_type;
    const int m_size;
    T *m_cache;
    T m_area;
};

template<typename T, typename C>
void Window<T, C>::encache()
{
    const int n = m_size > 0 ? m_size : 0;
    if (!m_cache) {
        m_cache = allocate<T>(size_t(n > 0 ? n : 1));
    }
    for (int i = 0; i < n; ++i) {
        m_cache[i] = T(1.0);
    }

    switch (m_type) {
    case RectangularWindow:
        for (int i = 0; i < n; ++i) {
            m_cache[i] *= T(0.5);
        }
        break;

    case BartlettWindow: {
        const int h = n / 2;
        for (int i = 0; i < h; ++i) {
            m_cache[i] *= T(i) / T(h);
            m_cache[h + i] *= T(1.0) - T(i) / T(h);
        }
        break;
    }

    case HammingWindow:
        cosineSum(C(0.54), C(0.46), C(0.0), C(0.0));
        break;

    case HannWindow:
        cosineSum(C(0.5), C(0.5), C(0.0), C(0.0));
        break;

    case BlackmanWindow:
        cosineSum(C(0.42), C(0.5), C(0.08), C(0.0));
        break;

    case GaussianWindow: {
        const T m = T(n - 1);
        for (int i = 0; i < n; ++i) {
            // A one-point window is its own centre.
            const T x = m > T(0) ? (T(i) - m / T(2)) / (m / T(6)) : T(0);
            m_cache[i] *= std::pow(T(2), -x * x);
        }
        break;
    }

    case ParzenWindow: {
        const int nn = n - 1;
        const T half = T(nn) / T(2);
        for (int i = 0; i < nn / 4; ++i) {
            const T r = T(1) - std::fabs(T(i) - half) / half;
            const T v = T(2) * r * r * r;
            m_cache[i] *= v;
            m_cache[nn - i] *= v;
        }
        for (int i = nn / 4; i <= nn / 2; ++i) {
            const T x = T(i) - half;
            const T r = x / half;
            const T v = T(1) - T(6) * r * r * (T(1) - std::fabs(x) / half);
            m_cache[i] *= v;
            m_cache[nn - i] *= v;
        }
        break;
    }

    case NuttallWindow:
        cosineSum(C(0.3635819), C(0.4891775), C(0.1365995), C(0.0106411));
        break;

    case BlackmanHarrisWindow:
        cosineSum(C(0.35875), C(0.48829), C(0.14128), C(0.01168));
        break;

    case AsymmetricWindow:
        asymmetric();
        break;

    case AsymmetricReversedWindow:
        asymmetric();
        for (int i = 0; i < n / 2; ++i) {
            const T t = m_cache[i];
            m_cache[i] = m_cache[n - 1 - i];
            m_cache[n - 1 - i] = t;
        }
        break;
    }

    T sum = T(0);
    for (int i = 0; i < n; ++i) {
        sum += m_cache[i];
    }
    m_area = n > 0 ? sum / T(n) : T(0);
}

// Periodic cosine sum: a0 - a1 cos(2 pi i/n) + a2 cos(4 pi i/n) - a3 cos(6 pi i/n).
template<typename T, typename C>
void Window<T, C>::cosineSum(C a0, C a1, C a2, C a3)
{
    const int n = m_size;
    const T twoPi = T(2.0 * M_PI);
    for (int i = 0; i < n; ++i) {
        const T x = twoPi * T(i) / T(n);
        m_cache[i] *= T(a0 - a1 * C(std::cos(x)) + a2 * C(std::cos(T(2) * x))
                        - a3 * C(std::cos(T(3) * x)));
    }
}

// A window that rises over the first half and falls to zero at three quarters: a ten-harmonic
// series, then a tail chosen so that the window overlap-adds to one against its time reverse,
// then zeros.
template<typename T, typename C>
void Window<T, C>::asymmetric()
{
    static const double c0 = 2.5739223016263346;
    static const double a[10]
            = {-1.5866148027114197, -1.9343709005511076, 3.2661744984762127,    -0.9212609106442782,
               -1.1995392232130644, 0.9913207660704864,  -0.040280336857000776, -0.2188211017503643,
               0.0602598643052717,  0.00920984524892983};
    static const double b[10] = {3.8025751664452314,  -3.271639991597522,   -0.3033526175352444,
                                 2.3310017729408474,  -1.2509814793222542,  -0.3450678778735583,
                                 0.5546181554261227,  -0.10756484378756644, -0.057770778356787365,
                                 0.015019890897353432};
    const int n = m_size;
    const int q = n / 4;
    const int e = n / 8;

    // The position and the first harmonic in the sample precision, the rest in double.
    for (int i = 0; i < n - e - q; ++i) {
        const T x = T(2.0 * M_PI) * ((T(q) + T(i) + T(0.5)) / T(n) - T(1.75));
        T w = T(c0) + T(a[0]) * std::cos(x) + T(b[0]) * std::sin(x);
        double higher = 0.0;
        for (int k = 2; k <= 10; ++k) {
            const double kx = double(k) * double(x);
            higher += a[k - 1] * std::cos(kx) + b[k - 1] * std::sin(kx);
        }
        m_cache[i] = T(double(w) + higher);
    }
    for (int j = 0; j < e; ++j) {
        m_cache[n - e - q + j] = (T(1) - m_cache[n / 2 - e + j] * m_cache[n / 2 + e - 1 - j])
                / m_cache[q + e - 1 - j];
    }
    for (int i = n - q; i < n; ++i) {
        m_cache[i] = T(0);
    }
}

} // namespace Varnule
