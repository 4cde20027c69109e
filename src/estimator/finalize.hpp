// Finalizing: the scoring models an estimator derives from its statistics.
#pragma once

#include "estimator/estimator.hpp"
#include "estimator/report.hpp"

#include <cstdint>

namespace mthb::est {

// Derives from learnt's statistics, with e's prior strength and class priors,
// a new ready record:
//  1. The features of the sets whose variance over all the rows learnt is
//     rounding noise of their mean (isNoiseVariance of normal/density.hpp;
//     exactly zero for a constant) are left out of every set; a set left empty
//     is gone. Every feature's moments over all rows are pooled from the
//     classes' statistics, each class read from the first set (in set order)
//     holding the feature that learnt a row of that class.
//  2. With K > 0 pseudo-samples, each scoring density of a class is its
//     statistics (restricted to the set's features kept) folded exactly with
//     the prior: K samples at the mean of all rows, with each feature's
//     within-class pooled variance (sum over classes of n_c var_c / N) and no
//     covariance; a feature whose within-class variance is rounding noise
//     (constant within every class, not over all rows) takes its variance over
//     all rows instead.
//  3. Every scoring density is prepared; one that cannot score is described
//     (diagnosis.hpp), and a class set that learnt no row without a prior to
//     stand in is CMATH_CAUSE_NO_SAMPLES.
//  4. The class priors: uniform, the classes' shares of the rows learnt, or
//     the given ones normalised over the classes.
// Statuses: STATUS_DEGENERATE, STATUS_OUT_OF_RANGE, CSTD_STATUS_BAD_ARGUMENT
// (a class without a given prior), memory failures; report describes them.
int32_t finalizeAside(const cmath_estimator &e, const Learnt &learnt, Ready **ready, Report &report);

} // namespace mthb::est
