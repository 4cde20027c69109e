// The check of statistics that come from outside the training (statistics.hpp).
#include "normal/statistics.hpp"

#include "frame/buffer.hpp"
#include "frame/frame.hpp"

#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

namespace {

// Features of positive variance whose work array lives in the frame.
constexpr std::size_t kInlineFeatures = 32;

constexpr std::size_t packed(std::size_t m) { return m * (m + 1) / 2; }

// Element (i, j) of a symmetric matrix held as its packed lower triangle.
double &at(double *b, int32_t i, int32_t j)
{
    if (i < j)
        std::swap(i, j);
    const std::size_t r = static_cast<std::size_t>(i);
    return b[r * (r + 1) / 2 + static_cast<std::size_t>(j)];
}

// The pivoted Cholesky factorisation of the m x m unit-diagonal matrix b
// (packed, overwritten): true when b is positive semi-definite within tau.
// order receives the pivots; factor k lives in column order[k] of b.
bool semidefinite(double *b, int32_t *order, int32_t m, double tau)
{
    for (int32_t i = 0; i < m; ++i)
        order[i] = i;
    for (int32_t k = 0; k < m; ++k) {
        int32_t p = k;
        double largest = at(b, order[k], order[k]);
        for (int32_t i = k + 1; i < m; ++i)
            if (at(b, order[i], order[i]) > largest) {
                largest = at(b, order[i], order[i]);
                p = i;
            }
        if (largest <= tau) {
            // Singular to working precision: what remains must be zero within tau
            // (a negative diagonal or a large entry is an indefinite block).
            for (int32_t i = k; i < m; ++i)
                for (int32_t j = k; j <= i; ++j)
                    if (!(std::fabs(at(b, order[i], order[j])) <= tau))
                        return false;
            return true;
        }
        std::swap(order[k], order[p]);
        const int32_t pk = order[k];
        const double pivot = std::sqrt(largest);
        for (int32_t i = k + 1; i < m; ++i)
            at(b, order[i], pk) /= pivot;
        for (int32_t i = k + 1; i < m; ++i) {
            const double lik = at(b, order[i], pk);
            for (int32_t j = k + 1; j <= i; ++j)
                at(b, order[i], order[j]) -= lik * at(b, order[j], pk);
        }
    }
    return true;
}

} // namespace

namespace mthb {

int32_t checkStatistics(int32_t count, const cmath_nmmatrix *mean, const cmath_nmmatrix *covariance)
{
    Frame<2> f;
    if (count < 0)
        MTHB_FAIL(f, STATUS_INVALID_STATISTICS);
    const int32_t n = covariance->rows;
    if (covariance->cols != n || mean->rows != n)
        MTHB_FAIL(f, STATUS_DIMENSION_MISMATCH);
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
        if (c[i][i] > 0.0) {
            ++m;
            continue;
        }
        // A feature without spread covaries with nothing.
        for (int32_t j = 0; j < n; ++j)
            if (c[i][j] != 0.0)
                MTHB_FAIL(f, STATUS_INVALID_STATISTICS);
    }
    if (m == 0)
        return f.exit();

    const std::size_t size = static_cast<std::size_t>(m);
    Buffer<double, packed(kInlineFeatures) + kInlineFeatures> work;
    Buffer<int32_t, 2 * kInlineFeatures> indices;
    MTHB_TRY(f, work.obtain(f, packed(size) + size));
    MTHB_TRY(f, indices.obtain(f, 2 * size));
    double *b = work.take(packed(size));
    double *scale = work.take(size);
    int32_t *feature = indices.take(size);
    int32_t *order = indices.take(size);

    // B = D C D over the features of positive variance, unit diagonal exactly.
    const double tau = kSemidefiniteFactor * static_cast<double>(m) * DBL_EPSILON;
    for (int32_t i = 0, a = 0; i < n; ++i)
        if (c[i][i] > 0.0) {
            feature[a] = i;
            scale[a] = 1.0 / std::sqrt(c[i][i]);
            ++a;
        }
    for (int32_t a = 0; a < m; ++a) {
        at(b, a, a) = 1.0;
        for (int32_t e = 0; e < a; ++e) {
            const double v = c[feature[a]][feature[e]] * scale[a] * scale[e];
            // |b_ae| <= 1 in every positive semi-definite B; this also stops an
            // overflowing product before the factorisation.
            if (!(std::fabs(v) <= 1.0 + tau))
                MTHB_FAIL(f, STATUS_INVALID_STATISTICS);
            at(b, a, e) = v;
        }
    }
    if (!semidefinite(b, order, m, tau))
        MTHB_FAIL(f, STATUS_INVALID_STATISTICS);
    return f.exit();
}

} // namespace mthb
