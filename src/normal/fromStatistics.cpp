// A density built from given statistics: a prior of pseudo-samples, or
// statistics computed elsewhere, checked to be what some training could give.
#include "normal/density.hpp"
#include "normal/statistics.hpp"

#include "frame/frame.hpp"

extern "C" {

MTHB_API int32_t cmath_PDFMultivariateNormal_constructFromStatistics(cmath_PDFMultivariateNormal *density,
                                                                     int32_t count, int32_t dimension,
                                                                     const double *mean, const double *covariance)
{
    mthb::Frame<1> f;
    if (dimension < 0)
        MTHB_FAIL(f, STATUS_DIMENSION_MISMATCH);
    MTHB_TRY(f, cmath_PDFMultivariateNormal_construct(density));
    f.onFailure<cmath_PDFMultivariateNormal_destruct>(density);
    if (count != 0 || dimension != 0) {
        MTHB_TRY(f, cmath_nmmatrix_assignElements(&density->mean, dimension, 1, mean));
        MTHB_TRY(f, cmath_nmmatrix_assignElements(&density->covariance, dimension, dimension, covariance));
    }
    MTHB_TRY(f, mthb::checkStatistics(count, &density->mean, &density->covariance));
    density->sampleCount = count;
    return f.exit();
}

} // extern "C"
