// Internal pieces of the Bayesian category model shared by the match score,
// the classification and the adaptation.
#pragma once

#include <mthb/mthb.h>

#include <cstdint>

namespace mthb {

// Cuts pattern down to one dependent feature set: subPattern's values become
// the pattern's values at the set's indices, in the set's order (a repeated
// index is copied again), and, when the pattern has uncertainties, its
// uncertainties the pattern's uncertainties at those indices; otherwise its
// uncertainties are left empty. subPattern's invalidFeatures are not touched.
//  pattern:    the pattern to read.
//  featureSet: the set's indices, each read as a signed 32-bit position.
//  subPattern: a constructed pattern whose values and uncertainties are
//              replaced.
// An index that is negative, not below the pattern's number of values or, when
// the pattern has uncertainties, not below their number fails with
// STATUS_DIMENSION_MISMATCH before anything is read at it. Container failures
// are returned unchanged. After a failure subPattern holds the entries
// gathered so far.
int32_t gatherFeatureSet(const cmath_featurePattern *pattern, const cstd_vector32 *featureSet,
                         cmath_featurePattern *subPattern);

} // namespace mthb
