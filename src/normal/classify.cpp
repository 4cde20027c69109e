// The ranking of a pattern against a list of densities.
#include "normal/density.hpp"

#include "frame/frame.hpp"
#include "records/classifierResult.hpp"

#include <cstdlib>

extern "C" {

// Entry i of logValues, probabilities and result belongs to density i until the final sort. The
// densities are not const because scoring one without a valid cache may store its inverse
// covariance. The first density that cannot be scored ends the call with its status; an untrained
// one, for example, gives STATUS_DEGENERATE.
MTHB_API int32_t cmath_PDFMultivariateNormal_classify(cstd_vector_cmath_PDFMultivariateNormal *densities,
                                                      const cmath_featurePattern *pattern,
                                                      cmath_classifierResult *result)
{
    mthb::Frame<2> f;
    int32_t count = 0;
    void *begin = nullptr;
    MTHB_TRY(f, cstd_vector__getSize32(densities, &count));
    MTHB_TRY(f, cstd_vector__getBegin(densities, &begin));
    auto *density = static_cast<cmath_PDFMultivariateNormal *>(begin);

    cstd_vectord logValues, probabilities;
    MTHB_TRY(f, cstd_vectord_construct(&logValues, count));
    f.always<cstd_vectord_destruct>(&logValues);
    MTHB_TRY(f, cstd_vectord_construct(&probabilities, count));
    f.always<cstd_vectord_destruct>(&probabilities);
    double *l = nullptr;
    double *p = nullptr;
    MTHB_TRY(f, cstd_vectord_getBegin(&logValues, &l));
    MTHB_TRY(f, cstd_vectord_getBegin(&probabilities, &p));

    // A failure after this resize leaves result at its new size but without a ranking, so callers
    // must look at the status before reading entries.
    MTHB_TRY(f, cstd_vector__resize(result, count));
    void *entriesBegin = nullptr;
    MTHB_TRY(f, cstd_vector__getBegin(result, &entriesBegin));
    auto *entries = static_cast<cmath_categoryResult *>(entriesBegin);

    for (int32_t i = 0; i < count; ++i)
        MTHB_TRY(f, cmath_PDFMultivariateNormal_logValue(&density[i], pattern, &l[i]));

    MTHB_TRY(f, cmath_computeProbabilitiesFromLikelihoods(&logValues, &probabilities));
    // The conversion resizes its output to the size it has, which never moves
    // a typed vector's entries, so p stays valid.
    for (int32_t i = 0; i < count; ++i) {
        // Identifier and probability are paired by index here, which has to happen before the sort
        // breaks the link between positions and densities.
        entries[i].category = density[i].identifier;
        entries[i].probability = p[i];
    }
    // Zero or one entry has no order to establish.
    if (count > 1)
        std::qsort(entries, static_cast<size_t>(count), sizeof(cmath_categoryResult),
                   mthb::compareCategoryResults);
    return f.exit();
}

} // extern "C"
