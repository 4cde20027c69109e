/*
 * predictCommand.c - `mthb-classify predict MODEL DATA [-o FILE]`: the class
 * probabilities of every row of DATA under the models of MODEL, as CSV; the
 * accuracy and confusion matrix when DATA is labelled.
 *
 * The rows come in chunks from the data reader; each chunk is cut into
 * blocks of BLOCK_ROWS rows counted from its start, and the pool's threads
 * score and format the blocks, which are then written in order. The chunks and blocks do not depend on the number
 * of threads, so neither does one byte of the output. The estimator only
 * reads itself while it predicts, so the threads share it. A row with missing
 * values is classified on its other features (the estimator marginalises the
 * missing ones).
 */
#include "commands.h"

#include "messages.h"
#include "modelFile.h"
#include "output.h"
#include "predictions.h"
#include "progress.h"
#include "report.h"
#include "training.h"

#include <stdlib.h>
#include <string.h>

/* Rows scored and formatted by one task. */
#define BLOCK_ROWS 512

/* One chunk's work, shared by the tasks. */
typedef struct predictJob {
    const cmath_estimator *estimator; /* ready, only read */
    int logProbabilities;
    int32_t classes, features;
    const double *values;
    int32_t rows;
    double *probabilities; /* rows x classes */
    int32_t *best;         /* the predicted class of each row, in class order */
    const int32_t *labels; /* the estimator's labels, in class order */
    int32_t *predicted;    /* rows: the predicted label */
    cli_text *texts;        /* one per block */
    const cli_text *fields; /* the class names as CSV fields */
    cmath_estimatorFailure *failures; /* one per block: status 0, or the failure */
    int32_t *noMemory;                /* one per block */
} predictJob;

static void scoreBlock(void *context, int32_t block)
{
    const predictJob *job = (const predictJob *)context;
    const int32_t first = block * BLOCK_ROWS;
    const int32_t last = first + BLOCK_ROWS < job->rows ? first + BLOCK_ROWS : job->rows;
    double *probabilities = job->probabilities + (size_t)first * (size_t)job->classes;
    cmath_estimatorFailure *failure = &job->failures[block];
    cmath_matrixView X;
    int32_t i, status;

    failure->status = 0;
    job->noMemory[block] = 0;
    X.data = job->values + (size_t)first * (size_t)job->features;
    X.rows = last - first;
    X.cols = job->features;
    X.rowStride = job->features;
    X.colStride = 1;
    status = job->logProbabilities
                 ? cmath_estimator_predictLogProba(job->estimator, &X, probabilities, job->predicted + first, failure)
                 : cmath_estimator_predictProba(job->estimator, &X, probabilities, job->predicted + first, failure);
    if (status < 0) {
        failure->status = status;
        return;
    }
    for (i = first; i < last; ++i)
        job->best[i] = cli_classIndexOfLabel(job->labels, job->classes, job->predicted[i]);
    job->texts[block].used = 0;
    if (cli_text_predictions(&job->texts[block], job->fields, job->classes, probabilities, job->best + first,
                             last - first) != 0)
        job->noMemory[block] = 1;
}

/* What predict keeps over the chunks. */
typedef struct predictRun {
    const cli_options *o;
    cmath_estimator *estimator;
    cli_modelFacts facts;      /* its classes (names, labels) and options */
    int32_t classes, features;
    const int32_t *labels;     /* the estimator's labels, in class order */
    char *const *classNames;   /* the estimator's names, in class order */
    data_reader *reader;
    data_pool *pool;
    cli_output out;
    cli_text header;
    cli_text *fields; /* the model's class names as CSV fields */
    int32_t *classMap;  /* reader class -> model class, -1 unknown */
    int32_t mapped;     /* reader classes looked up */
    long *confusion;    /* classes x classes */
    long correct;
    int64_t rows;
    int labelled;
    /* The chunk's arrays and the tasks' texts, grown as chunks need them. */
    double *probabilities;
    int32_t *best, *truth, *predicted;
    int32_t capacity;
    cli_text *texts;
    cmath_estimatorFailure *failures;
    int32_t *noMemory;
    int32_t blocks;
} predictRun;

/* Room for a chunk of rows rows. */
static int reserveChunk(predictRun *r, int32_t rows)
{
    const int32_t blocks = (rows + BLOCK_ROWS - 1) / BLOCK_ROWS;
    if (rows > r->capacity) {
        CLI_GROW(r->probabilities, (size_t)rows * (size_t)r->classes);
        CLI_GROW(r->best, rows);
        CLI_GROW(r->truth, rows);
        CLI_GROW(r->predicted, rows);
        r->capacity = rows;
    }
    if (blocks > r->blocks) {
        CLI_GROW(r->texts, blocks);
        memset(r->texts + r->blocks, 0, (size_t)(blocks - r->blocks) * sizeof *r->texts);
        r->blocks = blocks;
        CLI_GROW(r->failures, blocks);
        CLI_GROW(r->noMemory, blocks);
    }
    return CLI_EXIT_OK;
}

/* The model's class of each row of a labelled chunk, by name; a class the
 * model does not know is reported with the first row that has it. */
static int matchClasses(predictRun *r, const data_chunk *chunk)
{
    const int32_t known = data_getClassCount(r->reader);
    int32_t i;
    if (known > r->mapped) {
        int32_t k, c;
        CLI_GROW(r->classMap, known);
        for (k = r->mapped; k < known; ++k) {
            const char *name = data_getClassName(r->reader, k);
            r->classMap[k] = -1;
            for (c = 0; c < r->classes && r->classMap[k] < 0; ++c)
                if (strcmp(name, r->classNames[c]) == 0)
                    r->classMap[k] = c;
        }
        r->mapped = known;
    }
    for (i = 0; i < chunk->rows; ++i) {
        const int32_t k = data_getClassOfLabel(r->reader, chunk->labels[i]);
        if (k >= 0 && r->classMap[k] >= 0) {
            r->truth[i] = r->classMap[k];
            continue;
        }
        {
            char where[1200];
            data_describeRow(r->reader, chunk->first + i, where, sizeof where);
            cli_error("%s: class '%s' is not a class of the model %s; a labelled file names the "
                      "model's classes (or leave the labels out of every row)",
                      where, k >= 0 ? data_getClassName(r->reader, k) : "?", cli_modelFile_name(r->o->model));
        }
        return CLI_EXIT_BAD_INPUT;
    }
    return CLI_EXIT_OK;
}

/* Scores, formats and writes one chunk. */
static int predictChunk(predictRun *r, const data_chunk *chunk)
{
    predictJob job;
    int32_t k, i, blocks = (chunk->rows + BLOCK_ROWS - 1) / BLOCK_ROWS;
    int exitStatus = reserveChunk(r, chunk->rows);
    if (exitStatus != CLI_EXIT_OK)
        return exitStatus;
    if (r->labelled) {
        exitStatus = matchClasses(r, chunk);
        if (exitStatus != CLI_EXIT_OK)
            return exitStatus;
    }
    job.estimator = r->estimator;
    job.logProbabilities = r->o->logProbabilities;
    job.classes = r->classes;
    job.features = chunk->features;
    job.values = chunk->values;
    job.rows = chunk->rows;
    job.probabilities = r->probabilities;
    job.best = r->best;
    job.labels = r->labels;
    job.predicted = r->predicted;
    job.texts = r->texts;
    job.fields = r->fields;
    job.failures = r->failures;
    job.noMemory = r->noMemory;
    data_pool_run(r->pool, blocks, scoreBlock, &job);
    /* The first failure in row order, as one thread meets it. */
    for (k = 0; k < blocks; ++k) {
        const cmath_estimatorFailure *failure = &r->failures[k];
        if (failure->status < 0) {
            char where[1200];
            int32_t prior = 0;
            cmath_estimator_getPriorStrength(r->estimator, &prior);
            where[0] = '\0';
            if (failure->row >= 0) {
                data_describeRow(r->reader, chunk->first + (int64_t)k * BLOCK_ROWS + failure->row, where,
                                 sizeof where);
                return cli_reportEstimatorFailure(failure, prior, "%s: classifying this row with the models of %s",
                                                  where, cli_modelFile_name(r->o->model));
            }
            return cli_reportEstimatorFailure(failure, prior, "classifying the rows of %s with the models of %s",
                                              data_getDisplayName(r->reader), cli_modelFile_name(r->o->model));
        }
        if (r->noMemory[k])
            return cli_outOfMemory();
    }
    for (k = 0; k < blocks; ++k) {
        exitStatus = cli_output_write(&r->out, r->texts[k].bytes, r->texts[k].used);
        if (exitStatus != CLI_EXIT_OK)
            return exitStatus;
    }
    if (r->labelled)
        for (i = 0; i < chunk->rows; ++i) {
            ++r->confusion[(size_t)r->truth[i] * (size_t)r->classes + (size_t)r->best[i]];
            r->correct += r->truth[i] == r->best[i];
        }
    r->rows += chunk->rows;
    return CLI_EXIT_OK;
}

static void printSummary(const predictRun *r, FILE *summary, const char *output, const char *readerName)
{
    const cli_options *o = r->o;
    cli_trainingOptions plain;
    int32_t c;
    memset(&plain, 0, sizeof plain);
    fputs("model: ", summary);
    cli_printName(summary, cli_modelFile_name(o->model));
    fprintf(summary, ": %ld classes (", (long)r->classes);
    for (c = 0; c < r->classes && c < 10; ++c) {
        fputs(c ? ", " : "", summary);
        cli_printName(summary, r->classNames[c]);
    }
    fprintf(summary, "%s), %ld features\n", r->classes > 10 ? ", ..." : "", (long)r->features);
    cli_printModelLine(summary, &plain, &r->facts.sets);
    cli_printPriorLines(summary, &r->facts);
    fputs("data: ", summary);
    cli_printName(summary, readerName);
    fprintf(summary, ": %lld samples, %s\n", (long long)r->rows, r->labelled ? "labelled" : "unlabelled");
    fputs("predictions: ", summary);
    cli_printName(summary, strcmp(output, "-") == 0 ? "standard output" : output);
    fprintf(summary, "%s\n", o->logProbabilities ? " (log-probabilities)" : "");
    if (r->labelled) {
        fprintf(summary, "accuracy: %ld of %lld samples correct (%.1f%%)\n", r->correct, (long long)r->rows,
                r->rows > 0 ? 100.0 * (double)r->correct / (double)r->rows : 0.0);
        cli_printConfusionCounts(summary, (const char *const *)r->classNames, r->classes, r->confusion);
    }
}

/* The model's classes; a model that cannot score is told why. */
static int takeModel(predictRun *r)
{
    cmath_estimatorFailure failure;
    int32_t state = 0, status = cmath_estimator_getState(r->estimator, &state);
    int code;
    if (status >= 0 && state != CMATH_ESTIMATOR_READY) {
        /* Statistics saved before the models could be made: finalize says
         * what stands in the way. */
        status = cmath_estimator_finalize(r->estimator, &failure);
        if (status < 0) {
            int32_t prior = 0;
            cmath_estimator_getPriorStrength(r->estimator, &prior);
            return cli_reportEstimatorFailure(&failure, prior, "%s: the models of its statistics",
                                              cli_modelFile_name(r->o->model));
        }
    }
    if (status < 0)
        return cli_reportFailure(status, "reading the model");
    code = cli_modelFacts_take(r->estimator, &r->facts);
    r->classes = r->facts.classes;
    r->features = r->facts.features;
    r->labels = r->facts.labels;
    r->classNames = r->facts.names;
    return code;
}

int cli_commandPredict(const cli_options *o)
{
    predictRun r;
    cli_progress progress;
    data_options options;
    const char *inputs[3];
    const char *output = o->output ? o->output : "-";
    char message[1024], featuresOf[1100];
    int32_t c;
    int inputCount = 0, exitStatus;

    memset(&r, 0, sizeof r);
    r.o = o;
    exitStatus = cli_modelFile_read(o->model, &r.estimator);
    if (exitStatus == CLI_EXIT_OK)
        exitStatus = takeModel(&r);
    if (exitStatus == CLI_EXIT_OK)
        exitStatus = cli_openPool(o, 0, &r.pool);
    if (exitStatus != CLI_EXIT_OK)
        goto done;
    snprintf(featuresOf, sizeof featuresOf, "the model %s", cli_modelFile_name(o->model));
    cli_dataOptions(o, DATA_LABELS_OPTIONAL, r.features, featuresOf, r.pool, &options);
    {
        const int code = data_open(o->data, &options, &r.reader, message, sizeof message);
        if (code != DATA_OK) {
            exitStatus = cli_readFailure(code, message);
            goto done;
        }
    }
    r.labelled = data_isLabelled(r.reader);
    r.fields = (cli_text *)calloc((size_t)r.classes, sizeof *r.fields);
    r.confusion = (long *)calloc((size_t)r.classes * (size_t)r.classes, sizeof *r.confusion);
    if (!r.fields || !r.confusion) {
        exitStatus = cli_outOfMemory();
        goto done;
    }
    /* The names as CSV fields; on a terminal, escaped. */
    for (c = 0; c < r.classes; ++c) {
        char shown[1024];
        const char *name = strcmp(output, "-") == 0 ? cli_nameFor(stdout, r.classNames[c], shown, sizeof shown)
                                                    : r.classNames[c];
        if (cli_text_csvField(&r.fields[c], name) != 0) {
            exitStatus = cli_outOfMemory();
            goto done;
        }
    }

    /* The predictions must not replace an input. */
    inputs[inputCount++] = o->model;
    inputs[inputCount++] = o->data;
    if (o->labelsPath)
        inputs[inputCount++] = o->labelsPath;
    exitStatus = cli_output_open(&r.out, output, inputs, inputCount);
    if (exitStatus != CLI_EXIT_OK)
        goto done;
    if (cli_text_predictionsHeader(&r.header, r.fields, r.classes) != 0) {
        exitStatus = cli_outOfMemory();
        goto done;
    }
    exitStatus = cli_output_write(&r.out, r.header.bytes, r.header.used);

    cli_progress_begin(&progress);
    while (exitStatus == CLI_EXIT_OK) {
        data_chunk chunk;
        const int code = data_next(r.reader, &chunk, message, sizeof message);
        if (code != DATA_OK) {
            exitStatus = cli_readFailure(code, message);
            break;
        }
        if (chunk.rows == 0)
            break;
        exitStatus = predictChunk(&r, &chunk);
        cli_progress_update(&progress, r.rows);
    }
    cli_progress_end(&progress);

done:
    /* Everything released before the predictions are committed: a failure
     * leaves the file as it was. */
    data_close(&r.reader);
    data_pool_delete(&r.pool);
    if (r.fields)
        for (c = 0; c < r.classes; ++c)
            cli_text_free(&r.fields[c]);
    free(r.fields);
    cli_text_free(&r.header);
    for (c = 0; c < r.blocks; ++c)
        cli_text_free(&r.texts[c]);
    free(r.texts);
    free(r.failures);
    free(r.noMemory);
    free(r.probabilities);
    free(r.best);
    free(r.truth);
    free(r.predicted);
    free(r.classMap);
    if (r.estimator)
        exitStatus = cli_deleteEstimator(&r.estimator, exitStatus);
    if (exitStatus == CLI_EXIT_OK)
        exitStatus = cli_output_commit(&r.out);
    cli_output_discard(&r.out);
    if (exitStatus == CLI_EXIT_OK)
        printSummary(&r, strcmp(output, "-") == 0 ? stderr : stdout, output,
                     strcmp(o->data, "-") == 0 ? "(standard input)" : o->data);
    free(r.confusion);
    cli_modelFacts_free(&r.facts);
    return exitStatus;
}
