// Adaptation: teaching a category model one labelled sample.
//
// Each dependent feature set's density learns the sample's values (and
// uncertainties) at the set's indices by the one-sample case of the exact merge
// (statisticsMerge.hpp), written in place: no sub-pattern, no one-sample batch
// and no matrix temporary. A set that holds any of the sample's invalid
// features does not learn the sample; the other sets' densities do.
#include "bayes/categoryModel.hpp"

#include "frame/buffer.hpp"
#include "frame/frame.hpp"
#include "normal/density.hpp"
#include "normal/statisticsMerge.hpp"

#include <cmath>
#include <limits>

extern "C" {

MTHB_API int32_t cmath_categoryModelBayesian_adapt(cmath_categoryModelBayesian *model,
                                                   const cmath_featurePattern *sample)
{
    mthb::Frame<1> f;
    mthb::PatternView view;
    MTHB_TRY(f, mthb::viewPattern(sample, &view));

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

    // The gathered values and uncertainties of one set; sized once for the
    // largest set when that exceeds the frame's room.
    int32_t largest = 0;
    for (int32_t i = 0; i < densityCount; ++i) {
        int32_t n = 0;
        MTHB_TRY(f, cstd_vector32_getSize(&sets[i], &n));
        largest = n > largest ? n : largest;
    }
    mthb::Buffer<double, 2 * mthb::kStackSet> gathered;
    MTHB_TRY(f, gathered.obtain(f, 2 * static_cast<std::size_t>(largest)));
    double *x = gathered.take(static_cast<std::size_t>(largest));
    double *u = gathered.take(static_cast<std::size_t>(largest));

    // Density i learns before set i + 1 is read: a failure at set k leaves the
    // densities before k with the sample and those from k on without it.
    for (int32_t i = 0; i < densityCount; ++i) {
        int32_t n = 0;
        const uint32_t *indices = nullptr;
        MTHB_TRY(f, cstd_vector32_getSize(&sets[i], &n));
        MTHB_TRY(f, cstd_vector32_getBeginConst(&sets[i], &indices));
        // One pass over the set: each index inside the sample's values (and
        // uncertainties), read as unsigned so that a negative one is past
        // them too; the values and uncertainties gathered; whether any is not
        // finite; whether the sample lists one of the set's features.
        const bool withU = view.uncertainties != nullptr;
        const uint32_t limit = static_cast<uint32_t>(
            withU && view.uncertaintyCount < view.valueCount ? view.uncertaintyCount : view.valueCount);
        bool usable = true;
        bool finite = true;
        for (int32_t k = 0; k < n; ++k) {
            const uint32_t j = indices[k];
            if (j >= limit)
                MTHB_FAIL(f, STATUS_DIMENSION_MISMATCH);
            x[k] = view.values[j];
            finite &= std::isfinite(x[k]);
            if (withU)
                u[k] = view.uncertainties[j];
            if (view.invalidCount != 0)
                usable = usable && !mthb::listedInvalid(view, static_cast<int32_t>(j));
        }
        if (!usable)
            continue;
        cmath_PDFMultivariateNormal *density = &densities[i];
        if (density->sampleCount != 0) {
            int32_t dimension = 0;
            MTHB_TRY(f, mthb::checkShape(density, &dimension));
            if (dimension != n)
                MTHB_FAIL(f, STATUS_DIMENSION_MISMATCH);
        }
        // Uncertainties are finite, but for the +infinity of a one-feature
        // set, which marks its density as carrying no information.
        if (withU && !(n == 1 && u[0] == std::numeric_limits<double>::infinity()))
            for (int32_t k = 0; k < n; ++k)
                finite &= std::isfinite(u[k]);
        if (!finite)
            MTHB_FAIL(f, STATUS_NOT_FINITE);
        MTHB_TRY(f, mthb::foldSample(density, x, view.uncertainties != nullptr ? u : nullptr, n, 1.0));
    }
    return f.exit();
}

} // extern "C"
