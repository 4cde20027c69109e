/*
 * mthb-mpi-make-data - writes a labelled CSV file of normally distributed
 * samples with a fixed seed, for the scaling runs and the tests of
 * mthb-train-mpi:
 *
 *   mthb-mpi-make-data ROWS FEATURES CLASSES SEED FILE [--ragged]
 *
 * e.g. the scaling file (10^7 samples of 30 features, 3 classes, about 2.3 GB):
 *
 *   mthb-mpi-make-data 10000000 30 3 1 /tmp/mthb-scaling.csv
 *
 * Class c of a sample is drawn uniformly; feature j is
 * mean(c, j) + scale(j) (z_j + 0.6 z_{j-1}) with independent standard normal
 * z, so neighbouring features correlate and the classes overlap a little;
 * values are written with %.7g.
 *
 * --ragged writes rows of very different lengths, so that the shares of a
 * file cut lines at varied places: each row takes one of several layouts
 * (3 or 17 significant digits, spaces around the fields, a run of up to 3000
 * spaces before the first), and some end in CR LF. The last feature is then
 * constant (7, spelt 7, 7.0, 7e0, ...) and the last class is rare and found
 * in the first quarter of the rows only, so many shares hold none of it.
 */
#include "dataset.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int parseCount(const char *text, unsigned long long low, unsigned long long high,
                      unsigned long long *value)
{
    char *end = NULL;
    if (*text < '0' || *text > '9')
        return 0;
    errno = 0;
    *value = strtoull(text, &end, 10);
    return errno == 0 && *end == '\0' && *value >= low && *value <= high;
}

/* A uniform double in (0, 1). */
static double uniform(dataset_random *random)
{
    return ((double)(dataset_random_next(random) >> 11) + 0.5) * (1.0 / 9007199254740992.0);
}

/* A standard normal deviate (Box-Muller; the second of each pair is dropped). */
static double normal(dataset_random *random)
{
    const double u = uniform(random), v = uniform(random);
    return sqrt(-2.0 * log(u)) * cos(6.283185307179586 * v);
}

static void spaces(FILE *out, uint32_t count)
{
    while (count-- > 0)
        fputc(' ', out);
}

int main(int argc, char **argv)
{
    static const char *const sevens[] = {"7", "7.0", "7e0", "7.000000", "70e-1"};
    unsigned long long rows = 0, features = 0, classes = 0, seed = 0, i;
    dataset_random random;
    double *z = NULL;
    FILE *out;
    int ragged, failed;
    uint32_t j, c;

    ragged = argc == 7 && strcmp(argv[6], "--ragged") == 0;
    if ((argc != 6 && !ragged) || !parseCount(argv[1], 1, DATASET_MAX_ROWS, &rows) ||
        !parseCount(argv[2], 1, DATASET_MAX_FEATURES, &features) ||
        !parseCount(argv[3], 2, 1000, &classes) || !parseCount(argv[4], 0, UINT64_MAX, &seed)) {
        fprintf(stderr, "usage: mthb-mpi-make-data ROWS FEATURES CLASSES SEED FILE [--ragged]\n"
                        "  ROWS 1 to %ld, FEATURES 1 to %ld, CLASSES 2 to 1000\n",
                DATASET_MAX_ROWS, DATASET_MAX_FEATURES);
        return 2;
    }
    z = (double *)malloc((size_t)features * sizeof *z);
    out = fopen(argv[5], "wb");
    if (!z || !out) {
        fprintf(stderr, "mthb-mpi-make-data: %s: %s\n", argv[5],
                z ? strerror(errno) : "out of memory");
        free(z);
        if (out)
            fclose(out);
        return 1;
    }
    setvbuf(out, NULL, _IOFBF, (size_t)1 << 20);
    dataset_random_seed(&random, (uint64_t)seed);

    fprintf(out, "%llu,%llu", rows, features);
    for (c = 0; c < classes; ++c)
        fprintf(out, ",class_%lu", (unsigned long)c);
    fputc('\n', out);
    for (i = 0; i < rows; ++i) {
        const uint32_t layout = ragged ? dataset_random_below(&random, 4) : 0;
        const uint32_t pad = layout == 2 ? 60 : 0;
        if (ragged) {
            /* The last class: a quarter of the rows of the first quarter. */
            if (i < rows / 4 && dataset_random_below(&random, 4) == 0)
                c = (uint32_t)classes - 1;
            else
                c = dataset_random_below(&random, (uint32_t)classes - 1);
        } else {
            c = dataset_random_below(&random, (uint32_t)classes);
        }
        for (j = 0; j < features; ++j)
            z[j] = normal(&random);
        if (layout == 3)
            spaces(out, 500 + dataset_random_below(&random, 2500));
        for (j = 0; j < features; ++j) {
            const double mean = 10.0 * (double)(j % 4) + 1.5 * (double)c * (double)((j % 3) + 1);
            const double scale = 1.0 + (double)(j % 5);
            const double x = mean + scale * (z[j] + (j > 0 ? 0.6 * z[j - 1] : 0.0));
            if (pad)
                spaces(out, dataset_random_below(&random, pad));
            if (ragged && j + 1 == features && features > 1)
                fputs(sevens[dataset_random_below(&random, 5)], out);
            else if (!ragged)
                fprintf(out, "%.7g", x);
            else
                fprintf(out, layout == 0 ? "%.3g" : layout == 1 ? "%.17g" : "%.10g", x);
            if (pad)
                spaces(out, dataset_random_below(&random, pad));
            fputc(',', out);
        }
        fprintf(out, "%lu", (unsigned long)c);
        fputs(ragged && dataset_random_below(&random, 3) == 0 ? "\r\n" : "\n", out);
    }
    failed = ferror(out) != 0;
    if (fclose(out) != 0)
        failed = 1;
    free(z);
    if (failed) {
        fprintf(stderr, "mthb-mpi-make-data: %s: cannot write\n", argv[5]);
        return 1;
    }
    return 0;
}
