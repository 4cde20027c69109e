/*
 * crossValidation.c - the folds, their training and their test samples.
 */
#include "crossValidation.h"

#include "messages.h"

#include <stdlib.h>
#include <string.h>

/* Deals the samples into folds, trains on all folds but one, tests on that one, and collects the
   outcomes in a single result structure. cli_crossValidate owns the work buffers and the loop over
   the folds; testFold fills them for one fold and writes predictions back under the original row
   numbers. For each missing rate, markInvalid picks the features to hide and the sample is
   classified again. The counters in the result add up over the folds, so they must start at zero.
   On failure the result is released and zeroed here, so a caller receives either a full result or
   an empty one. */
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

/* Marks `count` distinct features of pattern invalid, chosen at random. */
static int32_t markInvalid(cmath_featurePattern *pattern, int32_t features, int32_t count,
                           dataset_random *random, int32_t *scratch)
{
    /* A partial shuffle: step k swaps a random entry from the rest of the list into place k, so
       the first count entries are distinct. With 5 features, count 2 and draws 3 and 0, the list
       becomes 3 1 2 0 4, then stays as it is, and features 3 and 1 are chosen. count must not
       exceed features; scratch needs room for all features. */
    int32_t k;
    for (k = 0; k < features; ++k)
        scratch[k] = k;
    for (k = 0; k < count; ++k) {
        const int32_t j = k + (int32_t)dataset_random_below(random, (uint32_t)(features - k));
        const int32_t t = scratch[k];
        scratch[k] = scratch[j];
        scratch[j] = t;
    }
    return cstd_vector32s_assignElements(&pattern->invalidFeatures, scratch, count);
}

/* Classifies the test samples of fold f with the models of the other folds. */
static int testFold(const dataset *data, int32_t f, cli_trainedClasses *trained,
                    cli_crossValidation *cv, dataset_random *random, int32_t *testRows,
                    double *block, double *probabilities, int32_t *best, int32_t *shuffle)
{
    const int32_t C = data->classes, F = data->features;
    cmath_featurePattern pattern;
    cmath_classifierResult result;
    int havePattern = 0, haveResult = 0, exitStatus = CLI_EXIT_OK;
    int32_t i, n = 0, t, r;

    /* Packs the test samples without gaps for the batch call. testRows keeps the way back:
       position t of the batch is row testRows[t] of the data. */
    for (i = 0; i < data->rows; ++i)
        if (cv->fold[i] == f) {
            memcpy(block + (size_t)n * (size_t)F, data->values + (size_t)i * (size_t)F,
                   (size_t)F * sizeof *block);
            testRows[n++] = i;
        }
    CLI_CHECK(cmath_categoryModelBayesian_classifyBatch(&trained->models, block, n, F,
                                                        probabilities, best),
              "cmath_categoryModelBayesian_classifyBatch");
    for (t = 0; t < n; ++t) {
        i = testRows[t];
        /* Each sample lies in exactly one fold, so each row of predicted and probabilities is
           written once over the whole run. */
        cv->predicted[i] = best[t];
        memcpy(cv->probabilities + (size_t)i * (size_t)C, probabilities + (size_t)t * (size_t)C,
               (size_t)C * sizeof *probabilities);
        ++cv->foldTotal[f];
        cv->foldCorrect[f] += best[t] == data->labels[i];
    }
    if (cv->rateCount == 0)
        goto done;

    /* The prepared models only read while they classify patterns with
     * invalid features (marginalised). */
    CLI_CHECK(cmath_featurePattern_construct(&pattern), "constructing a pattern");
    havePattern = 1;
    CLI_CHECK(cmath_classifierResult_construct(&result), "constructing the result");
    haveResult = 1;
    for (t = 0; t < n; ++t) {
        i = testRows[t];
        CLI_CHECK(cstd_vectord_assignElements(&pattern.values, block + (size_t)t * (size_t)F, F),
                  "filling a pattern");
        /* The values are filled once per sample; only the list of invalid features changes from
           rate to rate. Each rate draws from its own generator, so the features hidden at one rate
           do not depend on how many other rates follow it. */
        for (r = 0; r < cv->rateCount; ++r) {
            const cmath_categoryResult *top = NULL;
            CLI_CHECK(markInvalid(&pattern, F, cv->invalid[r], &random[r], shuffle),
                      "marking features invalid");
            CLI_CHECK(cmath_categoryModelBayesian_classify(&trained->models, &pattern, &result),
                      "cmath_categoryModelBayesian_classify (missing features)");
            CLI_CHECK(cstd_vector_cmath_categoryResult_getBeginConst(&result, (const void **)&top),
                      "reading the result");
            /* The category of the first entry of the result counts as the prediction. */
            cv->rateCorrect[r] += top->category == data->labels[i];
        }
    }

done:
    /* The flags tell which objects were constructed, so an early exit destructs only those. They
       are released in the reverse order of construction. */
    if (haveResult)
        exitStatus = cli_released(cmath_classifierResult_destruct(&result), "releasing the result",
                                  exitStatus);
    if (havePattern)
        exitStatus = cli_released(cmath_featurePattern_destruct(&pattern), "releasing a pattern",
                                  exitStatus);
    return exitStatus;
}

/* rateCount must not exceed CLI_MAX_RATES, the length of the arrays here and in *cv; it is not
   checked again. */
int cli_crossValidate(const dataset *data, const cli_trainingOptions *training, int32_t folds,
                      uint64_t seed, const double *rates, int rateCount, cli_crossValidation *cv)
{
    const int32_t C = data->classes, F = data->features, N = data->rows;
    dataset_random random[CLI_MAX_RATES];
    uint8_t *mask = (uint8_t *)malloc((size_t)N);
    int32_t *testRows = (int32_t *)malloc((size_t)N * sizeof *testRows);
    int32_t *best = (int32_t *)malloc((size_t)N * sizeof *best);
    int32_t *shuffle = (int32_t *)malloc((size_t)F * sizeof *shuffle);
    double *block = (double *)malloc((size_t)N * (size_t)F * sizeof *block);
    double *probabilities = (double *)malloc((size_t)N * (size_t)C * sizeof *probabilities);
    int exitStatus = CLI_EXIT_OK;
    int32_t f, i, k, r;

    /* Also zeroes rateCorrect, which testFold only ever adds to. The other counters come from
       calloc for the same reason. */
    memset(cv, 0, sizeof *cv);
    cv->folds = folds;
    cv->fold = (int32_t *)malloc((size_t)N * sizeof *cv->fold);
    cv->predicted = (int32_t *)malloc((size_t)N * sizeof *cv->predicted);
    cv->probabilities = (double *)malloc((size_t)N * (size_t)C * sizeof *cv->probabilities);
    cv->foldTotal = (long *)calloc((size_t)folds, sizeof *cv->foldTotal);
    cv->foldCorrect = (long *)calloc((size_t)folds, sizeof *cv->foldCorrect);
    cv->leftOutFolds = (int32_t *)calloc((size_t)F, sizeof *cv->leftOutFolds);
    if (!mask || !testRows || !best || !shuffle || !block || !probabilities || !cv->fold ||
        !cv->predicted || !cv->probabilities || !cv->foldTotal || !cv->foldCorrect ||
        !cv->leftOutFolds || dataset_assignFolds(data, folds, seed, cv->fold) != 0) {
        exitStatus = cli_outOfMemory();
        goto done;
    }
    cv->rateCount = rateCount;
    for (r = 0; r < rateCount; ++r) {
        /* At least one feature stays valid, so every pattern keeps some evidence. */
        const int32_t count = (int32_t)(rates[r] * F + 0.5);
        cv->rates[r] = rates[r];
        /* The count is rounded to the nearest whole feature and then capped. With 10 features a
           rate of 0.25 gives 2.5 + 0.5 = 3, and 0.96 gives 10, which is cut to 9. With a single
           feature the cap is 0 and nothing is hidden. */
        cv->invalid[r] = count < F ? count : F - 1;
        /* Seeded once, before the folds, so each generator runs on from fold to fold instead of
           repeating its draws. */
        dataset_random_seed(&random[r], seed ^ (0x9E3779B97F4A7C15ull * (uint64_t)(r + 1)));
    }

    for (f = 0; f < folds; ++f) {
        cli_trainedClasses trained;
        char context[32];
        snprintf(context, sizeof context, "fold %ld: ", (long)f + 1);
        /* A 1 marks a training sample: all rows outside fold f. */
        for (i = 0; i < N; ++i)
            mask[i] = (uint8_t)(cv->fold[i] != f);
        exitStatus = cli_trainClasses(data, mask, training, context, &trained);
        if (exitStatus != CLI_EXIT_OK)
            goto done;
        /* Counts each left-out feature once for this fold; a count equal to folds later means it
           was constant in every fold. */
        for (k = 0; k < trained.leftOutCount; ++k)
            ++cv->leftOutFolds[trained.leftOut[k]];
        exitStatus =
            testFold(data, f, &trained, cv, random, testRows, block, probabilities, best, shuffle);
        {
            /* The models are released even when testing failed, and an earlier failure keeps its
               status over one from the release. */
            const int released = cli_trainedClasses_destruct(&trained);
            if (exitStatus == CLI_EXIT_OK)
                exitStatus = released;
        }
        if (exitStatus != CLI_EXIT_OK)
            goto done;
    }

done:
    free(mask);
    free(testRows);
    free(best);
    free(shuffle);
    free(block);
    free(probabilities);
    if (exitStatus != CLI_EXIT_OK)
        cli_crossValidation_free(cv);
    return exitStatus;
}
