/*
 * mthb-classify - trains and evaluates the Bayesian classifier of mthb on a
 * labelled CSV file by stratified k-fold cross-validation.
 *
 * Written in C99 against the public interface only, so that it also serves as
 * the reference for C callers: every mthb call is checked, the first failure
 * is reported by its status name and number, and every record is destructed on
 * every path.
 *
 * Exit status: 0 success, 1 an mthb call failed, 2 bad command line or input
 * file (the message names the line).
 */
#include "dataset.h"
#include <mthb/mthb.h>

#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAX_RATES 16
#define SHOWN_PER_CLASS 1
#define SHOWN_WRONG 2

/* ---- Status names ---------------------------------------------------------- */

static const char *statusName(int32_t status)
{
    static const struct {
        int32_t status;
        const char *name;
    } names[] = {
        {STATUS_DEGENERATE, "STATUS_DEGENERATE"},
        {STATUS_DIMENSION_MISMATCH, "STATUS_DIMENSION_MISMATCH"},
        {STATUS_MODEL_INCONSISTENT, "STATUS_MODEL_INCONSISTENT"},
        {STATUS_COUNT_OVERFLOW, "STATUS_COUNT_OVERFLOW"},
        {CSYS_STATUS_OUT_OF_MEMORY, "CSYS_STATUS_OUT_OF_MEMORY"},
        {CSYS_STATUS_BAD_ARGUMENT, "CSYS_STATUS_BAD_ARGUMENT"},
        {CSYS_STATUS_INJECTED_FAULT, "CSYS_STATUS_INJECTED_FAULT"},
        {CSTD_STATUS_INDEX_OUT_OF_RANGE, "CSTD_STATUS_INDEX_OUT_OF_RANGE"},
        {CSTD_STATUS_BAD_ARGUMENT, "CSTD_STATUS_BAD_ARGUMENT"},
        {CSTD_STATUS_TYPE_MISMATCH, "CSTD_STATUS_TYPE_MISMATCH"},
        {CSTD_STATUS_SIZE_OVERFLOW, "CSTD_STATUS_SIZE_OVERFLOW"},
        {CSTD_STATUS_NO_INTERFACE, "CSTD_STATUS_NO_INTERFACE"},
        {CMATH_STATUS_SHAPE_MISMATCH, "CMATH_STATUS_SHAPE_MISMATCH"},
        {CMATH_STATUS_SINGULAR, "CMATH_STATUS_SINGULAR"},
        {CMATH_STATUS_BAD_ARGUMENT, "CMATH_STATUS_BAD_ARGUMENT"},
        {CMATH_STATUS_SIZE_OVERFLOW, "CMATH_STATUS_SIZE_OVERFLOW"},
    };
    size_t k;
    for (k = 0; k < sizeof names / sizeof names[0]; ++k)
        if (names[k].status == status)
            return names[k].name;
    return status < 0 ? "unknown failure" : "success";
}

/* Tests the status of an mthb call; on failure reports it and leaves through
 * the function's `done` label with `failed` set. */
#define CHECK(call, what)                                                                          \
    do {                                                                                           \
        const int32_t status_ = (call);                                                            \
        if (status_ < 0) {                                                                         \
            fprintf(stderr, "mthb-classify: %s failed: %s (%ld)\n", (what), statusName(status_), \
                    (long)status_);                                                                \
            failed = 1;                                                                            \
            goto done;                                                                             \
        }                                                                                          \
    } while (0)

/* ---- Command line ------------------------------------------------------------ */

typedef struct options {
    const char *path;
    int naive;
    const char *sets;
    int densities;
    long folds;
    unsigned long long seed;
    double rates[MAX_RATES];
    int rateCount;
} options;

static void usage(FILE *out)
{
    fputs("usage: mthb-classify [options] FILE.csv\n"
          "Trains mthb's Bayesian classifier on a labelled CSV file and evaluates it by\n"
          "stratified k-fold cross-validation.\n"
          "\n"
          "  --sets \"0,1;2,3\"   dependent feature sets of the category models\n"
          "                     (default: one set of all features)\n"
          "  --naive            one set per feature (naive Bayes)\n"
          "  --densities        one multivariate normal density per class instead of\n"
          "                     category models\n"
          "  --missing R[,R..]  (with --densities) mark that fraction of each test\n"
          "                     pattern's features invalid at random; prints accuracy\n"
          "                     against the missing rate\n"
          "  --folds K          number of folds, at least 2 (default 5)\n"
          "  --seed S           seed of the fold assignment and of the missing features\n"
          "                     (default 1)\n"
          "  --help             this text\n"
          "\n"
          "File layout: a header 'rows,features,class name 0,class name 1,...', then one\n"
          "sample a line: the feature values, then the 0-based class index.\n"
          "Exit status: 0 success, 1 an mthb call failed, 2 bad command line or file.\n",
          out);
}

#if defined(__GNUC__)
#define PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#else
#define PRINTF_LIKE(f, a)
#endif

static int badUsage(const char *format, ...) PRINTF_LIKE(1, 2);

/* Reports a bad command line; returns its exit status. */
static int badUsage(const char *format, ...)
{
    va_list arguments;
    fputs("mthb-classify: ", stderr);
    va_start(arguments, format);
    vfprintf(stderr, format, arguments);
    va_end(arguments);
    fputs("\n(mthb-classify --help shows the options)\n", stderr);
    return 2;
}

static int parseRates(const char *text, options *o)
{
    const char *p = text;
    o->rateCount = 0;
    for (;;) {
        char *end = NULL;
        const double rate = strtod(p, &end);
        if (end == p || !(rate >= 0.0 && rate <= 1.0) || o->rateCount == MAX_RATES)
            return 0;
        o->rates[o->rateCount++] = rate;
        if (*end == '\0')
            return 1;
        if (*end != ',')
            return 0;
        p = end + 1;
    }
}

/* Returns 0, or the exit status of a bad command line (or -1 after --help). */
static int parseOptions(int argc, char **argv, options *o)
{
    int k;
    memset(o, 0, sizeof *o);
    o->folds = 5;
    o->seed = 1;
    for (k = 1; k < argc; ++k) {
        const char *arg = argv[k];
        const char *value = NULL;
        char name[32];
        const char *equals = strchr(arg, '=');
        if (strncmp(arg, "--", 2) != 0 || arg[2] == '\0') {
            if (arg[0] == '-' && strcmp(arg, "-h") != 0 && strcmp(arg, "-") != 0)
                return badUsage("unknown option '%s'", arg);
            if (strcmp(arg, "-h") == 0) {
                usage(stdout);
                return -1;
            }
            if (o->path)
                return badUsage("more than one input file ('%s')", arg);
            o->path = arg;
            continue;
        }
        if (equals && (size_t)(equals - arg) < sizeof name) {
            memcpy(name, arg, (size_t)(equals - arg));
            name[equals - arg] = '\0';
            value = equals + 1;
        } else {
            if (strlen(arg) >= sizeof name)
                return badUsage("unknown option '%s'", arg);
            strcpy(name, arg);
        }
        if (strcmp(name, "--help") == 0) {
            usage(stdout);
            return -1;
        }
        if (strcmp(name, "--naive") == 0 || strcmp(name, "--densities") == 0) {
            if (value)
                return badUsage("option '%s' takes no value", name);
            if (name[2] == 'n')
                o->naive = 1;
            else
                o->densities = 1;
            continue;
        }
        if (strcmp(name, "--sets") != 0 && strcmp(name, "--folds") != 0 &&
            strcmp(name, "--seed") != 0 && strcmp(name, "--missing") != 0)
            return badUsage("unknown option '%s'", arg);
        if (!value) {
            if (k + 1 == argc)
                return badUsage("option '%s' needs a value", name);
            value = argv[++k];
        }
        if (strcmp(name, "--sets") == 0) {
            o->sets = value;
        } else if (strcmp(name, "--folds") == 0) {
            char *end = NULL;
            o->folds = strtol(value, &end, 10);
            if (*value == '\0' || *end != '\0' || o->folds < 2 || o->folds > 1000000)
                return badUsage("--folds needs an integer of at least 2, not '%s'", value);
        } else if (strcmp(name, "--seed") == 0) {
            char *end = NULL;
            o->seed = strtoull(value, &end, 10);
            if (*value == '\0' || *value == '-' || *end != '\0')
                return badUsage("--seed needs a non-negative integer, not '%s'", value);
        } else if (!parseRates(value, o)) {
            return badUsage("--missing needs up to 16 rates from 0 to 1 separated by commas, not '%s'",
                            value);
        }
    }
    if (!o->path)
        return badUsage("%s", "no input file given");
    if (o->naive && o->sets)
        return badUsage("%s", "--naive and --sets exclude each other");
    if (o->densities && (o->naive || o->sets))
        return badUsage("%s", "--naive and --sets apply to category models, not to --densities");
    if (o->rateCount > 0 && !o->densities)
        return badUsage("%s", "--missing needs --densities (category models do not marginalise "
                              "invalid features)");
    return 0;
}

/* ---- Feature sets ------------------------------------------------------------ */

typedef struct featureSets {
    int32_t count;        /* sets */
    int32_t *sizes;       /* indices per set */
    uint32_t *indices;    /* all indices, set after set */
} featureSets;

static void freeSets(featureSets *s)
{
    free(s->sizes);
    free(s->indices);
    memset(s, 0, sizeof *s);
}

/* Parses "0,1;2,3" (or builds the default / naive sets). Returns 0, 2 when the
 * text is malformed (message printed), 3 out of memory. */
static int buildSets(const options *o, int32_t features, featureSets *s)
{
    const char *p = o->sets;
    size_t length = p ? strlen(p) : 0;
    size_t capacity = (size_t)features + length + 1;
    int32_t total = 0, k;
    memset(s, 0, sizeof *s);
    s->sizes = (int32_t *)calloc(capacity, sizeof *s->sizes);
    s->indices = (uint32_t *)malloc(capacity * sizeof *s->indices);
    if (!s->sizes || !s->indices) {
        freeSets(s);
        return 3;
    }
    if (!p) {
        for (k = 0; k < features; ++k)
            s->indices[k] = (uint32_t)k;
        if (o->naive) {
            s->count = features;
            for (k = 0; k < features; ++k)
                s->sizes[k] = 1;
        } else {
            s->count = 1;
            s->sizes[0] = features;
        }
        return 0;
    }
    for (;;) {
        char *end = NULL;
        long index;
        int32_t first = total - s->sizes[s->count], j;
        while (*p == ' ')
            ++p;
        index = strtol(p, &end, 10);
        if (end == p || *p == '-' || *p == '+' || index >= features) {
            fprintf(stderr,
                    "mthb-classify: --sets \"%s\": expected feature indices from 0 to %d at '%s'\n",
                    o->sets, (int)(features - 1), p);
            freeSets(s);
            return 2;
        }
        for (j = first; j < total; ++j)
            if (s->indices[j] == (uint32_t)index) {
                fprintf(stderr, "mthb-classify: --sets \"%s\": feature %ld twice in one set\n",
                        o->sets, index);
                freeSets(s);
                return 2;
            }
        s->indices[total++] = (uint32_t)index;
        ++s->sizes[s->count];
        p = end;
        while (*p == ' ')
            ++p;
        if (*p == ',') {
            ++p;
            continue;
        }
        ++s->count;
        if (*p == ';') {
            ++p;
            continue;
        }
        if (*p == '\0')
            return 0;
        fprintf(stderr, "mthb-classify: --sets \"%s\": unexpected '%c'\n", o->sets, *p);
        freeSets(s);
        return 2;
    }
}

static void printSets(const featureSets *s)
{
    int32_t k, j, at = 0;
    for (k = 0; k < s->count; ++k) {
        printf("%s{", k ? " " : "");
        for (j = 0; j < s->sizes[k]; ++j)
            printf("%s%u", j ? "," : "", (unsigned)s->indices[at + j]);
        at += s->sizes[k];
        printf("}");
    }
}

/* ---- Evaluation ------------------------------------------------------------- */

typedef struct evaluation {
    int32_t *fold;          /* fold of each sample */
    int32_t *predicted;     /* class predicted when the sample was a test sample */
    int32_t *rankClass;     /* rows x classes: ranked categories */
    double *rankProbability;/* rows x classes: their probabilities */
    long *foldTotal;        /* folds: test samples */
    long *foldCorrect;      /* folds: correct predictions */
    long *rateCorrect;      /* rates: correct predictions over all folds */
    int32_t *rateInvalid;   /* rates: features marked invalid per pattern */
} evaluation;

/* Copies the ranking of result for sample i; returns the top category. */
static int32_t keepRanking(const cmath_classifierResult *result, const dataset *data,
                           evaluation *e, int32_t i, int *failed)
{
    const cmath_categoryResult *entries = NULL;
    int32_t n = 0, r;
    const int32_t status = cstd_vector_cmath_categoryResult_getBeginSizeConst(
        result, (const void **)&entries, &n);
    if (status < 0 || n != data->classes) {
        fprintf(stderr, "mthb-classify: reading the classifier result failed: %s (%ld)\n",
                statusName(status < 0 ? status : CSTD_STATUS_INDEX_OUT_OF_RANGE), (long)status);
        *failed = 1;
        return -1;
    }
    for (r = 0; r < n; ++r) {
        e->rankClass[(size_t)i * (size_t)n + (size_t)r] = entries[r].category;
        e->rankProbability[(size_t)i * (size_t)n + (size_t)r] = entries[r].probability;
    }
    return entries[0].category;
}

/* Marks `count` distinct features of pattern invalid, chosen at random. */
static int32_t markInvalid(cmath_featurePattern *pattern, int32_t features, int32_t count,
                           dataset_random *random, int32_t *scratch)
{
    int32_t k;
    for (k = 0; k < features; ++k)
        scratch[k] = k;
    for (k = 0; k < count; ++k) {
        const int32_t j = k + (int32_t)dataset_random_below(random, (uint32_t)(features - k));
        const int32_t t = scratch[k];
        scratch[k] = scratch[j];
        scratch[j] = t;
    }
    return cstd_vector32s_assignElements(&pattern->invalidFeatures, scratch, count);
}

/* Runs the cross-validation. Returns 0, or 1 after reporting a failed call. */
static int crossValidate(const options *o, const dataset *data, const featureSets *sets,
                         evaluation *e)
{
    const int32_t C = data->classes, F = data->features, N = data->rows;
    cstd_vector_cmath_featurePattern patterns;
    cstd_vector_cmath_featurePattern batch;
    cstd_vector_cmath_categoryModelBayesian models;
    cstd_vector_cmath_PDFMultivariateNormal densities;
    cstd_vector_vector32 setList;
    cmath_classifierResult result;
    cmath_featurePattern scratch;
    dataset_random random[MAX_RATES];
    int32_t *shuffle = (int32_t *)malloc((size_t)F * sizeof *shuffle);
    int havePatterns = 0, haveBatch = 0, haveModels = 0, haveDensities = 0, haveSets = 0,
        haveResult = 0, haveScratch = 0, failed = 0;
    cmath_featurePattern *p = NULL;
    int32_t f, i, c, k, r;

    if (!shuffle) {
        fputs("mthb-classify: out of memory\n", stderr);
        return 1;
    }
    for (r = 0; r < o->rateCount; ++r) {
        /* At least one feature stays valid, so every pattern keeps some evidence. */
        int32_t count = (int32_t)(o->rates[r] * F + 0.5);
        e->rateInvalid[r] = count < F ? count : F - 1;
        dataset_random_seed(&random[r], (uint64_t)o->seed ^ (0x9E3779B97F4A7C15ull * (uint64_t)(r + 1)));
    }

    /* Every sample as a feature pattern: values only, no uncertainties. */
    CHECK(cstd_vector_cmath_featurePattern_construct(&patterns, N), "constructing the patterns");
    havePatterns = 1;
    CHECK(cstd_vector_cmath_featurePattern_getBegin(&patterns, (void **)&p), "reading the patterns");
    for (i = 0; i < N; ++i)
        CHECK(cstd_vectord_assignElements(&p[i].values, data->values + (size_t)i * (size_t)F, F),
              "filling a pattern");
    CHECK(cmath_classifierResult_construct(&result), "constructing the result");
    haveResult = 1;

    if (!o->densities) {
        cstd_vector32 *set = NULL;
        int32_t at = 0;
        CHECK(cstd_vector_vector32_construct(&setList, sets->count), "constructing the feature sets");
        haveSets = 1;
        CHECK(cstd_vector_vector32_getBegin(&setList, &set), "reading the feature sets");
        for (k = 0; k < sets->count; ++k) {
            CHECK(cstd_vector32_assignElements(&set[k], sets->indices + at, sets->sizes[k]),
                  "filling a feature set");
            at += sets->sizes[k];
        }
    } else {
        CHECK(cstd_vector_cmath_featurePattern_constructEmpty(&batch), "constructing a batch");
        haveBatch = 1;
        CHECK(cmath_featurePattern_construct(&scratch), "constructing a pattern");
        haveScratch = 1;
    }

    for (f = 0; f < o->folds; ++f) {
        if (!o->densities) {
            /* One category model per class, taught sample by sample. */
            cmath_categoryModelBayesian *m = NULL;
            CHECK(cstd_vector_cmath_categoryModelBayesian_construct(&models, C),
                  "constructing the category models");
            haveModels = 1;
            CHECK(cstd_vector_cmath_categoryModelBayesian_getBegin(&models, (void **)&m),
                  "reading the category models");
            for (c = 0; c < C; ++c) {
                m[c].identifier = c;
                CHECK(cmath_categoryModelBayesian_setDependentFeatureSets(&m[c], &setList),
                      "setting the feature sets");
            }
            for (i = 0; i < N; ++i)
                if (e->fold[i] != f)
                    CHECK(cmath_categoryModelBayesian_adapt(&m[data->labels[i]], &p[i]),
                          "cmath_categoryModelBayesian_adapt");
            for (i = 0; i < N; ++i) {
                if (e->fold[i] != f)
                    continue;
                CHECK(cmath_categoryModelBayesian_classify(&models, &p[i], &result),
                      "cmath_categoryModelBayesian_classify");
                e->predicted[i] = keepRanking(&result, data, e, i, &failed);
                if (failed)
                    goto done;
            }
            haveModels = 0;
            CHECK(cstd_vector_cmath_categoryModelBayesian_destruct(&models),
                  "destructing the category models");
        } else {
            /* One density per class, trained with the class's batch at once. */
            cmath_PDFMultivariateNormal *d = NULL;
            CHECK(cstd_vector_cmath_PDFMultivariateNormal_construct(&densities, C),
                  "constructing the densities");
            haveDensities = 1;
            CHECK(cstd_vector_cmath_PDFMultivariateNormal_getBegin(&densities, (void **)&d),
                  "reading the densities");
            for (c = 0; c < C; ++c) {
                CHECK(cstd_vector_cmath_featurePattern_clear(&batch), "clearing the batch");
                for (i = 0; i < N; ++i)
                    if (e->fold[i] != f && data->labels[i] == c)
                        CHECK(cstd_vector_cmath_featurePattern_pushBack(&batch, &p[i]),
                              "filling the batch");
                d[c].identifier = c;
                CHECK(cmath_PDFMultivariateNormal_updateWithDataNormalize(&d[c], &batch, 1.0),
                      "cmath_PDFMultivariateNormal_updateWithDataNormalize");
            }
            for (i = 0; i < N; ++i) {
                if (e->fold[i] != f)
                    continue;
                CHECK(cmath_PDFMultivariateNormal_classify(&densities, &p[i], &result),
                      "cmath_PDFMultivariateNormal_classify");
                e->predicted[i] = keepRanking(&result, data, e, i, &failed);
                if (failed)
                    goto done;
                for (r = 0; r < o->rateCount; ++r) {
                    const cmath_categoryResult *top = NULL;
                    CHECK(cmath_featurePattern_assign(&scratch, &p[i]), "copying a pattern");
                    CHECK(markInvalid(&scratch, F, e->rateInvalid[r], &random[r], shuffle),
                          "marking features invalid");
                    CHECK(cmath_PDFMultivariateNormal_classify(&densities, &scratch, &result),
                          "cmath_PDFMultivariateNormal_classify (missing features)");
                    CHECK(cstd_vector_cmath_categoryResult_getBeginConst(&result, (const void **)&top),
                          "reading the result");
                    e->rateCorrect[r] += top->category == data->labels[i];
                }
            }
            haveDensities = 0;
            CHECK(cstd_vector_cmath_PDFMultivariateNormal_destruct(&densities),
                  "destructing the densities");
        }
        for (i = 0; i < N; ++i)
            if (e->fold[i] == f) {
                ++e->foldTotal[f];
                e->foldCorrect[f] += e->predicted[i] == data->labels[i];
            }
    }

done:
    /* Releases in reverse order; a failing release is reported too. */
    if (haveDensities && cstd_vector_cmath_PDFMultivariateNormal_destruct(&densities) < 0)
        failed = 1;
    if (haveModels && cstd_vector_cmath_categoryModelBayesian_destruct(&models) < 0)
        failed = 1;
    if (haveScratch && cmath_featurePattern_destruct(&scratch) < 0)
        failed = 1;
    if (haveBatch && cstd_vector_cmath_featurePattern_destruct(&batch) < 0)
        failed = 1;
    if (haveSets && cstd_vector_vector32_destruct(&setList) < 0)
        failed = 1;
    if (haveResult && cmath_classifierResult_destruct(&result) < 0)
        failed = 1;
    if (havePatterns && cstd_vector_cmath_featurePattern_destruct(&patterns) < 0)
        failed = 1;
    free(shuffle);
    return failed;
}

/* ---- Report ------------------------------------------------------------------- */

static double percent(long part, long whole)
{
    return whole > 0 ? 100.0 * (double)part / (double)whole : 0.0;
}

static void printProbability(double p, int pad)
{
    if (p >= 1e-3 || p == 0.0)
        printf(" %-*.4f", pad, p);
    else
        printf(" %-*.1e", pad, p);
}

static void report(const options *o, const dataset *data, const evaluation *e)
{
    const int32_t C = data->classes, N = data->rows;
    long total = 0, correct = 0;
    int width = 10, shownWrong = 0;
    int32_t c, k, i, f, r;
    long *confusion = (long *)calloc((size_t)C * (size_t)C, sizeof *confusion);

    for (c = 0; c < C; ++c)
        if ((int)strlen(data->classNames[c]) > width)
            width = (int)strlen(data->classNames[c]);

    printf("\nfold  samples  correct  accuracy\n");
    for (f = 0; f < o->folds; ++f) {
        printf("%4ld  %7ld  %7ld  %7.1f%%\n", (long)f + 1, e->foldTotal[f], e->foldCorrect[f],
               percent(e->foldCorrect[f], e->foldTotal[f]));
        total += e->foldTotal[f];
        correct += e->foldCorrect[f];
    }
    printf(" all  %7ld  %7ld  %7.1f%%\n", total, correct, percent(correct, total));

    if (confusion) {
        for (i = 0; i < N; ++i)
            ++confusion[(size_t)data->labels[i] * (size_t)C + (size_t)e->predicted[i]];
        printf("\nconfusion matrix (rows: true class, columns: predicted)\n%*s", width, "");
        for (c = 0; c < C; ++c)
            printf("  %*s", width, data->classNames[c]);
        printf("\n");
        for (c = 0; c < C; ++c) {
            printf("%-*s", width, data->classNames[c]);
            for (k = 0; k < C; ++k)
                printf("  %*ld", width, confusion[(size_t)c * (size_t)C + (size_t)k]);
            printf("\n");
        }
        free(confusion);
    }

    /* The first test sample of each class and the first wrong predictions. */
    printf("\nranked probabilities of a few test samples (line of the file)\n");
    printf("line  %-*s  ranking\n", width, "true class");
    for (i = 0; i < N; ++i) {
        int first = 1, wrong = e->predicted[i] != data->labels[i];
        for (k = 0; k < i && first; ++k)
            first = data->labels[k] != data->labels[i];
        if (!(first || (wrong && shownWrong < SHOWN_WRONG)))
            continue;
        shownWrong += wrong;
        printf("%4ld  %-*s ", (long)i + 2, width, data->classNames[data->labels[i]]);
        for (r = 0; r < C && r < 3; ++r) {
            const size_t at = (size_t)i * (size_t)C + (size_t)r;
            const int last = r + 1 == C || r + 1 == 3;
            printf(" %-*s", width, data->classNames[e->rankClass[at]]);
            printProbability(e->rankProbability[at], last && !wrong ? 0 : 9);
        }
        printf("%s\n", wrong ? "(wrong)" : "");
    }

    if (o->rateCount > 0) {
        printf("\naccuracy with features marked invalid at random (marginalised)\n");
        printf("missing rate  invalid per pattern  accuracy\n");
        for (r = 0; r < o->rateCount; ++r)
            printf("%12.2f  %19ld  %7.1f%%\n", o->rates[r], (long)e->rateInvalid[r],
                   percent(e->rateCorrect[r], N));
    }
}

/* ---- Main ------------------------------------------------------------------------ */

int main(int argc, char **argv)
{
    options o;
    dataset data;
    featureSets sets;
    evaluation e;
    char message[512];
    int code = parseOptions(argc, argv, &o), failed = 0;
    int32_t i, c, f;
    long *classCount = NULL, *testCount = NULL;

    if (code != 0)
        return code < 0 ? 0 : code;
    code = dataset_read(o.path, &data, message, sizeof message);
    if (code != 0) {
        fprintf(stderr, "mthb-classify: %s\n", message);
        return code == 3 ? 1 : 2;
    }
    if (o.folds > data.rows) {
        fprintf(stderr, "mthb-classify: %ld folds need at least %ld samples; the file has %ld\n",
                o.folds, o.folds, (long)data.rows);
        dataset_free(&data);
        return 2;
    }
    code = o.densities ? (memset(&sets, 0, sizeof sets), 0) : buildSets(&o, data.features, &sets);
    if (code != 0) {
        if (code == 3)
            fputs("mthb-classify: out of memory\n", stderr);
        dataset_free(&data);
        return code == 3 ? 1 : 2;
    }

    memset(&e, 0, sizeof e);
    e.fold = (int32_t *)malloc((size_t)data.rows * sizeof *e.fold);
    e.predicted = (int32_t *)malloc((size_t)data.rows * sizeof *e.predicted);
    e.rankClass = (int32_t *)malloc((size_t)data.rows * (size_t)data.classes * sizeof *e.rankClass);
    e.rankProbability =
        (double *)malloc((size_t)data.rows * (size_t)data.classes * sizeof *e.rankProbability);
    e.foldTotal = (long *)calloc((size_t)o.folds, sizeof *e.foldTotal);
    e.foldCorrect = (long *)calloc((size_t)o.folds, sizeof *e.foldCorrect);
    e.rateCorrect = (long *)calloc(MAX_RATES, sizeof *e.rateCorrect);
    e.rateInvalid = (int32_t *)calloc(MAX_RATES, sizeof *e.rateInvalid);
    classCount = (long *)calloc((size_t)data.classes, sizeof *classCount);
    testCount = (long *)calloc((size_t)data.classes * (size_t)o.folds, sizeof *testCount);
    if (!e.fold || !e.predicted || !e.rankClass || !e.rankProbability || !e.foldTotal ||
        !e.foldCorrect || !e.rateCorrect || !e.rateInvalid || !classCount || !testCount ||
        dataset_assignFolds(&data, (int32_t)o.folds, (uint64_t)o.seed, e.fold) != 0) {
        fputs("mthb-classify: out of memory\n", stderr);
        failed = 1;
        goto finish;
    }

    /* Every class needs training samples in every fold, or its model learns nothing. */
    for (i = 0; i < data.rows; ++i) {
        ++classCount[data.labels[i]];
        ++testCount[(size_t)e.fold[i] * (size_t)data.classes + (size_t)data.labels[i]];
    }
    for (c = 0; c < data.classes; ++c)
        for (f = 0; f < o.folds; ++f)
            if (classCount[c] - testCount[(size_t)f * (size_t)data.classes + (size_t)c] < 1) {
                fprintf(stderr,
                        "mthb-classify: class '%s' has %ld sample%s, too few for %ld folds\n",
                        data.classNames[c], classCount[c], classCount[c] == 1 ? "" : "s", o.folds);
                code = 2;
                goto finish;
            }

    printf("%s: %ld samples, %ld features, %ld classes\n", o.path, (long)data.rows,
           (long)data.features, (long)data.classes);
    if (o.densities) {
        printf("model: one multivariate normal density per class\n");
    } else {
        printf("model: one category model per class, feature sets ");
        printSets(&sets);
        printf("\n");
    }
    printf("evaluation: %ld-fold stratified cross-validation, seed %llu\n", o.folds, o.seed);
    fflush(stdout);

    failed = crossValidate(&o, &data, &sets, &e);
    if (!failed)
        report(&o, &data, &e);

finish:
    free(classCount);
    free(testCount);
    free(e.fold);
    free(e.predicted);
    free(e.rankClass);
    free(e.rankProbability);
    free(e.foldTotal);
    free(e.foldCorrect);
    free(e.rateCorrect);
    free(e.rateInvalid);
    freeSets(&sets);
    dataset_free(&data);
    return failed ? 1 : code;
}
