/*
 * options.c - parsing the command line.
 */
#include "options.h"

#include "messages.h"

#include <mthb/estimator.h>

#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

/* The subcommands an option applies to. */
#define FOR_CV 1
#define FOR_TRAIN 2
#define FOR_PREDICT 4

static const struct {
    const char *name;
    int takesValue;
    int commands;
} known[] = {
    {"--sets", 1, FOR_CV | FOR_TRAIN},
    {"--naive", 0, FOR_CV | FOR_TRAIN},
    {"--densities", 0, FOR_CV | FOR_TRAIN},
    {"--prior", 1, FOR_CV | FOR_TRAIN},
    {"--class-priors", 1, FOR_CV | FOR_TRAIN},
    {"--init", 1, FOR_TRAIN},
    {"--log-probabilities", 0, FOR_PREDICT},
    {"--folds", 1, FOR_CV},
    {"--seed", 1, FOR_CV},
    {"--missing", 1, FOR_CV},
    {"-o", 1, FOR_TRAIN | FOR_PREDICT},
    {"--label", 1, FOR_CV | FOR_TRAIN | FOR_PREDICT},
    {"--labels", 1, FOR_CV | FOR_TRAIN | FOR_PREDICT},
    {"--threads", 1, FOR_CV | FOR_TRAIN | FOR_PREDICT},
};

static const char *const commandNames[] = {"cv", "train", "predict"};

void cli_printUsage(FILE *out)
{
    fprintf(out,
            "usage: mthb-classify train DATA -o MODEL [training options] [data options]\n"
            "       mthb-classify predict MODEL DATA [-o PREDICTIONS.csv] [--log-probabilities]\n"
            "                     [data options]\n"
            "       mthb-classify cv DATA [training options] [cv options] [data options]\n"
            "       mthb-classify DATA [options]          (the same as cv)\n"
            "       mthb-classify --version | --help\n"
            "Trains mthb's Bayesian classifier (per class, a multivariate normal density of\n"
            "each feature set) on labelled data, applies a trained model to new samples, or\n"
            "estimates its accuracy by stratified k-fold cross-validation.\n"
            "\n"
            "  train              learns every row of DATA and writes the model to MODEL:\n"
            "                     the statistics of each class (count, mean, covariance),\n"
            "                     the class names, the width of the rows and the options.\n"
            "                     Rows are read and learnt in chunks: memory does not grow\n"
            "                     with the rows\n"
            "  predict            classifies every row of DATA (labelled or not) with MODEL;\n"
            "                     writes the CSV 'class,<name 0>,<name 1>,...' with the\n"
            "                     predicted class and the probability of each class (the\n"
            "                     shortest digits that read back exactly) to standard output\n"
            "                     or -o FILE; when DATA is labelled, prints the accuracy, the\n"
            "                     confusion matrix and each class's precision, recall, F1\n"
            "                     and support. Rows are read, scored and written in chunks\n"
            "  cv                 per-fold and overall accuracy, confusion matrix and class\n"
            "                     report, ranked probabilities of a few test samples\n"
            "\n"
            "Training options (train and cv):\n"
            "  --sets \"0,1;2,3\"   dependent feature sets (default: one set of all features);\n"
            "                     indices from 0 to features - 1, none twice in a set\n"
            "  --naive            one set per feature (naive Bayes)\n"
            "  --densities        one multivariate normal density of all features per class\n"
            "                     (the default sets, so named in the summary)\n"
            "  --prior K          K pseudo-samples per class at the pooled mean, with the\n"
            "                     within-class pooled variance of each feature and no\n"
            "                     covariance, 0 to 1000000 (default %d; 0: no prior). They keep\n"
            "                     a class's covariance regular when a feature is constant\n"
            "                     within the class or the class has fewer samples than\n"
            "                     features. In 5-fold cv (seed 1) digits (64 pixels) fails\n"
            "                     without a prior and reaches 97.3%% with 3, which cost Iris\n"
            "                     nothing and Wine one sample of 178 (the manual page has the\n"
            "                     figures)\n"
            "  --class-priors P   the prior probability of each class, which predict uses\n"
            "                     and the model keeps: uniform (the default), frequencies\n"
            "                     (each class's share of the rows learnt), or one probability\n"
            "                     per class in class order, finite and above 0, separated by\n"
            "                     commas ('0.5,0.25,0.25'; normalised to sum to 1)\n"
            "  --init MODEL       train: start from the statistics of MODEL (a model file of\n"
            "                     train) and learn DATA on top, which gives the model of one\n"
            "                     train on both; DATA's classes are MODEL's by name, and the\n"
            "                     feature sets and (unless given) --prior and --class-priors\n"
            "                     are MODEL's, so --sets, --naive and --densities do not apply\n"
            "Features constant over the training data are left out of every set.\n",
            CMATH_ESTIMATOR_DEFAULT_PRIOR_STRENGTH);
    fprintf(out,
            "\n"
            "Cross-validation options (cv):\n"
            "  --folds K          number of folds, 2 to 1000000 (default 5)\n"
            "  --seed S           seed of the fold assignment and of the missing features,\n"
            "                     from 0 to 2^64 - 1 (default 1)\n"
            "  --missing R[,R..]  mark that fraction of each test sample's features invalid at\n"
            "                     random (marginalised out) and print accuracy against it;\n"
            "                     up to 16 rates from 0 to 1\n"
            "\n"
            "Prediction options (predict):\n"
            "  --log-probabilities  write the natural log of each probability in place of\n"
            "                     the probability (finite where the probability underflows)\n"
            "\n"
            "Data options (all subcommands):\n"
            "  --label COLUMN     the column of the labels, by name or 0-based position\n"
            "                     (default: the last column)\n"
            "  --labels FILE.npy  the labels in a .npy file of their own, one per row of a\n"
            "                     .npy DATA (every column of DATA is then a feature)\n"
            "  --threads N        threads that parse, score and write, 1 to %d (default: every\n"
            "                     processor this process may use); the output is the same\n"
            "                     for any N\n"
            "\n"
            "  -o FILE            train: the model file to write (required);\n"
            "                     predict: the predictions file (default: standard output).\n"
            "                     A regular file is replaced only by a complete file (its mode\n"
            "                     kept); a device, a FIFO or '-' is written in place; a\n"
            "                     directory or an input of the command is refused\n"
            "  --version          the version of mthb\n"
            "  --help, -h         this text\n"
            "\n"
            "DATA ('-' for standard input):\n"
            "  CSV with a first line of column names, as pandas writes it\n"
            "  (df.to_csv(index=False)): one row a line, the labels in one column (names,\n"
            "  or whole numbers), every other column a feature; an empty field, NA, N/A, ?\n"
            "  or NaN is a missing value (a feature set holding it does not learn the row;\n"
            "  predict marginalises it); numbers in any form strtod reads, whatever the\n"
            "  locale; infinite values and numbers beyond double are refused;\n"
            "  or the header of counts 'rows,features,class name 0,...', then the values\n"
            "  and the 0-based class index of each row (predict also takes rows without it);\n"
            "  or a .npy file of float64 or float32 values, one sample a row.\n"
            "  Class names: 1 to 4096 bytes of UTF-8, each once. Limits: 100000 features,\n"
            "  lines of 4 MiB, 2147483647 rows per class; train and predict hold one chunk\n"
            "  of rows at a time, cv holds them all.\n"
            "Exit status: 0 success, 1 an mthb call failed, 2 bad command line or file.\n",
            CLI_MAX_THREADS);
}

void cli_printVersion(FILE *out)
{
    const uint32_t version = mthb_version();
    fprintf(out, "%s (mthb) %lu.%lu.%lu\n", cli_programName, (unsigned long)(version / 10000),
            (unsigned long)(version / 100 % 100), (unsigned long)(version % 100));
}

static int badUsage(const char *format, ...) CLI_PRINTF_LIKE(1, 2);

/* Reports a bad command line; returns its exit status. */
static int badUsage(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    cli_verror(format, arguments);
    va_end(arguments);
    fprintf(cli_messageOutput(), "(%s --help shows the options)\n", cli_programName);
    return CLI_EXIT_BAD_INPUT;
}

int cli_parseUnsigned(const char *text, uint64_t max, uint64_t *value)
{
    const char *p;
    char *end = NULL;
    unsigned long long parsed;
    if (*text == '\0')
        return 0;
    for (p = text; *p; ++p)
        if (*p < '0' || *p > '9')
            return 0;
    errno = 0;
    parsed = strtoull(text, &end, 10);
    if (errno == ERANGE || *end != '\0' || parsed > max)
        return 0;
    *value = (uint64_t)parsed;
    return 1;
}

int cli_parseRates(const char *text, double *rates)
{
    const char *p = text;
    int count = 0;
    for (;;) {
        char *end = NULL;
        double rate;
        if (*p == ' ' || *p == '\t' || *p == '\0')
            return 0;
        errno = 0;
        rate = strtod(p, &end);
        if (end == p || errno == ERANGE || !(rate >= 0.0 && rate <= 1.0) || count == CLI_MAX_RATES)
            return 0;
        rates[count++] = rate;
        if (*end == '\0')
            return count;
        if (*end != ',')
            return 0;
        p = end + 1;
    }
}

static int applies(int commands, cli_command command)
{
    return (commands & (command == CLI_COMMAND_CV      ? FOR_CV
                        : command == CLI_COMMAND_TRAIN ? FOR_TRAIN
                                                       : FOR_PREDICT)) != 0;
}

static const char *appliesTo(int commands)
{
    switch (commands) {
    case FOR_CV:
        return "cv only";
    case FOR_CV | FOR_TRAIN:
        return "train and cv";
    case FOR_TRAIN | FOR_PREDICT:
        return "train and predict";
    case FOR_TRAIN:
        return "train only";
    case FOR_PREDICT:
        return "predict only";
    default:
        return "other subcommands";
    }
}

/* Takes the value of one option; returns 0 or the exit status of a bad one. */
static int takeValue(const char *name, const char *value, cli_options *o)
{
    uint64_t number = 0;
    if (strcmp(name, "--sets") == 0) {
        o->training.sets = value;
    } else if (strcmp(name, "-o") == 0) {
        if (*value == '\0')
            return badUsage("-o needs a file name");
        o->output = value;
    } else if (strcmp(name, "--folds") == 0) {
        if (!cli_parseUnsigned(value, CLI_MAX_FOLDS, &number) || number < 2)
            return badUsage("--folds needs an integer of at least 2 (and at most %d), not '%s'",
                            CLI_MAX_FOLDS, value);
        o->folds = (int32_t)number;
    } else if (strcmp(name, "--seed") == 0) {
        if (!cli_parseUnsigned(value, UINT64_MAX, &number))
            return badUsage("--seed needs an integer from 0 to 18446744073709551615 (2^64 - 1), "
                            "not '%s'",
                            value);
        o->seed = number;
    } else if (strcmp(name, "--label") == 0) {
        if (*value == '\0')
            return badUsage("--label needs a column name or a 0-based position");
        o->labelColumn = value;
    } else if (strcmp(name, "--labels") == 0) {
        if (*value == '\0')
            return badUsage("--labels needs a .npy file of labels");
        o->labelsPath = value;
    } else if (strcmp(name, "--threads") == 0) {
        if (!cli_parseUnsigned(value, CLI_MAX_THREADS, &number) || number < 1)
            return badUsage("--threads needs an integer from 1 to %d, not '%s'", CLI_MAX_THREADS, value);
        o->threads = (int32_t)number;
    } else if (strcmp(name, "--class-priors") == 0) {
        int32_t kind = 0, count = 0;
        if (!cli_parseClassPriors(value, &kind, NULL, &count))
            return badUsage("--class-priors needs 'uniform', 'frequencies' or probabilities above 0 separated by "
                            "commas, not '%s'",
                            value);
        o->training.classPriors = value;
    } else if (strcmp(name, "--init") == 0) {
        if (*value == '\0')
            return badUsage("--init needs a model file");
        o->training.init = value;
    } else if (strcmp(name, "--prior") == 0) {
        if (!cli_parseUnsigned(value, CLI_MAX_PRIOR, &number))
            return badUsage("--prior needs a number of pseudo-samples from 0 to %d, not '%s'",
                            CLI_MAX_PRIOR, value);
        o->training.prior = (int32_t)number;
    } else {
        o->rateCount = cli_parseRates(value, o->rates);
        if (o->rateCount == 0)
            return badUsage("--missing needs up to %d rates from 0 to 1 separated by commas, not "
                            "'%s'",
                            CLI_MAX_RATES, value);
    }
    return 0;
}

int cli_parseOptions(int argc, char **argv, cli_options *o)
{
    const char *positional[3] = {NULL, NULL, NULL};
    int k = 1, positionals = 0, endOfOptions = 0, wanted, code;
    size_t j;

    memset(o, 0, sizeof *o);
    o->folds = 5;
    o->seed = 1;
    o->training.prior = -1;
    o->command = CLI_COMMAND_CV;
    if (argc > 1)
        for (j = 0; j < sizeof commandNames / sizeof commandNames[0]; ++j)
            if (strcmp(argv[1], commandNames[j]) == 0) {
                o->command = (cli_command)j;
                k = 2;
            }

    for (; k < argc; ++k) {
        const char *arg = argv[k];
        const char *value = NULL;
        const char *equals = NULL;
        char name[32];
        size_t length;
        if (endOfOptions || arg[0] != '-' || strcmp(arg, "-") == 0) {
            if (positionals == 3)
                return badUsage("too many file names ('%s')", arg);
            positional[positionals++] = arg;
            continue;
        }
        if (strcmp(arg, "--") == 0) {
            endOfOptions = 1;
            continue;
        }
        if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0) {
            cli_printUsage(stdout);
            return CLI_OPTIONS_DONE;
        }
        if (strcmp(arg, "--version") == 0) {
            cli_printVersion(stdout);
            return CLI_OPTIONS_DONE;
        }
        /* --name=value, --name value, -o FILE or -oFILE. */
        if (arg[1] == 'o' && arg[2] != '\0') {
            value = arg + 2;
            length = 2;
        } else {
            equals = arg[1] == '-' ? strchr(arg, '=') : NULL;
            length = equals ? (size_t)(equals - arg) : strlen(arg);
            if (equals)
                value = equals + 1;
        }
        if (length >= sizeof name)
            return badUsage("unknown option '%s'", arg);
        memcpy(name, arg, length);
        name[length] = '\0';
        for (j = 0; j < sizeof known / sizeof known[0]; ++j)
            if (strcmp(name, known[j].name) == 0)
                break;
        if (j == sizeof known / sizeof known[0])
            return badUsage("unknown option '%s'", arg);
        if (!applies(known[j].commands, o->command))
            return badUsage("option '%s' applies to %s, not to %s", name,
                            appliesTo(known[j].commands), commandNames[o->command]);
        if (!known[j].takesValue) {
            if (value)
                return badUsage("option '%s' takes no value", name);
            if (strcmp(name, "--naive") == 0)
                o->training.naive = 1;
            else if (strcmp(name, "--densities") == 0)
                o->training.densities = 1;
            else
                o->logProbabilities = 1;
            continue;
        }
        if (!value) {
            if (k + 1 == argc)
                return badUsage("option '%s' needs a value", name);
            value = argv[++k];
        }
        code = takeValue(name, value, o);
        if (code != 0)
            return code;
    }

    wanted = o->command == CLI_COMMAND_PREDICT ? 2 : 1;
    if (positionals < wanted) {
        if (o->command == CLI_COMMAND_PREDICT)
            return badUsage("predict needs a model file and a data file: predict MODEL DATA");
        return badUsage("no input file given");
    }
    if (positionals > wanted)
        return badUsage("more than %s ('%s')",
                        wanted == 1 ? "one input file" : "a model and a data file",
                        positional[wanted]);
    if (o->command == CLI_COMMAND_PREDICT) {
        o->model = positional[0];
        o->data = positional[1];
    } else {
        o->data = positional[0];
    }
    if (o->command == CLI_COMMAND_TRAIN && !o->output)
        return badUsage("train needs -o MODEL, the file to write the models to");
    if (o->training.naive && o->training.sets)
        return badUsage("--naive and --sets exclude each other");
    if (o->training.densities && (o->training.naive || o->training.sets))
        return badUsage("--naive and --sets apply to category models, not to --densities");
    if (o->training.init && (o->training.naive || o->training.sets || o->training.densities))
        return badUsage("--init keeps the feature sets of its model; --sets, --naive and --densities do not "
                        "apply");
    if (o->labelColumn && o->labelsPath)
        return badUsage("--label and --labels exclude each other: the labels are in a column of DATA or in "
                        "a file of their own");
    {
        /* The standard input can be read once. */
        int fromInput = (o->data && strcmp(o->data, "-") == 0) + (o->model && strcmp(o->model, "-") == 0) +
                        (o->labelsPath && strcmp(o->labelsPath, "-") == 0) +
                        (o->training.init && strcmp(o->training.init, "-") == 0);
        if (fromInput > 1)
            return badUsage("only one input may be the standard input ('-')");
    }
    return CLI_EXIT_OK;
}
