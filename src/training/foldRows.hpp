// Block training: the rows of a block of doubles (cmath_matrixView), read in
// place, each folded into the densities of its class, one density per feature
// set, without building a pattern per row.
#pragma once

#include "training/labels.hpp"

#include <mthb/mthb.h>

#include <cstdint>

namespace mthb {

// The feature sets every class learns: set s reads the sizes[s] columns
// columns[s][0 ..] of the block (each below its cols; checked by the caller).
// A column may lie in several sets, and twice in one.
struct FoldSets {
    int32_t count;
    const uint32_t *const *columns;
    const int32_t *sizes;
};

// What foldRows refused, where it applies (-1 elsewhere): the row and the
// feature (a column of the block) of a refused value, or the feature whose
// largest magnitude lies farthest from 1 (huge or tiny) when a statistic
// leaves the range of double; the class (an index of the map) and the set.
struct RowFault {
    intptr_t row = -1;
    int32_t feature = -1;
    double value = 0.0;
    int32_t classIndex = -1;
    int32_t set = -1;
};

// Folds the rows of X into densities. Row r belongs to the class
// classes->find(labels[r]); with labels null every row belongs to class 0
// (classes is then null). Class c learns the sets sets[c] when perClass, else
// sets[0] as every class. targets[c] holds class c's densities, one per set,
// or is null for a class that no row has; targets[c][s] learns the columns of
// set s of class c's rows, as if it had learnt them as patterns: the exact
// centred merge of its statistics with those of the rows (statisticsMerge.hpp).
//
// The rows are read once, in order, each gathered into its class's tile (the
// columns of every set, once for all of them). A full tile is folded set by
// set: its mean and the scatter about it by two passes over the tile (with
// the compensation of the corrected two-pass algorithm), the scatter as a
// symmetric rank-k update (scatter.hpp), merged exactly with the statistics
// of the tiles before. Every value is taken as its deviation from the set's
// first row, scaled by a power of two per feature (exact) so that nothing
// over- or underflows whatever the magnitudes: a feature constant over the
// rows gets exactly its constant as mean and exactly zero variance, data far
// from the origin keeps its digits, and only statistics that double cannot
// represent are refused.
//
// A row with a NaN among a set's features is skipped by that set when
// nanIsMissing, else refused with STATUS_NOT_FINITE; an infinity is always
// refused (the fault names the first set holding its feature). A set without
// usable rows changes nothing.
// Statuses: CSTD_STATUS_BAD_ARGUMENT (a label without a class: row),
// STATUS_DIMENSION_MISMATCH (a trained target of another dimension than its
// set, or whose matrices disagree: class, set), STATUS_NOT_FINITE (row,
// feature, value, class, set), STATUS_COUNT_OVERFLOW (a count past
// INT32_MAX: class, set), STATUS_OUT_OF_RANGE (a statistic not representable:
// class, set, feature, magnitude), memory failures. fault, when not null, is
// written on failure only.
// All or nothing: every target's fold is decided before the first is changed
// (untrained targets may have been given their shapes). The call's scratch is
// released at its exit, after the targets changed: a release that fails
// there, which only fault injection of the memory service can make happen,
// is returned with the targets trained.
int32_t foldRows(const cmath_matrixView &X, const int32_t *labels, const LabelMap *classes,
                 cmath_PDFMultivariateNormal *const *targets, const FoldSets *sets, bool perClass, bool nanIsMissing,
                 RowFault *fault);

} // namespace mthb
