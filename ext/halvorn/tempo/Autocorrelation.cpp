#include "tempo/Autocorrelation.h"

#include <cmath>
#include <vector>

#include "zvfft/FFT.h"

namespace Halvorn {

void autocorrelate(const float *df, size_t n, size_t lags, float *out)
{
    if (lags == 0) {
        return;
    }
    // Linear (not circular) correlation needs at least n + lags - 1 points.
    size_t size = 4;
    while (size < n + lags) {
        size *= 2;
    }
    const size_t bins = size / 2 + 1;
    std::vector<double> time(size, 0.0), re(bins), im(bins);
    for (size_t i = 0; i < n; ++i) {
        time[i] = df[i];
    }
    zelvane::FFT fft{int(size)};
    fft.forward(time.data(), re.data(), im.data());
    for (size_t i = 0; i < bins; ++i) {
        re[i] = re[i] * re[i] + im[i] * im[i];
        im[i] = 0.0;
    }
    fft.inverse(re.data(), im.data(), time.data());
    // The transform leaves rounding noise of about 1e-13 of the lag-0 sum where the exact sum is
    // zero (pulses that never overlap at that lag), and that noise would make false peaks. Sums
    // below this floor are taken as zero; a non-negative detection function has no negative sums.
    const double floor = time[0] * 1e-9;
    const double scale = 1.0 / double(size); // the inverse is unnormalised
    for (size_t lag = 0; lag < lags; ++lag) {
        const double sum = std::fabs(time[lag]) <= floor ? 0.0 : time[lag];
        out[lag] = float(sum * scale / double(n - lag - 1));
    }
}

} // namespace Halvorn
