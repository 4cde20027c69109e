/*
 * mergedDiagnosis.h - why a class's merged model cannot score, told from
 * what rank 0 holds after the reduction: the statistics of all ranks (count,
 * minimum and maximum of each feature in the class) and the merged model's
 * means and covariances, since no rank holds the class's rows. The sentences
 * are those of cli_diagnoseDegenerate and cli_diagnoseRange (diagnosis.h),
 * which read the rows: too few samples for a joint set, a feature constant
 * within the class, a feature varying only in its last digits, a pair of
 * features on a line (from their correlation of magnitude 1), the feature of
 * the largest magnitude.
 */
#ifndef MTHB_MPI_MERGED_DIAGNOSIS_H
#define MTHB_MPI_MERGED_DIAGNOSIS_H

#include "featureSets.h"
#include "statistics.h"

#include <mthb/mthb.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* After STATUS_DEGENERATE for class c (named name), whose merged model over
 * sets, trained with prior pseudo-samples, is model: writes into message
 * (size bytes) one sentence, starting "class '<name>'", on what makes a
 * covariance singular and what helps. */
void mpi_diagnoseDegenerate(const cli_classStatistics *stats, int32_t c, const char *name,
                            const cli_featureSets *sets, int32_t prior,
                            const cmath_categoryModelBayesian *model, char *message, size_t size);

/* After STATUS_OUT_OF_RANGE or STATUS_NOT_FINITE for class c: names the
 * feature of the sets with the largest magnitude in the class. */
void mpi_diagnoseRange(const cli_classStatistics *stats, int32_t c, const char *name,
                       const cli_featureSets *sets, char *message, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* MTHB_MPI_MERGED_DIAGNOSIS_H */
