// The check of statistics that come from outside the training (statistics.hpp).
#include "normal/statistics.hpp"

#include "frame/buffer.hpp"
#include "frame/frame.hpp"

#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

namespace mthb {

// Each stage relies on the ones before it: shapes are settled before an element is read,
// finiteness before values are compared, and exact symmetry before B is built, which reads only
// one triangle of the covariance.
int32_t checkStatistics(int32_t count, const cmath_nmmatrix *mean, const cmath_nmmatrix *covariance)
{
    Frame<4> f;
    if (count < 0)
        MTHB_FAIL(f, STATUS_INVALID_STATISTICS);
    const int32_t n = covariance->rows;
    if (covariance->cols != n || mean->rows != n)
        MTHB_FAIL(f, STATUS_DIMENSION_MISMATCH);
    // The mean's row count already equals n, so requiring n to be 0 empties both matrices.
    if (count == 0) {
        if (n != 0 || mean->cols > 1)
            MTHB_FAIL(f, STATUS_DIMENSION_MISMATCH);
        return f.exit();
    }
    if (mean->cols != 1)
        MTHB_FAIL(f, STATUS_DIMENSION_MISMATCH);

    double *const *mu = mean->rowPointers;
    double *const *c = covariance->rowPointers;
    for (int32_t i = 0; i < n; ++i)
        if (!std::isfinite(mu[i][0]))
            MTHB_FAIL(f, STATUS_NOT_FINITE);
    // This exit must come before the finiteness loop, which would refuse the infinity; a NaN or
    // -infinity does not match here and is refused there.
    if (n == 1 && c[0][0] == std::numeric_limits<double>::infinity())
        return f.exit();
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j)
            if (!std::isfinite(c[i][j]))
                MTHB_FAIL(f, STATUS_NOT_FINITE);

    int32_t m = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (c[i][i] < 0.0)
            MTHB_FAIL(f, STATUS_INVALID_STATISTICS);
        for (int32_t j = i + 1; j < n; ++j)
            if (c[i][j] != c[j][i])
                MTHB_FAIL(f, STATUS_INVALID_STATISTICS);
        // Symmetry with the earlier rows is already established, so a zero row also means a zero
        // column.
        if (c[i][i] > 0.0) {
            ++m;
            continue;
        }
        // A feature without spread covaries with nothing.
        for (int32_t j = 0; j < n; ++j)
            if (c[i][j] != 0.0)
                MTHB_FAIL(f, STATUS_INVALID_STATISTICS);
    }
    // Here the covariance is all zeros, or n is 0: positive semi-definite, with nothing to scale
    // or factor.
    if (m == 0)
        return f.exit();

    // B = D C D over the features of positive variance, unit diagonal exactly,
    // judged by the matrix module's pivoted Cholesky (blocked for large m).
    Buffer<int32_t, 64> indices;
    Buffer<double, 64> scales;
    MTHB_TRY(f, indices.obtain(f, static_cast<std::size_t>(m)));
    MTHB_TRY(f, scales.obtain(f, static_cast<std::size_t>(m)));
    int32_t *feature = indices.data;
    double *scale = scales.data;
    cmath_nmmatrix b;
    MTHB_TRY(f, cmath_nmmatrix_construct(&b));
    f.always<cmath_nmmatrix_destruct>(&b);
    MTHB_TRY(f, cmath_nmmatrix_resize(&b, m, m));
    // For m = 2 this is 2^16 * 2 * 2^-52 = 2^-35, about 2.9e-11.
    const double tau = kSemidefiniteFactor * static_cast<double>(m) * DBL_EPSILON;
    // Variances 4, 0, 9 give feature = {0, 2} and scale = {1/2, 1/3}.
    for (int32_t i = 0, a = 0; i < n; ++i)
        if (c[i][i] > 0.0) {
            feature[a] = i;
            scale[a] = 1.0 / std::sqrt(c[i][i]);
            ++a;
        }
    for (int32_t a = 0; a < m; ++a) {
        b.rowPointers[a][a] = 1.0;
        for (int32_t e = 0; e < a; ++e) {
            // A covariance of 3 between variances 4 and 9 becomes 3 * 1/2 * 1/3 = 0.5, their
            // correlation.
            const double v = c[feature[a]][feature[e]] * scale[a] * scale[e];
            // |b_ae| <= 1 in every positive semi-definite B; this also stops an
            // overflowing product before the factorisation.
            if (!(std::fabs(v) <= 1.0 + tau))
                MTHB_FAIL(f, STATUS_INVALID_STATISTICS);
            b.rowPointers[a][e] = v;
            b.rowPointers[e][a] = v;
        }
    }
    int32_t definiteness = 0;
    // The returned status tells whether the test could run; the verdict comes separately. Only an
    // indefinite one is refused, so a singular covariance, as from collinear features, passes.
    MTHB_TRY(f, cmath_nmmatrix_definiteness(&b, tau, &definiteness));
    if (definiteness == CMATH_INDEFINITE)
        MTHB_FAIL(f, STATUS_INVALID_STATISTICS);
    return f.exit();
}

} // namespace mthb
