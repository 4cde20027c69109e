// Batch classification: many patterns (a row-major block of values) against a
// list of category models, writing one row of probabilities per pattern. The
// log-likelihoods come from block scoring (scoreRows), which checks the whole
// block before it writes; each row is then turned into probabilities in place.
#include "serving/scoreRows.hpp"

#include "frame/frame.hpp"
#include "frame/views.hpp"
#include "normal/density.hpp"
#include "normal/statisticsMerge.hpp"
#include "records/classifierResult.hpp"

extern "C" {

MTHB_API int32_t cmath_categoryModelBayesian_classifyBatch(cstd_vector_cmath_categoryModelBayesian *models,
                                                           const double *values, intptr_t count,
                                                           int32_t dimension, double *probabilities,
                                                           int32_t *best)
{
    mthb::Frame<0> f;
    if (count < 0 || dimension < 0 || (values == nullptr && count > 0) || probabilities == nullptr)
        MTHB_FAIL(f, CSTD_STATUS_BAD_ARGUMENT);
    int32_t modelCount = 0;
    MTHB_TRY(f, mthb::narrow(cstd_vector__sizeOf(models), &modelCount));
    auto *model = static_cast<cmath_categoryModelBayesian *>(cstd_vector__elementsOf(models));

    // A model that has learnt nothing cannot be a candidate: without densities
    // it would score log 1 for every pattern, and an untrained density has no
    // score at all.
    for (int32_t m = 0; m < modelCount; ++m) {
        int32_t densities = 0;
        MTHB_TRY(f, mthb::narrow(cstd_vector__sizeOf(&model[m].densities), &densities));
        if (densities == 0)
            MTHB_FAIL(f, STATUS_DEGENERATE);
        const auto *density =
            static_cast<const cmath_PDFMultivariateNormal *>(cstd_vector__elementsOf(&model[m].densities));
        for (int32_t i = 0; i < densities; ++i)
            if (density[i].sampleCount == 0)
                MTHB_FAIL(f, STATUS_DEGENERATE);
    }
    // Densities not prepared yet get their cache, as one-by-one classification
    // would fill it, so that later calls find it.
    for (int32_t m = 0; m < modelCount; ++m) {
        int32_t densities = 0, sets = 0;
        MTHB_TRY(f, mthb::narrow(cstd_vector__sizeOf(&model[m].densities), &densities));
        MTHB_TRY(f, mthb::narrow(cstd_vector_vector32_sizeOf(&model[m].dependentFeatureSets), &sets));
        if (densities > sets)
            MTHB_FAIL(f, STATUS_MODEL_INCONSISTENT);
        auto *density = static_cast<cmath_PDFMultivariateNormal *>(cstd_vector__elementsOf(&model[m].densities));
        for (int32_t i = 0; i < densities; ++i) {
            MTHB_TRY(f, mthb::checkShape(&density[i]));
            if (!density[i].inverseValid && !mthb::isUninformative(&density[i].covariance))
                MTHB_TRY(f, mthb::fillCache(&density[i]));
        }
    }

    const cmath_matrixView view{values, count, dimension, dimension, 1};
    MTHB_TRY(f, mthb::scoreRows(models, view, false, probabilities, nullptr));
    for (intptr_t i = 0; i < count && modelCount > 0; ++i) {
        double *row = probabilities + i * modelCount;
        mthb::probabilitiesFromLogs(row, modelCount, row);
        int32_t top = 0;
        for (int32_t m = 1; m < modelCount; ++m)
            if (row[m] > row[top])
                top = m;
        if (best != nullptr)
            best[i] = top;
    }
    return f.exit();
}

} // extern "C"
