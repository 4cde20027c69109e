// Block training: the rows of one class, read in place from a block of doubles
// (cmath_matrixView) and restricted to the features of one set, folded into
// that set's density without building a pattern per row.
#pragma once

#include <mthb/mthb.h>

#include <cstddef>
#include <cstdint>

namespace mthb {

// What foldRows keeps between calls: the statistics of the rows being folded
// (a density of their count, mean and covariance) and the scratch memory of
// the tiles. One workspace serves any number of calls, of any set size; its
// storage grows to the largest and is released by destructFoldWorkspace. The
// caller owns it, so nothing foldRows obtains is released after the density
// has changed: a release that failed then could not be undone.
struct FoldWorkspace {
    cmath_PDFMultivariateNormal block;
    void *scratch = nullptr;       // a block of the memory service, or null
    std::size_t capacity = 0;      // doubles in scratch
};

int32_t constructFoldWorkspace(FoldWorkspace *workspace);
int32_t destructFoldWorkspace(FoldWorkspace *workspace);

// Where a value that foldRows refused lies, or the feature that took a
// statistic out of the range of double (-1 where it does not apply).
struct RowFault {
    intptr_t row = -1;      // the row of X
    int32_t feature = -1;   // the column of X
    double value = 0.0;     // the value refused, or the feature's largest magnitude
};

// Folds the rows rows[0], ..., rows[count - 1] of X (indices into X's rows),
// restricted to the d features set[0], ..., set[d - 1] (columns of X, each
// below X.cols; checked by the caller), into density, as if it had learnt them
// as patterns of d values: the exact centred merge of its statistics with
// those of the rows (statisticsMerge.hpp).
//
// The rows are read once, a tile at a time gathered into contiguous scratch
// memory. Every value is taken as its deviation from the first row learnt;
// each tile gives the mean of those deviations and the scatter about it by
// two passes over the tile (with the compensation of the corrected two-pass
// algorithm: minus the square of the deviations' sum over the count), and the
// tiles are merged exactly (the centred form of statisticsMerge.hpp). So a
// feature constant over the rows gets exactly its constant as mean and
// exactly zero variance whatever the constant, and data far from the origin
// keeps its digits. From the first tile holding a value near the ends of the
// range of double, the tiles are folded through the library's shifted and
// scaled merge instead.
//
// A row with a NaN among the set's features is skipped when nanIsMissing
// (the set does not learn it), else refused with STATUS_NOT_FINITE; an
// infinite value is always refused. No usable row changes nothing.
// density: untrained, or trained with dimension d (else
// STATUS_DIMENSION_MISMATCH).
// Statuses: STATUS_NOT_FINITE (fault: row, feature, value),
// STATUS_COUNT_OVERFLOW (the density's count would pass INT32_MAX),
// STATUS_OUT_OF_RANGE (a statistic not representable; fault: the feature
// whose largest magnitude lies farthest from 1, huge or tiny, and that
// magnitude), memory failures. All or nothing:
// on failure the density is as it was (an untrained one may have had its
// empty matrices resized). fault, when not null, is written on failure only.
int32_t foldRows(cmath_PDFMultivariateNormal *density, FoldWorkspace *workspace, const cmath_matrixView &X,
                 const intptr_t *rows, intptr_t count, const uint32_t *set, int32_t d, bool nanIsMissing,
                 RowFault *fault);

} // namespace mthb
