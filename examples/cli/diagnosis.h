/*
 * diagnosis.h - why a class's model cannot score, told from its training
 * data after mthb reports the status: too few samples for a joint set, a
 * feature constant within the class, a feature that copies another (exactly,
 * as a multiple, or shifted), a feature varying only in its last digits; or
 * which feature reaches the magnitudes whose statistics overflow. Each
 * sentence ends with what would help.
 */
#ifndef MTHB_CLI_DIAGNOSIS_H
#define MTHB_CLI_DIAGNOSIS_H

#include "dataset.h"
#include "featureSets.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* After STATUS_DEGENERATE for class c, trained on the rows of data with
 * mask[i] nonzero (every row when mask is NULL) over sets with prior
 * pseudo-samples: writes into message (size bytes) one sentence, starting
 * "class '<name>'", on what makes a covariance singular and what helps. */
void cli_diagnoseDegenerate(const dataset *data, const uint8_t *mask, int32_t c,
                            const cli_featureSets *sets, int32_t prior, char *message, size_t size);

/* After STATUS_OUT_OF_RANGE or STATUS_NOT_FINITE for class c: names the
 * feature of the sets with the largest magnitude in the class's rows. */
void cli_diagnoseRange(const dataset *data, const uint8_t *mask, int32_t c,
                       const cli_featureSets *sets, char *message, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* MTHB_CLI_DIAGNOSIS_H */
