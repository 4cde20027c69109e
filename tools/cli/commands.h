/*
 * commands.h - the subcommands of mthb-classify, each a function returning
 * the program's exit status: train (trainCommand.c), predict
 * (predictCommand.c), cv (cvCommand.c), and cli_run, which parses the command
 * line and runs one of them.
 */
#ifndef MTHB_CLI_COMMANDS_H
#define MTHB_CLI_COMMANDS_H

#include "options.h"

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

/* Prints the model line of a summary: "model: <kind>, feature sets {...}". */
void cli_printModelSummary(FILE *out, const cli_trainingOptions *training,
                           const cli_featureSets *sets);

/* Prints the prior line of a summary. */
void cli_printPriorSummary(FILE *out, const cli_trainingOptions *training);

/* Reports the failure `code` of a dataset reading function (with its
 * message) and returns the exit status: CLI_EXIT_FAILED_CALL when memory ran
 * out, CLI_EXIT_BAD_INPUT for a file that cannot be read or is malformed. */
int cli_readFailure(int code, const char *message);

/* Notes the features left out as constant: those of every fold (folds[f] ==
 * all) and those of some folds only (0 < folds[f] < all), over features. */
void cli_noteLeftOut(const int32_t *folds, int32_t all, int32_t features);

#ifdef __cplusplus
}
#endif

#endif /* MTHB_CLI_COMMANDS_H */
