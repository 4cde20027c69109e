/*
 * featureSets.h - the dependent feature sets of the command line: --sets
 * "0,1;2,3" parsed into the groups the estimator takes
 * (cmath_estimator_setFeatureSets), and the sets an estimator uses printed in
 * short.
 */
#ifndef MTHB_CLI_FEATURE_SETS_H
#define MTHB_CLI_FEATURE_SETS_H

#include <mthb/mthb.h>

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct cli_featureSets {
    int32_t count;    /* sets */
    int32_t *sizes;   /* features per set */
    int32_t *indices; /* the sets' feature indices, set after set */
} cli_featureSets;

/* Parses --sets text for rows of `features` features: sets separated by
 * semicolons, 0-based indices from 0 to features - 1 separated by commas,
 * spaces around them ignored, no index twice in a set. Reports a malformed
 * text. Returns CLI_EXIT_OK, CLI_EXIT_BAD_INPUT or CLI_EXIT_FAILED_CALL
 * (memory); *sets is zeroed on failure. */
int cli_featureSets_parse(const char *text, int32_t features, cli_featureSets *sets);

/* The sets of an estimator (cmath_estimator_getFeatureSets) as feature sets.
 * Returns CLI_EXIT_OK or CLI_EXIT_FAILED_CALL (reported). */
int cli_featureSets_fromVector(const cstd_vector_vector32 *vector, cli_featureSets *sets);

/* Releases the sets; *sets is zeroed. Safe on zeroed sets. */
void cli_featureSets_free(cli_featureSets *sets);

/* Prints the sets in short: every index of a set of up to 8 features
 * ({0,1,2,3}), else a run as {0..99999} and other sets as
 * {0,1,2,...,63 (61 features)}; up to 8 sets, else the first three, "...",
 * the last and the number of sets. */
void cli_featureSets_print(FILE *out, const cli_featureSets *sets);

/* Writes feature indices as "0, 32, 39" into text (size bytes), in short when
 * there are more than 8: "0, 1, 2, ..., 99 (100 features)". 96 bytes hold any
 * list. */
void cli_formatFeatureList(char *text, size_t size, const int32_t *indices, int32_t count);

#ifdef __cplusplus
}
#endif

#endif /* MTHB_CLI_FEATURE_SETS_H */
