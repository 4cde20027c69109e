/*
 * mthb-mpi-compare-models - tells whether two model files hold the same
 * classifier up to rounding, for the tests of mthb-train-mpi against
 * mthb-classify train:
 *
 *   mthb-mpi-compare-models REFERENCE CANDIDATE [TOLERANCE]
 *
 * Both files are read with cmath_categoryModelBayesian_constructListFromBytes.
 * Exactly equal: the class names, the number of models, each model's
 * identifier and feature sets, the number of densities, each density's
 * identifier, sample count and dimension. Equal up to TOLERANCE (default
 * 1e-12) relative to the spread of the features in the reference density,
 * s_j = sqrt(S_jj): each mean, |m_j - m'_j| <= TOLERANCE s_j, and each
 * covariance, |S_ij - S'_ij| <= TOLERANCE s_i s_j; a statistic whose spread
 * is zero or not finite (the uninformative density of the model file's width
 * record) must be equal exactly.
 * Prints the largest difference found, in spreads; exit status 0 when the
 * models agree, 1 when they differ (the first difference printed), 2 when a
 * file cannot be read.
 */
#include <mthb/mthb.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A file's models and its class names. The two flags record which vector was really constructed,
   so a struct that was only partly filled, or is all zero, can still be handed to releaseModels. */
typedef struct modelFile {
    cstd_vector_cmath_categoryModelBayesian models;
    cstd_vector names;
    int haveModels, haveNames;
} modelFile;

/* Returns 0, or 2 after printing the reason. Either way the struct is left in a state that
   releaseModels accepts, and the caller must call it even after a failure, since the names may
   already be constructed. */
static int readModels(const char *path, modelFile *file)
{
    FILE *in = fopen(path, "rb");
    unsigned char *data = NULL;
    long size;
    int32_t status;
    /* Must come before the first failure exit: with both flags zero, releasing a file that could
       not be opened destroys nothing. */
    memset(file, 0, sizeof *file);
    /* Each step runs only if the one before it succeeded, so size is set before it is used. The
       extra byte keeps an empty file from asking for malloc(0), which may return NULL and would
       then count as a read failure. */
    if (!in || fseek(in, 0, SEEK_END) != 0 || (size = ftell(in)) < 0 ||
        fseek(in, 0, SEEK_SET) != 0 || !(data = (unsigned char *)malloc((size_t)size + 1)) ||
        fread(data, 1, (size_t)size, in) != (size_t)size) {
        fprintf(stderr, "%s: cannot read\n", path);
        if (in)
            fclose(in);
        free(data);
        return 2;
    }
    fclose(in);
    status = cstd_vector__constructWithVtable(&file->names, 0, 1, NULL);
    if (status >= 0) {
        file->haveNames = 1;
        status = cmath_categoryModelBayesian_constructListFromBytes(&file->models, &file->names,
                                                                    data, (intptr_t)size);
        file->haveModels = status >= 0;
    }
    /* Freed before the status is examined, so that success and failure share the one release. */
    free(data);
    if (status < 0) {
        fprintf(stderr, "%s: cmath_categoryModelBayesian_constructListFromBytes failed (%ld)\n",
                path, (long)status);
        return 2;
    }
    return 0;
}

/* Destroys what the flags mark and returns 2 if a destructor failed, otherwise 0. The final memset
   clears the flags, so a second call does nothing. */
static int releaseModels(modelFile *file)
{
    int32_t status = 0;
    if (file->haveModels)
        status = cstd_vector_cmath_categoryModelBayesian_destruct(&file->models);
    if (file->haveNames) {
        /* The names are released even when destroying the models failed; the earlier failure is
           the one kept. */
        const int32_t released = cstd_vector__destruct(&file->names);
        if (status >= 0)
            status = released;
    }
    memset(file, 0, sizeof *file);
    return status < 0 ? 2 : 0;
}

/* The first difference found, and the largest relative one. */
typedef struct comparison {
    /* An empty string means that no difference has been found; main decides the exit status by it. */
    char first[512];
    /* In spreads, and HUGE_VAL once a value that had to match exactly did not. */
    double largest;
    double tolerance;
    long densities;
} comparison;

/* Keeps only the first message, cut to fit the buffer. Callers go on comparing afterwards, so
   later calls leave the text alone. */
static int differ(comparison *k, const char *what)
{
    if (!k->first[0])
        snprintf(k->first, sizeof k->first, "%s", what);
    return 1;
}

/* Compares one statistic; spread is the reference's spread for it. */
static void compareValue(comparison *k, double reference, double candidate, double spread,
                         const char *what, long model, long density, long i, long j)
{
    char where[256];
    double difference;
    /* Written as a negation so that a NaN spread, such as the root of a negative variance, also
       takes the exact path. There two NaNs count as equal, although == says otherwise. */
    if (!(spread > 0.0) || !isfinite(spread)) {
        if (reference == candidate || (isnan(reference) && isnan(candidate)))
            return;
        /* Larger than every finite tolerance, so the mismatch is reported below. */
        difference = HUGE_VAL;
    } else {
        /* With reference 10, candidate 10.5 and spread 2 this gives 0.25 spreads. */
        difference = fabs(reference - candidate) / spread;
    }
    if (difference > k->largest)
        k->largest = difference;
    if (difference > k->tolerance) {
        snprintf(where, sizeof where,
                 "model %ld, density %ld: %s (%ld, %ld) is %.17g, expected %.17g (%g spreads "
                 "apart)",
                 model, density, what, i, j, candidate, reference, difference);
        differ(k, where);
    }
}

/* a is the reference and b the candidate; the order matters because the spreads come from a alone. */
static void compareDensities(comparison *k, const cmath_PDFMultivariateNormal *a,
                             const cmath_PDFMultivariateNormal *b, long model, long density)
{
    char where[160];
    int32_t d, i, j;
    ++k->densities;
    if (a->identifier != b->identifier || a->sampleCount != b->sampleCount ||
        a->mean.rows != b->mean.rows || a->covariance.rows != b->covariance.rows ||
        a->covariance.cols != b->covariance.cols) {
        snprintf(where, sizeof where,
                 "model %ld, density %ld: identifier %ld, %ld samples, dimension %ld; expected "
                 "%ld, %ld, %ld",
                 model, density, (long)b->identifier, (long)b->sampleCount, (long)b->mean.rows,
                 (long)a->identifier, (long)a->sampleCount, (long)a->mean.rows);
        differ(k, where);
        /* The loops below index both densities by the reference's dimension, so they may run only
           after the shapes were found equal. */
        return;
    }
    /* The counts are equal by now, so testing one is enough. Without samples, neither the means
       nor the covariances are compared. */
    if (a->sampleCount == 0)
        return;
    d = a->covariance.rows;
    for (i = 0; i < d; ++i) {
        /* For reference variances 4 and 9 the spreads are 2 and 3: a mean of the first feature is
           measured in units of 2, their covariance in units of 6. */
        const double si = sqrt(a->covariance.rowPointers[i][i]);
        compareValue(k, a->mean.rowPointers[i][0], b->mean.rowPointers[i][0], si, "mean", model,
                     density, i, 0);
        /* Runs over the full square rather than one triangle, so a candidate whose two halves
           disagree is noticed too. */
        for (j = 0; j < d; ++j) {
            const double sj = sqrt(a->covariance.rowPointers[j][j]);
            compareValue(k, a->covariance.rowPointers[i][j], b->covariance.rowPointers[i][j],
                         si * sj, "covariance", model, density, i, j);
        }
    }
}

/* Returns the status of the library calls, not the verdict: sets that differ are recorded in k,
   and a negative result means that they could not be read. */
static int32_t compareSets(comparison *k, const cmath_categoryModelBayesian *a,
                           const cmath_categoryModelBayesian *b, long model)
{
    const cstd_vector32 *setsA = NULL, *setsB = NULL;
    int32_t countA = 0, countB = 0, s, status;
    char where[128];
    status = cstd_vector_vector32_getSize(&a->dependentFeatureSets, &countA);
    if (status >= 0)
        status = cstd_vector_vector32_getSize(&b->dependentFeatureSets, &countB);
    if (status >= 0 && countA != countB) {
        snprintf(where, sizeof where, "model %ld: %ld feature sets; expected %ld", model,
                 (long)countB, (long)countA);
        differ(k, where);
        /* Leaving here keeps s within both arrays in the loop below. */
        return status;
    }
    if (status >= 0 && countA > 0)
        status = cstd_vector_vector32_getBeginConst(&a->dependentFeatureSets, &setsA);
    if (status >= 0 && countB > 0)
        status = cstd_vector_vector32_getBeginConst(&b->dependentFeatureSets, &setsB);
    for (s = 0; status >= 0 && s < countA; ++s) {
        const uint32_t *ia = NULL, *ib = NULL;
        int32_t na = 0, nb = 0;
        status = cstd_vector32_getSize(&setsA[s], &na);
        if (status >= 0)
            status = cstd_vector32_getSize(&setsB[s], &nb);
        if (status >= 0 && na > 0)
            status = cstd_vector32_getBeginConst(&setsA[s], &ia);
        if (status >= 0 && nb > 0)
            status = cstd_vector32_getBeginConst(&setsB[s], &ib);
        /* Order counts: {1, 2} and {2, 1} differ. The na > 0 test keeps memcmp from being given
           the null pointers of empty sets. */
        if (status >= 0 && (na != nb || (na > 0 && memcmp(ia, ib, (size_t)na * sizeof *ia) != 0))) {
            snprintf(where, sizeof where, "model %ld: feature set %ld differs", model, (long)s);
            differ(k, where);
        }
    }
    return status;
}

int main(int argc, char **argv)
{
    modelFile reference, candidate;
    comparison k;
    const cmath_categoryModelBayesian *a = NULL, *b = NULL;
    const void *namesA = NULL, *namesB = NULL;
    intptr_t sizeA = 0, sizeB = 0;
    int32_t countA = 0, countB = 0, m, status;
    int exitStatus;

    memset(&k, 0, sizeof k);
    k.tolerance = 1e-12;
    /* The tolerance is assigned inside the condition, only when a third argument is present. The
       negated test rejects zero, negatives, NaN and text without a number, for which strtod
       returns 0. */
    if (argc < 3 || argc > 4 || (argc == 4 && !((k.tolerance = strtod(argv[3], NULL)) > 0.0))) {
        fprintf(stderr, "usage: mthb-mpi-compare-models REFERENCE CANDIDATE [TOLERANCE]\n");
        return 2;
    }
    /* On failure only the reference is released, since candidate is not yet initialised. Both
       codes are 0 or 2, so or-ing them still gives 2. */
    exitStatus = readModels(argv[1], &reference);
    if (exitStatus != 0)
        return releaseModels(&reference) | exitStatus;
    exitStatus = readModels(argv[2], &candidate);
    if (exitStatus != 0) {
        releaseModels(&reference);
        return releaseModels(&candidate) | exitStatus;
    }

    status = cstd_vector__getBeginSizeConst(&reference.names, &namesA, &sizeA);
    if (status >= 0)
        status = cstd_vector__getBeginSizeConst(&candidate.names, &namesB, &sizeB);
    if (status >= 0 &&
        (sizeA != sizeB || (sizeA > 0 && memcmp(namesA, namesB, (size_t)sizeA) != 0)))
        differ(&k, "the class names differ");
    if (status >= 0)
        status = cstd_vector_cmath_categoryModelBayesian_getBeginSizeConst(
            &reference.models, (const void **)&a, &countA);
    if (status >= 0)
        status = cstd_vector_cmath_categoryModelBayesian_getBeginSizeConst(
            &candidate.models, (const void **)&b, &countB);
    if (status >= 0 && countA != countB)
        differ(&k, "the numbers of models differ");
    /* Models are paired by position, so the same models in another order count as different. A
       difference does not end the loop, but a failed library call does. */
    for (m = 0; status >= 0 && countA == countB && m < countA; ++m) {
        const cmath_PDFMultivariateNormal *da = NULL, *db = NULL;
        int32_t na = 0, nb = 0, d;
        if (a[m].identifier != b[m].identifier)
            differ(&k, "the identifiers of the models differ");
        status = compareSets(&k, &a[m], &b[m], m);
        if (status >= 0)
            status = cstd_vector_cmath_PDFMultivariateNormal_getBeginSizeConst(
                &a[m].densities, (const void **)&da, &na);
        if (status >= 0)
            status = cstd_vector_cmath_PDFMultivariateNormal_getBeginSizeConst(
                &b[m].densities, (const void **)&db, &nb);
        if (status >= 0 && na != nb)
            differ(&k, "the numbers of densities differ");
        /* Skipped when the counts differ, which keeps d within both arrays; the next model is
           still compared. */
        for (d = 0; status >= 0 && na == nb && d < na; ++d)
            compareDensities(&k, &da[d], &db[d], m, d);
    }

    /* A failed read outranks any difference already found, because the comparison is then
       incomplete. */
    if (status < 0) {
        fprintf(stderr, "mthb-mpi-compare-models: reading the models failed (%ld)\n", (long)status);
        exitStatus = 2;
    } else if (k.first[0]) {
        printf("the models differ: %s\n", k.first);
        exitStatus = 1;
    } else if (countA == 0 || k.densities == 0) {
        /* Two files with nothing to compare do not count as agreeing: the exit status is 1. */
        printf("the files hold no trained density to compare\n");
        exitStatus = 1;
    } else {
        /* exitStatus is still 0 here, from the second readModels. */
        printf("same models: %ld models, %ld densities; largest difference %.3g spreads\n",
               (long)countA, k.densities, k.largest);
    }
    /* The bitwise | makes both releases run; || would skip the candidate after a failure of the
       first. A release failure changes only a status of 0, so a reported difference stays 1. */
    if ((releaseModels(&reference) | releaseModels(&candidate)) != 0 && exitStatus == 0)
        exitStatus = 2;
    return exitStatus;
}
