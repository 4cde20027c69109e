// Preparing records for scoring: every cache a score would fill is filled
// once, so that scoring prepared records only reads them and any number of
// threads may score against one shared set of models.
#include "bayes/categoryModel.hpp"

#include "frame/frame.hpp"
#include "normal/density.hpp"
#include "normal/statisticsMerge.hpp"

extern "C" {

MTHB_API int32_t cmath_PDFMultivariateNormal_prepare(cmath_PDFMultivariateNormal *density)
{
    mthb::Frame<0> f;
    if (density->sampleCount == 0)
        MTHB_FAIL(f, STATUS_DEGENERATE);
    MTHB_TRY(f, mthb::checkShape(density));
    if (mthb::isUninformative(&density->covariance))
        return f.exit(); // scored without a cache
    MTHB_TRY(f, mthb::fillCache(density));
    return f.exit();
}

MTHB_API int32_t cmath_categoryModelBayesian_prepare(cmath_categoryModelBayesian *model)
{
    mthb::Frame<0> f;
    int32_t count = 0;
    void *start = nullptr;
    MTHB_TRY(f, cstd_vector__getBeginSize32(&model->densities, &start, &count));
    auto *densities = static_cast<cmath_PDFMultivariateNormal *>(start);
    for (int32_t i = 0; i < count; ++i)
        MTHB_TRY(f, cmath_PDFMultivariateNormal_prepare(&densities[i]));
    return f.exit();
}

MTHB_API int32_t cmath_categoryModelBayesian_prepareList(cstd_vector_cmath_categoryModelBayesian *models)
{
    mthb::Frame<0> f;
    int32_t count = 0;
    void *start = nullptr;
    MTHB_TRY(f, cstd_vector__getBeginSize32(models, &start, &count));
    auto *model = static_cast<cmath_categoryModelBayesian *>(start);
    for (int32_t i = 0; i < count; ++i)
        MTHB_TRY(f, cmath_categoryModelBayesian_prepare(&model[i]));
    return f.exit();
}

} // extern "C"
