// Adaptation: teaching a category model one labelled sample.
#include "bayes/categoryModel.hpp"

#include "frame/frame.hpp"
#include "frame/vtables.hpp"

extern "C" {

MTHB_API int32_t cmath_categoryModelBayesian_adapt(cmath_categoryModelBayesian *model,
                                                   const cmath_featurePattern *sample)
{
    mthb::Frame<2> f;
    cmath_featurePattern subPattern;
    MTHB_TRY(f, cmath_featurePattern_construct(&subPattern));
    f.always<cmath_featurePattern_destruct>(&subPattern);

    // The batch of one handed to the training update; its element is the copy
    // of the sub-pattern of the set at hand.
    cstd_vector_cmath_featurePattern samples;
    MTHB_TRY(f, cstd_vector__constructWithVtable(&samples, 1, sizeof(cmath_featurePattern),
                                                 &mthb::featurePatternVtable));
    f.always<cstd_vector__destruct>(&samples);
    void *element = nullptr;
    MTHB_TRY(f, cstd_vector__getBegin(&samples, &element));
    auto *batchSample = static_cast<cmath_featurePattern *>(element);

    int32_t densityCount = 0;
    int32_t setCount = 0;
    MTHB_TRY(f, cstd_vector__getSize32(&model->densities, &densityCount));
    MTHB_TRY(f, cstd_vector_vector32_getSize(&model->dependentFeatureSets, &setCount));
    if (densityCount == 0) {
        // First adaptation: one untrained density per set.
        MTHB_TRY(f, cstd_vector__resize(&model->densities, setCount));
        MTHB_TRY(f, cstd_vector__getSize32(&model->densities, &densityCount));
    }
    if (densityCount != setCount)
        MTHB_FAIL(f, STATUS_MODEL_INCONSISTENT);

    void *densityStart = nullptr;
    const cstd_vector32 *sets = nullptr;
    MTHB_TRY(f, cstd_vector__getBegin(&model->densities, &densityStart));
    MTHB_TRY(f, cstd_vector_vector32_getBeginConst(&model->dependentFeatureSets, &sets));
    auto *densities = static_cast<cmath_PDFMultivariateNormal *>(densityStart);

    for (int32_t i = 0; i < densityCount; ++i) {
        MTHB_TRY(f, mthb::gatherFeatureSet(sample, &sets[i], &subPattern));
        MTHB_TRY(f, cmath_featurePattern_assign(batchSample, &subPattern));
        // Divisor 1: the values and uncertainties enter unscaled.
        MTHB_TRY(f, cmath_PDFMultivariateNormal_updateWithDataNormalize(&densities[i], &samples, 1.0));
    }
    return f.exit();
}

} // extern "C"
