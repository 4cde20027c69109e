// Scoring a block of rows against a list of category models: the one kernel
// behind batch classification and the estimator's prediction.
#pragma once

#include <mthb/mthb.h>

#include <cstdint>

namespace mthb {

// The log-likelihood of every row of X under every model of models (the match
// score of the row taken as a pattern), written as out[i * K + k] for row i and
// model k of the K models. Every set index must be below X.cols
// (STATUS_DIMENSION_MISMATCH otherwise). A NaN value is a missing feature when
// nanIsMissing: each set holding it is evaluated on its other features
// (marginalised), and a set with no valid feature adds 0; otherwise a NaN is
// STATUS_NOT_FINITE, as an infinite value always is. The whole block is checked
// before anything is written: on failure out is untouched and *failedRow (when
// failedRow is not null) receives the first row at fault, or -1 when no row is
// to blame. Prepared models are only read, so any number of threads may score
// one list at once.
//
// The models are never written: a density that is not prepared is inverted
// for the call (prepare the models to score them repeatedly). Statuses:
// STATUS_MODEL_INCONSISTENT (more densities than sets), STATUS_DEGENERATE (an
// untrained density, a singular covariance), CMATH_STATUS_SHAPE_MISMATCH (a
// set whose size is not its density's dimension), STATUS_DIMENSION_MISMATCH,
// STATUS_NOT_FINITE, STATUS_OUT_OF_RANGE (a log-likelihood beyond the range of
// double), CMATH_STATUS_SINGULAR (the marginal of a set, for a row's missing
// features, is singular), CSTD_STATUS_BAD_ARGUMENT (negative rows or columns,
// null data or out with something to read or write), memory failures.
int32_t scoreRows(const cstd_vector_cmath_categoryModelBayesian *models, const cmath_matrixView &X,
                  bool nanIsMissing, double *out, intptr_t *failedRow);

} // namespace mthb
