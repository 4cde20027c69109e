// The training update: the exact merge of a density's statistics with those of a
// batch of samples, built in temporaries and committed only when every step has
// succeeded, so that a failure leaves the density as it was.
#include "normal/density.hpp"

#include "frame/frame.hpp"

#include <cstdint>
#include <limits>

namespace {

// A sample is learnt only when it lists no invalid feature.
int32_t isUsable(const cmath_featurePattern *sample, bool *usable)
{
    int32_t k = 0;
    const int32_t status = cstd_vector32s_getSize(&sample->invalidFeatures, &k);
    if (status >= 0)
        *usable = (k == 0);
    return status;
}

// A usable sample has d values and either no uncertainty or d of them.
int32_t checkShape(const cmath_featurePattern *sample, int32_t d)
{
    mthb::Frame<0> f;
    int32_t values = 0, uncertainties = 0;
    MTHB_TRY(f, cstd_vectord_getSize(&sample->values, &values));
    MTHB_TRY(f, cstd_vectord_getSize(&sample->uncertainties, &uncertainties));
    if (values != d || (uncertainties != 0 && uncertainties != d))
        MTHB_FAIL(f, STATUS_DIMENSION_MISMATCH);
    return f.exit();
}

} // namespace

extern "C" {

MTHB_API int32_t cmath_PDFMultivariateNormal_updateWithDataNormalize(
    cmath_PDFMultivariateNormal *density, const cstd_vector_cmath_featurePattern *samples, double x)
{
    mthb::Frame<6> f;
    int32_t count = 0;
    MTHB_TRY(f, cstd_vector__getSize32(samples, &count));
    if (count == 0)
        return f.exit();
    const void *begin = nullptr;
    MTHB_TRY(f, cstd_vector__getBeginConst(samples, &begin));
    const auto *sample = static_cast<const cmath_featurePattern *>(begin);
    int32_t d = 0;
    MTHB_TRY(f, cstd_vectord_getSize(&sample[0].values, &d));

    // S: scatter, M: sum, G: sample column, newMean, V: shifted covariance,
    // B: outer product.
    cmath_nmmatrix S, M, G, newMean, V, B;
    MTHB_TRY(f, cmath_nmmatrix_construct(&S));
    f.always<cmath_nmmatrix_destruct>(&S);
    MTHB_TRY(f, cmath_nmmatrix_construct(&M));
    f.always<cmath_nmmatrix_destruct>(&M);
    MTHB_TRY(f, cmath_nmmatrix_construct(&G));
    f.always<cmath_nmmatrix_destruct>(&G);
    MTHB_TRY(f, cmath_nmmatrix_construct(&newMean));
    f.always<cmath_nmmatrix_destruct>(&newMean);
    MTHB_TRY(f, cmath_nmmatrix_construct(&V));
    f.always<cmath_nmmatrix_destruct>(&V);
    MTHB_TRY(f, cmath_nmmatrix_construct(&B));
    f.always<cmath_nmmatrix_destruct>(&B);
    MTHB_TRY(f, cmath_nmmatrix_resize(&S, d, d));
    MTHB_TRY(f, cmath_nmmatrix_resize(&M, d, 1));

    const int32_t m = density->sampleCount;
    if (m != 0) {
        if (d != density->mean.rows)
            MTHB_FAIL(f, STATUS_DIMENSION_MISMATCH);
        MTHB_TRY(f, cmath_nmmatrix_assign(&M, &density->mean));
        MTHB_TRY(f, cmath_nmmatrix_scale(&M, static_cast<double>(m)));
    }

    // First pass: the sum of the usable samples, every usable sample's shape
    // checked before anything is learnt.
    int32_t j = 0;
    for (int32_t i = 0; i < count; ++i) {
        bool usable = false;
        MTHB_TRY(f, isUsable(&sample[i], &usable));
        if (!usable)
            continue;
        MTHB_TRY(f, checkShape(&sample[i], d));
        MTHB_TRY(f, mthb::patternValuesToColumn(&sample[i], &G, x));
        ++j;
        MTHB_TRY(f, cmath_nmmatrix_addmat(&M, &G));
    }
    if (j == 0)
        return f.exit();
    const int64_t total = static_cast<int64_t>(m) + j;
    if (total > std::numeric_limits<int32_t>::max())
        MTHB_FAIL(f, STATUS_COUNT_OVERFLOW);
    const int32_t newCount = static_cast<int32_t>(total);

    MTHB_TRY(f, cmath_nmmatrix_assign(&newMean, &M));
    MTHB_TRY(f, cmath_nmmatrix_scale(&newMean, 1.0 / static_cast<double>(newCount)));

    // The old statistics enter centred on the new mean, so data far from the
    // origin keeps its digits: m (Sigma + (mu - mu')(mu - mu')^T).
    if (m != 0) {
        MTHB_TRY(f, cmath_nmmatrix_assign(&V, &density->covariance));
        double *const *mu = density->mean.rowPointers;
        double *const *mu1 = newMean.rowPointers;
        for (int32_t k = 0; k < V.rows; ++k)
            for (int32_t l = 0; l < V.cols; ++l)
                V.rowPointers[k][l] =
                    (mu[k][0] - mu1[k][0]) * (mu[l][0] - mu1[l][0]) + V.rowPointers[k][l];
        MTHB_TRY(f, cmath_nmmatrix_assign(&S, &V));
        MTHB_TRY(f, cmath_nmmatrix_scale(&S, static_cast<double>(m)));
    }

    // Second pass: centred outer products, then the uncertainties' u u^T.
    bool infinite = false;
    for (int32_t i = 0; i < count; ++i) {
        bool usable = false;
        MTHB_TRY(f, isUsable(&sample[i], &usable));
        if (!usable)
            continue;
        MTHB_TRY(f, mthb::patternValuesToColumn(&sample[i], &G, x));
        MTHB_TRY(f, cmath_nmmatrix_submat(&G, &newMean));
        MTHB_TRY(f, cmath_nmmatrix_multiplyT(&G, &G, &B));
        MTHB_TRY(f, cmath_nmmatrix_addmat(&S, &B));
        MTHB_TRY(f, mthb::patternUncertaintiesToColumn(&sample[i], &G, x));
        if (G.rows == 1 && G.cols == 1 &&
            !(G.rowPointers[0][0] < std::numeric_limits<double>::infinity())) {
            infinite = true;
        } else if (G.rows > 0 && G.cols > 0) {
            MTHB_TRY(f, cmath_nmmatrix_multiplyT(&G, &G, &B));
            MTHB_TRY(f, cmath_nmmatrix_addmat(&S, &B));
        }
    }

    MTHB_TRY(f, cmath_nmmatrix_scale(&S, 1.0 / static_cast<double>(newCount)));
    if (infinite)
        S.rowPointers[0][0] = std::numeric_limits<double>::infinity();

    // Commit: the exchanges cannot fail, and the old statistics leave with the
    // temporaries.
    MTHB_TRY(f, cmath_nmmatrix_swap(&density->mean, &newMean));
    MTHB_TRY(f, cmath_nmmatrix_swap(&density->covariance, &S));
    density->sampleCount = newCount;
    density->inverseValid = 0;
    return f.exit();
}

} // extern "C"
