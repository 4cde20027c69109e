/*
 * mthb-c-example - the C interface on a labelled CSV file (default: the Iris
 * data): every third sample is held out, one category model per class (one
 * feature set of all features) learns the others sample by sample, and the
 * held-out samples are classified in one batch by the prepared models.
 *
 *   mthb-c-example [DATA.csv]
 *
 * Every call is checked; the first failure ends the program with its status,
 * and every record is destructed on every path.
 */
#include "dataset.h"

#include <mthb/mthb.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Leaves through `done` on the first failure, keeping its status. */
#define TRY(call)                                                                                  \
    do {                                                                                           \
        if ((status = (call)) < 0)                                                                 \
            goto done;                                                                             \
    } while (0)

static int heldOut(int32_t row)
{
    return row % 3 == 0;
}

int main(int argc, char **argv)
{
    const char *path = argc > 1 ? argv[1] : "iris.csv";
    dataset data;
    char message[512];
    cstd_vector_cmath_categoryModelBayesian models;
    cstd_vector_vector32 sets;
    cmath_featurePattern pattern;
    cmath_categoryModelBayesian *model = NULL;
    cstd_vector32 *set = NULL;
    double *test = NULL, *probabilities = NULL;
    int32_t *best = NULL, *truth = NULL;
    int32_t status = 0, built = 0, i, f, c, tested = 0, correct = 0;

    if (dataset_read(path, &data, message, sizeof message) != DATASET_OK) {
        fprintf(stderr, "mthb-c-example: %s\n", message);
        return 2;
    }
    test = (double *)malloc((size_t)data.rows * (size_t)data.features * sizeof *test);
    probabilities = (double *)malloc((size_t)data.rows * (size_t)data.classes * sizeof *probabilities);
    best = (int32_t *)malloc((size_t)data.rows * sizeof *best);
    truth = (int32_t *)malloc((size_t)data.rows * sizeof *truth);
    if (!test || !probabilities || !best || !truth) {
        fprintf(stderr, "mthb-c-example: out of memory\n");
        status = -1;
        goto done;
    }

    /* One model per class, each with the one set {0, 1, ..., features - 1}. */
    TRY(cstd_vector_cmath_categoryModelBayesian_construct(&models, data.classes));
    built = 1;
    TRY(cstd_vector_vector32_construct(&sets, 1));
    built = 2;
    TRY(cmath_featurePattern_construct(&pattern));
    built = 3;
    TRY(cstd_vector_vector32_getElement(&sets, 0, &set));
    for (f = 0; f < data.features; ++f) {
        const uint32_t index = (uint32_t)f;
        TRY(cstd_vector32_pushBack(set, &index));
    }
    TRY(cstd_vector_cmath_categoryModelBayesian_getBegin(&models, (void **)&model));
    for (c = 0; c < data.classes; ++c) {
        model[c].identifier = c;
        TRY(cmath_categoryModelBayesian_setDependentFeatureSets(&model[c], &sets));
    }

    /* Adaptation, one labelled sample at a time; the held-out rows are kept
     * for the test. */
    for (i = 0; i < data.rows; ++i) {
        const double *row = data.values + (size_t)i * (size_t)data.features;
        if (heldOut(i)) {
            memcpy(test + (size_t)tested * (size_t)data.features, row, (size_t)data.features * sizeof *row);
            truth[tested++] = data.labels[i];
            continue;
        }
        TRY(cstd_vectord_assignElements(&pattern.values, row, data.features));
        TRY(cmath_categoryModelBayesian_adapt(&model[data.labels[i]], &pattern));
    }

    /* Prepared models only read while they score, so a batch needs no copy. */
    TRY(cmath_categoryModelBayesian_prepareList(&models));
    TRY(cmath_categoryModelBayesian_classifyBatch(&models, test, tested, data.features, probabilities, best));
    for (i = 0; i < tested; ++i)
        correct += best[i] == truth[i];
    printf("%s: %ld samples, %ld features, %ld classes; every third sample held out\n", path, (long)data.rows,
           (long)data.features, (long)data.classes);
    printf("held-out accuracy: %ld of %ld (%.1f%%)\n", (long)correct, (long)tested,
           tested > 0 ? 100.0 * correct / tested : 0.0);
    printf("first held-out sample (class %s):", data.classNames[truth[0]]);
    for (c = 0; c < data.classes; ++c)
        printf(" %s %.4f", data.classNames[c], probabilities[c]);
    printf("\n");

done:
    if (built >= 3)
        cmath_featurePattern_destruct(&pattern);
    if (built >= 2)
        cstd_vector_vector32_destruct(&sets);
    if (built >= 1)
        cstd_vector_cmath_categoryModelBayesian_destruct(&models);
    if (status < 0 && built > 0)
        fprintf(stderr, "mthb-c-example: an mthb call failed with status %ld\n", (long)status);
    free(test);
    free(probabilities);
    free(best);
    free(truth);
    dataset_free(&data);
    return status < 0;
}
