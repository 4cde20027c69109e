/*
 * cvCommand.c - `mthb-classify cv DATA`: stratified k-fold cross-validation
 * and its report.
 */
#include "commands.h"

#include "crossValidation.h"
#include "messages.h"
#include "report.h"

#include <stdlib.h>
#include <string.h>

/* Every class needs training samples in every fold, or its model learns
 * nothing; returns CLI_EXIT_OK or reports the class that has too few. */
static int checkFolds(const dataset *data, int32_t folds, uint64_t seed)
{
    /* Deals the folds with the same data, fold count and seed as cli_crossValidate does later, so
       the check has to see the same folds as the real run. Changing the arguments in one place
       only would make it meaningless. */
    int32_t *fold = (int32_t *)malloc((size_t)data->rows * sizeof *fold);
    long *classCount = (long *)calloc((size_t)data->classes, sizeof *classCount);
    long *testCount = (long *)calloc((size_t)data->classes * (size_t)folds, sizeof *testCount);
    int exitStatus = CLI_EXIT_OK;
    int32_t i, c, f;
    if (!fold || !classCount || !testCount || dataset_assignFolds(data, folds, seed, fold) != 0) {
        exitStatus = cli_outOfMemory();
        goto done;
    }
    for (i = 0; i < data->rows; ++i) {
        ++classCount[data->labels[i]];
        /* One row of counts per fold: with 3 classes, class 1 in fold 2 is counted at 2 * 3 + 1 =
           7. */
        ++testCount[(size_t)fold[i] * (size_t)data->classes + (size_t)data->labels[i]];
    }
    /* The training samples of a class are its total less those in the test fold. A class with one
       sample leaves 1 - 1 = 0 when its own fold is tested, and is rejected. The break ends only
       the inner loop; the changed status ends the outer one, so just the first such class is
       reported. */
    for (c = 0; c < data->classes && exitStatus == CLI_EXIT_OK; ++c)
        for (f = 0; f < folds; ++f)
            if (classCount[c] - testCount[(size_t)f * (size_t)data->classes + (size_t)c] < 1) {
                cli_error("class '%s' has %ld sample%s, too few for %ld folds", data->classNames[c],
                          classCount[c], classCount[c] == 1 ? "" : "s", (long)folds);
                exitStatus = CLI_EXIT_BAD_INPUT;
                break;
            }
done:
    free(fold);
    free(classCount);
    free(testCount);
    return exitStatus;
}

int cli_commandCv(const cli_options *o)
{
    dataset data;
    cli_featureSets sets;
    cli_crossValidation cv;
    char message[512];
    int exitStatus;

    /* Zeroed first because every jump to done frees both, even before they are filled. */
    memset(&sets, 0, sizeof sets);
    memset(&cv, 0, sizeof cv);
    exitStatus = dataset_read(o->data, &data, message, sizeof message);
    if (exitStatus != DATASET_OK)
        return cli_readFailure(exitStatus, message);
    /* Comes before checkFolds, so that too many folds for the whole file get their own message
       instead of one about a class. */
    if (o->folds > data.rows) {
        cli_error("%ld folds need at least %ld samples; the file has %ld", (long)o->folds,
                  (long)o->folds, (long)data.rows);
        exitStatus = CLI_EXIT_BAD_INPUT;
        goto done;
    }
    exitStatus = checkFolds(&data, o->folds, o->seed);
    if (exitStatus != CLI_EXIT_OK)
        goto done;
    /* The sets as given; each fold leaves out the features constant in its
     * training data. */
    exitStatus =
        cli_featureSets_build(o->training.densities ? NULL : o->training.sets,
                              o->training.densities ? 0 : o->training.naive, data.features, &sets);
    if (exitStatus != CLI_EXIT_OK)
        goto done;

    /* The header is printed only once the input has passed the checks, and is flushed so that it
       shows before the long run begins. */
    printf("%s: %ld samples, %ld features, %ld classes\n", o->data, (long)data.rows,
           (long)data.features, (long)data.classes);
    cli_printModelSummary(stdout, &o->training, &sets);
    cli_printPriorSummary(stdout, &o->training);
    printf("evaluation: %ld-fold stratified cross-validation, seed %llu\n", (long)o->folds,
           (unsigned long long)o->seed);
    fflush(stdout);

    exitStatus =
        cli_crossValidate(&data, &o->training, o->folds, o->seed, o->rates, o->rateCount, &cv);
    if (exitStatus != CLI_EXIT_OK)
        goto done;
    /* The counts come from the folds' own training data, so a feature can be left out of some
       folds and used in others. */
    cli_noteLeftOut(cv.leftOutFolds, o->folds, data.features);
    fflush(stderr);

    cli_printFoldTable(stdout, cv.foldTotal, cv.foldCorrect, cv.folds);
    if (cli_printConfusion(stdout, data.classNames, data.classes, data.labels, cv.predicted,
                           data.rows) != 0) {
        exitStatus = cli_outOfMemory();
        goto done;
    }
    cli_printRankings(stdout, data.classNames, data.classes, data.labels, cv.predicted,
                      cv.probabilities, data.rows);
    /* Each sample is tested once at each rate, so the number of rows is the number of tests behind
       every rateCorrect. */
    if (cv.rateCount > 0)
        cli_printMissingTable(stdout, cv.rates, cv.invalid, cv.rateCorrect, cv.rateCount,
                              (long)data.rows);

done:
    cli_crossValidation_free(&cv);
    cli_featureSets_free(&sets);
    dataset_free(&data);
    return exitStatus;
}
