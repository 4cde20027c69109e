// The log density: the full evaluation with the cached inverse, the marginal
// evaluation that leaves out invalid features and widens by uncertainties, and
// the degeneracy test of a full covariance.
#include "normal/density.hpp"
#include "normal/statisticsMerge.hpp"

#include "frame/buffer.hpp"
#include "frame/dispatch.hpp"
#include "frame/frame.hpp"

#include <mthb/cmath_double.h>

#include <cmath>
#include <limits>

namespace {

// Features up to which the evaluations keep their workspaces in the frame.
constexpr int32_t kStackDeviation = 256; // the deviation of the full way
constexpr int32_t kStackKept = 32;       // the kept block of the marginal way

// The validity test of cmath_featurePattern_isValid on a list read once: feature
// i is kept when no entry of the invalid list equals it.
bool isKept(const int32_t *invalid, int32_t k, int32_t i)
{
    for (int32_t e = 0; e < k; ++e)
        if (invalid[e] == i)
            return false;
    return true;
}

// Pivot threshold of the equilibrated factor, relative to its unit diagonal:
// the matrix module's singularity rule (4 n DBL_EPSILON), so both ways agree.
constexpr double kPivotFactor = 4.0;

// s += row[l .. to) * delta[l .. to), four lanes at a time (to - l a multiple
// of 4).
MTHB_KERNEL_INLINE void addProducts(mthb::simd::Double4 &s, const double *row, const double *delta, int32_t l,
                                    int32_t to)
{
    for (; l < to; l += 4) {
        mthb::simd::Double4 r, x;
        mthb::simd::load(r, row + l);
        mthb::simd::load(x, delta + l);
        s += r * x;
    }
}

// delta^T A delta for the symmetric A of the cache, from its upper triangle:
// sum_k A_kk delta_k^2 + 2 sum_{k<l} A_kl delta_k delta_l.
//
// The columns in whole groups of four are taken four at a time. Row k below
// them reads its part of the triangle from the group that holds its diagonal
// on: that group's lanes are weighted 0 left of the diagonal, 1/2 on it and 1
// right of it (exact scalings), so that twice the total holds the diagonal
// once and every pair twice. Each row's sum goes into one vector of totals
// weighted by delta_k; the totals are added up once. The last d mod 4 columns
// are taken by symmetry from their own rows: row l left of the groups holds
// the entries A_kl, k < l, of column l. Only the few entries where both row
// and column are past the groups remain, added one by one.
MTHB_KERNEL_INLINE double quadraticUpper(double *const *a, const double *delta, int32_t d)
{
    using mthb::simd::Double4;
    // Lane weights of the group that holds row k's diagonal, by k mod 4.
    static constexpr double kWeights[4][4] = {
        {0.5, 1.0, 1.0, 1.0}, {0.0, 0.5, 1.0, 1.0}, {0.0, 0.0, 0.5, 1.0}, {0.0, 0.0, 0.0, 0.5}};
    const int32_t grouped = d & ~3;
    Double4 total{};
    for (int32_t k = 0; k < grouped; ++k) {
        const double *row = a[k];
        const int32_t first = k & ~3;
        Double4 r, x, w, dk;
        mthb::simd::load(r, row + first);
        mthb::simd::load(x, delta + first);
        mthb::simd::load(w, kWeights[k & 3]);
        Double4 s = (r * w) * x;
        addProducts(s, row, delta, first + 4, grouped);
        mthb::simd::splat(dk, delta[k]);
        total += s * dk;
    }
    double rest = 0.0;
    for (int32_t k = grouped; k < d; ++k) {
        const double *row = a[k];
        Double4 s{}, dk;
        addProducts(s, row, delta, 0, grouped);
        mthb::simd::splat(dk, delta[k]);
        total += s * dk;
        double off = 0.0;
        for (int32_t l = k + 1; l < d; ++l)
            off += row[l] * delta[l];
        rest += delta[k] * (row[k] * delta[k] + 2.0 * off);
    }
    return 2.0 * mthb::simd::sum(total) + rest;
}

// The deviations delta_k = value(k) - mu_k of features [0, d) into delta:
// whole groups of four formed in registers and stored at once, so that the
// quadratic form reads them straight from the stores.
template <class Value>
MTHB_KERNEL_INLINE void deviationsInto(double *delta, double *const *mu, Value value, int32_t d)
{
    const int32_t grouped = d & ~3;
    for (int32_t k = 0; k < grouped; k += 4) {
        mthb::simd::Double4 xk, mk;
        mthb::simd::gatherLanes<true>(xk, [&](int32_t i) { return value(k + i); }, 4);
        mthb::simd::gatherLanes<true>(mk, [&](int32_t i) { return mu[k + i][0]; }, 4);
        mthb::simd::store(delta + k, xk - mk);
    }
    for (int32_t k = grouped; k < d; ++k)
        delta[k] = value(k) - mu[k][0];
}

// The quadratic form of the cache A at the deviations of the values
// values[indices[k]] (values[k] without indices) from the means mu, d at most
// kStackDeviation. Built twice (see dispatch.hpp).
#if MTHB_DISPATCH_KERNELS
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
double quadraticAt(double *const *a, double *const *mu, const double *values, const uint32_t *indices, int32_t d)
{
    double delta[kStackDeviation];
    if (indices != nullptr)
        deviationsInto(delta, mu, [values, indices](int32_t k) { return values[indices[k]]; }, d);
    else
        deviationsInto(delta, mu, [values](int32_t k) { return values[k]; }, d);
    return quadraticUpper(a, delta, d);
}

// The same for more features than the frame holds: the deviations are formed
// as they are read, deviation(l) giving that of feature l.
template <class Deviation>
double quadraticUpperLarge(double *const *a, Deviation deviation, int32_t d)
{
    double q = 0.0;
    for (int32_t k = 0; k < d; ++k) {
        const double *row = a[k];
        double off = 0.0;
        for (int32_t l = k + 1; l < d; ++l)
            off += row[l] * deviation(l);
        const double dk = deviation(k);
        q += dk * (row[k] * dk + 2.0 * off);
    }
    return q;
}

// The evaluation with a valid cache at the d values values[indices[k]]
// (values[k] without indices); reads the density only. A log density that is
// not finite comes from a value that is not (STATUS_NOT_FINITE), else from one
// that cannot be represented (STATUS_OUT_OF_RANGE).
int32_t evaluateCached(const cmath_PDFMultivariateNormal *density, const double *values, const uint32_t *indices,
                       double *logValue)
{
    const int32_t d = density->mean.rows;
    double *const *mu = density->mean.rowPointers;
    auto value = [values, indices](int32_t k) { return indices != nullptr ? values[indices[k]] : values[k]; };
    const double q =
        d <= kStackDeviation
            ? quadraticAt(density->inverseCovariance.rowPointers, mu, values, indices, d)
            : quadraticUpperLarge(density->inverseCovariance.rowPointers,
                                  [&](int32_t l) { return value(l) - mu[l][0]; }, d);
    const double result = ((static_cast<double>(d) * mthb::kLn2Pi + q) + density->logDeterminant) * -0.5;
    if (!std::isfinite(result)) {
        for (int32_t k = 0; k < d; ++k)
            if (!std::isfinite(value(k)))
                return STATUS_NOT_FINITE;
        return STATUS_OUT_OF_RANGE;
    }
    *logValue = result;
    return 0;
}

int32_t evaluateCached(const cmath_PDFMultivariateNormal *density, const double *x, double *logValue)
{
    return evaluateCached(density, x, nullptr, logValue);
}

// Workspace of the marginal evaluation of p features: the kept block, the
// deviation, the solution, the diagonal before the factorisation, the scale
// factors and the pivot order (whole numbers, kept as doubles).
struct KeptWorkspace {
    template <int N>
    int32_t obtain(mthb::Frame<N> &f, int32_t p)
    {
        const std::size_t n = static_cast<std::size_t>(p);
        const int32_t s = memory.obtain(f, n * n + 5 * n);
        if (s < 0)
            return s;
        block = memory.take(n * n);
        delta = memory.take(n);
        y = memory.take(n);
        diagonal = memory.take(n);
        scale = memory.take(n);
        order = memory.take(n);
        return s;
    }
    mthb::Buffer<double, kStackKept * kStackKept + 5 * kStackKept> memory;
    double *block = nullptr;
    double *delta = nullptr;
    double *y = nullptr;
    double *diagonal = nullptr;
    double *scale = nullptr;
    double *order = nullptr;
};

// Factors the p x p symmetric b (row-major, full storage) in place by Cholesky
// with diagonal pivoting: step k takes the feature whose remaining variance is
// the largest fraction of its own (diagonal[i], b's diagonal before the
// factorisation), and the matrix is singular when that fraction is not above
// tau. The fraction does not change with the features' scales, so neither does
// the verdict; it is the matrix module's rule on the equilibrated matrix. The
// lower triangle receives L with P b P^T = L L^T; order[k] is the feature in
// position k. The trailing block is updated in full so that later swaps move
// whole rows and columns.
bool choleskyPivoted(double *b, int32_t p, const double *diagonal, double *order, double tau)
{
    for (int32_t i = 0; i < p; ++i)
        order[i] = i;
    for (int32_t k = 0; k < p; ++k) {
        int32_t best = k;
        double bestFraction = b[k * p + k] / diagonal[static_cast<int32_t>(order[k])];
        for (int32_t i = k + 1; i < p; ++i) {
            const double fraction = b[i * p + i] / diagonal[static_cast<int32_t>(order[i])];
            if (fraction > bestFraction) {
                best = i;
                bestFraction = fraction;
            }
        }
        if (!(bestFraction > tau))
            return false;
        if (best != k) {
            for (int32_t j = 0; j < p; ++j) {
                const double t = b[k * p + j];
                b[k * p + j] = b[best * p + j];
                b[best * p + j] = t;
            }
            for (int32_t i = 0; i < p; ++i) {
                const double t = b[i * p + k];
                b[i * p + k] = b[i * p + best];
                b[i * p + best] = t;
            }
            const double t = order[k];
            order[k] = order[best];
            order[best] = t;
        }
        const double lkk = std::sqrt(b[k * p + k]);
        b[k * p + k] = lkk;
        const double inverse = 1.0 / lkk;
        for (int32_t i = k + 1; i < p; ++i)
            b[i * p + k] *= inverse;
        for (int32_t i = k + 1; i < p; ++i) {
            const double lik = b[i * p + k];
            double *row = b + i * p;
            for (int32_t j = k + 1; j < p; ++j)
                row[j] -= lik * b[j * p + k];
        }
    }
    return true;
}

} // namespace

namespace mthb {

int32_t testCovarianceDegenerate(const cmath_nmmatrix *covariance, const cmath_nmmatrix *mean)
{
    Frame<1> f;
    const int32_t n = covariance->rows;
    double *const *c = covariance->rowPointers;
    for (int32_t i = 0; i < n; ++i)
        if (isNoiseVariance(c[i][i], mean->rowPointers[i][0]))
            MTHB_FAIL(f, STATUS_DEGENERATE);
    int32_t singular = 0;
    MTHB_TRY(f, cmath_nmmatrix_isSingular(covariance, &singular));
    if (!singular)
        return f.exit();

    cstd_vectord sigma;
    MTHB_TRY(f, cstd_vectord_construct(&sigma, n));
    f.always<cstd_vectord_destruct>(&sigma);
    double *s = nullptr;
    MTHB_TRY(f, cstd_vectord_getBegin(&sigma, &s));
    // Only an exact zero equals 0.0 under the relative rule of cmath_double_equal.
    for (int32_t i = 0; i < n; ++i) {
        s[i] = std::sqrt(c[i][i]);
        if (cmath_double_equal(s[i], 0.0))
            MTHB_FAIL(f, STATUS_DEGENERATE);
    }
    // A correlation within a few ulps of magnitude 1 counts as perfect.
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = i + 1; j < covariance->cols; ++j)
            if (cmath_double_equal(std::fabs(c[i][j] / (s[i] * s[j])), 1.0))
                MTHB_FAIL(f, STATUS_DEGENERATE);
    return f.exit();
}

int32_t inverseOf(const cmath_PDFMultivariateNormal *density, cmath_nmmatrix *inverse, double *logDeterminant,
                  bool *representable)
{
    Frame<0> f;
    const int32_t d = density->mean.rows;
    double *const *c = density->covariance.rowPointers;
    for (int32_t k = 0; k < d; ++k)
        if (isNoiseVariance(c[k][k], density->mean.rowPointers[k][0]))
            MTHB_FAIL(f, STATUS_DEGENERATE);
    double logAbs = 0.0;
    int32_t sign = 0;
    MTHB_TRY(f, cmath_nmmatrix_inverseLogDeterminant(&density->covariance, inverse, &logAbs, &sign));
    // Singular, or (for statistics no training produces) a negative determinant.
    if (sign <= 0)
        MTHB_FAIL(f, STATUS_DEGENERATE);
    bool finite = std::isfinite(logAbs);
    for (int32_t k = 0; k < d && finite; ++k)
        for (int32_t l = 0; l < d; ++l)
            if (!std::isfinite(inverse->rowPointers[k][l])) {
                finite = false;
                break;
            }
    *representable = finite;
    *logDeterminant = logAbs;
    return f.exit();
}

int32_t fillCache(cmath_PDFMultivariateNormal *density)
{
    Frame<1> f;
    if (density->inverseValid)
        return f.exit();
    // Formed in a temporary: the density is written only with a valid cache,
    // so a density whose inverse is not representable is never written.
    cmath_nmmatrix inverse;
    MTHB_TRY(f, cmath_nmmatrix_construct(&inverse));
    f.always<cmath_nmmatrix_destruct>(&inverse);
    double logAbs = 0.0;
    bool representable = false;
    MTHB_TRY(f, inverseOf(density, &inverse, &logAbs, &representable));
    if (!representable)
        return f.exit();
    MTHB_TRY(f, cmath_nmmatrix_swap(&density->inverseCovariance, &inverse));
    density->logDeterminant = logAbs;
    density->inverseValid = 1;
    return f.exit();
}

int32_t logValueKept(const cmath_PDFMultivariateNormal *density, const double *x, const double *u,
                     const int32_t *kept, int32_t p, double *logValue)
{
    Frame<1> f;
    if (isUninformative(&density->covariance))
        return f.exitWriting(logValue, 0.0);
    KeptWorkspace w;
    MTHB_TRY(f, w.obtain(f, p));
    double *const *c = density->covariance.rowPointers;
    double *const *mu = density->mean.rowPointers;
    auto feature = [&](int32_t a) { return kept != nullptr ? kept[a] : a; };
    // The widened block S = C_KK + u_K u_K^T and the deviation; then
    // B = G S G with G a power of two per feature from S's diagonal, so that
    // the scaling is exact and B's diagonal lies in [1/2, 2).
    for (int32_t a = 0; a < p; ++a) {
        const int32_t i = feature(a);
        double *row = w.block + static_cast<std::size_t>(a) * p;
        for (int32_t b = 0; b < p; ++b) {
            const int32_t j = feature(b);
            row[b] = u != nullptr ? c[i][j] + u[i] * u[j] : c[i][j];
        }
        w.delta[a] = x[i] - mu[i][0];
    }
    int64_t exponents = 0;
    for (int32_t a = 0; a < p; ++a) {
        int e = 0;
        std::frexp(w.block[static_cast<std::size_t>(a) * p + a], &e);
        const int half = e >= 0 ? e / 2 : -((1 - e) / 2); // floor(e / 2)
        w.scale[a] = std::ldexp(1.0, -half);
        exponents += half;
    }
    for (int32_t a = 0; a < p; ++a) {
        double *row = w.block + static_cast<std::size_t>(a) * p;
        for (int32_t b = 0; b < p; ++b)
            row[b] = (row[b] * w.scale[a]) * w.scale[b];
        w.delta[a] *= w.scale[a];
        w.diagonal[a] = row[a];
    }
    if (!choleskyPivoted(w.block, p, w.diagonal, w.order, kPivotFactor * p * DBL_EPSILON))
        MTHB_FAIL(f, CMATH_STATUS_SINGULAR);
    // y = L^-1 P delta; the quadratic form is |y|^2 and ln det B = 2 sum ln l_kk.
    double q = 0.0;
    double logDet = 0.0;
    for (int32_t k = 0; k < p; ++k) {
        const double *row = w.block + static_cast<std::size_t>(k) * p;
        double v = w.delta[static_cast<int32_t>(w.order[k])];
        for (int32_t j = 0; j < k; ++j)
            v -= row[j] * w.y[j];
        w.y[k] = v / row[k];
        q += w.y[k] * w.y[k];
        logDet += std::log(row[k]);
    }
    // ln det S = ln det B - 2 sum ln g_a, with g_a = 2^-half_a.
    logDet = 2.0 * logDet + 2.0 * static_cast<double>(exponents) * 0.69314718055994530942;
    const double value = ((static_cast<double>(p) * kLn2Pi + q) + logDet) * -0.5;
    if (!std::isfinite(value))
        MTHB_FAIL(f, STATUS_OUT_OF_RANGE);
    return f.exitWriting(logValue, value);
}

int32_t logValueFullReadOnly(const cmath_PDFMultivariateNormal *density, const double *x, double *logValue)
{
    Frame<0> f;
    if (isUninformative(&density->covariance))
        return f.exitWriting(logValue, 0.0);
    if (density->inverseValid) {
        MTHB_TRY(f, evaluateCached(density, x, logValue));
        return f.exit();
    }
    // No cache: a singular or noise covariance is degenerate as on the full
    // way; otherwise the inverse is not representable and the equilibrated
    // factor evaluates the density.
    const int32_t d = density->mean.rows;
    for (int32_t k = 0; k < d; ++k) {
        if (!std::isfinite(x[k]))
            MTHB_FAIL(f, STATUS_NOT_FINITE);
        if (isNoiseVariance(density->covariance.rowPointers[k][k], density->mean.rowPointers[k][0]))
            MTHB_FAIL(f, STATUS_DEGENERATE);
    }
    const int32_t s = logValueKept(density, x, nullptr, nullptr, d, logValue);
    MTHB_FAIL(f, s == CMATH_STATUS_SINGULAR ? STATUS_DEGENERATE : s);
}

int32_t logValueFullValues(cmath_PDFMultivariateNormal *density, const double *x, int32_t m, double *logValue)
{
    Frame<0> f;
    if (isUninformative(&density->covariance))
        return f.exitWriting(logValue, 0.0);
    // The shapes the subtraction and the product of the full way would check.
    if (m != density->mean.rows)
        MTHB_FAIL(f, CMATH_STATUS_SHAPE_MISMATCH);
    if (!density->inverseValid)
        MTHB_TRY(f, fillCache(density));
    MTHB_TRY(f, logValueFullReadOnly(density, x, logValue));
    return f.exit();
}

} // namespace mthb

namespace {

// The indices of a pattern's kept features.
using KeptList = mthb::Buffer<int32_t, 256>;

} // namespace

namespace mthb {

int32_t logValueOfValues(cmath_PDFMultivariateNormal *density, const double *x, int32_t n, const double *u,
                         const int32_t *kept, int32_t p, double *logValue)
{
    Frame<0> f;
    if (density->sampleCount == 0)
        MTHB_FAIL(f, STATUS_DEGENERATE);
    int32_t d = 0;
    MTHB_TRY(f, checkShape(density, &d));
    if (kept == nullptr && u == nullptr) {
        // A prepared density of this length: straight to the cached inverse.
        if (density->inverseValid && n == d && !isUninformative(&density->covariance)) {
            MTHB_TRY(f, evaluateCached(density, x, logValue));
            return f.exit();
        }
        MTHB_TRY(f, logValueFullValues(density, x, n, logValue));
        return f.exit();
    }
    if (p == 0)
        return f.exitWriting(logValue, 0.0);
    if (n != d)
        MTHB_FAIL(f, STATUS_DIMENSION_MISMATCH);
    if (isUninformative(&density->covariance))
        return f.exitWriting(logValue, 0.0);
    for (int32_t a = 0; a < p; ++a) {
        const int32_t i = kept != nullptr ? kept[a] : a;
        if (!std::isfinite(x[i]) || (u != nullptr && !std::isfinite(u[i])))
            MTHB_FAIL(f, STATUS_NOT_FINITE);
    }
    // A cached inverse means the full evaluation already found this very
    // covariance regular, so the degeneracy test would pass: skip its
    // factorisation.
    if (!density->inverseValid)
        MTHB_TRY(f, testCovarianceDegenerate(&density->covariance, &density->mean));
    MTHB_TRY(f, logValueKept(density, x, u, kept, p, logValue));
    return f.exit();
}

int32_t logValuePrepared(const cmath_PDFMultivariateNormal *density, const double *values, const uint32_t *indices,
                         int32_t n, uint32_t limit, double *logValue)
{
    // Every index is tested before any value is read.
    bool outside = false;
    for (int32_t k = 0; k < n; ++k)
        outside |= indices[k] >= limit;
    if (outside)
        return STATUS_DIMENSION_MISMATCH;
    return evaluateCached(density, values, indices, logValue);
}

} // namespace mthb

extern "C" {

MTHB_API int32_t cmath_PDFMultivariateNormal_logValue(cmath_PDFMultivariateNormal *density,
                                                      const cmath_featurePattern *pattern,
                                                      double *logValue)
{
    mthb::Frame<1> f;
    if (density->sampleCount == 0)
        MTHB_FAIL(f, STATUS_DEGENERATE);
    int32_t k = 0, n = 0, u = 0;
    const double *values = nullptr;
    const double *uncertainties = nullptr;
    const int32_t *invalid = nullptr;
    MTHB_TRY(f, cstd_vector32s_getSize(&pattern->invalidFeatures, &k));
    MTHB_TRY(f, cstd_vectord_getSize(&pattern->values, &n));
    MTHB_TRY(f, cstd_vectord_getSize(&pattern->uncertainties, &u));
    MTHB_TRY(f, cstd_vectord_getBeginConst(&pattern->values, &values));
    // Kept features by the validity test: listed indices outside [0, n) and
    // repeats are not features of the pattern, so p may differ from n - k.
    int32_t p = n;
    if (k != 0) {
        MTHB_TRY(f, cstd_vector32s_getBeginConst(&pattern->invalidFeatures, &invalid));
        p = 0;
        for (int32_t i = 0; i < n; ++i)
            if (isKept(invalid, k, i))
                ++p;
    }
    if (p == 0 && (k != 0 || u != 0))
        return f.exitWriting(logValue, 0.0);
    if (u != 0 && u != n)
        MTHB_FAIL(f, STATUS_DIMENSION_MISMATCH);
    if (u != 0)
        MTHB_TRY(f, cstd_vectord_getBeginConst(&pattern->uncertainties, &uncertainties));
    double value = 0.0;
    if (k == 0) {
        MTHB_TRY(f, mthb::logValueOfValues(density, values, n, uncertainties, nullptr, n, &value));
        return f.exitWriting(logValue, value);
    }
    KeptList kept;
    MTHB_TRY(f, kept.obtain(f, static_cast<std::size_t>(p)));
    int32_t next = 0;
    for (int32_t i = 0; i < n; ++i)
        if (isKept(invalid, k, i))
            kept.data[next++] = i;
    MTHB_TRY(f, mthb::logValueOfValues(density, values, n, uncertainties, kept.data, p, &value));
    return f.exitWriting(logValue, value);
}

} // extern "C"
