/*
 * options.c - parsing the command line.
 */
#include "options.h"

#include "messages.h"

#include <mthb/mthb.h>

#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

/* The subcommands an option applies to. */
#define FOR_CV 1
#define FOR_TRAIN 2
#define FOR_PREDICT 4

/* The commands masks combine the FOR_ bits, which is why those are distinct powers of two. Adding
   a row is not enough by itself: an option that takes a value also needs a branch in takeValue,
   whose last else treats whatever is left as --missing, and a flag needs one in cli_parseOptions,
   where every flag but --naive sets densities. */
static const struct {
    const char *name;
    int takesValue;
    int commands;
} known[] = {
    {"--sets", 1, FOR_CV | FOR_TRAIN},
    {"--naive", 0, FOR_CV | FOR_TRAIN},
    {"--densities", 0, FOR_CV | FOR_TRAIN},
    {"--prior", 1, FOR_CV | FOR_TRAIN},
    {"--folds", 1, FOR_CV},
    {"--seed", 1, FOR_CV},
    {"--missing", 1, FOR_CV},
    {"-o", 1, FOR_TRAIN | FOR_PREDICT},
};

/* The order must match the cli_command enum: cli_parseOptions casts an index of this table to the
   enum, and its messages index the table with the enum. "train" at index 1 is thus
   CLI_COMMAND_TRAIN. */
static const char *const commandNames[] = {"cv", "train", "predict"};

void cli_printUsage(FILE *out)
{
    /* The text is a printf format, so a literal percent sign is written twice; its one conversion,
       %d, takes CLI_DEFAULT_PRIOR. */
    fprintf(out,
            "usage: mthb-classify train DATA -o MODEL [training options]\n"
            "       mthb-classify predict MODEL DATA [-o PREDICTIONS.csv]\n"
            "       mthb-classify cv DATA [training options] [cv options]\n"
            "       mthb-classify DATA [options]          (the same as cv)\n"
            "       mthb-classify --version | --help\n"
            "Trains mthb's Bayesian classifier (one category model of multivariate normal\n"
            "densities per class) on a labelled CSV file, applies a trained model to new\n"
            "samples, or estimates its accuracy by stratified k-fold cross-validation.\n"
            "\n"
            "  train              trains on all rows of DATA and writes the models and the\n"
            "                     class names to MODEL (written to MODEL.tmp-<pid>, then\n"
            "                     renamed, so a failed run leaves MODEL as it was)\n"
            "  predict            classifies every row of DATA (labelled or not) with MODEL;\n"
            "                     writes the CSV 'class,<name 0>,<name 1>,...' with the\n"
            "                     predicted class and the probability of each class (%%.17g)\n"
            "                     to standard output or -o FILE; prints the accuracy and the\n"
            "                     confusion matrix when DATA is labelled\n"
            "  cv                 per-fold and overall accuracy, confusion matrix, ranked\n"
            "                     probabilities of a few test samples\n"
            "\n"
            "Training options (train and cv):\n"
            "  --sets \"0,1;2,3\"   dependent feature sets of the category models\n"
            "                     (default: one set of all features)\n"
            "  --naive            one set per feature (naive Bayes)\n"
            "  --densities        one multivariate normal density of all features per class,\n"
            "                     trained by one batch update\n"
            "  --prior K          K pseudo-samples per class at the pooled mean, with the\n"
            "                     within-class pooled variance of each feature and no\n"
            "                     covariance (default %d; 0: no prior). They keep a class's\n"
            "                     covariance regular when a feature is constant within the\n"
            "                     class or the class has fewer samples than features. In\n"
            "                     5-fold cv (seed 1) digits (64 pixels) fails without a prior\n"
            "                     and reaches 97.3%% with 3, which cost Iris nothing and Wine\n"
            "                     one sample of 178 (the manual page has the figures)\n"
            "Features constant over the training data are left out of every set.\n"
            "\n"
            "Cross-validation options (cv):\n"
            "  --folds K          number of folds, at least 2 (default 5)\n"
            "  --seed S           seed of the fold assignment and of the missing features,\n"
            "                     from 0 to 2^64 - 1 (default 1)\n"
            "  --missing R[,R..]  mark that fraction of each test sample's features invalid at\n"
            "                     random (marginalised out) and print accuracy against it\n"
            "\n"
            "  -o FILE            train: the model file to write (required);\n"
            "                     predict: the predictions file (default: standard output)\n"
            "  --version          the version of mthb\n"
            "  --help, -h         this text\n"
            "\n"
            "DATA: a header 'rows,features,class name 0,class name 1,...', then one sample a\n"
            "line: the feature values, then the 0-based class index (predict also takes\n"
            "rows without the class index, after a header 'rows,features').\n"
            "Exit status: 0 success, 1 an mthb call failed, 2 bad command line or file.\n",
            CLI_DEFAULT_PRIOR);
}

void cli_printVersion(FILE *out)
{
    /* The number packs two decimal digits each for the minor and patch parts: 10203 prints as
       1.2.3. */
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
    /* Callers pass this status straight on with return badUsage(...). It has to differ from 0,
       since cli_parseOptions goes on parsing when takeValue returns 0. */
    return CLI_EXIT_BAD_INPUT;
}

int cli_parseUnsigned(const char *text, uint64_t max, uint64_t *value)
{
    const char *p;
    char *end = NULL;
    unsigned long long parsed;
    /* The digit loop below would let an empty text through, and strtoull would turn it into 0. */
    if (*text == '\0')
        return 0;
    /* strtoull alone is too lenient: it skips leading white space and accepts a sign, so "-1"
       would come back as a huge positive number. */
    for (p = text; *p; ++p)
        if (*p < '0' || *p > '9')
            return 0;
    /* strtoull returns its largest value both for that number and on overflow, and it leaves errno
       alone on success. Only a cleared errno tells 18446744073709551615, a valid seed, from
       18446744073709551616. */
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
    /* Each pass reads one number and the character after it: "0,0.25,1" fills three rates and
       returns 3. Numbers read before a malformed one stay in rates, so the array means nothing
       when the result is 0. */
    for (;;) {
        char *end = NULL;
        double rate;
        /* strtod would skip a leading space or tab, so these are refused first. The end of the
           text is refused here too, which catches an empty argument and a trailing comma as in
           "0.1,". */
        if (*p == ' ' || *p == '\t' || *p == '\0')
            return 0;
        errno = 0;
        rate = strtod(p, &end);
        /* The range test is written as a negation so that NaN, which strtod accepts as "nan",
           fails it: every comparison with NaN is false. The count is checked before the store
           below, so a number after the sixteenth is refused and not written past the array. */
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

/* Turns the command into its FOR_ bit and tests it in the mask. Predict is the fallback, so a new
   command would be taken for predict until it gets its own case. */
static int applies(int commands, cli_command command)
{
    return (commands & (command == CLI_COMMAND_CV      ? FOR_CV
                        : command == CLI_COMMAND_TRAIN ? FOR_TRAIN
                                                       : FOR_PREDICT)) != 0;
}

/* Matches whole masks, not single bits: the cases are the combinations used in known, and a new
   combination there gets the vague default text until it is added here. */
static const char *appliesTo(int commands)
{
    switch (commands) {
    case FOR_CV:
        return "cv only";
    case FOR_CV | FOR_TRAIN:
        return "train and cv";
    case FOR_TRAIN | FOR_PREDICT:
        return "train and predict";
    default:
        return "other subcommands";
    }
}

/* Takes the value of one option; returns 0 or the exit status of a bad one. */
static int takeValue(const char *name, const char *value, cli_options *o)
{
    uint64_t number = 0;
    if (strcmp(name, "--sets") == 0) {
        /* Only the pointer is kept, so the argument strings must outlive the options; the syntax
           of the sets is not checked here. */
        o->training.sets = value;
    } else if (strcmp(name, "-o") == 0) {
        if (*value == '\0')
            return badUsage("-o needs a file name");
        o->output = value;
    } else if (strcmp(name, "--folds") == 0) {
        /* The upper limit also ensures that the cast to int32_t below keeps the value. */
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
    } else if (strcmp(name, "--prior") == 0) {
        if (!cli_parseUnsigned(value, CLI_MAX_PRIOR, &number))
            return badUsage("--prior needs a number of pseudo-samples from 0 to %d, not '%s'",
                            CLI_MAX_PRIOR, value);
        o->training.prior = (int32_t)number;
    } else {
        /* A repeated --missing starts again at index 0 and replaces the earlier list. A count of 0
           can signal an error because a valid list has at least one rate; without the option,
           rateCount keeps the 0 set by cli_parseOptions. */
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
    /* No command takes more than two names. The third slot holds the first surplus one, so that
       the check after the loop can quote it. */
    const char *positional[3] = {NULL, NULL, NULL};
    int k = 1, positionals = 0, endOfOptions = 0, wanted, code;
    size_t j;

    memset(o, 0, sizeof *o);
    o->folds = 5;
    o->seed = 1;
    o->training.prior = CLI_DEFAULT_PRIOR;
    o->training.pooling = CLI_DEFAULT_POOLING;
    o->command = CLI_COMMAND_CV;
    /* A subcommand is recognised only as the first argument; later on, the same word is a file
       name. A data file called "train" therefore has to follow "cv" or be written as ./train. With
       no match k stays 1, and the first argument is parsed like the others under the default
       command cv. */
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
        /* A lone "-" counts as a file name, as does everything after "--", even if it starts with
           a dash. */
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
        /* Help and version end the parsing at once, so mistakes further right go unreported, while
           one further left has already returned an error. */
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
            /* The attached form: "-oout.csv" gives the name "-o" and the value "out.csv". This
               branch also takes "-o=x", whose value is then "=x". */
            value = arg + 2;
            length = 2;
        } else {
            /* Only arguments with two dashes are split at the first '=': "--folds=10" becomes
               "--folds" and "10". */
            equals = arg[1] == '-' ? strchr(arg, '=') : NULL;
            length = equals ? (size_t)(equals - arg) : strlen(arg);
            if (equals)
                value = equals + 1;
        }
        /* The name and its terminator must fit in the buffer. The names in known are far shorter,
           so a longer one cannot match anyway. */
        if (length >= sizeof name)
            return badUsage("unknown option '%s'", arg);
        memcpy(name, arg, length);
        name[length] = '\0';
        for (j = 0; j < sizeof known / sizeof known[0]; ++j)
            if (strcmp(name, known[j].name) == 0)
                break;
        if (j == sizeof known / sizeof known[0])
            return badUsage("unknown option '%s'", arg);
        /* For example, train with --folds 3 reports that '--folds' applies to cv only, not to
           train. */
        if (!applies(known[j].commands, o->command))
            return badUsage("option '%s' applies to %s, not to %s", name,
                            appliesTo(known[j].commands), commandNames[o->command]);
        if (!known[j].takesValue) {
            /* The test is for a null pointer, so "--naive=" is refused as well: its value is empty
               but present. */
            if (value)
                return badUsage("option '%s' takes no value", name);
            if (strcmp(name, "--naive") == 0)
                o->training.naive = 1;
            else
                o->training.densities = 1;
            continue;
        }
        if (!value) {
            if (k + 1 == argc)
                return badUsage("option '%s' needs a value", name);
            /* The next argument is taken whatever it looks like: in "--sets --naive", the text
               "--naive" becomes the value of --sets and does not set the flag. */
            value = argv[++k];
        }
        code = takeValue(name, value, o);
        if (code != 0)
            return code;
    }

    /* The number of names can be checked only now, because options and file names may come in any
       order. */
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
    /* These conflicts are also tested after the loop, so the order of the options does not matter.
       If all three are given, this first message is the one reported. */
    if (o->training.naive && o->training.sets)
        return badUsage("--naive and --sets exclude each other");
    if (o->training.densities && (o->training.naive || o->training.sets))
        return badUsage("--naive and --sets apply to category models, not to --densities");
    return CLI_EXIT_OK;
}
