// Internal pieces of the classification records shared by both classifications.
#pragma once

#include <mthb/mthb.h>

#include <cstdint>

namespace mthb {

// qsort order of result entries: descending probability; 0 for equal
// probabilities and for any pair involving a NaN.
int compareCategoryResults(const void *a, const void *b);

// p[i] = exp(l[i] - max l) / sum_j exp(l[j] - max l) for n log-likelihoods, the
// reciprocal of the sum taken once; p may be l. The IEEE results of the steps
// stand for infinite and NaN inputs.
void probabilitiesFromLogs(const double *l, int32_t n, double *p);

// lp[i] = log p[i] of probabilitiesFromLogs formed as a log-softmax,
// (l[i] - max l) - log sum_j exp(l[j] - max l): finite for finite inputs even
// where p[i] underflows to 0. lp may be l.
void logProbabilitiesFromLogs(const double *l, int32_t n, double *lp);

// Fills the n entries {category[i], probability[i]} and sorts them by
// descending probability with compareCategoryResults (entries of equal
// probability in no defined order).
void rankEntries(cmath_categoryResult *entries, const int32_t *category, const double *probability, int32_t n);

} // namespace mthb
