/*
 * trainCommand.c - `mthb-classify train DATA -o MODEL [--init MODEL]`: the
 * estimator learns DATA chunk by chunk as the reader gives it (on top of the
 * statistics of --init's model), is finalized once and written.
 */
#include "commands.h"

#include "messages.h"
#include "modelFile.h"
#include "output.h"
#include "progress.h"
#include "report.h"

#include <stdlib.h>
#include <string.h>

/* The summary of a training, on summary. */
static void printSummary(FILE *summary, const cli_options *o, const cli_modelFacts *facts, int64_t rows,
                         size_t written)
{
    char size[32];
    fputs("data: ", summary);
    cli_printName(summary, strcmp(o->data, "-") == 0 ? "(standard input)" : o->data);
    fprintf(summary, ": %lld samples, %ld features, %ld classes\n", (long long)rows, (long)facts->features,
            (long)facts->classes);
    if (o->training.init) {
        fputs("initial model: ", summary);
        cli_printName(summary, cli_modelFile_name(o->training.init));
        fputc('\n', summary);
    }
    fprintf(summary, "samples per class: ");
    cli_printClassCounts(summary, (const char *const *)facts->names, facts->rows, facts->classes);
    fprintf(summary, "\n");
    cli_printModelLine(summary, &o->training, &facts->sets);
    cli_printPriorLines(summary, facts);
    cli_formatBytes((double)written, size, sizeof size);
    fputs("wrote ", summary);
    cli_printName(summary, strcmp(o->output, "-") == 0 ? "standard output" : o->output);
    fprintf(summary, " (%s)\n", size);
}

static void showProgress(cli_progress *progress, int64_t rows)
{
    cli_progress_update(progress, rows);
}

int cli_commandTrain(const cli_options *o)
{
    cmath_estimator *estimator = NULL;
    data_reader *reader = NULL;
    data_pool *pool = NULL;
    data_options options;
    cli_learner learner;
    cli_output file;
    cli_progress progress;
    cli_modelFacts facts;
    const char *inputs[3];
    char message[1024], featuresOf[1100];
    size_t written = 0;
    int64_t learnt = 0;
    int32_t features = 0, status;
    int exitStatus, inputCount = 0, code;

    memset(&file, 0, sizeof file);
    memset(&learner, 0, sizeof learner);
    memset(&facts, 0, sizeof facts);
    inputs[inputCount++] = o->data;
    if (o->labelsPath)
        inputs[inputCount++] = o->labelsPath;
    if (o->training.init)
        inputs[inputCount++] = o->training.init;
    /* A model file that cannot be written, or that is an input, is refused
     * before any work. */
    exitStatus = cli_output_open(&file, o->output, inputs, inputCount);
    if (exitStatus != CLI_EXIT_OK)
        return exitStatus;
    if (o->training.init) {
        /* The model's statistics and options; the command line's priors,
         * when given, in place of its. */
        exitStatus = cli_modelFile_read(o->training.init, &estimator);
        if (exitStatus == CLI_EXIT_OK && (status = cmath_estimator_getFeatureCount(estimator, &features)) < 0)
            exitStatus = cli_reportFailure(status, "cmath_estimator_getFeatureCount");
    } else if ((status = cmath_estimator_new(&estimator)) < 0) {
        exitStatus = cli_reportFailure(status, "cmath_estimator_new");
    }
    if (exitStatus == CLI_EXIT_OK)
        exitStatus = cli_openPool(o, 0, &pool);
    if (exitStatus != CLI_EXIT_OK)
        goto done;

    snprintf(featuresOf, sizeof featuresOf, "the model %s", o->training.init ? cli_modelFile_name(o->training.init) : "");
    cli_dataOptions(o, DATA_LABELS_REQUIRED, features, o->training.init ? featuresOf : NULL, pool, &options);
    code = data_open(o->data, &options, &reader, message, sizeof message);
    if (code != DATA_OK) {
        exitStatus = cli_readFailure(code, message);
        goto done;
    }
    features = data_getFeatures(reader);
    if (!o->training.init)
        exitStatus = cli_configureSets(estimator, &o->training, features);
    if (exitStatus == CLI_EXIT_OK)
        exitStatus = cli_configurePriors(estimator, &o->training);
    if (exitStatus != CLI_EXIT_OK)
        goto done;

    /* Chunk by chunk: the memory is one chunk's, whatever the rows. */
    exitStatus = cli_learner_begin(&learner, estimator, reader, pool);
    cli_progress_begin(&progress);
    while (exitStatus == CLI_EXIT_OK) {
        data_chunk chunk;
        code = data_next(reader, &chunk, message, sizeof message);
        if (code != DATA_OK) {
            exitStatus = cli_readFailure(code, message);
            break;
        }
        if (chunk.rows == 0)
            break;
        exitStatus = cli_learner_learn(&learner, &chunk);
        showProgress(&progress, learner.rows);
    }
    cli_progress_end(&progress);
    if (exitStatus != CLI_EXIT_OK)
        goto done;
    exitStatus = cli_learner_checkClasses(&learner);
    if (exitStatus == CLI_EXIT_OK && learner.rows == 0 && !o->training.init) {
        cli_error("%s: no rows to train on", data_getDisplayName(reader));
        exitStatus = CLI_EXIT_BAD_INPUT;
    }
    if (exitStatus == CLI_EXIT_OK)
        exitStatus = cli_finalize(estimator, &o->training, NULL);
    if (exitStatus != CLI_EXIT_OK)
        goto done;
    cli_noteEstimatorLeftOut(estimator, features);

    exitStatus = cli_modelFile_write(&file, estimator, &written);
    if (exitStatus == CLI_EXIT_OK)
        exitStatus = cli_modelFacts_take(estimator, &facts);

done:
    /* Everything released before the model file is committed: a failure
     * leaves the file as it was. */
    learnt = learner.rows;
    exitStatus = cli_learner_end(&learner, exitStatus);
    data_close(&reader);
    data_pool_delete(&pool);
    if (estimator)
        exitStatus = cli_deleteEstimator(&estimator, exitStatus);
    if (exitStatus == CLI_EXIT_OK)
        exitStatus = cli_output_commit(&file);
    cli_output_discard(&file);
    /* The summary goes to standard error when the model went to the
     * standard output. */
    if (exitStatus == CLI_EXIT_OK)
        printSummary(strcmp(o->output, "-") == 0 ? stderr : stdout, o, &facts, learnt, written);
    cli_modelFacts_free(&facts);
    return exitStatus;
}
