/*
 * options.h - the command line of mthb-classify: the subcommands train,
 * predict and cv (the default), their options, numbers parsed strictly, and
 * the --help and --version texts.
 */
#ifndef MTHB_CLI_OPTIONS_H
#define MTHB_CLI_OPTIONS_H

#include "training.h"

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CLI_MAX_RATES 16
#define CLI_MAX_FOLDS 1000000
#define CLI_MAX_PRIOR 1000000

/* The default prior: 3 pseudo-samples per class with the within-class pooled
 * variance of each feature. Chosen by 5-fold cross-validation on Iris, Wine
 * and digits (the manual page gives the figures): the digits data needs a
 * prior, reaching 97.3 %; Iris and Wine lose at most one sample against no
 * prior; more pseudo-samples cost Wine more, fewer leave digits below 97 %
 * for some seeds. */
#define CLI_DEFAULT_PRIOR 3
#define CLI_DEFAULT_POOLING CLI_POOLED_WITHIN_CLASS

typedef enum cli_command { CLI_COMMAND_CV = 0, CLI_COMMAND_TRAIN, CLI_COMMAND_PREDICT } cli_command;

typedef struct cli_options {
    cli_command command;
    const char *data;   /* DATA */
    const char *model;  /* predict: MODEL */
    const char *output; /* -o FILE, or NULL */
    cli_trainingOptions training;
    int32_t folds;
    uint64_t seed;
    double rates[CLI_MAX_RATES]; /* --missing */
    int rateCount;
} cli_options;

/* What cli_parseOptions returns after printing --help or --version. */
#define CLI_OPTIONS_DONE (-1)

/* Parses the command line into *options. Returns CLI_EXIT_OK to go on,
 * CLI_OPTIONS_DONE after --help, -h or --version (exit status 0), or
 * CLI_EXIT_BAD_INPUT after reporting a bad command line. */
int cli_parseOptions(int argc, char **argv, cli_options *options);

/* Parses text as a decimal integer from 0 to max: digits only, no sign, no
 * space, no other character, and no value beyond max (nor beyond 2^64 - 1,
 * which strtoull would clamp). Returns 1 and sets *value, else 0. */
int cli_parseUnsigned(const char *text, uint64_t max, uint64_t *value);

/* Parses up to CLI_MAX_RATES comma-separated numbers from 0 to 1. Returns the
 * count, or 0 for a malformed text. */
int cli_parseRates(const char *text, double *rates);

/* The --help text. */
void cli_printUsage(FILE *out);

/* "<program> (mthb) X.Y.Z", the version of the mthb library loaded. */
void cli_printVersion(FILE *out);

#ifdef __cplusplus
}
#endif

#endif /* MTHB_CLI_OPTIONS_H */
