/* Consumes the installed package through pkg-config: one density per class,
 * trained on a batch, then a pattern ranked against both. */
#include <mthb/mthb.h>

#include <stdio.h>

int main(void)
{
    static const double samples[2][4][2] = {{{1.0, 2.0}, {1.5, 2.5}, {1.2, 1.8}, {1.1, 2.6}},
                                            {{5.0, 6.0}, {5.6, 6.4}, {4.8, 5.5}, {5.3, 6.9}}};
    static const double probe[2] = {1.3, 2.2};
    cstd_vector_cmath_PDFMultivariateNormal densities;
    cstd_vector_cmath_featurePattern batch;
    cmath_classifierResult result;
    cmath_PDFMultivariateNormal *d = NULL;
    cmath_featurePattern *p = NULL;
    const cmath_categoryResult *top = NULL;
    int32_t status, c, i, ok = 0, haveResult = 0, haveBatch;

    if (cstd_vector_cmath_PDFMultivariateNormal_construct(&densities, 2) < 0)
        return 1;
    status = cstd_vector_cmath_featurePattern_construct(&batch, 4);
    haveBatch = status >= 0;
    if (status >= 0) {
        status = cmath_classifierResult_construct(&result);
        haveResult = status >= 0;
    }
    if (status >= 0)
        status = cstd_vector_cmath_PDFMultivariateNormal_getBegin(&densities, (void **)&d);
    if (status >= 0)
        status = cstd_vector_cmath_featurePattern_getBegin(&batch, (void **)&p);
    for (c = 0; c < 2 && status >= 0; ++c) {
        for (i = 0; i < 4 && status >= 0; ++i)
            status = cstd_vectord_assignElements(&p[i].values, samples[c][i], 2);
        d[c].identifier = 10 + c;
        if (status >= 0)
            status = cmath_PDFMultivariateNormal_updateWithDataNormalize(&d[c], &batch, 1.0);
    }
    if (status >= 0)
        status = cstd_vectord_assignElements(&p[0].values, probe, 2);
    if (status >= 0)
        status = cmath_PDFMultivariateNormal_classify(&densities, &p[0], &result);
    if (status >= 0)
        status = cstd_vector_cmath_categoryResult_getBeginConst(&result, (const void **)&top);
    if (status >= 0) {
        printf("C consumer: category %d with probability %.4f\n", (int)top->category, top->probability);
        ok = top->category == 10 && top->probability > 0.5;
    }
    if (haveResult)
        cmath_classifierResult_destruct(&result);
    if (haveBatch)
        cstd_vector_cmath_featurePattern_destruct(&batch);
    cstd_vector_cmath_PDFMultivariateNormal_destruct(&densities);
    if (status < 0)
        fprintf(stderr, "C consumer: status %ld\n", (long)status);
    return ok ? 0 : 1;
}
