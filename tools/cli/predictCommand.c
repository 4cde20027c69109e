/*
 * predictCommand.c - `mthb-classify predict MODEL DATA [-o FILE]`: the class
 * probabilities of every row of DATA under the models of MODEL, as CSV; the
 * accuracy and confusion matrix when DATA is labelled.
 *
 * The rows come in chunks from the data reader; each chunk is cut into
 * blocks of BLOCK_ROWS rows counted from its start, and the pool's threads
 * score and format the blocks (the prepared models are only read), which are
 * then written in order. The chunks and blocks do not depend on the number
 * of threads, so neither does one byte of the output. A row with missing
 * values is classified on its other features (the models marginalise the
 * missing ones).
 */
#include "commands.h"

#include "messages.h"
#include "modelFile.h"
#include "output.h"
#include "predictions.h"
#include "progress.h"
#include "report.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

/* Rows scored and formatted by one task. */
#define BLOCK_ROWS 512

/* One chunk's work, shared by the tasks. */
typedef struct predictJob {
    cstd_vector_cmath_categoryModelBayesian *models; /* prepared */
    int32_t classes, features;
    const double *values;
    int32_t rows;
    double *probabilities; /* rows x classes */
    int32_t *best;
    cli_text *texts;        /* one per block */
    const cli_text *fields; /* the class names as CSV fields */
    int32_t *status;        /* one per block: 0, or the first failure */
    int32_t *failedRow;     /* its row within the chunk */
    int32_t *noMemory;      /* one per block */
} predictJob;

/* Classifies row i, which has missing values, on its other features. */
static int32_t classifyMissing(const predictJob *job, int32_t i, cmath_featurePattern *pattern,
                               cmath_classifierResult *result, double *filled, int32_t *invalid)
{
    const double *row = job->values + (size_t)i * (size_t)job->features;
    const cmath_categoryResult *ranked = NULL;
    int32_t f, count = 0, entries = 0, k, status;
    for (f = 0; f < job->features; ++f) {
        filled[f] = isnan(row[f]) ? 0.0 : row[f];
        if (isnan(row[f]))
            invalid[count++] = f;
    }
    status = cstd_vectord_assignElements(&pattern->values, filled, job->features);
    if (status >= 0)
        status = cstd_vector32s_assignElements(&pattern->invalidFeatures, invalid, count);
    if (status >= 0)
        status = cmath_categoryModelBayesian_classify(job->models, pattern, result);
    if (status >= 0)
        status = cstd_vector_cmath_categoryResult_getBeginSizeConst(result, (const void **)&ranked, &entries);
    if (status < 0)
        return status;
    /* The ranked entries back in class order; the first is the best. */
    for (k = 0; k < entries; ++k)
        job->probabilities[(size_t)i * (size_t)job->classes + (size_t)ranked[k].category] = ranked[k].probability;
    job->best[i] = entries > 0 ? ranked[0].category : 0;
    return 0;
}

static void scoreBlock(void *context, int32_t block)
{
    const predictJob *job = (const predictJob *)context;
    const int32_t first = block * BLOCK_ROWS;
    const int32_t last = first + BLOCK_ROWS < job->rows ? first + BLOCK_ROWS : job->rows;
    cmath_featurePattern pattern;
    cmath_classifierResult result;
    double *filled = NULL;
    int32_t *invalid = NULL;
    int haveRecords = 0;
    int32_t i, run = first, status = 0;

    job->status[block] = 0;
    job->noMemory[block] = 0;
    for (i = first; i <= last && status >= 0; ++i) {
        int missing = 0;
        if (i < last) {
            const double *row = job->values + (size_t)i * (size_t)job->features;
            int32_t f;
            for (f = 0; f < job->features && !missing; ++f)
                missing = isnan(row[f]);
            if (!missing)
                continue;
        }
        /* The complete rows before this one, in one call. */
        if (i > run) {
            status = cmath_categoryModelBayesian_classifyBatch(
                job->models, job->values + (size_t)run * (size_t)job->features, i - run, job->features,
                job->probabilities + (size_t)run * (size_t)job->classes, job->best + run);
            if (status < 0) {
                /* The first row that fails, alone. */
                int32_t r;
                for (r = run; r < i; ++r) {
                    const int32_t alone = cmath_categoryModelBayesian_classifyBatch(
                        job->models, job->values + (size_t)r * (size_t)job->features, 1, job->features,
                        job->probabilities + (size_t)r * (size_t)job->classes, job->best + r);
                    if (alone < 0) {
                        status = alone;
                        job->failedRow[block] = r;
                        break;
                    }
                }
                if (r == i)
                    job->failedRow[block] = run;
                break;
            }
        }
        run = i + 1;
        if (i == last)
            break;
        if (!haveRecords) {
            filled = (double *)malloc((size_t)job->features * sizeof *filled);
            invalid = (int32_t *)malloc((size_t)job->features * sizeof *invalid);
            if (!filled || !invalid) {
                job->noMemory[block] = 1;
                status = -1;
                break;
            }
            status = cmath_featurePattern_construct(&pattern);
            if (status >= 0) {
                status = cmath_classifierResult_construct(&result);
                if (status < 0)
                    cmath_featurePattern_destruct(&pattern);
            }
            if (status < 0) {
                job->failedRow[block] = i;
                break;
            }
            haveRecords = 1;
        }
        status = classifyMissing(job, i, &pattern, &result, filled, invalid);
        if (status < 0)
            job->failedRow[block] = i;
    }
    if (haveRecords) {
        const int32_t released = cmath_classifierResult_destruct(&result);
        const int32_t alsoReleased = cmath_featurePattern_destruct(&pattern);
        if (status >= 0 && released < 0)
            status = released, job->failedRow[block] = first;
        if (status >= 0 && alsoReleased < 0)
            status = alsoReleased, job->failedRow[block] = first;
    }
    free(filled);
    free(invalid);
    if (status < 0) {
        job->status[block] = job->noMemory[block] ? 0 : status;
        return;
    }
    job->texts[block].used = 0;
    if (cli_text_predictions(&job->texts[block], job->fields, job->classes,
                             job->probabilities + (size_t)first * (size_t)job->classes, job->best + first,
                             last - first) != 0)
        job->noMemory[block] = 1;
}

/* Prepares every model; a model file may hold one that cannot score. */
static int prepare(cli_model *model, const char *path)
{
    cmath_categoryModelBayesian *m = NULL;
    int32_t c,
        status = cstd_vector_cmath_categoryModelBayesian_getBegin(&model->models, (void **)&m);
    if (status < 0)
        return cli_reportFailure(status, "reading the models");
    for (c = 0; c < model->classes; ++c) {
        status = cmath_categoryModelBayesian_prepare(&m[c]);
        if (status < 0)
            return cli_reportFailure(status,
                                     "%s: cmath_categoryModelBayesian_prepare for class '%s'", path,
                                     model->classNames[c]);
    }
    return CLI_EXIT_OK;
}

/* What predict keeps over the chunks. */
typedef struct predictRun {
    const cli_options *o;
    cli_model model;
    data_reader *reader;
    data_pool *pool;
    cli_output out;
    cli_text header;
    cli_text *fields; /* the model's class names as CSV fields */
    int32_t *classMap;  /* reader class -> model class, -1 unknown, -2 not yet looked up */
    int32_t mapped;     /* reader classes looked up */
    long *confusion;    /* classes x classes */
    long correct;
    int64_t rows;
    int labelled;
    /* The chunk's arrays and the tasks' texts, grown as chunks need them. */
    double *probabilities;
    int32_t *best, *truth;
    int32_t capacity;
    cli_text *texts;
    int32_t *status, *failedRow, *noMemory;
    int32_t blocks;
} predictRun;

/* Room for a chunk of rows rows. */
static int reserveChunk(predictRun *r, int32_t rows)
{
    const int32_t blocks = (rows + BLOCK_ROWS - 1) / BLOCK_ROWS;
    if (rows > r->capacity) {
        double *p = (double *)realloc(r->probabilities, (size_t)rows * (size_t)r->model.classes * sizeof *p);
        int32_t *b = NULL, *t = NULL;
        if (p)
            r->probabilities = p;
        b = (int32_t *)realloc(r->best, (size_t)rows * sizeof *b);
        if (b)
            r->best = b;
        t = (int32_t *)realloc(r->truth, (size_t)rows * sizeof *t);
        if (t)
            r->truth = t;
        if (!p || !b || !t)
            return cli_outOfMemory();
        r->capacity = rows;
    }
    if (blocks > r->blocks) {
        cli_text *texts = (cli_text *)realloc(r->texts, (size_t)blocks * sizeof *texts);
        int32_t *s = NULL, *f = NULL, *m = NULL;
        if (texts) {
            memset(texts + r->blocks, 0, (size_t)(blocks - r->blocks) * sizeof *texts);
            r->texts = texts;
        }
        s = (int32_t *)realloc(r->status, (size_t)blocks * sizeof *s);
        if (s)
            r->status = s;
        f = (int32_t *)realloc(r->failedRow, (size_t)blocks * sizeof *f);
        if (f)
            r->failedRow = f;
        m = (int32_t *)realloc(r->noMemory, (size_t)blocks * sizeof *m);
        if (m)
            r->noMemory = m;
        if (!texts || !s || !f || !m)
            return cli_outOfMemory();
        r->blocks = blocks;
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
        int32_t *map = (int32_t *)realloc(r->classMap, (size_t)known * sizeof *map);
        int32_t k, c;
        if (!map)
            return cli_outOfMemory();
        r->classMap = map;
        for (k = r->mapped; k < known; ++k) {
            const char *name = data_getClassName(r->reader, k);
            map[k] = -1;
            for (c = 0; c < r->model.classes && map[k] < 0; ++c)
                if (strcmp(name, r->model.classNames[c]) == 0)
                    map[k] = c;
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
                      where, k >= 0 ? data_getClassName(r->reader, k) : "?", r->o->model);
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
    job.models = &r->model.models;
    job.classes = r->model.classes;
    job.features = chunk->features;
    job.values = chunk->values;
    job.rows = chunk->rows;
    job.probabilities = r->probabilities;
    job.best = r->best;
    job.texts = r->texts;
    job.fields = r->fields;
    job.status = r->status;
    job.failedRow = r->failedRow;
    job.noMemory = r->noMemory;
    data_pool_run(r->pool, blocks, scoreBlock, &job);
    /* The first failure in row order, as one thread meets it. */
    for (k = 0; k < blocks; ++k) {
        if (r->noMemory[k])
            return cli_outOfMemory();
        if (r->status[k] < 0) {
            char where[1200];
            data_describeRow(r->reader, chunk->first + r->failedRow[k], where, sizeof where);
            return cli_reportFailure(r->status[k], "%s: classifying this row with the models of %s", where,
                                     r->o->model);
        }
    }
    for (k = 0; k < blocks; ++k) {
        exitStatus = cli_output_write(&r->out, r->texts[k].bytes, r->texts[k].used);
        if (exitStatus != CLI_EXIT_OK)
            return exitStatus;
    }
    if (r->labelled)
        for (i = 0; i < chunk->rows; ++i) {
            ++r->confusion[(size_t)r->truth[i] * (size_t)r->model.classes + (size_t)r->best[i]];
            r->correct += r->truth[i] == r->best[i];
        }
    r->rows += chunk->rows;
    return CLI_EXIT_OK;
}

static void printSummary(const predictRun *r, FILE *summary, const cli_featureSets *sets, const char *output)
{
    const cli_options *o = r->o;
    int32_t c;
    fputs("model: ", summary);
    cli_printName(summary, strcmp(o->model, "-") == 0 ? "(standard input)" : o->model);
    fprintf(summary, ": %ld classes (", (long)r->model.classes);
    for (c = 0; c < r->model.classes && c < 10; ++c) {
        fputs(c ? ", " : "", summary);
        cli_printName(summary, r->model.classNames[c]);
    }
    fprintf(summary, "%s), %ld features, feature sets ", r->model.classes > 10 ? ", ..." : "",
            (long)r->model.features);
    cli_featureSets_print(summary, sets);
    fputs("\ndata: ", summary);
    cli_printName(summary, data_getDisplayName(r->reader));
    fprintf(summary, ": %lld samples, %s\n", (long long)r->rows, r->labelled ? "labelled" : "unlabelled");
    fputs("predictions: ", summary);
    cli_printName(summary, strcmp(output, "-") == 0 ? "standard output" : output);
    fputc('\n', summary);
    if (r->labelled) {
        fprintf(summary, "accuracy: %ld of %lld samples correct (%.1f%%)\n", r->correct, (long long)r->rows,
                r->rows > 0 ? 100.0 * (double)r->correct / (double)r->rows : 0.0);
        cli_printConfusionCounts(summary, r->model.classNames, r->model.classes, r->confusion);
    }
}

int cli_commandPredict(const cli_options *o)
{
    predictRun r;
    cli_featureSets sets;
    cli_progress progress;
    data_options options;
    const char *inputs[3];
    const char *output = o->output ? o->output : "-";
    char message[1024], featuresOf[1100];
    int32_t c;
    int inputCount = 0, exitStatus;

    memset(&r, 0, sizeof r);
    memset(&sets, 0, sizeof sets);
    r.o = o;
    exitStatus = cli_modelFile_read(o->model, &r.model);
    if (exitStatus != CLI_EXIT_OK)
        return exitStatus;
    exitStatus = cli_openPool(o, 0, &r.pool);
    if (exitStatus != CLI_EXIT_OK)
        goto done;
    snprintf(featuresOf, sizeof featuresOf, "the model %s", strcmp(o->model, "-") == 0 ? "(standard input)" : o->model);
    cli_dataOptions(o, DATA_LABELS_OPTIONAL, r.model.features, featuresOf, r.pool, &options);
    {
        const int code = data_open(o->data, &options, &r.reader, message, sizeof message);
        if (code != DATA_OK) {
            exitStatus = cli_readFailure(code, message);
            goto done;
        }
    }
    r.labelled = data_isLabelled(r.reader);
    r.fields = (cli_text *)calloc((size_t)r.model.classes, sizeof *r.fields);
    r.confusion = (long *)calloc((size_t)r.model.classes * (size_t)r.model.classes, sizeof *r.confusion);
    if (!r.fields || !r.confusion) {
        exitStatus = cli_outOfMemory();
        goto done;
    }
    /* The names as CSV fields; on a terminal, escaped. */
    for (c = 0; c < r.model.classes; ++c) {
        char shown[1024];
        const char *name = strcmp(output, "-") == 0 ? cli_nameFor(stdout, r.model.classNames[c], shown, sizeof shown)
                                                    : r.model.classNames[c];
        if (cli_text_csvField(&r.fields[c], name) != 0) {
            exitStatus = cli_outOfMemory();
            goto done;
        }
    }
    exitStatus = prepare(&r.model, o->model);
    if (exitStatus != CLI_EXIT_OK)
        goto done;
    {
        const cmath_categoryModelBayesian *first = NULL;
        const int32_t status = cstd_vector_cmath_categoryModelBayesian_getBeginConst(&r.model.models,
                                                                                      (const void **)&first);
        if (status < 0) {
            exitStatus = cli_reportFailure(status, "reading the models");
            goto done;
        }
        exitStatus = cli_featureSets_fromModel(first, &sets);
        if (exitStatus != CLI_EXIT_OK)
            goto done;
    }

    /* The predictions must not replace an input. */
    inputs[inputCount++] = o->model;
    inputs[inputCount++] = o->data;
    if (o->labelsPath)
        inputs[inputCount++] = o->labelsPath;
    exitStatus = cli_output_open(&r.out, output, inputs, inputCount);
    if (exitStatus != CLI_EXIT_OK)
        goto done;
    if (cli_text_predictionsHeader(&r.header, r.fields, r.model.classes) != 0) {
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
    if (exitStatus == CLI_EXIT_OK)
        exitStatus = cli_output_commit(&r.out);
    if (exitStatus == CLI_EXIT_OK)
        printSummary(&r, strcmp(output, "-") == 0 ? stderr : stdout, &sets, output);

done:
    cli_output_discard(&r.out);
    cli_featureSets_free(&sets);
    data_close(&r.reader);
    data_pool_delete(&r.pool);
    if (r.fields)
        for (c = 0; c < r.model.classes; ++c)
            cli_text_free(&r.fields[c]);
    free(r.fields);
    cli_text_free(&r.header);
    for (c = 0; c < r.blocks; ++c)
        cli_text_free(&r.texts[c]);
    free(r.texts);
    free(r.status);
    free(r.failedRow);
    free(r.noMemory);
    free(r.probabilities);
    free(r.best);
    free(r.truth);
    free(r.classMap);
    free(r.confusion);
    {
        const int released = cli_model_destruct(&r.model);
        if (exitStatus == CLI_EXIT_OK)
            exitStatus = released;
    }
    return exitStatus;
}
