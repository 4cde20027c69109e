/*
 * trainCommand.c - `mthb-classify train DATA -o MODEL`: one model per class
 * from all rows of DATA, written to the model file.
 */
#include "commands.h"

#include "messages.h"
#include "modelFile.h"
#include "report.h"
#include "safeFile.h"

#include <stdlib.h>
#include <string.h>

/* Reads the data, opens the output's temporary file, trains on all rows, writes and commits the
   model, and prints the summary only after the commit has succeeded. Once the data is read,
   success and failure both leave through done, which relies on trained and file having been zeroed
   at the start. */
int cli_commandTrain(const cli_options *o)
{
    dataset data;
    cli_trainedClasses trained;
    cli_safeFile file;
    char message[512], size[32];
    size_t written = 0;
    int32_t f;
    int exitStatus;

    memset(&trained, 0, sizeof trained);
    memset(&file, 0, sizeof file);
    exitStatus = dataset_read(o->data, &data, message, sizeof message);
    if (exitStatus != DATASET_OK)
        return cli_readFailure(exitStatus, message);
    /* A model file that cannot be written is refused before the training. */
    exitStatus = cli_safeFile_open(&file, o->output);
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
        /* Turns the list of left-out features into one flag per feature: with five features, the
           list 1, 3 becomes 0, 1, 0, 1, 0. */
        for (f = 0; f < trained.leftOutCount; ++f)
            folds[trained.leftOut[f]] = 1;
        cli_noteLeftOut(folds, 1, data.features);
        free(folds);
    }

    exitStatus =
        cli_modelFile_write(&file, &trained.models, data.classNames, data.features, &written);
    if (exitStatus != CLI_EXIT_OK)
        goto done;
    exitStatus = cli_safeFile_commit(&file);
    if (exitStatus != CLI_EXIT_OK)
        goto done;

    printf("data: %s: %ld samples, %ld features, %ld classes\n", o->data, (long)data.rows,
           (long)data.features, (long)data.classes);
    printf("samples per class: ");
    cli_printClassCounts(stdout, data.classNames, trained.samples, data.classes);
    printf("\n");
    cli_printModelSummary(stdout, &o->training, &trained.sets);
    cli_printPriorSummary(stdout, &o->training);
    cli_formatBytes((double)written, size, sizeof size);
    printf("wrote %s (%s)\n", o->output, size);

done:
    /* After a commit the file is zeroed and this does nothing; after an earlier failure it removes
       the temporary file and leaves an existing model untouched. */
    cli_safeFile_discard(&file);
    {
        const int released = cli_trainedClasses_destruct(&trained);
        /* A failed release changes the status only if all went well before, so the first failure
           is the one returned. */
        if (exitStatus == CLI_EXIT_OK)
            exitStatus = released;
    }
    dataset_free(&data);
    return exitStatus;
}
