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
#include "frame/views.hpp"
#include "normal/density.hpp"
#include "normal/statisticsMerge.hpp"

#include <algorithm>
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
    MTHB_TRY(f, mthb::narrow(cstd_vector__sizeOf(&model->densities), &densityCount));
    MTHB_TRY(f, mthb::narrow(cstd_vector_vector32_sizeOf(&model->dependentFeatureSets), &setCount));
    if (densityCount == 0) {
        // First adaptation: one untrained density per set.
        MTHB_TRY(f, cstd_vector__resize(&model->densities, setCount));
        MTHB_TRY(f, mthb::narrow(cstd_vector__sizeOf(&model->densities), &densityCount));
    }
    if (densityCount != setCount)
        MTHB_FAIL(f, STATUS_MODEL_INCONSISTENT);

    auto *densities = static_cast<cmath_PDFMultivariateNormal *>(cstd_vector__elementsOf(&model->densities));
    const cstd_vector32 *sets = cstd_vector_vector32_setsOf(&model->dependentFeatureSets);

    for (int32_t i = 0; i < densityCount; ++i) {
        int32_t n = 0;
        MTHB_TRY(f, mthb::narrow(cstd_vector32_sizeOf(&sets[i]), &n));
    }
    // The gathered values and uncertainties of one set, for the sets that
    // take foldSample's way; sized once for the largest set when that exceeds
    // the frame's room.
    mthb::Buffer<double, 2 * mthb::kStackSet> gathered;
    double *x = nullptr;
    double *u = nullptr;

    const bool withU = view.uncertainties != nullptr;
    // Each index must lie inside the sample's values (and uncertainties); read
    // as unsigned, a negative one is past them too.
    const uint32_t limit = static_cast<uint32_t>(
        withU && view.uncertaintyCount < view.valueCount ? view.uncertaintyCount : view.valueCount);
    // Density i learns before set i + 1 is read: a failure at set k leaves the
    // densities before k with the sample and those from k on without it.
    for (int32_t i = 0; i < densityCount; ++i) {
        const int32_t n = static_cast<int32_t>(cstd_vector32_sizeOf(&sets[i])); // narrowed above
        const uint32_t *indices = cstd_vector32_entriesOf(&sets[i]);
        cmath_PDFMultivariateNormal *density = &densities[i];
        // The usual case, a sample that lists no invalid feature and a trained
        // density of the set's size: read at the indices (which the fold
        // checks first), its checks fused with its arithmetic.
        if (view.invalidCount == 0 && density->sampleCount != 0 && mthb::checkShape(density) == 0 &&
            density->mean.rows == n &&
            mthb::foldSampleFused(density, view.values, view.uncertainties, indices, limit, n, 1.0))
            continue;
        // Otherwise, in order: the indices checked before anything is read at
        // them, whether the sample lists one of the set's features, the shape
        // of a trained density.
        bool usable = true;
        for (int32_t k = 0; k < n; ++k) {
            if (indices[k] >= limit)
                MTHB_FAIL(f, STATUS_DIMENSION_MISMATCH);
            if (view.invalidCount != 0)
                usable = usable && !mthb::listedInvalid(view, static_cast<int32_t>(indices[k]));
        }
        if (!usable)
            continue;
        if (density->sampleCount != 0) {
            int32_t dimension = 0;
            MTHB_TRY(f, mthb::checkShape(density, &dimension));
            if (dimension != n)
                MTHB_FAIL(f, STATUS_DIMENSION_MISMATCH);
        }
        if (x == nullptr) {
            std::size_t largest = 0;
            for (int32_t j = 0; j < densityCount; ++j)
                largest = std::max(largest, static_cast<std::size_t>(cstd_vector32_sizeOf(&sets[j])));
            MTHB_TRY(f, gathered.obtain(f, 2 * largest));
            x = gathered.take(largest);
            u = gathered.take(largest);
        }
        for (int32_t k = 0; k < n; ++k) {
            x[k] = view.values[indices[k]];
            if (withU)
                u[k] = view.uncertainties[indices[k]];
        }
        // Values are finite; uncertainties too, but for the +infinity of a
        // one-feature set, which marks its density as carrying no information.
        bool finite = true;
        for (int32_t k = 0; k < n; ++k)
            finite &= std::isfinite(x[k]);
        if (withU && !(n == 1 && u[0] == std::numeric_limits<double>::infinity()))
            for (int32_t k = 0; k < n; ++k)
                finite &= std::isfinite(u[k]);
        if (!finite)
            MTHB_FAIL(f, STATUS_NOT_FINITE);
        MTHB_TRY(f, mthb::foldSample(density, x, withU ? u : nullptr, n, 1.0));
    }
    return f.exit();
}

} // extern "C"
