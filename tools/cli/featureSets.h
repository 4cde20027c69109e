/*
 * featureSets.h - the dependent feature sets of the category models: built
 * from --sets "0,1;2,3", --naive or the default (one set of all features),
 * with features left out, checked against the memory their covariances need,
 * printed in short, and handed to mthb as a cstd_vector_vector32.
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

/* The most that the covariances and cached inverses of all models may take:
 * 8 GiB. A set of s features costs 16 s^2 bytes per class (covariance and
 * inverse); a set may moreover hold no more than 46340 features, whose
 * covariance has INT32_MAX entries, the most a matrix of mthb holds. */
#define CLI_MAX_MODEL_BYTES (8.0 * 1024.0 * 1024.0 * 1024.0)
#define CLI_MAX_SET_FEATURES 46340

typedef struct cli_featureSets {
    int32_t count;     /* sets */
    int32_t *sizes;    /* features per set */
    uint32_t *indices; /* the sets' feature indices, set after set */
} cli_featureSets;

/* Builds the sets of a model of `features` features: parsed from text when it
 * is not NULL ("0,1;2,3": sets separated by semicolons, 0-based indices
 * separated by commas, no index twice in a set), else one set per feature
 * when naive, else one set of all features. Reports a malformed text.
 * Returns CLI_EXIT_OK, CLI_EXIT_BAD_INPUT or CLI_EXIT_FAILED_CALL (memory). */
int cli_featureSets_build(const char *text, int naive, int32_t features, cli_featureSets *sets);

/* Releases the sets; *sets is zeroed. Safe on zeroed sets. */
void cli_featureSets_free(cli_featureSets *sets);

/* Removes every feature f with leave[f] nonzero from every set; a set left
 * empty disappears. Returns the sets that remain. */
int32_t cli_featureSets_leaveOut(cli_featureSets *sets, const uint8_t *leave);

/* Whether the models of `classes` classes over these sets fit the limits
 * above; reports the set that does not, with what it needs and what helps.
 * Returns CLI_EXIT_OK or CLI_EXIT_BAD_INPUT. */
int cli_featureSets_checkMemory(const cli_featureSets *sets, int32_t classes);

/* The size of the largest set. */
int32_t cli_featureSets_largest(const cli_featureSets *sets);

/* The largest feature index of the sets plus one (0 without sets). */
int32_t cli_featureSets_width(const cli_featureSets *sets);

/* Constructs vector with a copy of the sets, as setDependentFeatureSets takes
 * them. Returns the status of the first failing call (vector then
 * unconstructed). */
int32_t cli_featureSets_toVector(const cli_featureSets *sets, cstd_vector_vector32 *vector);

/* Builds the sets of a category model. Returns CLI_EXIT_OK or
 * CLI_EXIT_FAILED_CALL (reported). */
int cli_featureSets_fromModel(const cmath_categoryModelBayesian *model, cli_featureSets *sets);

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
