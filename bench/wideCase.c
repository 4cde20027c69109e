/*
 * The wide case: many features, few rows per class (a covariance that only the
 * prior makes invertible), trained and predicted through the estimator and
 * timed from inside; the same file feeds mthb-classify of other versions of
 * the library, for whole-process timings beside it.
 *
 *   mthb_bench_wide write D FILE   6000 rows of D features, 3 classes, as a
 *                                  labelled CSV of the command-line tools
 *   mthb_bench_wide run FILE       read FILE, then fit, then predict its rows
 *
 * The values: class c's rows are z + 0.5 z' + c / 4 per feature, z and z' the
 * feature's and its left neighbour's standard normals (a banded covariance),
 * written with 6 significant digits.
 */
#include <mthb/estimator.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include <math.h>

enum { kRows = 6000, kClasses = 3 };

static double seconds(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

static uint64_t state = 0x9E3779B97F4A7C15u;

static double uniform(void)
{
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return ((double)(state >> 11) + 0.5) * 0x1p-53;
}

static double normal(void)
{
    return sqrt(-2.0 * log(uniform())) * cos(6.283185307179586 * uniform());
}

static int writeData(long d, const char *path)
{
    FILE *out = fopen(path, "w");
    if (out == NULL || d < 2 || d > 100000) {
        fprintf(stderr, "cannot write %s with %ld features\n", path, d);
        return 1;
    }
    fprintf(out, "%d,%ld,a,b,c\n", kRows, d);
    for (int i = 0; i < kRows; ++i) {
        const int label = i % kClasses;
        double previous = normal();
        for (long j = 0; j < d; ++j) {
            const double z = normal();
            fprintf(out, "%.6g,", z + 0.5 * previous + 0.25 * label);
            previous = z;
        }
        fprintf(out, "%d\n", label);
    }
    return fclose(out) == 0 ? 0 : 1;
}

/* Reads the file write makes: the header, then rows of d values and a label. */
static int readData(const char *path, long *rows, long *cols, double **values, int32_t **labels)
{
    FILE *in = fopen(path, "r");
    if (in == NULL || fscanf(in, "%ld,%ld", rows, cols) != 2 || *rows <= 0 || *cols <= 0) {
        fprintf(stderr, "cannot read %s\n", path);
        return 1;
    }
    for (int c; (c = fgetc(in)) != '\n' && c != EOF;)
        ;
    *values = malloc(sizeof(double) * (size_t)*rows * (size_t)*cols);
    *labels = malloc(sizeof(int32_t) * (size_t)*rows);
    if (*values == NULL || *labels == NULL)
        return 1;
    for (long i = 0; i < *rows; ++i) {
        for (long j = 0; j < *cols; ++j)
            if (fscanf(in, "%lf,", &(*values)[i * *cols + j]) != 1)
                return 1;
        int label = 0;
        if (fscanf(in, "%d", &label) != 1)
            return 1;
        (*labels)[i] = label;
    }
    fclose(in);
    return 0;
}

static int run(const char *path)
{
    long rows = 0, cols = 0;
    double *values = NULL;
    int32_t *labels = NULL;
    double start = seconds();
    if (readData(path, &rows, &cols, &values, &labels) != 0)
        return 1;
    printf("read %ld rows of %ld features in %.2f s\n", rows, cols, seconds() - start);

    cmath_estimator *e = NULL;
    cmath_estimatorFailure why;
    const cmath_matrixView X = {values, rows, cols, cols, 1};
    int32_t s = cmath_estimator_new(&e);
    start = seconds();
    if (s >= 0)
        s = cmath_estimator_fit(e, &X, labels, NULL, &why);
    const double fit = seconds() - start;
    if (s < 0) {
        fprintf(stderr, "fit: %s\n", why.text);
        return 1;
    }
    double *probabilities = malloc(sizeof(double) * (size_t)rows * kClasses);
    int32_t *predicted = malloc(sizeof(int32_t) * (size_t)rows);
    if (probabilities == NULL || predicted == NULL)
        return 1;
    start = seconds();
    s = cmath_estimator_predictProba(e, &X, probabilities, predicted, &why);
    const double predict = seconds() - start;
    if (s < 0) {
        fprintf(stderr, "predict: %s\n", why.text);
        return 1;
    }
    long right = 0;
    for (long i = 0; i < rows; ++i)
        right += predicted[i] == labels[i];
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    printf("fit %.2f s, predict %.2f s, %ld of %ld rows predicted right, peak memory %.0f MiB\n", fit, predict, right,
           rows, (double)usage.ru_maxrss / 1024.0);
    cmath_estimator_delete(&e);
    free(values);
    free(labels);
    free(probabilities);
    free(predicted);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 4 && strcmp(argv[1], "write") == 0)
        return writeData(strtol(argv[2], NULL, 10), argv[3]);
    if (argc == 3 && strcmp(argv[1], "run") == 0)
        return run(argv[2]);
    fprintf(stderr, "usage: %s write D FILE | run FILE\n", argv[0]);
    return 2;
}
