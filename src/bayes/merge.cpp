// The merge of two category models of one category and one list of feature
// sets, density by density, all or nothing.
#include "bayes/categoryModel.hpp"

#include "frame/frame.hpp"
#include "normal/density.hpp"
#include "normal/statisticsMerge.hpp"

#include <cstring>

namespace {

// Whether two lists of feature sets hold the same indices in the same order.
int32_t sameSets(const cstd_vector_vector32 *a, const cstd_vector_vector32 *b, bool *same)
{
    mthb::Frame<0> f;
    int32_t na = 0, nb = 0;
    MTHB_TRY(f, cstd_vector_vector32_getSize(a, &na));
    MTHB_TRY(f, cstd_vector_vector32_getSize(b, &nb));
    *same = na == nb;
    if (!*same || na == 0)
        return f.exit();
    const cstd_vector32 *sa = nullptr;
    const cstd_vector32 *sb = nullptr;
    MTHB_TRY(f, cstd_vector_vector32_getBeginConst(a, &sa));
    MTHB_TRY(f, cstd_vector_vector32_getBeginConst(b, &sb));
    for (int32_t i = 0; i < na && *same; ++i) {
        int32_t ka = 0, kb = 0;
        const uint32_t *ia = nullptr;
        const uint32_t *ib = nullptr;
        MTHB_TRY(f, cstd_vector32_getSize(&sa[i], &ka));
        MTHB_TRY(f, cstd_vector32_getSize(&sb[i], &kb));
        MTHB_TRY(f, cstd_vector32_getBeginConst(&sa[i], &ia));
        MTHB_TRY(f, cstd_vector32_getBeginConst(&sb[i], &ib));
        *same = ka == kb && (ka == 0 || std::memcmp(ia, ib, static_cast<size_t>(ka) * sizeof(uint32_t)) == 0);
    }
    return f.exit();
}

} // namespace

extern "C" {

MTHB_API int32_t cmath_categoryModelBayesian_merge(cmath_categoryModelBayesian *model,
                                                   const cmath_categoryModelBayesian *other)
{
    mthb::Frame<0> f;
    if (model->identifier != other->identifier)
        MTHB_FAIL(f, STATUS_MODEL_MISMATCH);
    bool same = false;
    MTHB_TRY(f, sameSets(&model->dependentFeatureSets, &other->dependentFeatureSets, &same));
    if (!same)
        MTHB_FAIL(f, STATUS_MODEL_MISMATCH);
    int32_t sets = 0, mine = 0, theirs = 0;
    MTHB_TRY(f, cstd_vector_vector32_getSize(&model->dependentFeatureSets, &sets));
    MTHB_TRY(f, cstd_vector__getSize32(&model->densities, &mine));
    MTHB_TRY(f, cstd_vector__getSize32(&other->densities, &theirs));
    if (theirs == 0)
        return f.exit(); // the other model has learnt nothing
    if (theirs != sets || (mine != 0 && mine != sets))
        MTHB_FAIL(f, STATUS_MODEL_INCONSISTENT);

    const void *otherStart = nullptr;
    MTHB_TRY(f, cstd_vector__getBeginConst(&other->densities, &otherStart));
    const auto *from = static_cast<const cmath_PDFMultivariateNormal *>(otherStart);
    if (mine == 0) {
        // A model not adapted yet takes copies of the other's densities,
        // made in room reserved first: the copies are constructed in place
        // and a failing one takes the ones before it away again, so the list
        // stays empty (only its capacity may have grown).
        for (int32_t i = 0; i < theirs; ++i)
            if (from[i].sampleCount != 0)
                MTHB_TRY(f, mthb::checkMergeable(&from[i], &from[i]));
        MTHB_TRY(f, cstd_vector__reserve(&model->densities, theirs));
        MTHB_TRY(f, cstd_vector__append(&model->densities, &other->densities));
        return f.exit();
    }

    void *start = nullptr;
    MTHB_TRY(f, cstd_vector__getBegin(&model->densities, &start));
    auto *into = static_cast<cmath_PDFMultivariateNormal *>(start);
    // Every pair is checked before anything is merged: shapes, finiteness,
    // counts, and the representability of what the pair would merge to.
    for (int32_t i = 0; i < sets; ++i) {
        if (from[i].sampleCount == 0)
            continue;
        MTHB_TRY(f, mthb::checkMergeable(&into[i], &from[i]));
        MTHB_TRY(f, mthb::checkFoldDensity(&into[i], &from[i]));
    }
    // The untrained densities get their shapes, the one step left that can
    // fail; it writes no statistics.
    for (int32_t i = 0; i < sets; ++i)
        if (from[i].sampleCount != 0)
            MTHB_TRY(f, mthb::shapeForFold(&into[i], from[i].mean.rows));
    // Commit: each pair merged in place, which can no longer fail.
    for (int32_t i = 0; i < sets; ++i)
        if (from[i].sampleCount != 0)
            MTHB_TRY(f, mthb::foldDensity(&into[i], &from[i]));
    return f.exit();
}

} // extern "C"
