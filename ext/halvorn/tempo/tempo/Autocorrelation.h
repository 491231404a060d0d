// The normalised autocorrelation of a detection function:
//   out[L] = (sum of df[j] * df[j - L] for j = L .. n - 1) / (n - L - 1), for L = 0 .. lags - 1,
// with lags <= n / 2. Computed through a zero-padded FFT in double precision, which costs
// O(n log n) instead of the O(n * lags) of the direct sum; it agrees with the direct sum to a
// relative error of about 1e-12 of out[0], except that sums below 1e-9 of the lag-0 sum come out
// as exactly 0 (below that the transform's rounding noise would show).
#pragma once

#include <cstddef>

namespace Halvorn {

void autocorrelate(const float *df, size_t n, size_t lags, float *out);

} // namespace Halvorn
