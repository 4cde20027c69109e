/*
 * crossValidation.c - the folds, the estimator of each and its test samples.
 *
 * The rows are put in fold order once, so that the training rows of a fold
 * are the block before it and the block after it, learnt in two calls, and
 * its test rows one block, scored in one.
 */
#include "crossValidation.h"

#include "messages.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

void cli_crossValidation_free(cli_crossValidation *cv)
{
    free(cv->fold);
    free(cv->predicted);
    free(cv->probabilities);
    free(cv->foldTotal);
    free(cv->foldCorrect);
    free(cv->leftOutFolds);
    memset(cv, 0, sizeof *cv);
}

/* The rows of a data set in fold order. */
typedef struct foldRows {
    const dataset *data;
    int32_t *order;  /* rows: the data's row at each place */
    int32_t *start;  /* folds + 1: the first place of each fold */
    double *values;  /* rows x features, in fold order */
    int32_t *labels; /* rows, in fold order: class indices */
} foldRows;

static const char *nameOfClass(void *context, int32_t label)
{
    const foldRows *rows = (const foldRows *)context;
    return rows->data->classNames[label];
}

static cmath_matrixView rowsAt(const foldRows *rows, int32_t first, int32_t count)
{
    cmath_matrixView X;
    const int32_t F = rows->data->features;
    X.data = rows->values + (size_t)first * (size_t)F;
    X.rows = count;
    X.cols = F;
    X.rowStride = F;
    X.colStride = 1;
    return X;
}

/* Learns the rows of the other folds and finalizes. */
static int trainFold(foldRows *rows, int32_t f, const cli_trainingOptions *training, cmath_estimator *estimator)
{
    const int32_t N = rows->data->rows, first = rows->start[f], end = rows->start[f + 1];
    char context[32];
    int32_t part;
    int exitStatus = cli_configureSets(estimator, training, rows->data->features);
    snprintf(context, sizeof context, "fold %ld: ", (long)f + 1);
    if (exitStatus == CLI_EXIT_OK)
        exitStatus = cli_configurePriors(estimator, training);
    for (part = 0; exitStatus == CLI_EXIT_OK && part < 2; ++part) {
        const int32_t from = part == 0 ? 0 : end, count = part == 0 ? first : N - end;
        cmath_estimatorFailure failure;
        cmath_matrixView X = rowsAt(rows, from, count);
        int32_t prior = 0;
        if (count == 0 ||
            cli_accumulate(estimator, &X, rows->labels + from, nameOfClass, rows, &failure) >= 0)
            continue;
        cmath_estimator_getPriorStrength(estimator, &prior);
        exitStatus = cli_reportEstimatorFailure(&failure, prior, "%scmath_estimator_accumulate", context);
    }
    return exitStatus == CLI_EXIT_OK ? cli_finalize(estimator, training, context) : exitStatus;
}

/* Marks `count` distinct features of row (features values) missing, chosen
 * at random. */
static void markMissing(double *row, int32_t features, int32_t count, dataset_random *random, int32_t *scratch)
{
    int32_t k;
    for (k = 0; k < features; ++k)
        scratch[k] = k;
    for (k = 0; k < count; ++k) {
        const int32_t j = k + (int32_t)dataset_random_below(random, (uint32_t)(features - k));
        const int32_t t = scratch[k];
        scratch[k] = scratch[j];
        scratch[j] = t;
        row[scratch[k]] = NAN;
    }
}

/* Classifies the test rows of fold f with the fold's estimator. */
static int testFold(const foldRows *rows, int32_t f, const cmath_estimator *estimator, cli_crossValidation *cv,
                    dataset_random *random, double *probabilities, int32_t *best, double *block, int32_t *shuffle)
{
    const dataset *data = rows->data;
    const int32_t C = data->classes, F = data->features, first = rows->start[f], n = rows->start[f + 1] - first;
    cmath_estimatorFailure failure;
    cmath_matrixView X = rowsAt(rows, first, n);
    int32_t t, r;
    if (cmath_estimator_predictProba(estimator, &X, probabilities, best, &failure) < 0)
        return cli_reportEstimatorFailure(&failure, 0, "fold %ld: cmath_estimator_predictProba", (long)f + 1);
    for (t = 0; t < n; ++t) {
        const int32_t i = rows->order[first + t];
        cv->predicted[i] = best[t];
        memcpy(cv->probabilities + (size_t)i * (size_t)C, probabilities + (size_t)t * (size_t)C,
               (size_t)C * sizeof *probabilities);
        ++cv->foldTotal[f];
        cv->foldCorrect[f] += best[t] == data->labels[i];
    }
    /* The same rows with features missing, rate by rate. */
    for (r = 0; r < cv->rateCount; ++r) {
        memcpy(block, X.data, (size_t)n * (size_t)F * sizeof *block);
        for (t = 0; t < n; ++t)
            markMissing(block + (size_t)t * (size_t)F, F, cv->invalid[r], &random[r], shuffle);
        X.data = block;
        if (cmath_estimator_predictProba(estimator, &X, probabilities, best, &failure) < 0)
            return cli_reportEstimatorFailure(&failure, 0, "fold %ld: cmath_estimator_predictProba (missing features)",
                                              (long)f + 1);
        for (t = 0; t < n; ++t)
            cv->rateCorrect[r] += best[t] == data->labels[rows->order[first + t]];
    }
    return CLI_EXIT_OK;
}

int cli_crossValidate(const dataset *data, const cli_trainingOptions *training, int32_t folds, uint64_t seed,
                      const double *rates, int rateCount, cli_crossValidation *cv)
{
    const int32_t C = data->classes, F = data->features, N = data->rows;
    dataset_random random[CLI_MAX_RATES];
    foldRows rows;
    int32_t *best = (int32_t *)malloc((size_t)N * sizeof *best);
    int32_t *shuffle = (int32_t *)malloc((size_t)F * sizeof *shuffle);
    double *probabilities = (double *)malloc((size_t)N * (size_t)C * sizeof *probabilities);
    double *block = rateCount > 0 ? (double *)malloc((size_t)N * (size_t)F * sizeof *block) : NULL;
    int exitStatus = CLI_EXIT_OK;
    int32_t f, i, k, r;

    memset(cv, 0, sizeof *cv);
    memset(&rows, 0, sizeof rows);
    rows.data = data;
    rows.order = (int32_t *)malloc((size_t)N * sizeof *rows.order);
    rows.start = (int32_t *)calloc((size_t)folds + 1, sizeof *rows.start);
    rows.values = (double *)malloc((size_t)N * (size_t)F * sizeof *rows.values);
    rows.labels = (int32_t *)malloc((size_t)N * sizeof *rows.labels);
    cv->folds = folds;
    cv->fold = (int32_t *)malloc((size_t)N * sizeof *cv->fold);
    cv->predicted = (int32_t *)malloc((size_t)N * sizeof *cv->predicted);
    cv->probabilities = (double *)malloc((size_t)N * (size_t)C * sizeof *cv->probabilities);
    cv->foldTotal = (long *)calloc((size_t)folds, sizeof *cv->foldTotal);
    cv->foldCorrect = (long *)calloc((size_t)folds, sizeof *cv->foldCorrect);
    cv->leftOutFolds = (int32_t *)calloc((size_t)F, sizeof *cv->leftOutFolds);
    if (!best || !shuffle || !probabilities || (rateCount > 0 && !block) || !rows.order || !rows.start ||
        !rows.values || !rows.labels || !cv->fold || !cv->predicted || !cv->probabilities || !cv->foldTotal ||
        !cv->foldCorrect || !cv->leftOutFolds || dataset_assignFolds(data, folds, seed, cv->fold) != 0) {
        exitStatus = cli_outOfMemory();
        goto done;
    }
    /* Fold order, each fold's rows in the data's order. */
    for (i = 0; i < N; ++i)
        ++rows.start[cv->fold[i] + 1];
    for (f = 0; f < folds; ++f)
        rows.start[f + 1] += rows.start[f];
    {
        int32_t *next = best; /* the next place of each fold, in the room of best */
        memcpy(next, rows.start, (size_t)folds * sizeof *next);
        for (i = 0; i < N; ++i) {
            const int32_t at = next[cv->fold[i]]++;
            rows.order[at] = i;
            memcpy(rows.values + (size_t)at * (size_t)F, data->values + (size_t)i * (size_t)F,
                   (size_t)F * sizeof *rows.values);
            rows.labels[at] = data->labels[i];
        }
    }
    cv->rateCount = rateCount;
    for (r = 0; r < rateCount; ++r) {
        /* At least one feature stays, so every sample keeps some evidence. */
        const int32_t count = (int32_t)(rates[r] * F + 0.5);
        cv->rates[r] = rates[r];
        cv->invalid[r] = count < F ? count : F - 1;
        dataset_random_seed(&random[r], seed ^ (0x9E3779B97F4A7C15ull * (uint64_t)(r + 1)));
    }

    for (f = 0; f < folds && exitStatus == CLI_EXIT_OK; ++f) {
        cmath_estimator *estimator = NULL;
        int32_t status = cmath_estimator_new(&estimator), left = 0, *features = NULL;
        if (status < 0) {
            exitStatus = cli_reportFailure(status, "cmath_estimator_new");
            break;
        }
        exitStatus = trainFold(&rows, f, training, estimator);
        if (exitStatus == CLI_EXIT_OK && cmath_estimator_getLeftOut(estimator, &left, NULL) >= 0 && left > 0) {
            features = (int32_t *)malloc((size_t)left * sizeof *features);
            if (!features || cmath_estimator_getLeftOut(estimator, &left, features) < 0)
                exitStatus = cli_outOfMemory();
            for (k = 0; exitStatus == CLI_EXIT_OK && k < left; ++k)
                ++cv->leftOutFolds[features[k]];
            free(features);
        }
        if (exitStatus == CLI_EXIT_OK)
            exitStatus = testFold(&rows, f, estimator, cv, random, probabilities, best, block, shuffle);
        exitStatus = cli_deleteEstimator(&estimator, exitStatus);
    }

done:
    free(rows.order);
    free(rows.start);
    free(rows.values);
    free(rows.labels);
    free(best);
    free(shuffle);
    free(probabilities);
    free(block);
    if (exitStatus != CLI_EXIT_OK)
        cli_crossValidation_free(cv);
    return exitStatus;
}
