// Gathering a feature set, the match score of a pattern under a category model
// and the classification of a pattern against a list of models.
#include "bayes/categoryModel.hpp"

#include "frame/frame.hpp"
#include "records/classifierResult.hpp"
#include "normal/density.hpp"

#include <cstdlib>

namespace mthb {

int32_t gatherFeatureSet(const cmath_featurePattern *pattern, const cstd_vector32 *featureSet,
                         cmath_featurePattern *subPattern)
{
    Frame<0> f;
    int32_t n = 0;
    const uint32_t *indices = nullptr;
    MTHB_TRY(f, cstd_vector32_getSize(featureSet, &n));
    MTHB_TRY(f, cstd_vector32_getBeginConst(featureSet, &indices));

    // The lengths bound every index before it is used to read.
    int32_t valueCount = 0;
    int32_t uncertaintyCount = 0;
    const double *values = nullptr;
    const double *uncertainties = nullptr;
    MTHB_TRY(f, cstd_vectord_getSize(&pattern->values, &valueCount));
    MTHB_TRY(f, cstd_vectord_getBeginConst(&pattern->values, &values));
    MTHB_TRY(f, cstd_vectord_getSize(&pattern->uncertainties, &uncertaintyCount));
    MTHB_TRY(f, cstd_vectord_getBeginConst(&pattern->uncertainties, &uncertainties));
    const bool withUncertainties = uncertaintyCount != 0;
    for (int32_t k = 0; k < n; ++k) {
        const int32_t j = static_cast<int32_t>(indices[k]);
        if (j < 0 || j >= valueCount || (withUncertainties && j >= uncertaintyCount))
            MTHB_FAIL(f, STATUS_DIMENSION_MISMATCH);
    }

    // Sized once and filled in place; the sub-pattern's storage is reused from
    // set to set. Its invalid features are not touched.
    MTHB_TRY(f, cstd_vectord_resize(&subPattern->values, n));
    MTHB_TRY(f, cstd_vectord_resize(&subPattern->uncertainties, withUncertainties ? n : 0));
    double *subValues = nullptr;
    double *subUncertainties = nullptr;
    MTHB_TRY(f, cstd_vectord_getBegin(&subPattern->values, &subValues));
    MTHB_TRY(f, cstd_vectord_getBegin(&subPattern->uncertainties, &subUncertainties));
    for (int32_t k = 0; k < n; ++k) {
        const int32_t j = static_cast<int32_t>(indices[k]);
        subValues[k] = values[j];
        if (withUncertainties)
            subUncertainties[k] = uncertainties[j];
    }
    return f.exit();
}

} // namespace mthb

extern "C" {

namespace {
// The pattern's queries, made once per score or classification.
struct PatternView {
    const double *values = nullptr;
    int32_t valueCount = 0;
    int32_t uncertaintyCount = 0;
};

int32_t viewOf(const cmath_featurePattern *pattern, PatternView *view)
{
    mthb::Frame<0> f;
    MTHB_TRY(f, cstd_vectord_getSize(&pattern->values, &view->valueCount));
    MTHB_TRY(f, cstd_vectord_getBeginConst(&pattern->values, &view->values));
    MTHB_TRY(f, cstd_vectord_getSize(&pattern->uncertainties, &view->uncertaintyCount));
    return f.exit();
}

// Gathers set i into subPattern and takes density i's log value there; a null
// subPattern is replaced by one made for this call.
int32_t scoreGathered(cmath_PDFMultivariateNormal *density, const cmath_featurePattern *pattern,
                      const cstd_vector32 *set, cmath_featurePattern *subPattern, double *v)
{
    mthb::Frame<1> f;
    cmath_featurePattern own;
    if (subPattern == nullptr) {
        MTHB_TRY(f, cmath_featurePattern_construct(&own));
        f.always<cmath_featurePattern_destruct>(&own);
        subPattern = &own;
    }
    MTHB_TRY(f, mthb::gatherFeatureSet(pattern, set, subPattern));
    MTHB_TRY(f, cmath_PDFMultivariateNormal_logValue(density, subPattern, v));
    return f.exit();
}

int32_t scoreWith(cmath_categoryModelBayesian *model, const cmath_featurePattern *pattern,
                  const PatternView &view, cmath_featurePattern *subPattern, double *score)
{
    mthb::Frame<0> f;
    int32_t densityCount = 0;
    void *densityStart = nullptr;
    int32_t setCount = 0;
    const cstd_vector32 *sets = nullptr;
    MTHB_TRY(f, cstd_vector__getSize32(&model->densities, &densityCount));
    MTHB_TRY(f, cstd_vector__getBegin(&model->densities, &densityStart));
    MTHB_TRY(f, cstd_vector_vector32_getSize(&model->dependentFeatureSets, &setCount));
    if (densityCount > setCount)
        MTHB_FAIL(f, STATUS_MODEL_INCONSISTENT);
    MTHB_TRY(f, cstd_vector_vector32_getBeginConst(&model->dependentFeatureSets, &sets));

    auto *densities = static_cast<cmath_PDFMultivariateNormal *>(densityStart);
    constexpr int32_t kStack = 64;
    double gathered[kStack];
    double sum = 0.0;
    for (int32_t i = 0; i < densityCount; ++i) {
        double v = 0.0;
        int32_t n = 0;
        MTHB_TRY(f, cstd_vector32_getSize(&sets[i], &n));
        if (view.uncertaintyCount == 0 && n <= kStack) {
            // Without uncertainties the sub-pattern would take the full way:
            // gather into the frame and evaluate there.
            const uint32_t *indices = nullptr;
            MTHB_TRY(f, cstd_vector32_getBeginConst(&sets[i], &indices));
            for (int32_t k = 0; k < n; ++k) {
                const int32_t j = static_cast<int32_t>(indices[k]);
                if (j < 0 || j >= view.valueCount)
                    MTHB_FAIL(f, STATUS_DIMENSION_MISMATCH);
                gathered[k] = view.values[j];
            }
            if (densities[i].sampleCount == 0)
                MTHB_FAIL(f, STATUS_DEGENERATE);
            MTHB_TRY(f, mthb::logValueFullValues(&densities[i], gathered, n, &v));
        } else {
            MTHB_TRY(f, scoreGathered(&densities[i], pattern, &sets[i], subPattern, &v));
        }
        sum += v;
    }
    *score = sum;
    return f.exit();
}
} // namespace

MTHB_API int32_t cmath_categoryModelBayesian_matchScore(cmath_categoryModelBayesian *model,
                                                        const cmath_featurePattern *pattern,
                                                        double *score)
{
    mthb::Frame<1> f;
    PatternView view;
    MTHB_TRY(f, viewOf(pattern, &view));
    // Only patterns with uncertainties need a sub-pattern; one serves every set.
    cmath_featurePattern subPattern;
    cmath_featurePattern *sub = nullptr;
    if (view.uncertaintyCount != 0) {
        MTHB_TRY(f, cmath_featurePattern_construct(&subPattern));
        f.always<cmath_featurePattern_destruct>(&subPattern);
        sub = &subPattern;
    }
    MTHB_TRY(f, scoreWith(model, pattern, view, sub, score));
    return f.exit();
}

MTHB_API int32_t cmath_categoryModelBayesian_classify(cstd_vector_cmath_categoryModelBayesian *models,
                                                      const cmath_featurePattern *pattern,
                                                      cmath_classifierResult *result)
{
    mthb::Frame<3> f;
    PatternView view;
    MTHB_TRY(f, viewOf(pattern, &view));
    cmath_featurePattern subPattern;
    cmath_featurePattern *sub = nullptr;
    if (view.uncertaintyCount != 0) {
        MTHB_TRY(f, cmath_featurePattern_construct(&subPattern));
        f.always<cmath_featurePattern_destruct>(&subPattern);
        sub = &subPattern;
    }
    int32_t n = 0;
    void *modelStart = nullptr;
    MTHB_TRY(f, cstd_vector__getSize32(models, &n));
    MTHB_TRY(f, cstd_vector__getBegin(models, &modelStart));
    auto *model = static_cast<cmath_categoryModelBayesian *>(modelStart);

    // Up to the vectors' inline capacity both lists live in this frame.
    cstd_vectord logLikelihoods;
    MTHB_TRY(f, cstd_vectord_construct(&logLikelihoods, n));
    f.always<cstd_vectord_destruct>(&logLikelihoods);
    double *l = nullptr;
    MTHB_TRY(f, cstd_vectord_getBegin(&logLikelihoods, &l));
    cstd_vectord probabilities;
    MTHB_TRY(f, cstd_vectord_construct(&probabilities, n));
    f.always<cstd_vectord_destruct>(&probabilities);
    // The probability computation resizes this list to the size it already
    // has, which keeps its storage, so the start stays valid.
    double *p = nullptr;
    MTHB_TRY(f, cstd_vectord_getBegin(&probabilities, &p));

    MTHB_TRY(f, cstd_vector__resize(result, n));
    void *entryStart = nullptr;
    MTHB_TRY(f, cstd_vector__getBegin(result, &entryStart));
    auto *entries = static_cast<cmath_categoryResult *>(entryStart);

    for (int32_t i = 0; i < n; ++i)
        MTHB_TRY(f, scoreWith(&model[i], pattern, view, sub, &l[i]));
    MTHB_TRY(f, cmath_computeProbabilitiesFromLikelihoods(&logLikelihoods, &probabilities));

    for (int32_t j = 0; j < n; ++j) {
        entries[j].category = model[j].identifier;
        entries[j].probability = p[j];
    }
    if (n > 1)
        std::qsort(entries, static_cast<size_t>(n), sizeof(cmath_categoryResult),
                   mthb::compareCategoryResults);
    return f.exit();
}

} // extern "C"
