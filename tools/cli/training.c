/*
 * training.c - one model per class: statistics, feature sets, training, the
 * prior, preparation.
 */
#include "training.h"

#include "diagnosis.h"
#include "messages.h"
#include "prior.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

/* Trains one model per class from the selected rows, either sample by sample over several feature
   sets or as one density per class from a batch. cli_trainClasses gathers the class statistics,
   cli_planTraining derives the feature sets and the prior's moments from them, and then come
   training, the merge with the prior and preparation. The plan comes first so that empty classes
   and unusable moments are refused before a model exists; preparation comes last so that it tests
   the models with the prior in them. A training step releases its own models when it fails and
   hands them to the caller when it succeeds. */
#define MESSAGE_SIZE 1024

static int selected(const uint8_t *mask, int32_t i)
{
    /* The NULL test must come first, since mask[i] cannot be read without a mask. */
    return !mask || mask[i];
}

/* Reports a failed call for class c, with the diagnosis its status calls for. */
static int failedForClass(int32_t status, const char *context, const char *call,
                          const dataset *data, const uint8_t *mask, int32_t c,
                          const cli_featureSets *sets, int32_t prior)
{
    char message[MESSAGE_SIZE];
    /* context may be NULL here: cli_prepareModels passes its own on unchanged. */
    cli_reportFailure(status, "%s%s for class '%s'", context ? context : "", call,
                      data->classNames[c]);
    /* An empty message means no diagnosis. A status other than the three tested below leaves it
       empty, and then only the failed call is reported. */
    message[0] = '\0';
    if (status == STATUS_DEGENERATE)
        cli_diagnoseDegenerate(data, mask, c, sets, prior, message, sizeof message);
    else if (status == STATUS_OUT_OF_RANGE || status == STATUS_NOT_FINITE)
        cli_diagnoseRange(data, mask, c, sets, message, sizeof message);
    if (message[0])
        cli_error("%s", message);
    return CLI_EXIT_FAILED_CALL;
}

/* One pass over the rows serves all classes, because each row goes to the model its label selects.
   The have flags record what has been constructed, so that done releases just that. */
int cli_adaptModels(const dataset *data, const uint8_t *mask, const cli_featureSets *sets,
                    const cstd_vector_vector32 *setVector, const char *context,
                    cstd_vector_cmath_categoryModelBayesian *models)
{
    const char *where = context ? context : "";
    cmath_categoryModelBayesian *m = NULL;
    cmath_featurePattern pattern;
    int havePattern = 0, haveModels = 0, exitStatus = CLI_EXIT_OK;
    int32_t c, i, status;

    CLI_CHECK(cstd_vector_cmath_categoryModelBayesian_construct(models, data->classes),
              "constructing the category models");
    haveModels = 1;
    CLI_CHECK(cstd_vector_cmath_categoryModelBayesian_getBegin(models, (void **)&m),
              "reading the category models");
    for (c = 0; c < data->classes; ++c) {
        /* The identifier equals the model's position; cli_mergePrior later copies it into the
           prior before merging. */
        m[c].identifier = c;
        CLI_CHECK(cmath_categoryModelBayesian_setDependentFeatureSets(&m[c], setVector),
                  "setting the feature sets");
    }
    CLI_CHECK(cmath_featurePattern_construct(&pattern), "constructing a pattern");
    havePattern = 1;
    for (i = 0; i < data->rows; ++i) {
        if (!selected(mask, i))
            continue;
        /* The whole row goes in, so the indices in the feature sets refer to the columns of the
           data. cli_trainDensityModels differs: it hands over only the set's features. */
        CLI_CHECK(cstd_vectord_assignElements(&pattern.values,
                                              data->values + (size_t)i * (size_t)data->features,
                                              data->features),
                  "filling a pattern");
        status = cmath_categoryModelBayesian_adapt(&m[data->labels[i]], &pattern);
        if (status < 0) {
            /* The prior is given as 0 because on this path cli_mergePrior runs only after all rows
               have been adapted. */
            exitStatus = failedForClass(status, where, "cmath_categoryModelBayesian_adapt", data,
                                        mask, data->labels[i], sets, 0);
            goto done;
        }
    }

done:
    if (havePattern)
        exitStatus = cli_released(cmath_featurePattern_destruct(&pattern), "releasing a pattern",
                                  exitStatus);
    /* Tested after the pattern's release, which may itself change exitStatus. Once this has run,
       the caller must not destruct models again. */
    if (exitStatus != CLI_EXIT_OK && haveModels)
        cstd_vector_cmath_categoryModelBayesian_destruct(models);
    return exitStatus;
}

int cli_trainDensityModels(const dataset *data, const uint8_t *mask, const cli_featureSets *sets,
                           const cstd_vector_vector32 *setVector, int32_t prior, const double *mean,
                           const double *variance, const char *context,
                           cstd_vector_cmath_categoryModelBayesian *models)
{
    const char *where = context ? context : "";
    /* Only the first set is used. cli_planTraining asks for no --sets or --naive split when
       densities are wanted and refuses sets left without features, so a planned set has n of at
       least 1. */
    const int32_t n = sets->sizes[0];
    cmath_categoryModelBayesian *m = NULL;
    cstd_vector_cmath_featurePattern batch;
    cmath_featurePattern pattern;
    cmath_PDFMultivariateNormal density, priorDensity;
    double *compact = (double *)malloc((size_t)n * sizeof *compact);
    int haveModels = 0, haveBatch = 0, havePattern = 0, haveDensity = 0, havePrior = 0;
    int exitStatus = CLI_EXIT_OK;
    int32_t c, i, j, status;

    /* A direct return is enough here, as nothing has been constructed yet. */
    if (!compact)
        return cli_outOfMemory();
    CLI_CHECK(cstd_vector_cmath_categoryModelBayesian_construct(models, data->classes),
              "constructing the category models");
    haveModels = 1;
    CLI_CHECK(cstd_vector_cmath_categoryModelBayesian_getBegin(models, (void **)&m),
              "reading the category models");
    CLI_CHECK(cstd_vector_cmath_featurePattern_constructEmpty(&batch), "constructing a batch");
    haveBatch = 1;
    CLI_CHECK(cmath_featurePattern_construct(&pattern), "constructing a pattern");
    havePattern = 1;
    /* The prior's density is built once and merged into every class's density. It takes the same n
       indices in the same order as compact, so the dimensions of the two correspond. */
    if (prior > 0) {
        CLI_CHECK(
            cli_prior_constructDensity(&priorDensity, prior, mean, variance, sets->indices, n),
            "cmath_PDFMultivariateNormal_constructFromStatistics (the prior)");
        havePrior = 1;
    }
    for (c = 0; c < data->classes; ++c) {
        /* The class's samples restricted to the set's features, in one batch. */
        CLI_CHECK(cstd_vector_cmath_featurePattern_clear(&batch), "clearing the batch");
        /* The rows are scanned once per class, so the batch is filled from one class at a time, at
           the cost of rows times classes label tests. */
        for (i = 0; i < data->rows; ++i) {
            const double *row = data->values + (size_t)i * (size_t)data->features;
            if (!selected(mask, i) || data->labels[i] != c)
                continue;
            /* With the indices 0, 2 the row 5, 7, 9 becomes 5, 9. */
            for (j = 0; j < n; ++j)
                compact[j] = row[sets->indices[j]];
            CLI_CHECK(cstd_vectord_assignElements(&pattern.values, compact, n),
                      "filling a pattern");
            CLI_CHECK(cstd_vector_cmath_featurePattern_pushBack(&batch, &pattern),
                      "filling the batch");
        }
        CLI_CHECK(cmath_PDFMultivariateNormal_construct(&density), "constructing a density");
        haveDensity = 1;
        density.identifier = c;
        status = cmath_PDFMultivariateNormal_updateWithDataNormalize(&density, &batch, 1.0);
        if (status < 0) {
            exitStatus =
                failedForClass(status, where, "cmath_PDFMultivariateNormal_updateWithDataNormalize",
                               data, mask, c, sets, prior);
            goto done;
        }
        /* The prior joins after the batch update, so the density already holds the class's own
           samples when the two are merged. */
        if (havePrior) {
            status = cmath_PDFMultivariateNormal_merge(&density, &priorDensity);
            if (status < 0) {
                exitStatus =
                    failedForClass(status, where, "cmath_PDFMultivariateNormal_merge (the prior)",
                                   data, mask, c, sets, prior);
                goto done;
            }
        }
        m[c].identifier = c;
        CLI_CHECK(cmath_categoryModelBayesian_setDependentFeatureSets(&m[c], setVector),
                  "setting the feature set");
        CLI_CHECK(cstd_vector_cmath_PDFMultivariateNormal_pushBack(&m[c].densities, &density),
                  "storing a density");
        /* Cleared before the release, so that if the release fails, done does not destruct the
           same density a second time. */
        haveDensity = 0;
        CLI_CHECK(cmath_PDFMultivariateNormal_destruct(&density), "releasing a density");
    }

done:
    /* Still set only when the loop was left between constructing a density and releasing it. */
    if (haveDensity)
        exitStatus = cli_released(cmath_PDFMultivariateNormal_destruct(&density),
                                  "releasing a density", exitStatus);
    if (havePrior)
        exitStatus = cli_released(cmath_PDFMultivariateNormal_destruct(&priorDensity),
                                  "releasing the prior", exitStatus);
    if (havePattern)
        exitStatus = cli_released(cmath_featurePattern_destruct(&pattern), "releasing a pattern",
                                  exitStatus);
    if (haveBatch)
        exitStatus = cli_released(cstd_vector_cmath_featurePattern_destruct(&batch),
                                  "releasing the batch", exitStatus);
    if (exitStatus != CLI_EXIT_OK && haveModels)
        cstd_vector_cmath_categoryModelBayesian_destruct(models);
    free(compact);
    return exitStatus;
}

/* A single prior model serves all classes. On failure the models stay constructed, some perhaps
   already merged and others not, and releasing them is left to the caller; cli_trainClasses does
   so through haveModels. */
int cli_mergePrior(cstd_vector_cmath_categoryModelBayesian *models, char *const *classNames,
                   const cli_featureSets *sets, const cstd_vector_vector32 *setVector,
                   int32_t prior, const double *mean, const double *variance, const char *context)
{
    cmath_categoryModelBayesian *m = NULL, priorModel;
    int32_t c, count = 0, status;
    int exitStatus = CLI_EXIT_OK, havePrior = 0;

    CLI_CHECK(cstd_vector_cmath_categoryModelBayesian_getBeginSize(models, (void **)&m, &count),
              "reading the category models");
    CLI_CHECK(cli_prior_constructModel(&priorModel, 0, prior, mean, variance, sets, setVector),
              "cmath_PDFMultivariateNormal_constructFromStatistics (the prior)");
    havePrior = 1;
    for (c = 0; c < count; ++c) {
        /* The same prior for every class; the merge wants the class's identifier. */
        priorModel.identifier = m[c].identifier;
        status = cmath_categoryModelBayesian_merge(&m[c], &priorModel);
        if (status < 0) {
            /* Reported without a diagnosis, because this step does not receive the training rows
               that failedForClass needs. */
            exitStatus = cli_reportFailure(status,
                                           "%scmath_categoryModelBayesian_merge (the prior) for "
                                           "class '%s'",
                                           context ? context : "", classNames[c]);
            goto done;
        }
    }

done:
    if (havePrior)
        exitStatus = cli_released(cmath_categoryModelBayesian_destruct(&priorModel),
                                  "releasing the prior", exitStatus);
    return exitStatus;
}

/* Stops at the first model that fails and leaves all of them for the caller to release. The
   position c also serves as the class index for the report, so the models must stand in the class
   order of data. */
int cli_prepareModels(cstd_vector_cmath_categoryModelBayesian *models, const dataset *data,
                      const uint8_t *mask, const cli_featureSets *sets, int32_t prior,
                      const char *context)
{
    cmath_categoryModelBayesian *m = NULL;
    int32_t c, count = 0, status;
    int exitStatus = CLI_EXIT_OK;
    CLI_CHECK(cstd_vector_cmath_categoryModelBayesian_getBeginSize(models, (void **)&m, &count),
              "reading the category models");
    for (c = 0; c < count; ++c) {
        status = cmath_categoryModelBayesian_prepare(&m[c]);
        if (status < 0)
            return failedForClass(status, context, "cmath_categoryModelBayesian_prepare", data,
                                  mask, c, sets, prior);
    }
done:
    return exitStatus;
}

int cli_trainedClasses_destruct(cli_trainedClasses *trained)
{
    int exitStatus = CLI_EXIT_OK;
    /* A zeroed vector was never constructed, so the flag decides whether it may be destructed. The
       remaining members are released even when this fails. */
    if (trained->haveModels) {
        const int32_t status = cstd_vector_cmath_categoryModelBayesian_destruct(&trained->models);
        if (status < 0)
            exitStatus = cli_reportFailure(status, "releasing the category models");
    }
    cli_featureSets_free(&trained->sets);
    free(trained->leftOut);
    free(trained->samples);
    /* Zeroing allows a second call: when cli_trainClasses fails it has already called this, and
       cli_commandTrain calls it again. */
    memset(trained, 0, sizeof *trained);
    return exitStatus;
}

/* The steps build on each other: the constant flags shape the sets, and the shaped sets decide
   which moments are checked. Without a prior, mean and variance are not touched and may be NULL. */
int cli_planTraining(const cli_classStatistics *stats, char *const *classNames,
                     const cli_trainingOptions *options, const char *context, uint8_t *constant,
                     cli_featureSets *sets, double *mean, double *variance)
{
    const char *where = context ? context : "";
    const int32_t C = stats->classes, F = stats->features;
    int32_t c, k, listed = 0;
    int exitStatus;

    /* 1. Every class needs a sample to learn from. */
    for (c = 0; c < C; ++c)
        if (stats->count[c] == 0) {
            cli_error("%sclass '%s' has no sample to train on", where, classNames[c]);
            return CLI_EXIT_BAD_INPUT;
        }

    /* 2. Constant features carry nothing and no prior can give them a spread. */
    cli_classStatistics_constant(stats, constant);
    /* For densities both set options are passed as absent, whatever the user gave, since that path
       trains on a single set. */
    exitStatus = cli_featureSets_build(options->densities ? NULL : options->sets,
                                       options->densities ? 0 : options->naive, F, sets);
    if (exitStatus != CLI_EXIT_OK)
        return exitStatus;
    /* Sets {0, 1} and {2} with feature 2 constant shrink to {0, 1}; if all three are constant
       nothing remains and the training is refused. */
    if (cli_featureSets_leaveOut(sets, constant) == 0) {
        cli_error("%severy feature of the feature sets is constant over the training data; there "
                  "is nothing to learn from",
                  where);
        return CLI_EXIT_BAD_INPUT;
    }

    /* 3. Covariances that memory cannot hold are refused before training. */
    exitStatus = cli_featureSets_checkMemory(sets, C);
    if (exitStatus != CLI_EXIT_OK)
        return exitStatus;

    /* The prior's moments; a variance beyond double precision cannot be one. */
    if (options->prior <= 0)
        return CLI_EXIT_OK;
    if (cli_prior_moments(stats, options->pooling, mean, variance) != 0)
        return cli_outOfMemory();
    /* The indices of all sets lie one after another: sets of 2 and 3 features give 5 entries to
       check. Features outside every set are not checked, as the prior does not use them. */
    for (k = 0; k < sets->count; ++k)
        listed += sets->sizes[k];
    for (k = 0; k < listed; ++k) {
        const int32_t g = (int32_t)sets->indices[k];
        /* Class 0's cells start at offset 0, so these are its extremes, and the loop below begins
           with class 1. Step 1 has made sure that every class has a sample, so no placeholder
           zeros enter the range. */
        double low = stats->minimum[g], high = stats->maximum[g];
        if (isfinite(variance[g]) && isfinite(mean[g]))
            continue;
        for (c = 1; c < C; ++c) {
            low = fmin(low, stats->minimum[(size_t)c * (size_t)F + (size_t)g]);
            high = fmax(high, stats->maximum[(size_t)c * (size_t)F + (size_t)g]);
        }
        cli_error("%sfeature %ld: its variance over the training data (values from %g to %g) "
                  "lies beyond the range of double precision, so the prior cannot take it; "
                  "rescale the feature",
                  where, (long)g, low, high);
        return CLI_EXIT_BAD_INPUT;
    }
    return CLI_EXIT_OK;
}

/* Fills *trained piece by piece while the statistics, flags, moments and set vector stay local, to
   be released at done on success and failure alike. */
int cli_trainClasses(const dataset *data, const uint8_t *mask, const cli_trainingOptions *options,
                     const char *context, cli_trainedClasses *trained)
{
    const int32_t C = data->classes, F = data->features;
    cli_classStatistics stats;
    cstd_vector_vector32 setVector;
    uint8_t *constant = NULL;
    double *mean = NULL, *variance = NULL;
    int haveSetVector = 0, exitStatus = CLI_EXIT_OK;
    int32_t c, f;

    /* Both are zeroed before the first allocation, since done may destruct them while they are
       only partly built. */
    memset(trained, 0, sizeof *trained);
    memset(&stats, 0, sizeof stats);
    trained->samples = (int64_t *)calloc((size_t)C, sizeof *trained->samples);
    trained->leftOut = (int32_t *)malloc((size_t)F * sizeof *trained->leftOut);
    constant = (uint8_t *)malloc((size_t)F);
    if (options->prior > 0) {
        mean = (double *)malloc((size_t)F * sizeof *mean);
        variance = (double *)malloc((size_t)F * sizeof *variance);
    }
    /* Constructing the statistics is the last operand, so it runs only when the other allocations
       succeeded; otherwise stats stays zeroed, which its destructor accepts. */
    if (!trained->samples || !trained->leftOut || !constant ||
        (options->prior > 0 && (!mean || !variance)) ||
        cli_classStatistics_construct(&stats, C, F) != 0) {
        exitStatus = cli_outOfMemory();
        goto done;
    }

    /* 1-3: the decisions the statistics of the training rows make. */
    cli_classStatistics_add(&stats, data, mask);
    /* Copied because stats is released before this function returns. */
    for (c = 0; c < C; ++c)
        trained->samples[c] = stats.count[c];
    exitStatus = cli_planTraining(&stats, data->classNames, options, context, constant,
                                  &trained->sets, mean, variance);
    if (exitStatus != CLI_EXIT_OK)
        goto done;
    /* Walking f upwards keeps leftOut ascending: the flags 0, 1, 0, 1 give 1, 3 and a count of 2.
       Its F entries suffice even if every feature were constant. */
    for (f = 0; f < F; ++f)
        if (constant[f])
            trained->leftOut[trained->leftOutCount++] = f;

    /* 4, 5. Training and the prior. */
    {
        const int32_t status = cli_featureSets_toVector(&trained->sets, &setVector);
        if (status < 0) {
            exitStatus = cli_reportFailure(status, "building the feature sets");
            goto done;
        }
        haveSetVector = 1;
    }
    if (options->densities) {
        exitStatus = cli_trainDensityModels(data, mask, &trained->sets, &setVector, options->prior,
                                            mean, variance, context, &trained->models);
    } else {
        exitStatus =
            cli_adaptModels(data, mask, &trained->sets, &setVector, context, &trained->models);
    }
    if (exitStatus != CLI_EXIT_OK)
        goto done;
    /* Set only after success, because a failed training step has already released the models and
       the destructor must not do it again. */
    trained->haveModels = 1;
    /* The density path has merged its prior during training; merging here as well would count the
       pseudo-samples twice. */
    if (!options->densities && options->prior > 0) {
        exitStatus = cli_mergePrior(&trained->models, data->classNames, &trained->sets, &setVector,
                                    options->prior, mean, variance, context);
        if (exitStatus != CLI_EXIT_OK)
            goto done;
    }

    /* 6. Models that cannot score are caught here, with their class. */
    exitStatus =
        cli_prepareModels(&trained->models, data, mask, &trained->sets, options->prior, context);

done:
    if (haveSetVector)
        exitStatus = cli_released(cstd_vector_vector32_destruct(&setVector),
                                  "releasing the feature sets", exitStatus);
    cli_classStatistics_destruct(&stats);
    free(constant);
    free(mean);
    free(variance);
    /* Comes after the other releases, so a failure to release the set vector discards the models
       too. The destructor's own status is not used, which keeps the earlier failure as the result. */
    if (exitStatus != CLI_EXIT_OK)
        cli_trainedClasses_destruct(trained);
    return exitStatus;
}
