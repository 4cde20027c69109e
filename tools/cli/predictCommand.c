/*
 * predictCommand.c - `mthb-classify predict MODEL DATA [-o FILE]`: the class
 * probabilities of every row of DATA under the models of MODEL, as CSV; the
 * accuracy and confusion matrix when DATA is labelled.
 */
#include "commands.h"

#include "messages.h"
#include "modelFile.h"
#include "predictions.h"
#include "report.h"
#include "safeFile.h"

#include <stdlib.h>
#include <string.h>

/* Maps the class indices of labelled data to the model's classes by name;
 * truth receives the model class of every row. A class of a row that the
 * model does not know is reported. Returns a CLI_EXIT_ status. */
static int matchClasses(const cli_model *model, const char *modelPath, const dataset *data,
                        const char *dataPath, int32_t *truth)
{
    /* Indexed by the data file's class index, it holds the model's index of the same name, or -1.
       With data classes b, a and model classes a, b, c it becomes 1, 0. */
    int32_t *map = (int32_t *)malloc((size_t)data->classes * sizeof *map);
    int32_t c, k, i;
    if (!map)
        return cli_outOfMemory();
    for (c = 0; c < data->classes; ++c) {
        map[c] = -1;
        /* The search ends at the first equal name, so the lowest model index wins. */
        for (k = 0; k < model->classes && map[c] < 0; ++k)
            if (strcmp(data->classNames[c], model->classNames[k]) == 0)
                map[c] = k;
    }
    /* The rows are checked rather than the class list: a class that the data file names but no row
       uses may be unknown to the model. */
    for (i = 0; i < data->rows; ++i) {
        if (map[data->labels[i]] >= 0) {
            truth[i] = map[data->labels[i]];
            continue;
        }
        cli_error("%s:%ld: class '%s' is not a class of the model %s; a labelled file names the "
                  "model's classes in its header (or leave the class index out of every row)",
                  dataPath, (long)i + 2, data->classNames[data->labels[i]], modelPath);
        free(map);
        return CLI_EXIT_BAD_INPUT;
    }
    free(map);
    return CLI_EXIT_OK;
}

/* Prepares every model; a model file may hold one that cannot score. */
static int prepare(cli_model *model, const char *path)
{
    /* Set to the first element of the vector; the loop below indexes it by class, so the vector
       must hold model->classes elements. */
    cmath_categoryModelBayesian *m = NULL;
    int32_t c,
        status = cstd_vector_cmath_categoryModelBayesian_getBegin(&model->models, (void **)&m);
    if (status < 0)
        return cli_reportFailure(status, "reading the models");
    for (c = 0; c < model->classes; ++c) {
        status = cmath_categoryModelBayesian_prepare(&m[c]);
        if (status < 0)
            return cli_reportFailure(status,
                                     "%s: cmath_categoryModelBayesian_prepare for class '%s'", path,
                                     model->classNames[c]);
    }
    return CLI_EXIT_OK;
}

/* Reads the model, then the data with the model's feature count, scores all rows in one batch,
   writes the CSV and only then prints the summary. From the reading of the data on, every failure
   jumps to done, which releases whatever exists by then. */
int cli_commandPredict(const cli_options *o)
{
    cli_model model;
    dataset data;
    cli_featureSets sets;
    cli_safeFile file;
    /* When the predictions themselves go to standard output, the summary moves to standard error
       so that it does not mix with the CSV. */
    FILE *summary = o->output ? stdout : stderr;
    double *probabilities = NULL;
    int32_t *best = NULL, *truth = NULL;
    char message[512];
    int32_t status, i, c;
    long correct = 0;
    int exitStatus;

    /* The release calls at done run on these even when an early step failed, so they must be
       zeroed before the first jump. */
    memset(&data, 0, sizeof data);
    memset(&sets, 0, sizeof sets);
    memset(&file, 0, sizeof file);
    exitStatus = cli_modelFile_read(o->model, &model);
    /* A failed read returns directly, without destructing the model; the jumps to done start only
       once the model has been read. */
    if (exitStatus != CLI_EXIT_OK)
        return exitStatus;
    if (model.features > DATASET_MAX_FEATURES) {
        cli_error("%s: its models read %ld features, more than a data file may hold (%ld)",
                  o->model, (long)model.features, (long)DATASET_MAX_FEATURES);
        exitStatus = CLI_EXIT_BAD_INPUT;
        goto done;
    }
    /* The result is a DATASET_ status, not an exit status, until cli_readFailure turns it into one
       and reports the message. */
    exitStatus = dataset_readWithFeatures(o->data, model.features, &data, message, sizeof message);
    if (exitStatus != DATASET_OK) {
        exitStatus = cli_readFailure(exitStatus, message);
        goto done;
    }
    /* The extra element keeps the size above zero when there are no rows, since malloc(0) may
       return NULL and would pass for a lack of memory. For 150 rows and 3 classes this asks for
       451 doubles. */
    probabilities =
        (double *)malloc(((size_t)data.rows * (size_t)model.classes + 1) * sizeof *probabilities);
    best = (int32_t *)malloc(((size_t)data.rows + 1) * sizeof *best);
    truth = (int32_t *)malloc(((size_t)data.rows + 1) * sizeof *truth);
    if (!probabilities || !best || !truth) {
        exitStatus = cli_outOfMemory();
        goto done;
    }
    /* Without labels truth stays unset, and the accuracy and confusion matrix below, its only
       readers, are skipped by the same test. */
    if (data.labels) {
        exitStatus = matchClasses(&model, o->model, &data, o->data, truth);
        if (exitStatus != CLI_EXIT_OK)
            goto done;
    }
    /* Opening before the scoring lets a folder that cannot be written end the command before the
       costly work. */
    if (o->output) {
        exitStatus = cli_safeFile_open(&file, o->output);
        if (exitStatus != CLI_EXIT_OK)
            goto done;
    }

    exitStatus = prepare(&model, o->model);
    if (exitStatus != CLI_EXIT_OK)
        goto done;
    /* Fills one row of model.classes probabilities per sample, and in best the index of the
       predicted class, both in the model's class order. That is the order of truth too, so the two
       can be compared directly. */
    status = cmath_categoryModelBayesian_classifyBatch(&model.models, data.values, data.rows,
                                                       model.features, probabilities, best);
    if (status < 0) {
        exitStatus = cli_reportFailure(status, "cmath_categoryModelBayesian_classifyBatch");
        goto done;
    }
    /* Every call that may fail comes before the predictions are committed. */
    {
        /* The summary's feature sets are taken from the first class's model alone. */
        const cmath_categoryModelBayesian *first = NULL;
        status = cstd_vector_cmath_categoryModelBayesian_getBeginConst(&model.models,
                                                                       (const void **)&first);
        if (status < 0) {
            exitStatus = cli_reportFailure(status, "reading the models");
            goto done;
        }
        exitStatus = cli_featureSets_fromModel(first, &sets);
        if (exitStatus != CLI_EXIT_OK)
            goto done;
    }
    if (cli_writePredictions(o->output ? file.file : stdout, model.classNames, model.classes,
                             probabilities, best, data.rows) != 0) {
        cli_error("%s: cannot write", o->output ? o->output : "standard output");
        exitStatus = CLI_EXIT_BAD_INPUT;
        goto done;
    }
    /* After a successful commit the struct is zeroed, so the discard at done finds nothing to
       remove. The summary below is printed only once the predictions are in place. */
    if (o->output) {
        exitStatus = cli_safeFile_commit(&file);
        if (exitStatus != CLI_EXIT_OK)
            goto done;
    } else if (fflush(stdout) != 0) {
        /* Standard output is buffered, so a full disk or closed pipe may show only at this flush. */
        cli_error("standard output: cannot write");
        exitStatus = CLI_EXIT_BAD_INPUT;
        goto done;
    }

    fprintf(summary, "model: %s: %ld classes (", o->model, (long)model.classes);
    /* At most ten names are listed; an eleventh class adds the ellipsis printed next. */
    for (c = 0; c < model.classes && c < 10; ++c)
        fprintf(summary, "%s%s", c ? ", " : "", model.classNames[c]);
    fprintf(summary, "%s), %ld features, feature sets ", model.classes > 10 ? ", ..." : "",
            (long)model.features);
    cli_featureSets_print(summary, &sets);
    fprintf(summary, "\ndata: %s: %ld samples, %s\n", o->data, (long)data.rows,
            data.labels ? "labelled" : "unlabelled");
    fprintf(summary, "predictions: %s\n", o->output ? o->output : "standard output");
    if (data.labels) {
        /* The comparison yields 1 for a hit and 0 for a miss. */
        for (i = 0; i < data.rows; ++i)
            correct += best[i] == truth[i];
        fprintf(summary, "accuracy: %ld of %ld samples correct (%.1f%%)\n", correct,
                (long)data.rows, cli_percent(correct, data.rows));
        /* Running out of memory here changes the exit status, but the predictions are already
           written and stay. */
        if (cli_printConfusion(summary, model.classNames, model.classes, truth, best, data.rows) !=
            0)
            exitStatus = cli_outOfMemory();
    }

done:
    cli_safeFile_discard(&file);
    cli_featureSets_free(&sets);
    free(probabilities);
    free(best);
    free(truth);
    dataset_free(&data);
    {
        /* A failed release becomes the exit status only if nothing failed earlier, so the first
           failure is the one returned. */
        const int released = cli_model_destruct(&model);
        if (exitStatus == CLI_EXIT_OK)
            exitStatus = released;
    }
    return exitStatus;
}
