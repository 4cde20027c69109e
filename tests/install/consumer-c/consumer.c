/* Consumes the installed package the way a C program does: one density per
 * class trained on a batch, one category model per class taught sample by
 * sample and an estimator fitted on a block of the same samples, with the
 * sibling services of the public headers called directly
 * (cstd.h to fill vectors, cmath_nmmatrix.h to read a mean, cmath_double.h,
 * csys.h to count blocks), so that the link line must name every library.
 * Prints "mthb X.Y.Z", the version of the library loaded, first. */
#include <mthb/cmath_double.h>
#include <mthb/estimator.h>
#include <mthb/mthb.h>

#include <stdio.h>

/* Leaves through `done` on the first failure, keeping its status. */
#define TRY(call)                                                                                  \
    do {                                                                                           \
        if ((status = (call)) < 0)                                                                 \
            goto done;                                                                             \
    } while (0)

int main(void)
{
    static const double samples[2][4][2] = {{{1.0, 2.0}, {1.5, 2.5}, {1.2, 1.8}, {1.1, 2.6}},
                                            {{5.0, 6.0}, {5.6, 6.4}, {4.8, 5.5}, {5.3, 6.9}}};
    static const double probe[2] = {1.3, 2.2};
    static const uint32_t bothFeatures[2] = {0, 1};
    static const double meanY = 2.225; /* (2.0 + 2.5 + 1.8 + 2.6) / 4 */
    cstd_vector_cmath_PDFMultivariateNormal densities;
    cstd_vector_cmath_categoryModelBayesian models;
    cstd_vector_cmath_featurePattern batch;
    cstd_vector_vector32 sets;
    cmath_featurePattern pattern;
    cmath_classifierResult byDensity, byModel;
    cmath_PDFMultivariateNormal *d = NULL;
    cmath_categoryModelBayesian *m = NULL;
    cmath_featurePattern *p = NULL;
    cstd_vector32 *set = NULL;
    const cmath_categoryResult *top = NULL, *ranked = NULL;
    static const int32_t blockLabels[8] = {10, 10, 10, 10, 11, 11, 11, 11};
    const cmath_matrixView block = {&samples[0][0][0], 8, 2, 2, 1};
    const cmath_matrixView probeRow = {probe, 1, 2, 2, 1};
    cmath_estimator *estimator = NULL;
    cmath_estimatorFailure why;
    int32_t predicted = -1;
    const uint32_t loaded = mthb_version();
    int64_t liveBefore = 0, liveAfter = 0;
    double y = 0.0;
    int32_t status = 0, built = 0, c, i, j;
    int ok = 0;

    printf("mthb %u.%u.%u\n", (unsigned)(loaded / 10000), (unsigned)(loaded / 100 % 100),
           (unsigned)(loaded % 100));
    if (loaded != MTHB_VERSION_NUMBER) {
        fprintf(stderr, "C consumer: compiled with mthb %s, runs with %lu\n", MTHB_VERSION_STRING,
                (unsigned long)loaded);
        return 1;
    }
    csys_memory_statistics(NULL, &liveBefore);
    TRY(cstd_vector_cmath_PDFMultivariateNormal_construct(&densities, 2));
    built = 1;
    TRY(cstd_vector_cmath_featurePattern_construct(&batch, 4));
    built = 2;
    TRY(cstd_vector_cmath_categoryModelBayesian_construct(&models, 2));
    built = 3;
    TRY(cstd_vector_vector32_construct(&sets, 1));
    built = 4;
    TRY(cmath_featurePattern_construct(&pattern));
    built = 5;
    TRY(cmath_classifierResult_construct(&byDensity));
    built = 6;
    TRY(cmath_classifierResult_construct(&byModel));
    built = 7;

    /* One density per class, from a batch. */
    TRY(cstd_vector_cmath_PDFMultivariateNormal_getBegin(&densities, (void **)&d));
    TRY(cstd_vector_cmath_featurePattern_getBegin(&batch, (void **)&p));
    for (c = 0; c < 2; ++c) {
        for (i = 0; i < 4; ++i)
            TRY(cstd_vectord_assignElements(&p[i].values, samples[c][i], 2));
        d[c].identifier = 10 + c;
        TRY(cmath_PDFMultivariateNormal_updateWithDataNormalize(&d[c], &batch, 1.0));
    }
    /* One category model per class over one set of both features, taught the
     * same samples one at a time. */
    TRY(cstd_vector_vector32_getBegin(&sets, &set));
    TRY(cstd_vector32_assignElements(set, bothFeatures, 2));
    TRY(cstd_vector_cmath_categoryModelBayesian_getBegin(&models, (void **)&m));
    for (c = 0; c < 2; ++c) {
        m[c].identifier = 10 + c;
        TRY(cmath_categoryModelBayesian_setDependentFeatureSets(&m[c], &sets));
        for (i = 0; i < 4; ++i) {
            TRY(cstd_vectord_clear(&pattern.values));
            for (j = 0; j < 2; ++j)
                TRY(cstd_vectord_pushBack(&pattern.values, &samples[c][i][j]));
            TRY(cmath_categoryModelBayesian_adapt(&m[c], &pattern));
        }
    }

    TRY(cstd_vectord_assignElements(&pattern.values, probe, 2));
    TRY(cmath_PDFMultivariateNormal_classify(&densities, &pattern, &byDensity));
    TRY(cmath_categoryModelBayesian_classify(&models, &pattern, &byModel));
    TRY(cstd_vector_cmath_categoryResult_getBeginConst(&byDensity, (const void **)&top));
    TRY(cstd_vector_cmath_categoryResult_getBeginConst(&byModel, (const void **)&ranked));
    TRY(cmath_nmmatrix_getElement(&d[0].mean, 1, 0, &y));

    /* The estimator: the same samples as one row-major block, no prior. */
    TRY(cmath_estimator_new(&estimator));
    TRY(cmath_estimator_setPriorStrength(estimator, 0));
    status = cmath_estimator_fit(estimator, &block, blockLabels, NULL, &why);
    if (status < 0)
        fprintf(stderr, "C consumer: %s\n", why.text);
    TRY(status);
    TRY(cmath_estimator_predict(estimator, &probeRow, &predicted, NULL));
    printf("C consumer: estimator: class %d\n", (int)predicted);
    printf("C consumer: density: category %d with probability %.4f; model: category %d with "
           "probability %.4f; mean %.6f\n",
           (int)top->category, top->probability, (int)ranked->category, ranked->probability, y);
    ok = top[0].category == 10 && top[0].probability > 0.5 && ranked[0].category == 10 &&
         cmath_double_max(ranked[0].probability, ranked[1].probability) == ranked[0].probability &&
         (y - meanY) * (y - meanY) < 1e-24 && predicted == 10;
done:
    if (estimator != NULL && cmath_estimator_delete(&estimator) < 0)
        ok = 0;
    if (built >= 7)
        cmath_classifierResult_destruct(&byModel);
    if (built >= 6)
        cmath_classifierResult_destruct(&byDensity);
    if (built >= 5)
        cmath_featurePattern_destruct(&pattern);
    if (built >= 4)
        cstd_vector_vector32_destruct(&sets);
    if (built >= 3)
        cstd_vector_cmath_categoryModelBayesian_destruct(&models);
    if (built >= 2)
        cstd_vector_cmath_featurePattern_destruct(&batch);
    if (built >= 1)
        cstd_vector_cmath_PDFMultivariateNormal_destruct(&densities);
    if (status < 0)
        fprintf(stderr, "C consumer: status %ld\n", (long)status);
    csys_memory_statistics(NULL, &liveAfter);
    if (liveAfter != liveBefore) {
        fprintf(stderr, "C consumer: %lld blocks left\n", (long long)(liveAfter - liveBefore));
        ok = 0;
    }
    return ok && status >= 0 ? 0 : 1;
}
