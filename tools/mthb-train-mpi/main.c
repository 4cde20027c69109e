/*
 * mthb-train-mpi - trains the Bayesian classifier of mthb as
 * `mthb-classify train DATA -o MODEL` does, over the P ranks of an MPI job:
 *
 *   mpirun -n P mthb-train-mpi DATA -o MODEL [--sets S | --naive | --densities] [--prior K]
 *
 * No rank reads more of DATA than its share of the rows (dataset_readShare),
 * and the model file equals the one process's up to rounding: the class
 * densities are sums over samples, so the ranks' statistics and trained
 * models merge exactly (cli_classStatistics_merge,
 * cmath_categoryModelBayesian_merge). The phases, each ended by mpi_agree, so
 * that a failure anywhere ends every rank with one message and the same exit
 * status:
 *  1. reading: each rank reads its share; rank 0 creates MODEL's temporary
 *     file, so a model that cannot be written is refused before the work;
 *  2. statistics: the shares' rows must add up to the rows the header
 *     announces; the per-class statistics go down the binomial tree to rank 0
 *     and are broadcast, so every rank decides as one process would on all
 *     the rows: a class without a sample, the constant features left out of
 *     the sets, the memory of the sets, the moments of the prior;
 *  3. training: each rank adapts its category models to its rows (with
 *     --densities, trains one density per class by one batch update);
 *  4. reduction: the models travel serialized down the same tree, each
 *     receiver merging what it receives into its own;
 *  5. writing: rank 0 merges the prior once, prepares the models (a class
 *     that cannot score is diagnosed from the merged statistics) and writes
 *     the file through a temporary and a rename, as mthb-classify does.
 *
 * Exit status as mthb-classify's: 0 success, 1 an mthb call failed, 2 bad
 * command line or input file; every rank exits with it.
 */
#include "collective.h"
#include "mergedDiagnosis.h"

#include "commands.h"
#include "dataset.h"
#include "featureSets.h"
#include "messages.h"
#include "modelFile.h"
#include "options.h"
#include "prior.h"
#include "report.h"
#include "safeFile.h"
#include "statistics.h"
#include "training.h"

#include <mthb/mthb.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#define PROGRAM "mthb-train-mpi"
#define MESSAGE_SIZE 1024

/* The tags of the two reductions. */
#define TAG_STATISTICS 1
#define TAG_MODELS 2

enum { TIME_READING, TIME_STATISTICS, TIME_TRAINING, TIME_REDUCTION, TIME_WRITING, TIMES };

static const char *const timeNames[TIMES] = {"reading", "statistics", "training", "reduction",
                                             "writing"};

typedef struct trainer {
    MPI_Comm comm;
    int rank, ranks;
    cli_options options;
    dataset data;         /* this rank's share; values and labels freed after training */
    int64_t total;        /* rows of all shares */
    int64_t *rowsPerRank; /* rank 0: the rows of each share */
    /* This rank's statistics, then, after the broadcast, those of all rows;
     * packed into statsBytes for the transfers. */
    cli_classStatistics stats;
    unsigned char *statsBytes;
    int64_t statsSize;
    uint8_t *constant; /* features constant over all rows */
    int32_t leftOutCount;
    double *mean, *variance; /* the prior's moments, with a prior */
    cli_featureSets sets;
    cstd_vector_vector32 setVector;
    int haveSetVector;
    cstd_vector_cmath_categoryModelBayesian models; /* one per class, in class order */
    int haveModels;
    cstd_vector bytes; /* the models serialized, for the reduction */
    int haveBytes;
    cli_safeFile file; /* rank 0 */
    size_t written;
} trainer;

static void printUsage(FILE *out)
{
    fprintf(out,
            "usage: mpirun -n P " PROGRAM " DATA -o MODEL [training options]\n"
            "       " PROGRAM " --version | --help\n"
            "Trains mthb's Bayesian classifier as 'mthb-classify train DATA -o MODEL' does,\n"
            "over the P ranks of an MPI job: each rank reads only its share of the rows of\n"
            "DATA, trains on it, and the ranks merge their models along a binomial tree;\n"
            "rank 0 merges the prior, writes MODEL (through MODEL.tmp-<pid> and a rename)\n"
            "and prints a summary. 'mthb-classify predict MODEL DATA' reads the model.\n"
            "\n"
            "Training options, as for mthb-classify train:\n"
            "  --sets \"0,1;2,3\"   dependent feature sets of the category models\n"
            "                     (default: one set of all features)\n"
            "  --naive            one set per feature (naive Bayes)\n"
            "  --densities        one multivariate normal density of all features per class\n"
            "  --prior K          K pseudo-samples per class at the pooled mean, with the\n"
            "                     within-class pooled variance of each feature (default %d;\n"
            "                     0: no prior)\n"
            "  -o FILE            the model file to write (required)\n"
            "\n"
            "A failure on any rank ends every rank; the smallest failing rank prints the\n"
            "reason, e.g. '" PROGRAM ": rank 2: data.csv:1234, field 3: ...'.\n"
            "Exit status: 0 success, 1 an mthb call failed, 2 bad command line or file.\n"
            "Open MPI refuses to run as root unless OMPI_ALLOW_RUN_AS_ROOT=1 and\n"
            "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 are set (or mpirun --allow-run-as-root).\n",
            CLI_DEFAULT_PRIOR);
}

/* The command line: --help and --version here, the rest as mthb-classify
 * train takes it. Every rank parses it alike; rank 0 prints. Returns a
 * CLI_EXIT_ status or CLI_OPTIONS_DONE. */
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
    return code;
}

/* ---- 1. Reading ---------------------------------------------------------------- */

static int readShare(trainer *t)
{
    char message[MESSAGE_SIZE];
    const int code = dataset_readShare(t->options.data, t->rank, t->ranks, &t->data, message,
                                       sizeof message);
    if (code != DATASET_OK)
        return cli_readFailure(code, message);
    if (t->rank != 0)
        return CLI_EXIT_OK;
    t->rowsPerRank = (int64_t *)malloc((size_t)t->ranks * sizeof *t->rowsPerRank);
    if (!t->rowsPerRank)
        return cli_outOfMemory();
    return cli_safeFile_open(&t->file, t->options.output);
}

/* ---- 2. Statistics ------------------------------------------------------------- */

/* The shares' rows against the header's count. The rank whose share holds the
 * first row too many reports it, with its line (rows are consecutive lines
 * from line 2 on); the last rank, whose share ends the file, reports rows
 * missing. The messages are those of dataset_read. */
static int countRows(trainer *t)
{
    const int64_t rows = t->data.rows, declared = t->data.declaredRows;
    int64_t first = 0;
    MPI_Allreduce(&rows, &t->total, 1, MPI_INT64_T, MPI_SUM, t->comm);
    MPI_Exscan(&rows, &first, 1, MPI_INT64_T, MPI_SUM, t->comm);
    if (t->rank == 0)
        first = 0; /* MPI_Exscan leaves rank 0's result undefined */
    MPI_Gather(&rows, 1, MPI_INT64_T, t->rowsPerRank, 1, MPI_INT64_T, 0, t->comm);
    if (t->total > declared && first <= declared && declared < first + rows) {
        cli_error("%s:%lld: more samples than the %lld the header announces", t->options.data,
                  (long long)declared + 2, (long long)declared);
        return CLI_EXIT_BAD_INPUT;
    }
    if (t->total < declared && t->rank == t->ranks - 1) {
        cli_error("%s:%lld: end of file after %lld of the %lld samples the header announces",
                  t->options.data, (long long)t->total + 2, (long long)t->total,
                  (long long)declared);
        return CLI_EXIT_BAD_INPUT;
    }
    return CLI_EXIT_OK;
}

/* The statistics as bytes: counts, then means, sums of squares, minima and
 * maxima, classes x features each. */
static void packStatistics(const cli_classStatistics *stats, unsigned char *bytes)
{
    const size_t C = (size_t)stats->classes, cells = C * (size_t)stats->features;
    memcpy(bytes, stats->count, C * sizeof *stats->count);
    bytes += C * sizeof *stats->count;
    memcpy(bytes, stats->mean, cells * sizeof(double));
    memcpy(bytes + cells * sizeof(double), stats->squares, cells * sizeof(double));
    memcpy(bytes + 2 * cells * sizeof(double), stats->minimum, cells * sizeof(double));
    memcpy(bytes + 3 * cells * sizeof(double), stats->maximum, cells * sizeof(double));
}

static void unpackStatistics(const unsigned char *bytes, cli_classStatistics *stats)
{
    const size_t C = (size_t)stats->classes, cells = C * (size_t)stats->features;
    memcpy(stats->count, bytes, C * sizeof *stats->count);
    bytes += C * sizeof *stats->count;
    memcpy(stats->mean, bytes, cells * sizeof(double));
    memcpy(stats->squares, bytes + cells * sizeof(double), cells * sizeof(double));
    memcpy(stats->minimum, bytes + 2 * cells * sizeof(double), cells * sizeof(double));
    memcpy(stats->maximum, bytes + 3 * cells * sizeof(double), cells * sizeof(double));
}

/* This rank's statistics, and the room the later steps need. */
static int shareStatistics(trainer *t)
{
    const int32_t C = t->data.classes, F = t->data.features;
    const double size = (double)C * (8.0 + 32.0 * (double)F);
    if (size > 0.5 * (double)SIZE_MAX)
        return cli_outOfMemory();
    t->statsSize = (int64_t)size;
    t->statsBytes = (unsigned char *)malloc((size_t)t->statsSize);
    t->constant = (uint8_t *)malloc((size_t)F);
    if (t->options.training.prior > 0) {
        t->mean = (double *)malloc((size_t)F * sizeof *t->mean);
        t->variance = (double *)malloc((size_t)F * sizeof *t->variance);
    }
    if (!t->statsBytes || !t->constant ||
        (t->options.training.prior > 0 && (!t->mean || !t->variance)) ||
        cli_classStatistics_construct(&t->stats, C, F) != 0)
        return cli_outOfMemory();
    cli_classStatistics_add(&t->stats, &t->data, NULL);
    return CLI_EXIT_OK;
}

static int packStatisticsPart(void *context, const void **bytes, int64_t *size)
{
    trainer *t = (trainer *)context;
    packStatistics(&t->stats, t->statsBytes);
    *bytes = t->statsBytes;
    *size = t->statsSize;
    return CLI_EXIT_OK;
}

static int mergeStatisticsPart(void *context, const void *bytes, int64_t size, int from, int to)
{
    trainer *t = (trainer *)context;
    cli_classStatistics other;
    if (size != t->statsSize) {
        cli_error("the statistics of ranks %d to %d have %lld bytes, not %lld: the ranks read "
                  "different headers; was %s changed meanwhile?",
                  from, to - 1, (long long)size, (long long)t->statsSize, t->options.data);
        return CLI_EXIT_BAD_INPUT;
    }
    if (cli_classStatistics_construct(&other, t->stats.classes, t->stats.features) != 0)
        return cli_outOfMemory();
    unpackStatistics((const unsigned char *)bytes, &other);
    cli_classStatistics_merge(&t->stats, &other);
    cli_classStatistics_destruct(&other);
    return CLI_EXIT_OK;
}

static int reduceStatistics(trainer *t)
{
    const mpi_part part = {packStatisticsPart, mergeStatisticsPart, t};
    return mpi_reduce(t->comm, TAG_STATISTICS, &part, CLI_EXIT_OK);
}

/* Every rank takes the statistics of all rows from rank 0 and decides on them
 * with cli_planTraining, as cli_trainClasses does, so all ranks train the
 * same sets; a failure is the same on every rank, and rank 0 reports it. */
static int plan(trainer *t)
{
    const int32_t F = t->stats.features;
    int32_t f;
    int exitStatus;

    if (t->rank == 0)
        packStatistics(&t->stats, t->statsBytes);
    mpi_broadcastBytes(t->comm, t->statsBytes, t->statsSize, 0);
    if (t->rank != 0)
        unpackStatistics(t->statsBytes, &t->stats);

    exitStatus = cli_planTraining(&t->stats, t->data.classNames, &t->options.training, NULL,
                                  t->constant, &t->sets, t->mean, t->variance);
    if (exitStatus != CLI_EXIT_OK)
        return exitStatus;
    for (f = 0; f < F; ++f)
        t->leftOutCount += t->constant[f] != 0;

    {
        const int32_t status = cli_featureSets_toVector(&t->sets, &t->setVector);
        if (status < 0)
            return cli_reportFailure(status, "building the feature sets");
        t->haveSetVector = 1;
    }
    return CLI_EXIT_OK;
}

/* ---- 3. Training --------------------------------------------------------------- */

/* The models of this rank's rows, without the prior, which rank 0 merges once
 * into the merged models. A rank without rows of a class keeps that class's
 * model untrained; merging it changes nothing. */
static int train(trainer *t)
{
    int exitStatus;
    if (t->options.training.densities)
        exitStatus = cli_trainDensityModels(&t->data, NULL, &t->sets, &t->setVector, 0, NULL, NULL,
                                            NULL, &t->models);
    else
        exitStatus = cli_adaptModels(&t->data, NULL, &t->sets, &t->setVector, NULL, &t->models);
    t->haveModels = exitStatus == CLI_EXIT_OK;
    /* The rows are learnt; only the header's names are needed from here on. */
    free(t->data.values);
    free(t->data.labels);
    t->data.values = NULL;
    t->data.labels = NULL;
    t->data.rows = 0;
    return exitStatus;
}

/* ---- 4. Reduction -------------------------------------------------------------- */

static int packModelsPart(void *context, const void **bytes, int64_t *size)
{
    trainer *t = (trainer *)context;
    intptr_t length = 0;
    int exitStatus = CLI_EXIT_OK;
    if (!t->haveBytes) {
        CLI_CHECK(cstd_vector__constructWithVtable(&t->bytes, 0, 1, NULL),
                  "constructing the bytes");
        t->haveBytes = 1;
    }
    CLI_CHECK(cmath_categoryModelBayesian_serializeList(&t->models, NULL, &t->bytes),
              "cmath_categoryModelBayesian_serializeList");
    CLI_CHECK(cstd_vector__getBeginSizeConst(&t->bytes, bytes, &length), "reading the bytes");
    *size = (int64_t)length;
done:
    return exitStatus;
}

static int mergeModelsPart(void *context, const void *bytes, int64_t size, int from, int to)
{
    trainer *t = (trainer *)context;
    cstd_vector_cmath_categoryModelBayesian other;
    cmath_categoryModelBayesian *mine = NULL, *theirs = NULL;
    int32_t count = 0, otherCount = 0, c, status;
    int exitStatus = CLI_EXIT_OK, haveOther = 0;

    status =
        cmath_categoryModelBayesian_constructListFromBytes(&other, NULL, bytes, (intptr_t)size);
    if (status < 0)
        return cli_reportFailure(status,
                                 "cmath_categoryModelBayesian_constructListFromBytes (the models "
                                 "of ranks %d to %d)",
                                 from, to - 1);
    haveOther = 1;
    CLI_CHECK(cstd_vector_cmath_categoryModelBayesian_getBeginSize(&t->models, (void **)&mine,
                                                                   &count),
              "reading the category models");
    CLI_CHECK(cstd_vector_cmath_categoryModelBayesian_getBeginSize(&other, (void **)&theirs,
                                                                   &otherCount),
              "reading the category models received");
    if (otherCount != count) {
        cli_error("ranks %d to %d sent %ld models; expected %ld", from, to - 1, (long)otherCount,
                  (long)count);
        exitStatus = CLI_EXIT_FAILED_CALL;
        goto done;
    }
    for (c = 0; c < count; ++c) {
        status = cmath_categoryModelBayesian_merge(&mine[c], &theirs[c]);
        if (status < 0) {
            char message[MESSAGE_SIZE];
            exitStatus = cli_reportFailure(status,
                                           "cmath_categoryModelBayesian_merge (the models of "
                                           "ranks %d to %d) for class '%s'",
                                           from, to - 1, t->data.classNames[c]);
            message[0] = '\0';
            if (status == STATUS_OUT_OF_RANGE || status == STATUS_NOT_FINITE)
                mpi_diagnoseRange(&t->stats, c, t->data.classNames[c], &t->sets, message,
                                  sizeof message);
            if (message[0])
                cli_error("%s", message);
            goto done;
        }
    }
done:
    if (haveOther)
        exitStatus = cli_released(cstd_vector_cmath_categoryModelBayesian_destruct(&other),
                                  "releasing the models received", exitStatus);
    return exitStatus;
}

static int reduceModels(trainer *t)
{
    const mpi_part part = {packModelsPart, mergeModelsPart, t};
    return mpi_reduce(t->comm, TAG_MODELS, &part, CLI_EXIT_OK);
}

/* ---- 5. Writing (rank 0) ------------------------------------------------------- */

static int finish(trainer *t)
{
    cmath_categoryModelBayesian *m = NULL;
    int32_t c, count = 0, status;
    int exitStatus = CLI_EXIT_OK;
    if (t->rank != 0)
        return CLI_EXIT_OK;
    if (t->options.training.prior > 0) {
        exitStatus = cli_mergePrior(&t->models, t->data.classNames, &t->sets, &t->setVector,
                                    t->options.training.prior, t->mean, t->variance, NULL);
        if (exitStatus != CLI_EXIT_OK)
            return exitStatus;
    }
    /* cli_prepareModels would diagnose from the class's rows, which no rank
     * holds; the merged statistics and model tell the same. */
    CLI_CHECK(cstd_vector_cmath_categoryModelBayesian_getBeginSize(&t->models, (void **)&m, &count),
              "reading the category models");
    for (c = 0; c < count; ++c) {
        status = cmath_categoryModelBayesian_prepare(&m[c]);
        if (status < 0) {
            char message[MESSAGE_SIZE];
            const char *name = t->data.classNames[c];
            exitStatus = cli_reportFailure(
                status, "cmath_categoryModelBayesian_prepare for class '%s'", name);
            message[0] = '\0';
            if (status == STATUS_DEGENERATE)
                mpi_diagnoseDegenerate(&t->stats, c, name, &t->sets, t->options.training.prior,
                                       &m[c], message, sizeof message);
            else if (status == STATUS_OUT_OF_RANGE || status == STATUS_NOT_FINITE)
                mpi_diagnoseRange(&t->stats, c, name, &t->sets, message, sizeof message);
            if (message[0])
                cli_error("%s", message);
            goto done;
        }
    }
    exitStatus = cli_modelFile_write(&t->file, &t->models, t->data.classNames, t->data.features,
                                     &t->written);
    if (exitStatus == CLI_EXIT_OK)
        exitStatus = cli_safeFile_commit(&t->file);
done:
    return exitStatus;
}

/* ---- Summary and release --------------------------------------------------------- */

static void printSummary(const trainer *t, const double *times, double total)
{
    char size[32];
    int r, k;
    printf("data: %s: %lld samples, %ld features, %ld classes\n", t->options.data,
           (long long)t->total, (long)t->data.features, (long)t->data.classes);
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
    cli_printClassCounts(stdout, t->data.classNames, t->stats.count, t->data.classes);
    printf("\n");
    cli_printModelSummary(stdout, &t->options.training, &t->sets);
    cli_printPriorSummary(stdout, &t->options.training);
    printf("time:");
    for (k = 0; k < TIMES; ++k)
        printf(" %s %.3f s%s", timeNames[k], times[k], k + 1 < TIMES ? "," : ";");
    printf(" total %.3f s\n", total);
    cli_formatBytes((double)t->written, size, sizeof size);
    printf("wrote %s (%s)\n", t->options.output, size);
    fflush(stdout);
}

/* Notes the features left out as constant, as mthb-classify train does. */
static void noteLeftOut(const trainer *t)
{
    int32_t *folds;
    int32_t f;
    if (t->leftOutCount == 0)
        return;
    folds = (int32_t *)calloc((size_t)t->data.features, sizeof *folds);
    if (!folds)
        return;
    for (f = 0; f < t->data.features; ++f)
        folds[f] = t->constant[f];
    cli_noteLeftOut(folds, 1, t->data.features);
    free(folds);
}

static int release(trainer *t)
{
    int exitStatus = CLI_EXIT_OK;
    cli_safeFile_discard(&t->file);
    if (t->haveSetVector)
        exitStatus = cli_released(cstd_vector_vector32_destruct(&t->setVector),
                                  "releasing the feature sets", exitStatus);
    if (t->haveModels)
        exitStatus = cli_released(cstd_vector_cmath_categoryModelBayesian_destruct(&t->models),
                                  "releasing the category models", exitStatus);
    if (t->haveBytes)
        exitStatus =
            cli_released(cstd_vector__destruct(&t->bytes), "releasing the bytes", exitStatus);
    cli_featureSets_free(&t->sets);
    cli_classStatistics_destruct(&t->stats);
    free(t->statsBytes);
    free(t->constant);
    free(t->mean);
    free(t->variance);
    free(t->rowsPerRank);
    dataset_free(&t->data);
    memset(t, 0, sizeof *t);
    return exitStatus;
}

/* ---- The phases ---------------------------------------------------------------- */

static const struct {
    int (*run)(trainer *t);
    int time;
} steps[] = {
    {readShare, TIME_READING},          {countRows, TIME_STATISTICS},
    {shareStatistics, TIME_STATISTICS}, {reduceStatistics, TIME_STATISTICS},
    {plan, TIME_STATISTICS},            {train, TIME_TRAINING},
    {reduceModels, TIME_REDUCTION},     {finish, TIME_WRITING},
};

int main(int argc, char **argv)
{
    trainer t;
    mpi_messages messages;
    double times[TIMES] = {0.0, 0.0, 0.0, 0.0, 0.0}, start, mark;
    int exitStatus, released;
    size_t s;

    MPI_Init(&argc, &argv);
    memset(&t, 0, sizeof t);
    t.comm = MPI_COMM_WORLD;
    MPI_Comm_rank(t.comm, &t.rank);
    MPI_Comm_size(t.comm, &t.ranks);
    cli_programName = PROGRAM;
    mpi_messages_begin(&messages);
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

    mark = MPI_Wtime();
    for (s = 0; exitStatus == CLI_EXIT_OK && s < sizeof steps / sizeof steps[0]; ++s) {
        double now;
        exitStatus = mpi_agree(t.comm, steps[s].run(&t), &messages);
        now = MPI_Wtime();
        times[steps[s].time] += now - mark;
        mark = now;
    }

    if (exitStatus == CLI_EXIT_OK && t.rank == 0) {
        mpi_messages_end(&messages);
        noteLeftOut(&t);
        printSummary(&t, times, MPI_Wtime() - start);
        mpi_messages_begin(&messages);
    }
    /* A failed release is reported once too, unless a failure is already. */
    released = release(&t);
    if (exitStatus == CLI_EXIT_OK)
        exitStatus = mpi_agree(MPI_COMM_WORLD, released, &messages);
    mpi_messages_end(&messages);
    MPI_Finalize();
    return exitStatus;
}
