// Internal pieces of the multivariate normal density shared by the log density,
// the training update, the density classification and the category model.
#pragma once

#include <mthb/mthb.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

namespace mthb {

// ln 2 pi as a double (bit pattern 0x3FFD67F1C864BEB4).
inline constexpr double kLn2Pi = 1.8378770664093453;

// Resizes column to m x 1 and sets element i to (1 / x) * value i of pattern,
// the reciprocal computed once. Returns the first failing status of the size
// query, the start query or the resize (no element written then), else the
// status of the resize.
int32_t patternValuesToColumn(const cmath_featurePattern *pattern, cmath_nmmatrix *column, double x);

// The same over the pattern's uncertainties; a pattern without uncertainties
// gives a 0 x 1 column.
int32_t patternUncertaintiesToColumn(const cmath_featurePattern *pattern, cmath_nmmatrix *column,
                                     double x);

// The shape invariants of a trained density: mean d x 1, covariance d x d and,
// while inverseValid is 1, inverseCovariance d x d. A failed assign or a failed
// erase in a vector of densities can leave a density whose matrices come from
// two records; every operation that reads a density's matrices checks these
// first. Returns 0 (an untrained density passes: its matrices are not read) or
// STATUS_DIMENSION_MISMATCH; *dimension receives d when given.
inline int32_t checkShape(const cmath_PDFMultivariateNormal *density, int32_t *dimension = nullptr)
{
    const int32_t d = density->mean.rows;
    if (density->sampleCount != 0) {
        if (density->mean.cols != 1 || density->covariance.rows != d || density->covariance.cols != d)
            return STATUS_DIMENSION_MISMATCH;
        if (density->inverseValid != 0 &&
            (density->inverseCovariance.rows != d || density->inverseCovariance.cols != d))
            return STATUS_DIMENSION_MISMATCH;
    }
    if (dimension != nullptr)
        *dimension = d;
    return 0;
}

// A 1 x 1 covariance whose element is +infinity marks a one-feature density
// without information. Exactly +infinity: a NaN variance is not the marker but
// a broken statistic, which every reader refuses.
inline bool isUninformative(const cmath_nmmatrix *covariance)
{
    return covariance->rows == 1 && covariance->cols == 1 &&
           covariance->rowPointers[0][0] == std::numeric_limits<double>::infinity();
}

// Whether the log density at n values without invalid features or
// uncertainties reads the density's cache and nothing else: trained, of
// consistent shapes (checkShape) and dimension n, its cache valid, and not the
// one-feature density without information.
inline bool isPrepared(const cmath_PDFMultivariateNormal *density, int32_t n)
{
    return density->sampleCount != 0 && density->inverseValid != 0 && density->mean.rows == n &&
           checkShape(density) == 0 && !isUninformative(&density->covariance);
}

// The rounding-noise rule: a variance whose standard deviation is not above
// DBL_EPSILON times its mean's magnitude is zero. Such a spread is below the
// rounding of the values themselves (a constant feature whose mean rounded),
// and the rule is relative to the mean, so it does not depend on the units.
inline bool isNoiseVariance(double variance, double mean)
{
    const double noise = DBL_EPSILON * std::fabs(mean);
    return !(variance > noise * noise);
}

// Degeneracy test of a full covariance before a marginalising evaluation.
// A variance that is rounding noise of its mean (isNoiseVariance) fails with
// STATUS_DEGENERATE. A covariance that is not singular by the matrix module's
// rule (which does not depend on the features' units) passes. A singular one
// fails with STATUS_DEGENERATE when some variance equals 0 or some correlation
// has magnitude 1 by cmath_double_equal (a relative tolerance), and passes
// otherwise. Matrix and vector failures are returned unchanged.
int32_t testCovarianceDegenerate(const cmath_nmmatrix *covariance, const cmath_nmmatrix *mean);

// The inverse covariance and its log-determinant of a trained density whose
// shapes were checked, into inverse (resized to d x d), the density only read:
// STATUS_DEGENERATE for a singular covariance or a variance that is rounding
// noise. *representable is false when the inverse is not representable in
// double precision (an entry or the log-determinant not finite); the density
// is then scored through the equilibrated factor. Outputs written on success.
int32_t inverseOf(const cmath_PDFMultivariateNormal *density, cmath_nmmatrix *inverse, double *logDeterminant,
                  bool *representable);

// Fills the density's cache of inverse covariance and log-determinant when it
// is not valid. STATUS_DEGENERATE for a singular covariance or a variance that
// is rounding noise (cache left invalid). When the inverse is not
// representable in double precision (an entry would overflow), the cache stays
// invalid and the status is 0: the evaluation then takes the scaled way. The
// shapes must have been checked. Writes the density only to store a valid
// cache.
int32_t fillCache(cmath_PDFMultivariateNormal *density);

// The full evaluation at the d values x of a trained density whose shapes were
// checked: with the cached inverse when it is valid (read only), else filling
// the cache first (fillCache). m values of another number than d give
// CMATH_STATUS_SHAPE_MISMATCH; a 1 x 1 covariance of +infinity gives 0.0
// before any shape is used. A non-finite value gives STATUS_NOT_FINITE, a log
// density that overflows STATUS_OUT_OF_RANGE. *logValue written only on
// success.
int32_t logValueFullValues(cmath_PDFMultivariateNormal *density, const double *x, int32_t m, double *logValue);

// The same, never writing the density: it must hold a valid cache or the
// evaluation takes the scaled way. For prepared densities shared by threads.
int32_t logValueFullReadOnly(const cmath_PDFMultivariateNormal *density, const double *x, double *logValue);

// The marginal evaluation at p kept features: kept[i] indexes the density's
// features, x and u (null: no uncertainties) are indexed the same way (d
// entries each; only the kept ones are read and must be finite). The kept
// block of the covariance is widened by u u^T, equilibrated by powers of two
// and factored by a pivoted Cholesky decomposition; a singular widened block
// gives CMATH_STATUS_SINGULAR, as its inverse would. Reads the density only.
// The degeneracy test of the full covariance is the caller's.
int32_t logValueKept(const cmath_PDFMultivariateNormal *density, const double *x, const double *u,
                     const int32_t *kept, int32_t p, double *logValue);

// The log density at a pattern given as arrays: n values x, their
// uncertainties u (null: none), and the p features that are used, kept[] (null:
// every feature, p = n). The ways of the log density: an untrained density
// fails with STATUS_DEGENERATE; shapes are checked (checkShape); without
// uncertainties and with every feature kept, the full way (logValueFullValues);
// otherwise no kept feature gives 0.0, a length other than the density's
// dimension STATUS_DIMENSION_MISMATCH, a one-feature density of covariance
// [+infinity] 0.0, a kept value or uncertainty that is not finite
// STATUS_NOT_FINITE, then the degeneracy test of the full covariance (skipped
// when the cache shows it regular) and the marginal evaluation. The density is
// written only to fill its cache; *logValue only on success.
int32_t logValueOfValues(cmath_PDFMultivariateNormal *density, const double *x, int32_t n, const double *u,
                         const int32_t *kept, int32_t p, double *logValue);

// The log density of a density prepared for n values (isPrepared) at the
// values of a pattern taken at n positions: value k is values[indices[k]].
// An index that is not below limit gives STATUS_DIMENSION_MISMATCH before any
// value is read; a value that is not finite STATUS_NOT_FINITE, a log density
// that overflows STATUS_OUT_OF_RANGE. Reads the density only; *logValue
// written only on success.
int32_t logValuePrepared(const cmath_PDFMultivariateNormal *density, const double *values, const uint32_t *indices,
                         int32_t n, uint32_t limit, double *logValue);

// Whether other (trained) can be folded into density: shapes consistent, the
// same dimension when density is trained (else STATUS_MODEL_MISMATCH), and
// other's statistics finite (else STATUS_NOT_FINITE).
int32_t checkMergeable(const cmath_PDFMultivariateNormal *density, const cmath_PDFMultivariateNormal *other);

} // namespace mthb
