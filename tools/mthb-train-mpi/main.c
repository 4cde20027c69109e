/*
 * mthb-train-mpi - trains the Bayesian classifier of mthb as
 * `mthb-classify train DATA -o MODEL` does, over the P ranks of an MPI job:
 *
 *   mpirun -n P mthb-train-mpi DATA -o MODEL [--sets S | --naive | --densities] [--prior K]
 *
 * No rank reads more of DATA than its share of the rows (the lines that
 * start in its byte range). Each rank's estimator accumulates its share
 * (cmath_estimator_accumulate: the exact statistics of each class), the
 * ranks merge their estimators along a binomial tree by the estimator's
 * stored bytes (cmath_estimator_serialize, cmath_estimator_load,
 * cmath_estimator_merge), and rank 0 finalizes once - the features left out,
 * the prior, the class priors and the diagnosis of a class that cannot score
 * are the estimator's, decided on the statistics of all rows - and writes the
 * model file. The phases, each ended by mpi_agree, so that a failure
 * anywhere ends every rank with one message and the same exit status:
 *  1. reading: each rank reads its share chunk by chunk and learns each
 *     chunk as it comes, when the labels name the classes alike on every
 *     rank (the header of counts, whole-number labels); rank 0 opens MODEL
 *     (csys_output), so a model that cannot be written, or that is the data,
 *     is refused before the work;
 *  2. classes: a CSV whose labels are names numbers its classes in the order
 *     of their first appearance, which no rank sees whole: its rows are held
 *     until the ranks have united their classes in that order, then learnt;
 *     the shares' rows must add up to the rows a header of counts announces;
 *  3. reduction: the estimators travel as bytes down the tree, each receiver
 *     merging what it receives into its own;
 *  4. writing: rank 0 finalizes and writes the file as mthb-classify does.
 *
 * Exit status as mthb-classify's: 0 success, 1 an mthb call failed, 2 bad
 * command line or input file; every rank exits with it.
 */
#include "collective.h"

#include "commands.h"
#include "messages.h"
#include "modelFile.h"
#include "options.h"
#include "output.h"
#include "report.h"
#include "training.h"

#include <mthb/estimator.h>

#include <stdlib.h>
#include <string.h>

#define PROGRAM "mthb-train-mpi"
#define MESSAGE_SIZE 1024

/* The tags of the reductions. */
#define TAG_ESTIMATORS 2
#define TAG_CLASSES 3

enum { TIME_READING, TIME_LEARNING, TIME_REDUCTION, TIME_WRITING, TIMES };

static const char *const timeNames[TIMES] = {"reading", "learning", "reduction", "writing"};

typedef struct trainer {
    MPI_Comm comm;
    int rank, ranks;
    cli_options options;
    data_reader *reader;
    data_pool *pool;
    cmath_estimator *estimator; /* this rank's, then (rank 0) every rank's */
    cli_learner learner;
    int32_t features;
    int64_t rows;         /* this share's rows */
    int64_t total;        /* rows of all shares */
    int64_t *rowsPerRank; /* rank 0: the rows of each share */
    int named;            /* the labels are class names numbered by this share */
    /* The rows of a share whose labels are names, until the classes are united. */
    double *heldValues;
    int32_t *heldLabels;
    int64_t heldCapacity;
    /* The classes of all shares while the ranks unite them. */
    char **classNames;
    int32_t classes;
    unsigned char *classBytes;
    cstd_vector bytes; /* the estimator as bytes, for the reduction */
    int haveBytes;
    cli_output file; /* rank 0 */
    size_t written;
    double times[TIMES];
    mpi_messages *messages;
} trainer;

static void printUsage(FILE *out)
{
    fprintf(out,
            "usage: mpirun -n P " PROGRAM " DATA -o MODEL [training options] [data options]\n"
            "       " PROGRAM " --version | --help\n"
            "Trains mthb's Bayesian classifier as 'mthb-classify train DATA -o MODEL' does,\n"
            "over the P ranks of an MPI job: each rank reads only its share of the rows of\n"
            "DATA (the lines that start in its byte range) and learns it, the ranks merge\n"
            "what they learnt along a binomial tree, and rank 0 makes the models from the\n"
            "statistics of all rows, writes MODEL (a regular file is replaced only by a\n"
            "complete one; a device, a FIFO or '-' is written in place; a directory or\n"
            "DATA itself is refused) and prints a summary. 'mthb-classify predict MODEL\n"
            "DATA' reads the model.\n"
            "DATA: a regular text file, CSV with a first line of column names (as pandas\n"
            "writes it; the labels in one column, names or whole numbers) or the header of\n"
            "counts 'rows,features,class names...'; an empty field, NA, N/A, ? or NaN is a\n"
            "missing value. Limits: 100000 features, lines of 4 MiB, 2147483647 rows per\n"
            "class. A rank holds one chunk of its rows at a time, but for a CSV whose\n"
            "labels are names, whose rows it holds until the ranks agree on the classes.\n"
            "\n"
            "Training options, as for mthb-classify train:\n"
            "  --sets \"0,1;2,3\"   dependent feature sets (default: one set of all features)\n"
            "  --naive            one set per feature (naive Bayes)\n"
            "  --densities        one multivariate normal density of all features per class\n"
            "                     (the default sets, so named in the summary)\n"
            "  --prior K          K pseudo-samples per class at the pooled mean, with the\n"
            "                     within-class pooled variance of each feature, 0 to 1000000\n"
            "                     (default %d; 0: no prior)\n"
            "  --class-priors P   uniform (the default), frequencies, or one probability per\n"
            "                     class in class order, above 0, separated by commas\n"
            "  -o FILE            the model file to write (required)\n"
            "Data options, as for mthb-classify:\n"
            "  --label COLUMN     the column of the labels, by name or 0-based position\n"
            "                     (default: the last column)\n"
            "  --threads N        threads of each rank that parse its share (default 1)\n"
            "\n"
            "A failure on any rank ends every rank; the smallest failing rank prints the\n"
            "reason, e.g. '" PROGRAM ": rank 2: data.csv:1234, field 3: ...'.\n"
            "Exit status: 0 success, 1 an mthb call failed, 2 bad command line or file.\n"
            "Open MPI refuses to run as root unless OMPI_ALLOW_RUN_AS_ROOT=1 and\n"
            "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 are set (or mpirun --allow-run-as-root).\n",
            CMATH_ESTIMATOR_DEFAULT_PRIOR_STRENGTH);
}

/* The command line: --help and --version here, the rest as mthb-classify
 * train takes it (but --init, which one model file would start on every
 * rank). Every rank parses it alike; rank 0 prints. Returns a CLI_EXIT_
 * status or CLI_OPTIONS_DONE. */
static int parse(trainer *t, int argc, char **argv)
{
    static char train[] = "train";
    char **arguments;
    int k, code;
    for (k = 1; k < argc && strcmp(argv[k], "--") != 0; ++k) {
        if (strcmp(argv[k], "--help") == 0 || strcmp(argv[k], "-h") == 0) {
            if (t->rank == 0)
                printUsage(stdout);
            return CLI_OPTIONS_DONE;
        }
        if (strcmp(argv[k], "--version") == 0) {
            if (t->rank == 0)
                cli_printVersion(stdout);
            return CLI_OPTIONS_DONE;
        }
    }
    /* PROGRAM train ARGS...: the options of the train subcommand. */
    arguments = (char **)malloc(((size_t)argc + 2) * sizeof *arguments);
    if (!arguments)
        return cli_outOfMemory();
    arguments[0] = argv[0];
    arguments[1] = train;
    for (k = 1; k < argc; ++k)
        arguments[k + 1] = argv[k];
    arguments[argc + 1] = NULL;
    code = cli_parseOptions(argc + 1, arguments, &t->options);
    free(arguments);
    if (code == CLI_EXIT_OK && t->options.training.init) {
        cli_error("--init does not apply to " PROGRAM "; train on the data, then merge with mthb-classify train "
                  "--init");
        return CLI_EXIT_BAD_INPUT;
    }
    return code;
}

/* ---- 1. Reading ---------------------------------------------------------------- */

/* Holds a chunk of a share whose labels are names. */
static int holdChunk(trainer *t, const data_chunk *chunk)
{
    const int64_t rows = t->rows + chunk->rows;
    if (rows > t->heldCapacity) {
        const int64_t capacity = rows + rows / 2;
        CLI_GROW(t->heldValues, (size_t)capacity * (size_t)t->features);
        CLI_GROW(t->heldLabels, capacity);
        t->heldCapacity = capacity;
    }
    memcpy(t->heldValues + (size_t)t->rows * (size_t)t->features, chunk->values,
           (size_t)chunk->rows * (size_t)t->features * sizeof *t->heldValues);
    memcpy(t->heldLabels + t->rows, chunk->labels, (size_t)chunk->rows * sizeof *t->heldLabels);
    return CLI_EXIT_OK;
}

static int readShare(trainer *t)
{
    char message[MESSAGE_SIZE];
    data_options options;
    int code, status;
    /* One thread per rank unless --threads says otherwise: the ranks are the
     * parallelism. */
    code = cli_openPool(&t->options, 1, &t->pool);
    if (code != CLI_EXIT_OK)
        return code;
    cli_dataOptions(&t->options, DATA_LABELS_REQUIRED, 0, NULL, t->pool, &options);
    options.share = t->rank;
    options.shares = t->ranks;
    code = data_open(t->options.data, &options, &t->reader, message, sizeof message);
    if (code != DATA_OK)
        return cli_readFailure(code, message);
    t->features = data_getFeatures(t->reader);
    t->named = data_getFormat(t->reader) == DATA_FORMAT_CSV && !data_hasIntegerLabels(t->reader);
    if ((status = cmath_estimator_new(&t->estimator)) < 0)
        return cli_reportFailure(status, "cmath_estimator_new");
    code = cli_configureSets(t->estimator, &t->options.training, t->features);
    if (code == CLI_EXIT_OK)
        code = cli_configurePriors(t->estimator, &t->options.training);
    if (code != CLI_EXIT_OK)
        return code;
    if (t->rank == 0) {
        t->rowsPerRank = (int64_t *)malloc((size_t)t->ranks * sizeof *t->rowsPerRank);
        if (!t->rowsPerRank)
            return cli_outOfMemory();
        code = cli_output_open(&t->file, t->options.output, &t->options.data, 1);
        if (code != CLI_EXIT_OK)
            return code;
    }
    code = cli_learner_begin(&t->learner, t->estimator, t->reader, t->pool);
    while (code == CLI_EXIT_OK) {
        data_chunk chunk;
        double start = MPI_Wtime(), read;
        code = data_next(t->reader, &chunk, message, sizeof message);
        read = MPI_Wtime();
        t->times[TIME_READING] += read - start;
        if (code != DATA_OK)
            return cli_readFailure(code, message);
        if (chunk.rows == 0)
            return CLI_EXIT_OK;
        code = t->named ? holdChunk(t, &chunk) : cli_learner_learn(&t->learner, &chunk);
        t->rows += chunk.rows;
        t->times[TIME_LEARNING] += MPI_Wtime() - read;
    }
    return code;
}

/* ---- 2. Classes -------------------------------------------------------------- */

/* A table of classes as bytes: each name with a zero byte. */
static int packClassTable(char *const *names, int32_t classes, unsigned char **bytes, int64_t *size)
{
    int64_t total = 0;
    int32_t c;
    unsigned char *at;
    for (c = 0; c < classes; ++c)
        total += (int64_t)strlen(names[c]) + 1;
    *bytes = (unsigned char *)malloc((size_t)total + 1);
    if (!*bytes)
        return cli_outOfMemory();
    at = *bytes;
    for (c = 0; c < classes; ++c) {
        const size_t length = strlen(names[c]) + 1;
        memcpy(at, names[c], length);
        at += length;
    }
    *size = total;
    return CLI_EXIT_OK;
}

static int packClassesPart(void *context, const void **bytes, int64_t *size)
{
    trainer *t = (trainer *)context;
    int code;
    free(t->classBytes);
    t->classBytes = NULL;
    code = packClassTable(t->classNames, t->classes, &t->classBytes, size);
    *bytes = t->classBytes;
    return code;
}

/* Appends to this rank's table the classes of ranks from to to - 1 that it
 * does not hold yet, in their order. */
static int mergeClassesPart(void *context, const void *bytes, int64_t size, int from, int to)
{
    trainer *t = (trainer *)context;
    const unsigned char *at = (const unsigned char *)bytes, *end = at + size;
    (void)from;
    (void)to;
    while (at < end) {
        const char *name = (const char *)at;
        const size_t length = strlen(name) + 1;
        int32_t c;
        at += length;
        for (c = 0; c < t->classes; ++c)
            if (strcmp(t->classNames[c], name) == 0)
                break;
        if (c < t->classes)
            continue;
        CLI_GROW(t->classNames, (size_t)t->classes + 1);
        t->classNames[t->classes] = (char *)malloc(length);
        if (!t->classNames[t->classes])
            return cli_outOfMemory();
        memcpy(t->classNames[t->classes], name, length);
        ++t->classes;
    }
    return CLI_EXIT_OK;
}

static const char *nameOfGlobalClass(void *context, int32_t label)
{
    const trainer *t = (const trainer *)context;
    return t->classNames[label];
}

/* The classes of all shares in the order one process reading the whole file
 * gives them (the names' first appearance: the shares' tables united in rank
 * order), on every rank; then the held rows are learnt with them. */
static int uniteClasses(trainer *t)
{
    const mpi_part part = {packClassesPart, mergeClassesPart, t};
    const int32_t local = t->reader ? data_getClassCount(t->reader) : 0;
    int32_t c, k, *map = NULL;
    int64_t size = 0, i;
    int exitStatus = CLI_EXIT_OK;
    double start = MPI_Wtime();

    if (!t->named)
        return CLI_EXIT_OK;
    /* This rank's own classes, copied: the union grows from them. Every rank
     * takes part in the reduction. */
    t->classNames = (char **)calloc((size_t)(local > 0 ? local : 1), sizeof *t->classNames);
    if (!t->classNames)
        exitStatus = cli_outOfMemory();
    for (c = 0; exitStatus == CLI_EXIT_OK && c < local; ++c) {
        const char *name = data_getClassName(t->reader, c);
        const size_t length = strlen(name) + 1;
        t->classNames[c] = (char *)malloc(length);
        if (!t->classNames[c]) {
            exitStatus = cli_outOfMemory();
            break;
        }
        memcpy(t->classNames[c], name, length);
        t->classes = c + 1;
    }
    exitStatus = mpi_reduce(t->comm, TAG_CLASSES, &part, exitStatus);
    exitStatus = mpi_agree(t->comm, exitStatus, t->messages);
    if (exitStatus != CLI_EXIT_OK)
        return exitStatus;
    if (t->rank == 0 && packClassTable(t->classNames, t->classes, &t->classBytes, &size) != CLI_EXIT_OK)
        size = -1;
    MPI_Bcast(&size, 1, MPI_INT64_T, 0, t->comm);
    if (size < 0)
        return CLI_EXIT_FAILED_CALL;
    if (t->rank != 0) {
        free(t->classBytes);
        t->classBytes = (unsigned char *)malloc((size_t)size + 1);
        if (!t->classBytes) {
            /* A rank without room cannot take part in the broadcast. */
            cli_outOfMemory();
            MPI_Abort(t->comm, CLI_EXIT_FAILED_CALL);
        }
    }
    mpi_broadcastBytes(t->comm, t->classBytes, size, 0);
    if (t->rank != 0) {
        /* The table anew from the bytes. */
        for (c = 0; c < t->classes; ++c)
            free(t->classNames[c]);
        t->classes = 0;
        if (mergeClassesPart(t, t->classBytes, size, 0, 0) != CLI_EXIT_OK)
            return CLI_EXIT_FAILED_CALL;
    }
    /* This share's labels (its classes' places) as places in the united table. */
    map = (int32_t *)malloc((size_t)(local > 0 ? local : 1) * sizeof *map);
    if (!map)
        return cli_outOfMemory();
    for (c = 0; c < local; ++c)
        for (k = 0; k < t->classes; ++k)
            if (strcmp(data_getClassName(t->reader, c), t->classNames[k]) == 0)
                map[c] = k;
    for (i = 0; i < t->rows; ++i)
        t->heldLabels[i] = map[data_getClassOfLabel(t->reader, t->heldLabels[i])];
    free(map);
    t->times[TIME_READING] += MPI_Wtime() - start;
    if (t->rows > 0) {
        cmath_estimatorFailure failure;
        cmath_matrixView X;
        int32_t prior = 0;
        start = MPI_Wtime();
        X.data = t->heldValues;
        X.rows = (intptr_t)t->rows;
        X.cols = t->features;
        X.rowStride = t->features;
        X.colStride = 1;
        if (cli_accumulate(t->estimator, &X, t->heldLabels, nameOfGlobalClass, t, &failure) < 0) {
            cmath_estimator_getPriorStrength(t->estimator, &prior);
            exitStatus = cli_reportEstimatorFailure(&failure, prior, "learning the rows of %s",
                                                    data_getDisplayName(t->reader));
        }
        t->times[TIME_LEARNING] += MPI_Wtime() - start;
    }
    free(t->heldValues);
    free(t->heldLabels);
    t->heldValues = NULL;
    t->heldLabels = NULL;
    return exitStatus;
}

/* The shares' rows against the header's count. The rank whose share holds the
 * first row too many reports it, with its line (rows are consecutive lines
 * from line 2 on); the last rank, whose share ends the file, reports rows
 * missing. The messages are those of the reader. */
static int countRows(trainer *t)
{
    const int64_t rows = t->rows, declared = data_getDeclaredRows(t->reader);
    int64_t first = 0;
    MPI_Allreduce(&rows, &t->total, 1, MPI_INT64_T, MPI_SUM, t->comm);
    MPI_Exscan(&rows, &first, 1, MPI_INT64_T, MPI_SUM, t->comm);
    if (t->rank == 0)
        first = 0; /* MPI_Exscan leaves rank 0's result undefined */
    MPI_Gather(&rows, 1, MPI_INT64_T, t->rowsPerRank, 1, MPI_INT64_T, 0, t->comm);
    /* Only a header of counts announces rows. */
    if (data_getFormat(t->reader) != DATA_FORMAT_COUNTS)
        return CLI_EXIT_OK;
    if (t->total > declared && first <= declared && declared < first + rows) {
        cli_error("%s:%lld: more samples than the %lld the header announces", t->options.data,
                  (long long)declared + 2, (long long)declared);
        return CLI_EXIT_BAD_INPUT;
    }
    if (t->total < declared && t->rank == t->ranks - 1) {
        cli_error("%s:%lld: end of file after %lld of the %lld samples the header announces", t->options.data,
                  (long long)t->total + 2, (long long)t->total, (long long)declared);
        return CLI_EXIT_BAD_INPUT;
    }
    return CLI_EXIT_OK;
}

/* ---- 3. Reduction -------------------------------------------------------------- */

/* This rank's estimator as bytes; none for one that learnt nothing. */
static int packEstimatorPart(void *context, const void **bytes, int64_t *size)
{
    trainer *t = (trainer *)context;
    intptr_t length = 0;
    int32_t state = CMATH_ESTIMATOR_EMPTY;
    int exitStatus = CLI_EXIT_OK;
    *size = 0;
    CLI_CHECK(cmath_estimator_getState(t->estimator, &state), "cmath_estimator_getState");
    if (state == CMATH_ESTIMATOR_EMPTY)
        return CLI_EXIT_OK;
    if (!t->haveBytes) {
        CLI_CHECK(cstd_vector__constructWithVtable(&t->bytes, 0, 1, NULL), "constructing the bytes");
        t->haveBytes = 1;
    }
    CLI_CHECK(cmath_estimator_serialize(t->estimator, &t->bytes), "cmath_estimator_serialize");
    CLI_CHECK(cstd_vector__getBeginSizeConst(&t->bytes, bytes, &length), "reading the bytes");
    *size = (int64_t)length;
done:
    return exitStatus;
}

/* Merges the estimator of ranks from to to - 1 into this rank's. */
static int mergeEstimatorPart(void *context, const void *bytes, int64_t size, int from, int to)
{
    trainer *t = (trainer *)context;
    cmath_estimator *other = NULL;
    cmath_estimatorFailure failure;
    int32_t status, prior = 0;
    int exitStatus = CLI_EXIT_OK;
    if (size == 0)
        return CLI_EXIT_OK;
    status = cmath_estimator_new(&other);
    if (status < 0)
        return cli_reportFailure(status, "cmath_estimator_new");
    cmath_estimator_getPriorStrength(t->estimator, &prior);
    status = cmath_estimator_load(other, bytes, (intptr_t)size, &failure);
    if (status >= 0)
        status = cmath_estimator_merge(t->estimator, other, &failure);
    if (status < 0)
        exitStatus = cli_reportEstimatorFailure(&failure, prior, "merging the statistics of ranks %d to %d", from,
                                                to - 1);
    return cli_deleteEstimator(&other, exitStatus);
}

static int reduceEstimators(trainer *t)
{
    const mpi_part part = {packEstimatorPart, mergeEstimatorPart, t};
    const double start = MPI_Wtime();
    const int exitStatus = mpi_reduce(t->comm, TAG_ESTIMATORS, &part, CLI_EXIT_OK);
    t->times[TIME_REDUCTION] += MPI_Wtime() - start;
    return exitStatus;
}

/* ---- 4. Writing (rank 0) ------------------------------------------------------- */

static int finish(trainer *t)
{
    const double start = MPI_Wtime();
    int exitStatus = CLI_EXIT_OK;
    if (t->rank != 0)
        return CLI_EXIT_OK;
    if (data_getFormat(t->reader) == DATA_FORMAT_COUNTS)
        exitStatus = cli_learner_checkClasses(&t->learner);
    if (exitStatus == CLI_EXIT_OK && t->total == 0) {
        cli_error("%s: no rows to train on", t->options.data);
        exitStatus = CLI_EXIT_BAD_INPUT;
    }
    if (exitStatus == CLI_EXIT_OK)
        exitStatus = cli_finalize(t->estimator, &t->options.training, NULL);
    if (exitStatus == CLI_EXIT_OK)
        exitStatus = cli_modelFile_write(&t->file, t->estimator, &t->written);
    if (exitStatus == CLI_EXIT_OK)
        exitStatus = cli_output_commit(&t->file);
    t->times[TIME_WRITING] += MPI_Wtime() - start;
    return exitStatus;
}

/* ---- Summary and release --------------------------------------------------------- */

static int printSummary(const trainer *t, double total)
{
    char size[32];
    cli_modelFacts facts;
    int r, k;
    const int exitStatus = cli_modelFacts_take(t->estimator, &facts);
    if (exitStatus != CLI_EXIT_OK) {
        cli_modelFacts_free(&facts);
        return exitStatus;
    }
    printf("data: %s: %lld samples, %ld features, %ld classes\n", t->options.data, (long long)t->total,
           (long)t->features, (long)facts.classes);
    printf("ranks: %d, rows per rank:", t->ranks);
    if (t->ranks <= 16) {
        for (r = 0; r < t->ranks; ++r)
            printf(" %lld", (long long)t->rowsPerRank[r]);
    } else {
        int64_t low = t->rowsPerRank[0], high = low;
        for (r = 1; r < t->ranks; ++r) {
            low = t->rowsPerRank[r] < low ? t->rowsPerRank[r] : low;
            high = t->rowsPerRank[r] > high ? t->rowsPerRank[r] : high;
        }
        printf(" %lld to %lld", (long long)low, (long long)high);
    }
    printf("\nsamples per class: ");
    cli_printClassCounts(stdout, (const char *const *)facts.names, facts.rows, facts.classes);
    printf("\n");
    cli_printModelLine(stdout, &t->options.training, &facts.sets);
    cli_printPriorLines(stdout, &facts);
    cli_modelFacts_free(&facts);
    printf("time (rank 0):");
    for (k = 0; k < TIMES; ++k)
        printf(" %s %.3f s%s", timeNames[k], t->times[k], k + 1 < TIMES ? "," : ";");
    printf(" total %.3f s\n", total);
    cli_formatBytes((double)t->written, size, sizeof size);
    printf("wrote %s (%s)\n", t->options.output, size);
    fflush(stdout);
    return CLI_EXIT_OK;
}

static int release(trainer *t)
{
    int exitStatus = CLI_EXIT_OK;
    int32_t k;
    cli_output_discard(&t->file);
    exitStatus = cli_learner_end(&t->learner, exitStatus);
    data_close(&t->reader);
    data_pool_delete(&t->pool);
    if (t->classNames)
        for (k = 0; k < t->classes; ++k)
            free(t->classNames[k]);
    free(t->classNames);
    free(t->classBytes);
    free(t->heldValues);
    free(t->heldLabels);
    if (t->haveBytes)
        exitStatus = cli_released(cstd_vector__destruct(&t->bytes), "releasing the bytes", exitStatus);
    if (t->estimator)
        exitStatus = cli_deleteEstimator(&t->estimator, exitStatus);
    free(t->rowsPerRank);
    memset(t, 0, sizeof *t);
    return exitStatus;
}

/* ---- The phases ---------------------------------------------------------------- */

static int (*const steps[])(trainer *t) = {readShare, uniteClasses, countRows, reduceEstimators, finish};

int main(int argc, char **argv)
{
    trainer t;
    mpi_messages messages;
    double start;
    int exitStatus, released, summary = CLI_EXIT_OK;
    size_t s;

    MPI_Init(&argc, &argv);
    memset(&t, 0, sizeof t);
    t.comm = MPI_COMM_WORLD;
    MPI_Comm_rank(t.comm, &t.rank);
    MPI_Comm_size(t.comm, &t.ranks);
    cli_programName = PROGRAM;
    mpi_messages_begin(&messages);
    t.messages = &messages;
    start = MPI_Wtime();

    /* The command line is the same on every rank: rank 0 tells what is wrong
     * with it, without a rank, and the others keep quiet. */
    if (t.rank == 0)
        cli_messageStream = NULL;
    exitStatus = parse(&t, argc, argv);
    cli_messageStream = messages.stream;
    if (exitStatus == CLI_OPTIONS_DONE) {
        mpi_messages_end(&messages);
        MPI_Finalize();
        return CLI_EXIT_OK;
    }
    exitStatus = mpi_agree(t.comm, exitStatus, &messages);

    for (s = 0; exitStatus == CLI_EXIT_OK && s < sizeof steps / sizeof steps[0]; ++s)
        exitStatus = mpi_agree(t.comm, steps[s](&t), &messages);

    if (exitStatus == CLI_EXIT_OK && t.rank == 0) {
        mpi_messages_end(&messages);
        cli_noteEstimatorLeftOut(t.estimator, t.features);
        summary = printSummary(&t, MPI_Wtime() - start);
        mpi_messages_begin(&messages);
    }
    /* A failed summary or release is reported once too, unless a failure is
     * already. */
    released = release(&t);
    if (exitStatus == CLI_EXIT_OK)
        exitStatus = mpi_agree(MPI_COMM_WORLD, summary != CLI_EXIT_OK ? summary : released, &messages);
    mpi_messages_end(&messages);
    MPI_Finalize();
    return exitStatus;
}
