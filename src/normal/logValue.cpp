// The log density: the full evaluation with the cached inverse, the gathered
// evaluation that marginalises invalid features and widens by uncertainties, and
// the degeneracy test of a full covariance.
#include "normal/density.hpp"

#include "frame/frame.hpp"

#include <mthb/cmath_double.h>

#include <cmath>
#include <limits>

namespace {

// A 1 x 1 covariance whose element is not less than +infinity (+infinity or
// NaN) marks a one-feature density without information.
bool isUninformative(const cmath_nmmatrix *covariance)
{
    return covariance->rows == 1 && covariance->cols == 1 &&
           !(covariance->rowPointers[0][0] < std::numeric_limits<double>::infinity());
}

// The validity test of cmath_featurePattern_isValid on a list read once: feature
// i is kept when no entry of the invalid list equals it.
bool isKept(const int32_t *invalid, int32_t k, int32_t i)
{
    for (int32_t e = 0; e < k; ++e)
        if (invalid[e] == i)
            return false;
    return true;
}

// delta^T q of two columns of one length (q = S^-1 delta, shaped by the product
// that made it). Four partial sums as in the matrix module's products; formed
// here rather than through a transposed copy and a 1 x 1 product, which would
// cost two temporaries and two calls for one dot product.
double quadraticForm(const cmath_nmmatrix &delta, const cmath_nmmatrix &q)
{
    const int32_t n = delta.rows;
    double *const *x = delta.rowPointers;
    double *const *y = q.rowPointers;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        s0 += x[k][0] * y[k][0];
        s1 += x[k + 1][0] * y[k + 1][0];
        s2 += x[k + 2][0] * y[k + 2][0];
        s3 += x[k + 3][0] * y[k + 3][0];
    }
    for (; k < n; ++k)
        s0 += x[k][0] * y[k][0];
    return (s0 + s1) + (s2 + s3);
}

// ln det from the factor's log-magnitude and sign: a negative determinant has
// no real logarithm.
double logFromSign(double logAbs, int32_t sign)
{
    return sign < 0 ? std::numeric_limits<double>::quiet_NaN() : logAbs;
}

// Features up to which the full way keeps its deviation in the frame.
constexpr int32_t kStack = 64;

// a . d over n entries, four partial sums as in the matrix module's products.
double dotWith(const double *a, const double *d, int32_t n)
{
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        s0 += a[k] * d[k];
        s1 += a[k + 1] * d[k + 1];
        s2 += a[k + 2] * d[k + 2];
        s3 += a[k + 3] * d[k + 3];
    }
    for (; k < n; ++k)
        s0 += a[k] * d[k];
    return (s0 + s1) + (s2 + s3);
}

// d^T S^-1 d for more features than the frame holds: the deviation and the
// product as matrix temporaries of the matrix module.
int32_t quadraticFormLarge(const cmath_PDFMultivariateNormal *density, const double *x, int32_t n,
                           double *r)
{
    mthb::Frame<2> f;
    cmath_nmmatrix delta, q;
    MTHB_TRY(f, cmath_nmmatrix_construct(&delta));
    f.always<cmath_nmmatrix_destruct>(&delta);
    MTHB_TRY(f, cmath_nmmatrix_construct(&q));
    f.always<cmath_nmmatrix_destruct>(&q);
    MTHB_TRY(f, cmath_nmmatrix_assignElements(&delta, n, 1, x));
    MTHB_TRY(f, cmath_nmmatrix_submat(&delta, &density->mean));
    MTHB_TRY(f, cmath_nmmatrix_multiply(&density->inverseCovariance, &delta, &q));
    *r = quadraticForm(delta, q);
    return f.exit();
}

} // namespace

namespace mthb {

int32_t testCovarianceDegenerate(const cmath_nmmatrix *covariance)
{
    mthb::Frame<1> f;
    int32_t singular = 0;
    MTHB_TRY(f, cmath_nmmatrix_isSingular(covariance, &singular));
    if (!singular)
        return f.exit();

    const int32_t n = covariance->rows;
    cstd_vectord sigma;
    MTHB_TRY(f, cstd_vectord_construct(&sigma, n));
    f.always<cstd_vectord_destruct>(&sigma);
    double *s = nullptr;
    MTHB_TRY(f, cstd_vectord_getBegin(&sigma, &s));
    double *const *c = covariance->rowPointers;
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

int32_t logValueFull(cmath_PDFMultivariateNormal *density, const cmath_featurePattern *pattern,
                     double *logValue)
{
    mthb::Frame<0> f;
    if (isUninformative(&density->covariance)) {
        *logValue = 0.0;
        return f.exit();
    }
    int32_t m = 0;
    const double *x = nullptr;
    MTHB_TRY(f, cstd_vectord_getSize(&pattern->values, &m));
    MTHB_TRY(f, cstd_vectord_getBeginConst(&pattern->values, &x));
    MTHB_TRY(f, logValueFullValues(density, x, m, logValue));
    return f.exit();
}

int32_t logValueFullValues(cmath_PDFMultivariateNormal *density, const double *x, int32_t m,
                           double *logValue)
{
    mthb::Frame<0> f;
    if (isUninformative(&density->covariance)) {
        *logValue = 0.0;
        return f.exit();
    }
    // The shapes the subtraction and the product would check.
    const int32_t n = density->mean.rows;
    if (m != n || density->mean.cols != 1)
        MTHB_FAIL(f, CMATH_STATUS_SHAPE_MISMATCH);

    if (!density->inverseValid) {
        double logAbs = 0.0;
        int32_t sign = 0;
        MTHB_TRY(f, cmath_nmmatrix_inverseLogDeterminant(&density->covariance,
                                                         &density->inverseCovariance, &logAbs, &sign));
        if (sign == 0)
            MTHB_FAIL(f, STATUS_DEGENERATE);
        density->logDeterminant = logFromSign(logAbs, sign);
        density->inverseValid = 1;
    }
    if (density->inverseCovariance.rows != n || density->inverseCovariance.cols != n)
        MTHB_FAIL(f, CMATH_STATUS_SHAPE_MISMATCH);

    // d = x - mean, q = S^-1 d and d^T q with the arithmetic of the matrix
    // module's product and of quadraticForm (four partial sums each). Up to
    // kStack features the deviation lives in the frame and the rows of the
    // cached inverse are read in place; beyond, the matrix module does it.
    double r = 0.0;
    if (n <= kStack) {
        double dev[kStack];
        double *const *mu = density->mean.rowPointers;
        double *const *inv = density->inverseCovariance.rowPointers;
        for (int32_t i = 0; i < n; ++i)
            dev[i] = 1.0 * x[i] - mu[i][0];
        double r0 = 0.0, r1 = 0.0, r2 = 0.0, r3 = 0.0;
        int32_t i = 0;
        for (; i + 4 <= n; i += 4) {
            r0 += dev[i] * dotWith(inv[i], dev, n);
            r1 += dev[i + 1] * dotWith(inv[i + 1], dev, n);
            r2 += dev[i + 2] * dotWith(inv[i + 2], dev, n);
            r3 += dev[i + 3] * dotWith(inv[i + 3], dev, n);
        }
        for (; i < n; ++i)
            r0 += dev[i] * dotWith(inv[i], dev, n);
        r = (r0 + r1) + (r2 + r3);
    } else {
        MTHB_TRY(f, quadraticFormLarge(density, x, n, &r));
    }
    *logValue = ((static_cast<double>(n) * kLn2Pi + r) + density->logDeterminant) * -0.5;
    return f.exit();
}

int32_t logValueGathered(const cmath_featurePattern *pattern, const cmath_nmmatrix *mean,
                         const cmath_nmmatrix *covariance, double *logValue)
{
    mthb::Frame<5> f;
    if (isUninformative(covariance)) {
        *logValue = 0.0;
        return f.exit();
    }
    cmath_nmmatrix delta, u, widened, inverse, q;
    MTHB_TRY(f, cmath_nmmatrix_construct(&delta));
    f.always<cmath_nmmatrix_destruct>(&delta);
    MTHB_TRY(f, cmath_nmmatrix_construct(&u));
    f.always<cmath_nmmatrix_destruct>(&u);
    MTHB_TRY(f, cmath_nmmatrix_construct(&widened));
    f.always<cmath_nmmatrix_destruct>(&widened);
    MTHB_TRY(f, cmath_nmmatrix_construct(&inverse));
    f.always<cmath_nmmatrix_destruct>(&inverse);
    MTHB_TRY(f, cmath_nmmatrix_construct(&q));
    f.always<cmath_nmmatrix_destruct>(&q);

    MTHB_TRY(f, patternValuesToColumn(pattern, &delta, 1.0));
    MTHB_TRY(f, cmath_nmmatrix_submat(&delta, mean));

    MTHB_TRY(f, patternUncertaintiesToColumn(pattern, &u, 1.0));
    if (u.rows > 0) {
        MTHB_TRY(f, cmath_nmmatrix_multiplyT(&u, &u, &widened));
        MTHB_TRY(f, cmath_nmmatrix_addmat(&widened, covariance));
    } else {
        MTHB_TRY(f, cmath_nmmatrix_assign(&widened, covariance));
    }

    // Inverse and log-determinant from one factorisation. A singular widened
    // covariance fails as its inverse would.
    double logAbs = 0.0;
    int32_t sign = 0;
    MTHB_TRY(f, cmath_nmmatrix_inverseLogDeterminant(&widened, &inverse, &logAbs, &sign));
    if (sign == 0)
        MTHB_FAIL(f, CMATH_STATUS_SINGULAR);
    const double logDet = logFromSign(logAbs, sign);

    MTHB_TRY(f, cmath_nmmatrix_multiply(&inverse, &delta, &q));
    const double p = static_cast<double>(mean->rows);
    *logValue = ((p * kLn2Pi + quadraticForm(delta, q)) + logDet) * -0.5;
    return f.exit();
}

} // namespace mthb

namespace {

// The marginalising way: restricts mean and covariance to the p kept features
// (p >= 1, every kept index below the density's dimension) and evaluates the
// kept values and uncertainties there.
int32_t logValueMarginal(const cmath_PDFMultivariateNormal *density,
                         const cmath_featurePattern *pattern, const int32_t *invalid, int32_t k,
                         int32_t n, int32_t p, bool withUncertainties, double *logValue)
{
    mthb::Frame<4> f;
    const double *values = nullptr;
    const double *uncertainties = nullptr;
    MTHB_TRY(f, cstd_vectord_getBeginConst(&pattern->values, &values));
    MTHB_TRY(f, cstd_vectord_getBeginConst(&pattern->uncertainties, &uncertainties));

    // The kept values and uncertainties go straight into the pattern handed to
    // the evaluation, sized once to p.
    cstd_vector32s indexList;
    MTHB_TRY(f, cstd_vector32s_construct(&indexList, p));
    f.always<cstd_vector32s_destruct>(&indexList);
    cmath_featurePattern kept;
    MTHB_TRY(f, cmath_featurePattern_construct(&kept));
    f.always<cmath_featurePattern_destruct>(&kept);
    MTHB_TRY(f, cstd_vectord_resize(&kept.values, p));
    MTHB_TRY(f, cstd_vectord_resize(&kept.uncertainties, withUncertainties ? p : 0));

    int32_t *idx = nullptr;
    double *keptValues = nullptr;
    double *keptUncertainties = nullptr;
    MTHB_TRY(f, cstd_vector32s_getBegin(&indexList, &idx));
    MTHB_TRY(f, cstd_vectord_getBegin(&kept.values, &keptValues));
    MTHB_TRY(f, cstd_vectord_getBegin(&kept.uncertainties, &keptUncertainties));
    // p was counted with the same test, so exactly p features are kept here.
    int32_t next = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (!isKept(invalid, k, i))
            continue;
        idx[next] = i;
        keptValues[next] = values[i];
        if (withUncertainties)
            keptUncertainties[next] = uncertainties[i];
        ++next;
    }

    cmath_nmmatrix subCovariance, subMean;
    MTHB_TRY(f, cmath_nmmatrix_construct(&subCovariance));
    f.always<cmath_nmmatrix_destruct>(&subCovariance);
    MTHB_TRY(f, cmath_nmmatrix_construct(&subMean));
    f.always<cmath_nmmatrix_destruct>(&subMean);
    MTHB_TRY(f, cmath_nmmatrix_resize(&subCovariance, p, p));
    MTHB_TRY(f, cmath_nmmatrix_resize(&subMean, p, 1));
    double *const *mu = density->mean.rowPointers;
    double *const *sigma = density->covariance.rowPointers;
    for (int32_t a = 0; a < p; ++a) {
        subMean.rowPointers[a][0] = mu[idx[a]][0];
        for (int32_t b = 0; b < p; ++b)
            subCovariance.rowPointers[a][b] = sigma[idx[a]][idx[b]];
    }

    MTHB_TRY(f, mthb::logValueGathered(&kept, &subMean, &subCovariance, logValue));
    return f.exit();
}

} // namespace

extern "C" {

MTHB_API int32_t cmath_PDFMultivariateNormal_logValue(cmath_PDFMultivariateNormal *density,
                                                      const cmath_featurePattern *pattern,
                                                      double *logValue)
{
    mthb::Frame<0> f;
    if (density->sampleCount == 0)
        MTHB_FAIL(f, STATUS_DEGENERATE);

    int32_t k = 0, n = 0;
    MTHB_TRY(f, cstd_vector32s_getSize(&pattern->invalidFeatures, &k));
    MTHB_TRY(f, cstd_vectord_getSize(&pattern->values, &n));
    int32_t u = 0;
    MTHB_TRY(f, cstd_vectord_getSize(&pattern->uncertainties, &u));
    if (k == 0 && u == 0)
        return mthb::logValueFull(density, pattern, logValue);

    // Kept features by the validity test: listed indices outside [0, n) and
    // repeats are not features of the pattern, so p may differ from n - k.
    const int32_t *invalid = nullptr;
    MTHB_TRY(f, cstd_vector32s_getBeginConst(&pattern->invalidFeatures, &invalid));
    int32_t p = 0;
    for (int32_t i = 0; i < n; ++i)
        if (isKept(invalid, k, i))
            ++p;
    if (p == 0) {
        *logValue = 0.0;
        return f.exit();
    }
    if (u != 0 && u != n)
        MTHB_FAIL(f, STATUS_DIMENSION_MISMATCH);
    // The matrices must agree with the pattern and with each other: a failed
    // assign may leave a mean and a covariance of different dimensions.
    if (n != density->mean.rows || density->covariance.rows != n || density->covariance.cols != n)
        MTHB_FAIL(f, STATUS_DIMENSION_MISMATCH);

    // A cached inverse means the full evaluation already found this very
    // covariance non-singular, so the degeneracy test would pass: skip its
    // factorisation.
    if (!density->inverseValid)
        MTHB_TRY(f, mthb::testCovarianceDegenerate(&density->covariance));
    MTHB_TRY(f, logValueMarginal(density, pattern, invalid, k, n, p, u != 0, logValue));
    return f.exit();
}

} // extern "C"
