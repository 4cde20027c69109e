// Why a class cannot be learnt or cannot score, told from its statistics, as
// data and one sentence (cmath_estimatorFailure). The rules that tell a
// constant feature and two features that copy each other are written here
// once; every front end reads their verdicts from the failure record.
#pragma once

#include "estimator/estimator.hpp"
#include "estimator/report.hpp"
#include "training/foldRows.hpp"

#include <cstdint>

namespace mthb::est {

// A value refused while class k learnt set s, or a statistic out of range
// (status STATUS_NOT_FINITE or STATUS_OUT_OF_RANGE, as foldRows reports them).
void describeRowFault(Report &report, int32_t status, const RowFault &fault, const Learnt &learnt, int32_t k,
                      int32_t s);

// A statistic of class k that leaves the range of double: the feature among
// the p features of density (a scoring model or the statistics of set s)
// whose mean or spread lies farthest from 1, huge or tiny.
void describeOutOfRange(Report &report, const Learnt &learnt, int32_t k, int32_t s,
                        const cmath_PDFMultivariateNormal &density, const uint32_t *features, int32_t p);

// Why the scoring density of class k for the p features (from set s of the
// statistics, setCount sets in all) is singular, from that density (the
// class's statistics with the prior of priorStrength pseudo-samples folded
// in) and the rows the set learnt:
//  1. without a prior, at most p rows: too few (a covariance of p features
//     needs p + 1 rows);
//  2. a feature whose variance is zero, or rounding noise of its mean (the
//     library's rule, isNoiseVariance of normal/density.hpp): constant;
//  3. two features a, b whose correlation is 1 to the tolerance of the
//     matrix module's singularity rule for p features,
//     c_ab^2 >= (1 - 4 p DBL_EPSILON) c_aa c_bb (unit-free): one copies the
//     other, as a copy, a multiple or a shifted multiple;
//  4. otherwise features in linear combination.
void describeSingular(Report &report, const Learnt &learnt, int32_t k, int32_t s, const uint32_t *features,
                      int32_t p, const cmath_PDFMultivariateNormal &density, int32_t rowsLearnt,
                      int32_t priorStrength, int32_t setCount);

} // namespace mthb::est
