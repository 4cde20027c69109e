/*
 * training.c - the estimator's options, rows and finalize from the command
 * line.
 */
#include "training.h"

#include "messages.h"
#include "report.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

/* The prior strength the estimator holds (for the phrasing of advice). */
static int32_t priorOf(const cmath_estimator *estimator)
{
    int32_t prior = 0;
    return cmath_estimator_getPriorStrength(estimator, &prior) < 0 ? 0 : prior;
}

int cli_parseClassPriors(const char *text, int32_t *kind, double *values, int32_t *count)
{
    const char *p = text;
    int32_t n = 0;
    *count = 0;
    if (strcmp(text, "uniform") == 0) {
        *kind = CMATH_CLASS_PRIORS_UNIFORM;
        return 1;
    }
    if (strcmp(text, "frequencies") == 0) {
        *kind = CMATH_CLASS_PRIORS_FREQUENCIES;
        return 1;
    }
    for (;;) {
        char *end = NULL;
        double value;
        if (*p == ' ' || *p == '\t' || *p == '\0' || n == INT32_MAX)
            return 0;
        errno = 0;
        value = strtod(p, &end);
        if (end == p || errno == ERANGE || !isfinite(value) || !(value > 0.0))
            return 0;
        if (values)
            values[n] = value;
        ++n;
        if (*end == '\0')
            break;
        if (*end != ',')
            return 0;
        p = end + 1;
    }
    *kind = CMATH_CLASS_PRIORS_GIVEN;
    *count = n;
    return 1;
}

int cli_configureSets(cmath_estimator *estimator, const cli_trainingOptions *options, int32_t features)
{
    int32_t status;
    if (options->sets) {
        cli_featureSets sets;
        const int code = cli_featureSets_parse(options->sets, features, &sets);
        if (code != CLI_EXIT_OK)
            return code;
        status = cmath_estimator_setFeatureSets(estimator, CMATH_FEATURE_SETS_GROUPS, sets.indices, sets.sizes,
                                                sets.count);
        cli_featureSets_free(&sets);
    } else {
        status = cmath_estimator_setFeatureSets(estimator, options->naive ? CMATH_FEATURE_SETS_NAIVE
                                                                          : CMATH_FEATURE_SETS_JOINT,
                                                NULL, NULL, 0);
    }
    return status < 0 ? cli_reportFailure(status, "cmath_estimator_setFeatureSets") : CLI_EXIT_OK;
}

int cli_configurePriors(cmath_estimator *estimator, const cli_trainingOptions *options)
{
    int32_t status, kind = CMATH_CLASS_PRIORS_UNIFORM, count = 0;
    if (options->prior >= 0 && (status = cmath_estimator_setPriorStrength(estimator, options->prior)) < 0)
        return cli_reportFailure(status, "cmath_estimator_setPriorStrength");
    if (options->classPriors && cli_parseClassPriors(options->classPriors, &kind, NULL, &count) &&
        kind != CMATH_CLASS_PRIORS_GIVEN &&
        (status = cmath_estimator_setClassPriors(estimator, kind, NULL, NULL, 0)) < 0)
        return cli_reportFailure(status, "cmath_estimator_setClassPriors");
    return CLI_EXIT_OK;
}

/* ---- Rows with the names of their classes ----------------------------------- */

static int compareLabels(const void *a, const void *b)
{
    const int32_t x = *(const int32_t *)a, y = *(const int32_t *)b;
    return (x > y) - (x < y);
}

int32_t cli_classIndexOfLabel(const int32_t *labels, int32_t count, int32_t label)
{
    const int32_t *at =
        count > 0 ? (const int32_t *)bsearch(&label, labels, (size_t)count, sizeof *labels, compareLabels) : NULL;
    return at ? (int32_t)(at - labels) : -1;
}

/* Whether label is among the count ascending labels. */
static int holds(const int32_t *labels, int32_t count, int32_t label)
{
    return cli_classIndexOfLabel(labels, count, label) >= 0;
}

/* A failure of this module's own (memory, a query of the estimator) as a
 * failure record of cause CMATH_CAUSE_RESOURCES; returns status. */
static int32_t ownFailure(cmath_estimatorFailure *failure, int32_t status)
{
    memset(failure, 0, sizeof *failure);
    failure->status = status;
    failure->cause = CMATH_CAUSE_RESOURCES;
    failure->classIndex = failure->set = failure->feature = failure->otherFeature = -1;
    failure->row = failure->expected = failure->found = failure->offset = -1;
    snprintf(failure->text, sizeof failure->text, "%s: %s", mthb_statusName(status), mthb_statusMeaning(status));
    return status;
}

int32_t cli_accumulate(cmath_estimator *estimator, const cmath_matrixView *X, const int32_t *labels,
                       cli_nameOfLabel nameOf, void *context, cmath_estimatorFailure *failure)
{
    int32_t classes = 0, status;
    int32_t *known = NULL, *brought = NULL;
    const char **names = NULL;
    intptr_t i, fresh = 0, unique = 0;
    cmath_classNames given;
    status = cmath_estimator_getClassCount(estimator, &classes);
    if (status < 0)
        return ownFailure(failure, status);
    known = (int32_t *)malloc((size_t)(classes > 0 ? classes : 1) * sizeof *known);
    if (!known)
        return ownFailure(failure, CSYS_STATUS_OUT_OF_MEMORY);
    status = cmath_estimator_getClasses(estimator, known, NULL, NULL);
    if (status < 0) {
        free(known);
        return ownFailure(failure, status);
    }
    /* The labels of the block that are no class yet, each once, ascending;
     * rows of one class come in runs, so the last one is tried first. */
    brought = (int32_t *)malloc((size_t)(X->rows > 0 ? X->rows : 1) * sizeof *brought);
    if (!brought) {
        free(known);
        return ownFailure(failure, CSYS_STATUS_OUT_OF_MEMORY);
    }
    for (i = 0; i < X->rows; ++i)
        if ((fresh == 0 || brought[fresh - 1] != labels[i]) && !holds(known, classes, labels[i]))
            brought[fresh++] = labels[i];
    qsort(brought, (size_t)fresh, sizeof *brought, compareLabels);
    for (i = 0; i < fresh; ++i)
        if (unique == 0 || brought[unique - 1] != brought[i])
            brought[unique++] = brought[i];
    fresh = unique;
    free(known);
    names = (const char **)malloc((size_t)(fresh > 0 ? fresh : 1) * sizeof *names);
    if (!names) {
        free(brought);
        return ownFailure(failure, CSYS_STATUS_OUT_OF_MEMORY);
    }
    given.count = 0;
    given.labels = brought;
    given.names = names;
    for (i = 0; i < fresh; ++i) {
        const char *name = nameOf ? nameOf(context, brought[i]) : NULL;
        if (name) {
            brought[given.count] = brought[i];
            names[given.count++] = name;
        }
    }
    status = cmath_estimator_accumulate(estimator, X, labels, given.count > 0 ? &given : NULL, failure);
    free(brought);
    free(names);
    return status;
}

/* ---- Learning from a reader -------------------------------------------------- */

/* A new, empty estimator with the options of source that learning reads:
 * the feature sets, the missing values, the memory limit. */
static int32_t newWithOptions(const cmath_estimator *source, cmath_estimator **estimator)
{
    int32_t kind = 0, groups = 0, policy = 0, g, total = 0, *sizes = NULL, *indices = NULL;
    int64_t limit = 0;
    int32_t status = cmath_estimator_getFeatureSetsOption(source, &kind, &groups, NULL, NULL);
    if (status >= 0)
        status = cmath_estimator_getMissingValues(source, &policy);
    if (status >= 0)
        status = cmath_estimator_getMemoryLimit(source, &limit);
    if (status >= 0 && kind == CMATH_FEATURE_SETS_GROUPS) {
        sizes = (int32_t *)malloc((size_t)(groups > 0 ? groups : 1) * sizeof *sizes);
        status = sizes ? cmath_estimator_getFeatureSetsOption(source, &kind, &groups, sizes, NULL)
                       : CSYS_STATUS_OUT_OF_MEMORY;
        for (g = 0; status >= 0 && g < groups; ++g)
            total += sizes[g];
        indices = status >= 0 ? (int32_t *)malloc((size_t)(total > 0 ? total : 1) * sizeof *indices) : NULL;
        if (status >= 0)
            status = indices ? cmath_estimator_getFeatureSetsOption(source, &kind, &groups, sizes, indices)
                             : CSYS_STATUS_OUT_OF_MEMORY;
    }
    if (status >= 0)
        status = cmath_estimator_new(estimator);
    if (status >= 0)
        status = cmath_estimator_setFeatureSets(*estimator, kind, indices, sizes, groups);
    if (status >= 0)
        status = cmath_estimator_setMissingValues(*estimator, policy);
    if (status >= 0)
        status = cmath_estimator_setMemoryLimit(*estimator, limit);
    free(sizes);
    free(indices);
    return status;
}

int cli_learner_begin(cli_learner *learner, cmath_estimator *estimator, data_reader *reader, data_pool *pool)
{
    int32_t classes = 0, status;
    memset(learner, 0, sizeof *learner);
    learner->estimator = estimator;
    learner->reader = reader;
    learner->pool = pool;
    learner->byName = cmath_estimator_getClassCount(estimator, &classes) >= 0 && classes > 0;
    status = newWithOptions(estimator, &learner->options);
    return status < 0 ? cli_reportFailure(status, "copying the estimator's options") : CLI_EXIT_OK;
}

int cli_learner_end(cli_learner *learner, int exitStatus)
{
    if (learner->options)
        exitStatus = cli_deleteEstimator(&learner->options, exitStatus);
    free(learner->labelOf);
    free(learner->firstRow);
    free(learner->scratch);
    memset(learner, 0, sizeof *learner);
    return exitStatus;
}

/* The reader class of a label of the estimator, or -1. */
static int32_t readerClassOf(const cli_learner *learner, int32_t label)
{
    int32_t k;
    for (k = 0; k < learner->classes; ++k)
        if (learner->labelOf[k] == label)
            return k;
    return -1;
}

static const char *nameOfLabel(void *context, int32_t label)
{
    const cli_learner *learner = (const cli_learner *)context;
    const int32_t k = learner->byName ? readerClassOf(learner, label) : data_getClassOfLabel(learner->reader, label);
    /* Whole-number labels are named by their decimal form, as the estimator
     * names a class without a given name. */
    return k < 0 || data_hasIntegerLabels(learner->reader) ? NULL : data_getClassName(learner->reader, k);
}

/* The estimator's label for reader class k, which it meets first: the label
 * of the estimator's class of its name, else its reader label when no class
 * has it, else the next label above them all. Returns 0, or nonzero without
 * memory. */
static int labelForNewClass(const cli_learner *learner, int32_t k, int32_t *label)
{
    const char *name = data_getClassName(learner->reader, k);
    const int32_t readerLabel = data_getClassLabel(learner->reader, k);
    int32_t classes = 0, c, *labels = NULL, highest = INT32_MIN, taken = 0;
    if (!learner->byName) {
        *label = readerLabel;
        return 0;
    }
    if (cmath_estimator_getClassCount(learner->estimator, &classes) < 0)
        return 1;
    labels = (int32_t *)malloc((size_t)(classes > 0 ? classes : 1) * sizeof *labels);
    if (!labels || cmath_estimator_getClasses(learner->estimator, labels, NULL, NULL) < 0) {
        free(labels);
        return 1;
    }
    for (c = 0; c < classes; ++c) {
        const char *modelName = NULL;
        if (cmath_estimator_getClassName(learner->estimator, c, &modelName) >= 0 && strcmp(modelName, name) == 0) {
            *label = labels[c];
            free(labels);
            return 0;
        }
        highest = labels[c] > highest ? labels[c] : highest;
        taken |= labels[c] == readerLabel;
    }
    /* Labels that new classes of this reader took already. */
    for (c = 0; c < learner->classes; ++c) {
        highest = learner->labelOf[c] > highest ? learner->labelOf[c] : highest;
        taken |= learner->labelOf[c] == readerLabel;
    }
    free(labels);
    *label = !taken ? readerLabel : highest < INT32_MAX ? highest + 1 : readerLabel;
    return 0;
}

/* Room for the classes the reader knows now. */
static int meetClasses(cli_learner *learner, const data_chunk *chunk)
{
    const int32_t known = data_getClassCount(learner->reader);
    int32_t k, i;
    if (known > learner->capacity) {
        CLI_GROW(learner->labelOf, known);
        CLI_GROW(learner->firstRow, known);
        learner->capacity = known;
    }
    for (k = learner->classes; k < known; ++k) {
        if (labelForNewClass(learner, k, &learner->labelOf[k]) != 0)
            return cli_outOfMemory();
        learner->firstRow[k] = -1;
        learner->classes = k + 1;
    }
    /* The first row of each class, until every class has one. */
    for (i = 0; i < chunk->rows && learner->seen < known; ++i) {
        k = data_getClassOfLabel(learner->reader, chunk->labels[i]);
        if (k >= 0 && learner->firstRow[k] < 0) {
            learner->firstRow[k] = chunk->first + i;
            ++learner->seen;
        }
    }
    return CLI_EXIT_OK;
}

/* Where a failure of learning a chunk lies, for its message. */
static void describeFault(const cli_learner *learner, const data_chunk *chunk, const cmath_estimatorFailure *failure,
                          char *where, size_t size)
{
    where[0] = '\0';
    if (failure->row >= 0) {
        data_describeRow(learner->reader, chunk->first + failure->row, where, size);
    } else if (failure->cause == CMATH_CAUSE_BAD_NAME) {
        /* A class name: the header of counts holds it, else the first row
         * of its class. */
        const int32_t k = readerClassOf(learner, failure->label);
        if (k >= 0 && data_getFormat(learner->reader) == DATA_FORMAT_COUNTS)
            snprintf(where, size, "%s:1", data_getDisplayName(learner->reader));
        else if (k >= 0 && learner->firstRow[k] >= 0)
            data_describeRow(learner->reader, learner->firstRow[k], where, size);
    }
}

/* The parts of one chunk, learnt by the pool's tasks. */
typedef struct partsJob {
    cli_learner *learner;
    const double *values;
    const int32_t *labels;
    int32_t features, rows, parts;
    cmath_estimator **estimators;     /* one per part */
    cmath_estimatorFailure *failures; /* one per part: status 0, or the failure */
} partsJob;

static int32_t partStart(const partsJob *job, int32_t part)
{
    return (int32_t)((int64_t)job->rows * part / job->parts);
}

static void learnPart(void *context, int32_t part)
{
    partsJob *job = (partsJob *)context;
    const int32_t first = partStart(job, part), last = partStart(job, part + 1);
    cmath_estimatorFailure *failure = &job->failures[part];
    cmath_matrixView X;
    int32_t status;
    X.data = job->values + (size_t)first * (size_t)job->features;
    X.rows = last - first;
    X.cols = job->features;
    X.rowStride = job->features;
    X.colStride = 1;
    failure->status = 0;
    status = cmath_estimator_newClone(&job->estimators[part], job->learner->options);
    if (status < 0) {
        ownFailure(failure, status);
        return;
    }
    status = cli_accumulate(job->estimators[part], &X, job->labels + first, nameOfLabel, job->learner, failure);
    if (status < 0) {
        failure->status = status;
        if (failure->row >= 0)
            failure->row += first;
    }
}

/* Learns the rows in parts on the pool's threads and merges them, in row
 * order, into the estimator. Returns the first failure's status (failure
 * filled, its row counted from the chunk's first), or 0. */
static int32_t learnInParts(cli_learner *learner, const cmath_matrixView *X, const int32_t *labels,
                            cmath_estimatorFailure *failure)
{
    partsJob job;
    int32_t part, status = 0;
    job.learner = learner;
    job.values = X->data;
    job.labels = labels;
    job.features = (int32_t)X->cols;
    job.rows = (int32_t)X->rows;
    job.parts = job.rows / CLI_PART_ROWS;
    job.estimators = (cmath_estimator **)calloc((size_t)job.parts, sizeof *job.estimators);
    job.failures = (cmath_estimatorFailure *)malloc((size_t)job.parts * sizeof *job.failures);
    if (!job.estimators || !job.failures) {
        free(job.estimators);
        free(job.failures);
        return ownFailure(failure, CSYS_STATUS_OUT_OF_MEMORY);
    }
    data_pool_run(learner->pool, job.parts, learnPart, &job);
    for (part = 0; part < job.parts && status >= 0; ++part)
        if (job.failures[part].status < 0) {
            *failure = job.failures[part];
            status = failure->status;
        }
    /* The parts into the first, the first into the estimator. */
    for (part = 1; part < job.parts && status >= 0; ++part)
        status = cmath_estimator_merge(job.estimators[0], job.estimators[part], failure);
    if (status >= 0)
        status = cmath_estimator_merge(learner->estimator, job.estimators[0], failure);
    /* A release that fails is reported, and a second call finishes it. */
    for (part = 0; part < job.parts; ++part) {
        const int32_t released = job.estimators[part] ? cmath_estimator_delete(&job.estimators[part]) : 0;
        if (released < 0) {
            cmath_estimator_delete(&job.estimators[part]);
            if (status >= 0)
                status = ownFailure(failure, released);
        }
    }
    free(job.estimators);
    free(job.failures);
    return status;
}

int cli_learner_learn(cli_learner *learner, const data_chunk *chunk)
{
    cmath_estimatorFailure failure;
    cmath_matrixView X;
    const int32_t *labels = chunk->labels;
    char where[1200];
    int32_t status, i;
    int code = meetClasses(learner, chunk);
    if (code != CLI_EXIT_OK)
        return code;
    if (learner->byName) {
        if (chunk->rows > learner->scratchCapacity) {
            CLI_GROW(learner->scratch, chunk->rows);
            learner->scratchCapacity = chunk->rows;
        }
        for (i = 0; i < chunk->rows; ++i)
            learner->scratch[i] = learner->labelOf[data_getClassOfLabel(learner->reader, chunk->labels[i])];
        labels = learner->scratch;
    }
    X.data = chunk->values;
    X.rows = chunk->rows;
    X.cols = chunk->features;
    X.rowStride = chunk->features;
    X.colStride = 1;
    status = chunk->rows >= 2 * CLI_PART_ROWS
                 ? learnInParts(learner, &X, labels, &failure)
                 : cli_accumulate(learner->estimator, &X, labels, nameOfLabel, learner, &failure);
    if (status >= 0) {
        learner->rows += chunk->rows;
        return CLI_EXIT_OK;
    }
    describeFault(learner, chunk, &failure, where, sizeof where);
    if (!where[0])
        return cli_reportEstimatorFailure(&failure, priorOf(learner->estimator), "learning the rows of %s",
                                          data_getDisplayName(learner->reader));
    return cli_reportEstimatorFailure(&failure, priorOf(learner->estimator), "%s: learning %s", where,
                                      failure.row >= 0 ? "this row" : "the class this line names");
}

int cli_learner_checkClasses(const cli_learner *learner)
{
    const int32_t known = data_getClassCount(learner->reader);
    int32_t k, classes = 0, *labels = NULL;
    if (cmath_estimator_getClassCount(learner->estimator, &classes) < 0)
        return cli_outOfMemory();
    labels = (int32_t *)malloc((size_t)(classes > 0 ? classes : 1) * sizeof *labels);
    if (!labels || cmath_estimator_getClasses(learner->estimator, labels, NULL, NULL) < 0) {
        free(labels);
        return cli_outOfMemory();
    }
    for (k = 0; k < known; ++k) {
        /* With the reader's labels, the estimator holds the class under its
         * label; a model's class is found by name. */
        const char *name = data_getClassName(learner->reader, k);
        int32_t c, found = !learner->byName &&
                           cli_classIndexOfLabel(labels, classes, data_getClassLabel(learner->reader, k)) >= 0;
        for (c = 0; c < classes && !found && learner->byName; ++c) {
            const char *held = NULL;
            found = cmath_estimator_getClassName(learner->estimator, c, &held) >= 0 && strcmp(held, name) == 0;
        }
        if (!found) {
            free(labels);
            cli_error("class '%s' has no sample to train on", name);
            return CLI_EXIT_BAD_INPUT;
        }
    }
    free(labels);
    return CLI_EXIT_OK;
}

/* ---- Finalize and its summary ---------------------------------------------- */

int cli_finalize(cmath_estimator *estimator, const cli_trainingOptions *options, const char *context)
{
    cmath_estimatorFailure failure;
    int32_t kind = 0, count = 0, classes = 0, status;
    if (options->classPriors && cli_parseClassPriors(options->classPriors, &kind, NULL, &count) &&
        kind == CMATH_CLASS_PRIORS_GIVEN) {
        double *values = (double *)malloc((size_t)count * sizeof *values);
        int32_t *labels = NULL;
        if (cmath_estimator_getClassCount(estimator, &classes) < 0)
            classes = 0;
        if (classes != count) {
            free(values);
            cli_error("%s--class-priors gives %ld probabilities for %ld classes; give one per class, in the "
                      "order of the classes (the summary lists them)",
                      context ? context : "", (long)count, (long)classes);
            return CLI_EXIT_BAD_INPUT;
        }
        labels = (int32_t *)malloc((size_t)(classes > 0 ? classes : 1) * sizeof *labels);
        if (!values || !labels) {
            free(values);
            free(labels);
            return cli_outOfMemory();
        }
        cli_parseClassPriors(options->classPriors, &kind, values, &count);
        status = cmath_estimator_getClasses(estimator, labels, NULL, NULL);
        if (status >= 0)
            status = cmath_estimator_setClassPriors(estimator, CMATH_CLASS_PRIORS_GIVEN, labels, values, count);
        free(values);
        free(labels);
        if (status < 0)
            return cli_reportFailure(status, "cmath_estimator_setClassPriors");
    }
    status = cmath_estimator_finalize(estimator, &failure);
    if (status < 0)
        return cli_reportEstimatorFailure(&failure, priorOf(estimator), "%scmath_estimator_finalize",
                                          context ? context : "");
    return CLI_EXIT_OK;
}

void cli_noteEstimatorLeftOut(const cmath_estimator *estimator, int32_t features)
{
    int32_t count = 0, k, *left = NULL, *folds = NULL;
    if (cmath_estimator_getLeftOut(estimator, &count, NULL) < 0 || count == 0)
        return;
    left = (int32_t *)malloc((size_t)count * sizeof *left);
    folds = (int32_t *)calloc((size_t)(features > 0 ? features : 1), sizeof *folds);
    if (left && folds && cmath_estimator_getLeftOut(estimator, &count, left) >= 0) {
        for (k = 0; k < count; ++k)
            if (left[k] >= 0 && left[k] < features)
                folds[left[k]] = 1;
        cli_noteLeftOut(folds, 1, features);
    }
    free(left);
    free(folds);
}

int cli_optionSets(const cli_trainingOptions *options, int32_t features, cli_featureSets *sets)
{
    int32_t k;
    if (options->sets)
        return cli_featureSets_parse(options->sets, features, sets);
    memset(sets, 0, sizeof *sets);
    sets->sizes = (int32_t *)malloc((size_t)(features > 0 ? features : 1) * sizeof *sets->sizes);
    sets->indices = (int32_t *)malloc((size_t)(features > 0 ? features : 1) * sizeof *sets->indices);
    if (!sets->sizes || !sets->indices) {
        cli_featureSets_free(sets);
        return cli_outOfMemory();
    }
    for (k = 0; k < features; ++k) {
        sets->indices[k] = k;
        sets->sizes[k] = 1;
    }
    sets->count = options->naive ? features : 1;
    if (!options->naive)
        sets->sizes[0] = features;
    return CLI_EXIT_OK;
}

void cli_printModelLine(FILE *out, const cli_trainingOptions *options, const cli_featureSets *sets)
{
    if (options->densities)
        fprintf(out, "model: one multivariate normal density per class, features ");
    else
        fprintf(out, "model: one category model per class, feature sets ");
    cli_featureSets_print(out, sets);
    fprintf(out, "\n");
}

int cli_deleteEstimator(cmath_estimator **estimator, int exitStatus)
{
    const int32_t status = cmath_estimator_delete(estimator);
    if (status >= 0)
        return exitStatus;
    exitStatus = cli_released(status, "releasing an estimator", exitStatus);
    cmath_estimator_delete(estimator);
    return exitStatus;
}

void cli_modelFacts_free(cli_modelFacts *facts)
{
    int32_t c;
    if (facts->names)
        for (c = 0; c < facts->classes; ++c)
            free(facts->names[c]);
    free(facts->names);
    free(facts->labels);
    free(facts->rows);
    free(facts->priors);
    cli_featureSets_free(&facts->sets);
    memset(facts, 0, sizeof *facts);
}

int cli_modelFacts_take(const cmath_estimator *estimator, cli_modelFacts *facts)
{
    cstd_vector_vector32 vector;
    int32_t c, state = 0, count = 0, status;
    int code;
    memset(facts, 0, sizeof *facts);
    status = cmath_estimator_getClassCount(estimator, &facts->classes);
    if (status >= 0)
        status = cmath_estimator_getFeatureCount(estimator, &facts->features);
    if (status >= 0)
        status = cmath_estimator_getPriorStrength(estimator, &facts->prior);
    if (status >= 0)
        status = cmath_estimator_getClassPriorsOption(estimator, &facts->priorKind, &count, NULL, NULL);
    if (status >= 0)
        status = cmath_estimator_getState(estimator, &state);
    if (status < 0)
        return cli_reportFailure(status, "reading the estimator");
    facts->ready = state == CMATH_ESTIMATOR_READY;
    {
        const size_t n = (size_t)(facts->classes > 0 ? facts->classes : 1);
        facts->names = (char **)calloc(n, sizeof *facts->names);
        facts->labels = (int32_t *)malloc(n * sizeof *facts->labels);
        facts->rows = (int64_t *)malloc(n * sizeof *facts->rows);
        facts->priors = (double *)malloc(n * sizeof *facts->priors);
    }
    if (!facts->names || !facts->labels || !facts->rows || !facts->priors)
        return cli_outOfMemory();
    if ((status = cmath_estimator_getClasses(estimator, facts->labels, facts->rows, facts->priors)) < 0)
        return cli_reportFailure(status, "cmath_estimator_getClasses");
    for (c = 0; c < facts->classes; ++c) {
        const char *name = NULL;
        size_t length;
        if ((status = cmath_estimator_getClassName(estimator, c, &name)) < 0)
            return cli_reportFailure(status, "cmath_estimator_getClassName");
        length = strlen(name) + 1;
        facts->names[c] = (char *)malloc(length);
        if (!facts->names[c])
            return cli_outOfMemory();
        memcpy(facts->names[c], name, length);
    }
    if ((status = cstd_vector_vector32_construct(&vector, 0)) < 0)
        return cli_reportFailure(status, "constructing the feature sets");
    status = cmath_estimator_getFeatureSets(estimator, &vector);
    code = status < 0 ? cli_reportFailure(status, "cmath_estimator_getFeatureSets")
                      : cli_featureSets_fromVector(&vector, &facts->sets);
    return cli_released(cstd_vector_vector32_destruct(&vector), "releasing the feature sets", code);
}

void cli_printPriorLines(FILE *out, const cli_modelFacts *facts)
{
    if (facts->prior == 0)
        fprintf(out, "prior: none\n");
    else
        fprintf(out,
                "prior: %ld pseudo-sample%s per class at the pooled mean, with the within-class pooled variance "
                "of each feature\n",
                (long)facts->prior, facts->prior == 1 ? "" : "s");
    fprintf(out, "class priors: %s", facts->priorKind == CMATH_CLASS_PRIORS_UNIFORM       ? "uniform"
                                     : facts->priorKind == CMATH_CLASS_PRIORS_FREQUENCIES ? "the training frequencies"
                                                                                          : "given");
    if (facts->ready && facts->priorKind != CMATH_CLASS_PRIORS_UNIFORM && facts->classes > 0) {
        fputs(", ", out);
        cli_printClassProbabilities(out, (const char *const *)facts->names, facts->priors, facts->classes);
    }
    fputc('\n', out);
}
