// Gathering a feature set, the match score of a pattern under a category model
// and the classification of a pattern against a list of models.
//
// Each set's values (and uncertainties) are gathered into the frame and its
// density evaluated there. A feature the pattern lists as invalid is left out
// of its set: the set's density is evaluated on the set's valid features only
// (marginalised), and a set with no valid feature adds 0.
#include "bayes/categoryModel.hpp"

#include "frame/buffer.hpp"
#include "frame/frame.hpp"
#include "frame/views.hpp"
#include "normal/density.hpp"
#include "records/classifierResult.hpp"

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

int32_t viewPattern(const cmath_featurePattern *pattern, PatternView *view)
{
    Frame<0> f;
    MTHB_TRY(f, narrow(cstd_vectord_sizeOf(&pattern->values), &view->valueCount));
    MTHB_TRY(f, narrow(cstd_vectord_sizeOf(&pattern->uncertainties), &view->uncertaintyCount));
    MTHB_TRY(f, narrow(cstd_vector32s_sizeOf(&pattern->invalidFeatures), &view->invalidCount));
    view->values = cstd_vectord_entriesOf(&pattern->values);
    view->uncertainties = cstd_vectord_entriesOf(&pattern->uncertainties);
    view->invalid = cstd_vector32s_entriesOf(&pattern->invalidFeatures);
    return f.exit();
}

bool isTrained(const cmath_categoryModelBayesian *model)
{
    const intptr_t count = cstd_vector__sizeOf(&model->densities);
    const auto *densities = static_cast<const cmath_PDFMultivariateNormal *>(cstd_vector__elementsOf(&model->densities));
    if (count == 0)
        return false;
    for (intptr_t i = 0; i < count; ++i)
        if (densities[i].sampleCount == 0)
            return false;
    return true;
}

int32_t scoreModel(cmath_categoryModelBayesian *model, const PatternView &view, double *score)
{
    Frame<2> f;
    int32_t densityCount = 0;
    int32_t setCount = 0;
    MTHB_TRY(f, narrow(cstd_vector__sizeOf(&model->densities), &densityCount));
    MTHB_TRY(f, narrow(cstd_vector_vector32_sizeOf(&model->dependentFeatureSets), &setCount));
    if (densityCount > setCount)
        MTHB_FAIL(f, STATUS_MODEL_INCONSISTENT);
    const cstd_vector32 *sets = cstd_vector_vector32_setsOf(&model->dependentFeatureSets);
    auto *densities = static_cast<cmath_PDFMultivariateNormal *>(cstd_vector__elementsOf(&model->densities));

    // Room for a set's values, uncertainties and kept positions: in the frame,
    // or, once a set is larger, one block sized for the largest set.
    Buffer<double, 2 * kStackSet> gathered;
    Buffer<int32_t, kStackSet> positions;
    double *x = nullptr;
    double *u = nullptr;
    int32_t *kept = nullptr;
    int32_t room = 0;
    // A pattern with neither invalid features nor uncertainties is scored
    // straight from its values under every prepared density.
    const bool plain = view.invalidCount == 0 && view.uncertainties == nullptr;
    double sum = 0.0;
    for (int32_t i = 0; i < densityCount; ++i) {
        int32_t n = 0;
        MTHB_TRY(f, narrow(cstd_vector32_sizeOf(&sets[i]), &n));
        const uint32_t *indices = cstd_vector32_entriesOf(&sets[i]);
        if (plain && isPrepared(&densities[i], n)) {
            double v = 0.0;
            MTHB_TRY(f, logValuePrepared(&densities[i], view.values, indices, n,
                                         static_cast<uint32_t>(view.valueCount), &v));
            sum += v;
            continue;
        }
        if (n > room) {
            int32_t largest = n;
            if (n > static_cast<int32_t>(kStackSet))
                for (int32_t j = i + 1; j < densityCount; ++j) {
                    int32_t other = 0;
                    MTHB_TRY(f, narrow(cstd_vector32_sizeOf(&sets[j]), &other));
                    largest = other > largest ? other : largest;
                }
            if (room > 0 || largest > static_cast<int32_t>(kStackSet)) {
                MTHB_TRY(f, gathered.obtain(f, 2 * static_cast<std::size_t>(largest)));
                MTHB_TRY(f, positions.obtain(f, static_cast<std::size_t>(largest)));
            } else {
                gathered.useInline(2 * kStackSet);
                positions.useInline(kStackSet);
            }
            x = gathered.take(static_cast<std::size_t>(largest));
            u = gathered.take(static_cast<std::size_t>(largest));
            kept = positions.data;
            room = largest > static_cast<int32_t>(kStackSet) ? largest : static_cast<int32_t>(kStackSet);
        }
        int32_t p = 0;
        for (int32_t k = 0; k < n; ++k) {
            const int32_t j = static_cast<int32_t>(indices[k]);
            if (j < 0 || j >= view.valueCount || (view.uncertaintyCount != 0 && j >= view.uncertaintyCount))
                MTHB_FAIL(f, STATUS_DIMENSION_MISMATCH);
            x[k] = view.values[j];
            if (view.uncertainties != nullptr)
                u[k] = view.uncertainties[j];
            if (!listedInvalid(view, j))
                kept[p++] = k;
        }
        double v = 0.0;
        MTHB_TRY(f, logValueOfValues(&densities[i], x, n, view.uncertainties != nullptr ? u : nullptr,
                                     p == n ? nullptr : kept, p, &v));
        sum += v;
    }
    return f.exitWriting(score, sum);
}

} // namespace mthb

extern "C" {

MTHB_API int32_t cmath_categoryModelBayesian_matchScore(cmath_categoryModelBayesian *model,
                                                        const cmath_featurePattern *pattern,
                                                        double *score)
{
    mthb::Frame<0> f;
    mthb::PatternView view;
    MTHB_TRY(f, mthb::viewPattern(pattern, &view));
    double value = 0.0;
    MTHB_TRY(f, mthb::scoreModel(model, view, &value));
    return f.exitWriting(score, value);
}

MTHB_API int32_t cmath_categoryModelBayesian_classify(cstd_vector_cmath_categoryModelBayesian *models,
                                                      const cmath_featurePattern *pattern,
                                                      cmath_classifierResult *result)
{
    mthb::Frame<2> f;
    mthb::PatternView view;
    MTHB_TRY(f, mthb::viewPattern(pattern, &view));
    int32_t n = 0;
    MTHB_TRY(f, mthb::narrow(cstd_vector__sizeOf(models), &n));
    auto *model = static_cast<cmath_categoryModelBayesian *>(cstd_vector__elementsOf(models));
    // A model that has learnt nothing would score 0 (a likelihood of 1) and
    // outrank every trained one: such a list is refused before anything is
    // scored or written.
    for (int32_t i = 0; i < n; ++i)
        if (!mthb::isTrained(&model[i]))
            MTHB_FAIL(f, STATUS_DEGENERATE);

    // The log-likelihoods, then the probabilities in their place, and the
    // identifiers; in the frame for up to kStackModels models.
    constexpr std::size_t kStackModels = 64;
    mthb::Buffer<double, kStackModels> logs;
    mthb::Buffer<int32_t, kStackModels> ids;
    MTHB_TRY(f, logs.obtain(f, static_cast<std::size_t>(n)));
    MTHB_TRY(f, ids.obtain(f, static_cast<std::size_t>(n)));
    double *l = logs.data;
    int32_t *identifiers = ids.data;

    // A result already of n entries (the usual case of repeated
    // classifications) is not resized.
    if (cstd_vector__sizeOf(result) != n)
        MTHB_TRY(f, cstd_vector__resize(result, n));
    void *entryStart = cstd_vector__elementsOf(result);
    for (int32_t i = 0; i < n; ++i) {
        MTHB_TRY(f, mthb::scoreModel(&model[i], view, &l[i]));
        identifiers[i] = model[i].identifier;
    }
    mthb::probabilitiesFromLogs(l, n, l);
    mthb::rankEntries(static_cast<cmath_categoryResult *>(entryStart), identifiers, l, n);
    return f.exit();
}

} // extern "C"
