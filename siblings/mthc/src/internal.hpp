// Internal interface shared by the matrix sources; nothing here is exported.
#pragma once

#include <mthb/cmath_nmmatrix.h>

#include <cstdint>

namespace cmath_detail {

// Resizes m to rows x cols with every element 0, without a fault-injection
// point of its own (the public operation calling it has already had one).
// m is unchanged on failure.
int32_t resizeStorage(cmath_nmmatrix *m, int32_t rows, int32_t cols);

// Dot product of two runs of n doubles. Four partial sums break the chain of
// dependent additions, so the loop runs at the multiplier's throughput rather
// than the adder's latency; the sums are combined pairwise at the end.
inline double dot(const double *x, const double *y, int32_t n)
{
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        s0 += x[k] * y[k];
        s1 += x[k + 1] * y[k + 1];
        s2 += x[k + 2] * y[k + 2];
        s3 += x[k + 3] * y[k + 3];
    }
    for (; k < n; ++k)
        s0 += x[k] * y[k];
    return (s0 + s1) + (s2 + s3);
}

} // namespace cmath_detail
