// The merge of two trained densities: the exact fold of one's statistics into
// the other's, as if it had learnt the other's samples (statisticsMerge.hpp).
#include "normal/density.hpp"
#include "normal/statisticsMerge.hpp"

#include "frame/frame.hpp"

#include <cmath>

namespace mthb {

int32_t checkMergeable(const cmath_PDFMultivariateNormal *density, const cmath_PDFMultivariateNormal *other)
{
    Frame<0> f;
    int32_t d = 0;
    MTHB_TRY(f, checkShape(other, &d));
    if (density->sampleCount != 0) {
        int32_t dimension = 0;
        MTHB_TRY(f, checkShape(density, &dimension));
        if (dimension != d)
            MTHB_FAIL(f, STATUS_MODEL_MISMATCH);
    }
    // Statistics that training gives are finite but for the one-feature
    // covariance [+infinity].
    for (int32_t k = 0; k < d; ++k)
        if (!std::isfinite(other->mean.rowPointers[k][0]))
            MTHB_FAIL(f, STATUS_NOT_FINITE);
    // The merge reads the upper triangle of the other's covariance (training
    // keeps it exactly symmetric); a NaN or infinity there would spread.
    if (!isUninformative(&other->covariance))
        for (int32_t k = 0; k < d; ++k) {
            // x * 0 is 0 for every finite x and NaN for an infinity or a NaN,
            // so one test per row tells whether the row is finite.
            const double *row = other->covariance.rowPointers[k];
            double probe = 0.0;
            for (int32_t l = k; l < d; ++l)
                probe += row[l] * 0.0;
            if (std::isnan(probe))
                MTHB_FAIL(f, STATUS_NOT_FINITE);
        }
    return f.exit();
}

} // namespace mthb

extern "C" {

MTHB_API int32_t cmath_PDFMultivariateNormal_merge(cmath_PDFMultivariateNormal *density,
                                                   const cmath_PDFMultivariateNormal *other)
{
    mthb::Frame<0> f;
    if (other->sampleCount == 0)
        return f.exit();
    MTHB_TRY(f, mthb::checkMergeable(density, other));
    MTHB_TRY(f, mthb::foldDensity(density, other));
    return f.exit();
}

} // extern "C"
