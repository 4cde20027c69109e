/*
 * commands.c - running the program, and what the subcommands share: their
 * threads and the options of the data reader.
 */
#include "commands.h"

#include "messages.h"
#include "progress.h"

int cli_run(int argc, char **argv)
{
    cli_options options;
    const int code = cli_parseOptions(argc, argv, &options);
    if (code == CLI_OPTIONS_DONE)
        return CLI_EXIT_OK;
    if (code != CLI_EXIT_OK)
        return code;
    switch (options.command) {
    case CLI_COMMAND_TRAIN:
        return cli_commandTrain(&options);
    case CLI_COMMAND_PREDICT:
        return cli_commandPredict(&options);
    default:
        return cli_commandCv(&options);
    }
}

int cli_readFailure(int code, const char *message)
{
    cli_error("%s", message);
    return code == DATASET_NO_MEMORY ? CLI_EXIT_FAILED_CALL : CLI_EXIT_BAD_INPUT;
}

int cli_openPool(const cli_options *o, int32_t fallback, data_pool **pool)
{
    int32_t threads = o->threads > 0 ? o->threads : fallback > 0 ? fallback : data_processorCount();
    *pool = NULL;
    if (threads > CLI_MAX_THREADS)
        threads = CLI_MAX_THREADS;
    if (threads <= 1)
        return CLI_EXIT_OK;
    if (data_pool_new(threads, pool) != 0) {
        cli_error("cannot start %ld threads; use --threads with fewer", (long)threads);
        return CLI_EXIT_FAILED_CALL;
    }
    return CLI_EXIT_OK;
}

void cli_dataOptions(const cli_options *o, int32_t labels, int32_t features, const char *featuresOf,
                     data_pool *pool, data_options *data)
{
    data_options_default(data);
    data->labels = labels;
    data->features = features;
    data->featuresOf = featuresOf;
    data->labelColumn = o->labelColumn;
    data->labelsPath = o->labelsPath;
    data->pool = pool;
}

static void showProgress(void *context, int64_t rows)
{
    cli_progress_update((cli_progress *)context, rows);
}

int cli_readTrainingData(const cli_options *o, data_pool *pool, dataset *data)
{
    data_options options;
    cli_progress progress;
    char message[1024];
    int code;
    cli_dataOptions(o, DATA_LABELS_REQUIRED, 0, NULL, pool, &options);
    cli_progress_begin(&progress);
    options.progress = showProgress;
    options.progressContext = &progress;
    code = dataset_readWith(o->data, &options, data, message, sizeof message);
    cli_progress_end(&progress);
    return code == DATASET_OK ? CLI_EXIT_OK : cli_readFailure(code, message);
}
