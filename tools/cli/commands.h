/*
 * commands.h - the subcommands of mthb-classify, each a function returning
 * the program's exit status: train (trainCommand.c), predict
 * (predictCommand.c), cv (cvCommand.c), and cli_run, which parses the command
 * line and runs one of them.
 */
#ifndef MTHB_CLI_COMMANDS_H
#define MTHB_CLI_COMMANDS_H

#include "options.h"

#include "dataset.h"
#include "pool.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The whole program: parses argv and runs its subcommand. */
int cli_run(int argc, char **argv);

/* Trains on all rows of options->data and writes options->output. */
int cli_commandTrain(const cli_options *options);

/* Classifies the rows of options->data with the model file options->model. */
int cli_commandPredict(const cli_options *options);

/* Cross-validates on options->data. */
int cli_commandCv(const cli_options *options);

/* Reports the failure `code` of a reading function of the data reader (with
 * its message) and returns the exit status: CLI_EXIT_FAILED_CALL when memory
 * ran out, CLI_EXIT_BAD_INPUT for a file that cannot be read or is
 * malformed, or options that do not apply to it. */
int cli_readFailure(int code, const char *message);

/* The threads of a command: --threads N, else `fallback` (0: every processor
 * the process may use). *pool is NULL for one thread. Returns CLI_EXIT_OK,
 * or CLI_EXIT_FAILED_CALL after reporting that the threads cannot be had. */
int cli_openPool(const cli_options *options, int32_t fallback, data_pool **pool);

/* The reader's options for DATA: labels (DATA_LABELS_REQUIRED or
 * DATA_LABELS_OPTIONAL with features, required of featuresOf), the label
 * column or file of the command line, and the pool. */
void cli_dataOptions(const cli_options *options, int32_t labels, int32_t features, const char *featuresOf,
                     data_pool *pool, data_options *data);

/* Reads the whole of DATA for cross-validation: every row labelled (a
 * missing value is NaN). Returns a CLI_EXIT_ status, failures reported;
 * *data is zeroed on failure. */
int cli_readTrainingData(const cli_options *options, data_pool *pool, dataset *data);

#ifdef __cplusplus
}
#endif

#endif /* MTHB_CLI_COMMANDS_H */
