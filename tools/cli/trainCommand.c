/*
 * trainCommand.c - `mthb-classify train DATA -o MODEL`: one model per class
 * from all rows of DATA, written to the model file.
 */
#include "commands.h"

#include "messages.h"
#include "modelFile.h"
#include "output.h"
#include "report.h"

#include <stdlib.h>
#include <string.h>

int cli_commandTrain(const cli_options *o)
{
    dataset data;
    cli_trainedClasses trained;
    cli_output file;
    data_pool *pool = NULL;
    const char *inputs[2];
    char size[32];
    size_t written = 0;
    int32_t f;
    int exitStatus, inputCount = 0;

    memset(&data, 0, sizeof data);
    memset(&trained, 0, sizeof trained);
    memset(&file, 0, sizeof file);
    inputs[inputCount++] = o->data;
    if (o->labelsPath)
        inputs[inputCount++] = o->labelsPath;
    /* A model file that cannot be written, or that is an input, is refused
     * before any work. */
    exitStatus = cli_output_open(&file, o->output, inputs, inputCount);
    if (exitStatus != CLI_EXIT_OK)
        return exitStatus;
    exitStatus = cli_openPool(o, 0, &pool);
    if (exitStatus == CLI_EXIT_OK)
        exitStatus = cli_readTrainingData(o, pool, &data);
    data_pool_delete(&pool);
    if (exitStatus != CLI_EXIT_OK)
        goto done;

    exitStatus = cli_trainClasses(&data, NULL, &o->training, NULL, &trained);
    if (exitStatus != CLI_EXIT_OK)
        goto done;
    if (trained.leftOutCount > 0) {
        int32_t *folds = (int32_t *)calloc((size_t)data.features, sizeof *folds);
        if (!folds) {
            exitStatus = cli_outOfMemory();
            goto done;
        }
        for (f = 0; f < trained.leftOutCount; ++f)
            folds[trained.leftOut[f]] = 1;
        cli_noteLeftOut(folds, 1, data.features);
        free(folds);
    }

    exitStatus =
        cli_modelFile_write(&file, &trained.models, data.classNames, data.features, &written);
    if (exitStatus != CLI_EXIT_OK)
        goto done;
    exitStatus = cli_output_commit(&file);
    if (exitStatus != CLI_EXIT_OK)
        goto done;

    {
        /* The summary goes to standard error when the model went to the
         * standard output. */
        FILE *summary = strcmp(o->output, "-") == 0 ? stderr : stdout;
        fputs("data: ", summary);
        cli_printName(summary, strcmp(o->data, "-") == 0 ? "(standard input)" : o->data);
        fprintf(summary, ": %ld samples, %ld features, %ld classes\n", (long)data.rows, (long)data.features,
                (long)data.classes);
        fprintf(summary, "samples per class: ");
        cli_printClassCounts(summary, data.classNames, trained.samples, data.classes);
        fprintf(summary, "\n");
        cli_printModelSummary(summary, &o->training, &trained.sets);
        cli_printPriorSummary(summary, &o->training);
        cli_formatBytes((double)written, size, sizeof size);
        fputs("wrote ", summary);
        cli_printName(summary, strcmp(o->output, "-") == 0 ? "standard output" : o->output);
        fprintf(summary, " (%s)\n", size);
    }

done:
    cli_output_discard(&file);
    {
        const int released = cli_trainedClasses_destruct(&trained);
        if (exitStatus == CLI_EXIT_OK)
            exitStatus = released;
    }
    dataset_free(&data);
    return exitStatus;
}
