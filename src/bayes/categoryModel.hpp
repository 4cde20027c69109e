// Internal pieces of the Bayesian category model shared by the match score,
// the classification and the adaptation.
#pragma once

#include <mthb/mthb.h>

#include <cstddef>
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

// A pattern's vectors, read once per score or classification.
struct PatternView {
    const double *values = nullptr;
    const double *uncertainties = nullptr; // null: no uncertainties
    const int32_t *invalid = nullptr;
    int32_t valueCount = 0;
    int32_t uncertaintyCount = 0;
    int32_t invalidCount = 0;
};

// Reads the pattern's sizes and starts into view.
int32_t viewPattern(const cmath_featurePattern *pattern, PatternView *view);

// Whether the viewed pattern lists index among its invalid features.
inline bool listedInvalid(const PatternView &view, int32_t index)
{
    for (int32_t e = 0; e < view.invalidCount; ++e)
        if (view.invalid[e] == index)
            return true;
    return false;
}

// Features per set that scoring and adaptation gather in the frame; larger
// sets take one block.
inline constexpr std::size_t kStackSet = 64;

// Whether the model has learnt: it holds densities and every one of them has
// samples.
bool isTrained(const cmath_categoryModelBayesian *model);

// The match score of a viewed pattern: the sum over density i of its log
// density at set i's features of the pattern, a feature the pattern lists as
// invalid left out (marginalised) and a set without valid feature adding 0.
// STATUS_MODEL_INCONSISTENT for more densities than sets,
// STATUS_DIMENSION_MISMATCH for a set index outside the pattern, the log
// density's failures. *score written only on success.
int32_t scoreModel(cmath_categoryModelBayesian *model, const PatternView &view, double *score);

} // namespace mthb
