/*
 * commands.c - running the program, and the summary lines the subcommands
 * share.
 */
#include "commands.h"

#include "messages.h"

#include <stdlib.h>

/* Turns a parsed command line into one call of a subcommand, and holds the helpers that
   subcommands share for summary lines, read failures and notes on constant features. cli_run keeps
   the options in its own frame and lends them to the subcommand, whose return value becomes the
   exit status. The summary helpers write to the stream they are given, while failures and notes go
   through cli_error and cli_note. */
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
    /* Whatever is neither train nor predict runs as cross-validation, so a new command needs its
       own case above. */
    default:
        return cli_commandCv(&options);
    }
}

void cli_printModelSummary(FILE *out, const cli_trainingOptions *training,
                           const cli_featureSets *sets)
{
    if (training->densities)
        fprintf(out, "model: one multivariate normal density per class, features ");
    else
        fprintf(out, "model: one category model per class, feature sets ");
    cli_featureSets_print(out, sets);
    fprintf(out, "\n");
}

void cli_printPriorSummary(FILE *out, const cli_trainingOptions *training)
{
    if (training->prior == 0)
        fprintf(out, "prior: none\n");
    else
        fprintf(out, "prior: %ld pseudo-sample%s per class at the pooled mean, with the %s\n",
                (long)training->prior, training->prior == 1 ? "" : "s",
                training->pooling == CLI_POOLED_OVERALL
                    ? "variance of each feature over all training samples"
                    : "within-class pooled variance of each feature");
}

int cli_readFailure(int code, const char *message)
{
    cli_error("%s", message);
    return code == DATASET_NO_MEMORY ? CLI_EXIT_FAILED_CALL : CLI_EXIT_BAD_INPUT;
}

/* Sorts the features by their fold count: with all = 5 and folds = {5, 2, 0}, feature 0 enters the
   first list, feature 1 the second and feature 2 neither. If either list cannot be allocated the
   notes are skipped silently, as they only inform. */
void cli_noteLeftOut(const int32_t *folds, int32_t all, int32_t features)
{
    int32_t *every = (int32_t *)malloc((size_t)features * sizeof *every);
    int32_t *some = (int32_t *)malloc((size_t)features * sizeof *some);
    int32_t f, everyCount = 0, someCount = 0;
    char list[96];
    if (every && some) {
        for (f = 0; f < features; ++f) {
            if (folds[f] == all)
                every[everyCount++] = f;
            else if (folds[f] > 0)
                some[someCount++] = f;
        }
        if (everyCount > 0) {
            cli_formatFeatureList(list, sizeof list, every, everyCount);
            cli_note("feature%s %s %s constant over the training data and %s left out",
                     everyCount == 1 ? "" : "s", list, everyCount == 1 ? "is" : "are",
                     everyCount == 1 ? "is" : "are");
        }
        if (someCount > 0) {
            cli_formatFeatureList(list, sizeof list, some, someCount);
            cli_note("feature%s %s %s constant over the training data of some folds and %s left "
                     "out of those",
                     someCount == 1 ? "" : "s", list, someCount == 1 ? "is" : "are",
                     someCount == 1 ? "is" : "are");
        }
    }
    free(every);
    free(some);
}
