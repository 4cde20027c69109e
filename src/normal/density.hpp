// Internal pieces of the multivariate normal density shared by the log density,
// the training update and the density classification.
#pragma once

#include <mthb/mthb.h>

#include <cstdint>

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

// Degeneracy test of a full covariance before a marginalising evaluation.
// A covariance that is not singular by the matrix module's rule (which does not
// depend on the features' units) passes. A singular one fails with
// STATUS_DEGENERATE when some variance equals 0 or some correlation has
// magnitude 1 by cmath_double_equal (a relative tolerance), and passes
// otherwise. Matrix and vector failures are returned unchanged.
int32_t testCovarianceDegenerate(const cmath_nmmatrix *covariance);

// The full evaluation at a pattern without invalid features or uncertainties.
// Fills the density's cache of inverse and log-determinant when it is not
// valid (STATUS_DEGENERATE for a singular covariance, cache left invalid).
// A 1 x 1 covariance of +infinity (or NaN) gives 0.0 before any shape is used;
// a pattern of another length meets the matrix module's shape mismatch.
// *logValue is written only on success.
int32_t logValueFull(cmath_PDFMultivariateNormal *density, const cmath_featurePattern *pattern,
                     double *logValue);

// The full evaluation at m values x (the same statuses as logValueFull after the
// pattern's queries): for callers that hold the values in an array of their own.
int32_t logValueFullValues(cmath_PDFMultivariateNormal *density, const double *x, int32_t m,
                           double *logValue);

// The evaluation of pattern (values, and uncertainties when it has them, which
// widen the covariance by u u^T) against mean (p x 1) and covariance (p x p).
// A 1 x 1 covariance of +infinity (or NaN) gives 0.0. A singular widened
// covariance fails with the matrix module's status. *logValue is written only
// on success.
int32_t logValueGathered(const cmath_featurePattern *pattern, const cmath_nmmatrix *mean,
                         const cmath_nmmatrix *covariance, double *logValue);

} // namespace mthb
