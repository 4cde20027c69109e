// The statistics a density can hold, checked where they come from outside the
// training: a stored file, a message, a caller's own numbers.
#pragma once

#include <mthb/mthb.h>

#include <cfloat>
#include <cstdint>

namespace mthb {

// The factor c of the tolerance tau = c * m * DBL_EPSILON of the positive
// semi-definiteness test below (m the number of features of positive
// variance). Training forms the covariance by a running centred merge over up
// to 2^31 samples, and every merge step rounds every entry once more, so the
// correlations of a rank-deficient covariance drift from their exact values
// like a random walk, about sqrt(N) / 4 ulps after N samples: the block left
// after the rank's pivots of a singular matrix then holds entries, negative
// pivots among them, of about 250 ulps after a million collinear samples
// learnt one at a time (batches stay within 2 ulps). At 2^31 samples that is
// about 1.2e4 ulps; c = 2^16 covers it with a margin of five, and tau, about
// 1.5e-11 per feature, still refuses any real indefiniteness (a correlation
// of 1 + 1e-10 between two features is refused).
inline constexpr double kSemidefiniteFactor = 65536.0;

// Whether count, mean and covariance are statistics some training could have
// produced. In order:
//  1. count >= 0, else STATUS_INVALID_STATISTICS.
//  2. Shapes, else STATUS_DIMENSION_MISMATCH. Count 0 (untrained): both
//     matrices hold no element, mean 0 x 0 or 0 x 1 and covariance 0 x 0.
//     Count > 0: mean n x 1 and covariance n x n for some n >= 0 (n = 0 is a
//     density over no features, as training on empty patterns gives).
//  3. Every entry finite, but for a 1 x 1 covariance of +infinity (a
//     one-feature density without information, whose mean is still finite);
//     else STATUS_NOT_FINITE.
//  4. Else STATUS_INVALID_STATISTICS for a negative variance, a covariance that
//     is not exactly symmetric (c_ij == c_ji: training computes one triangle
//     and mirrors it), a feature of zero variance whose row holds a nonzero
//     covariance, or a covariance that is not positive semi-definite.
// Positive semi-definiteness is judged without units: the features of
// positive variance are equilibrated, B = D C D with d_i = 1 / sqrt(c_ii), so
// that B has unit diagonal, and B is factored by Cholesky with diagonal
// pivoting (the largest remaining diagonal first). Every entry of B must have
// magnitude at most 1 + tau (Cauchy-Schwarz), and once the largest remaining
// diagonal is at most tau, every entry of the remaining block must have
// magnitude at most tau; tau = kSemidefiniteFactor * m * DBL_EPSILON. Scaling
// a feature by any positive factor changes B only by rounding, so features in
// units of 1e-150 or 1e150 are judged alike.
// Reads the matrices' elements only. The work array lives in the frame up to
// 32 features of positive variance; beyond, it takes one block of the memory
// service, whose failure is returned unchanged.
int32_t checkStatistics(int32_t count, const cmath_nmmatrix *mean, const cmath_nmmatrix *covariance);

} // namespace mthb
