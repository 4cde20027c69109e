/*
 * Reading and preparing a model of many features, timed from inside and from
 * outside (farm-bench): the cost of the factorisations at large d.
 *
 *   mthb_bench_large_model write D FILE   a density of D features, stored
 *   mthb_bench_large_model load FILE      read it (statistics checked), prepare
 *
 * The covariance is dense and well conditioned: s_i s_j 0.9^|i-j| (a
 * Kac-Murdock-Szego matrix scaled per feature), built in O(D^2).
 */
#include <mthb/mthb.h>
#include <mthb/serialize.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double seconds(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

static int fail(const char *what, int32_t status)
{
    fprintf(stderr, "%s failed: %d\n", what, (int)status);
    return 1;
}

static int writeModel(int32_t d, const char *path)
{
    double *mean = malloc(sizeof(double) * (size_t)d);
    double *cov = malloc(sizeof(double) * (size_t)d * (size_t)d);
    if (mean == NULL || cov == NULL)
        return fail("malloc", -1);
    for (int32_t i = 0; i < d; ++i) {
        mean[i] = 0.01 * i;
        for (int32_t j = 0; j < d; ++j)
            cov[(size_t)i * (size_t)d + (size_t)j] =
                ldexp(pow(0.9, fabs((double)(i - j))), i % 5 - 2 + j % 5 - 2);
    }
    cmath_PDFMultivariateNormal density;
    int32_t s = cmath_PDFMultivariateNormal_constructFromStatistics(&density, 1000, d, mean, cov);
    if (s < 0)
        return fail("constructFromStatistics", s);
    cstd_vector bytes;
    if ((s = cstd_vector__constructWithVtable(&bytes, 0, 1, NULL)) < 0)
        return fail("construct bytes", s);
    if ((s = cmath_PDFMultivariateNormal_serialize(&density, &bytes)) < 0)
        return fail("serialize", s);
    FILE *out = fopen(path, "wb");
    if (out == NULL || fwrite(bytes.data, 1, (size_t)bytes.size, out) != (size_t)bytes.size || fclose(out) != 0)
        return fail("write", -1);
    cstd_vector__destruct(&bytes);
    cmath_PDFMultivariateNormal_destruct(&density);
    free(mean);
    free(cov);
    return 0;
}

static int loadModel(const char *path)
{
    FILE *in = fopen(path, "rb");
    if (in == NULL)
        return fail("open", -1);
    fseek(in, 0, SEEK_END);
    const long size = ftell(in);
    fseek(in, 0, SEEK_SET);
    char *data = malloc((size_t)size);
    if (data == NULL || fread(data, 1, (size_t)size, in) != (size_t)size)
        return fail("read", -1);
    fclose(in);
    cmath_PDFMultivariateNormal density;
    const double t0 = seconds();
    int32_t s = cmath_PDFMultivariateNormal_constructFromBytes(&density, data, size);
    if (s < 0)
        return fail("constructFromBytes", s);
    const double t1 = seconds();
    if ((s = cmath_PDFMultivariateNormal_prepare(&density)) < 0)
        return fail("prepare", s);
    const double t2 = seconds();
    printf("features %d read %.3f s prepare %.3f s\n", (int)density.mean.rows, t1 - t0, t2 - t1);
    cmath_PDFMultivariateNormal_destruct(&density);
    free(data);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 4 && strcmp(argv[1], "write") == 0)
        return writeModel((int32_t)atoi(argv[2]), argv[3]);
    if (argc == 3 && strcmp(argv[1], "load") == 0)
        return loadModel(argv[2]);
    fprintf(stderr, "usage: %s write D FILE | load FILE\n", argv[0]);
    return 2;
}
