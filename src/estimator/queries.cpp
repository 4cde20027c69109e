// What an estimator learnt, read in any state.
#include "estimator/estimator.hpp"

#include <algorithm>

using namespace mthb::est;

extern "C" {

// The state is not stored but derived from two pointers: no learnt record is empty, a learnt
// record without a ready one is statistics, and both together are ready. A null output pointer is
// skipped, as in the queries below.
MTHB_API int32_t cmath_estimator_getState(const cmath_estimator *estimator, int32_t *state)
{
    if (state != nullptr)
        *state = estimator->learnt == nullptr          ? CMATH_ESTIMATOR_EMPTY
                 : estimator->learnt->ready == nullptr ? CMATH_ESTIMATOR_STATISTICS
                                                       : CMATH_ESTIMATOR_READY;
    return 0;
}

// Gives 0 as long as nothing has been learnt.
MTHB_API int32_t cmath_estimator_getFeatureCount(const cmath_estimator *estimator, int32_t *features)
{
    if (features != nullptr)
        *features = estimator->learnt != nullptr ? estimator->learnt->width : 0;
    return 0;
}

MTHB_API int32_t cmath_estimator_getClassCount(const cmath_estimator *estimator, int32_t *classes)
{
    if (classes != nullptr)
        *classes = estimator->learnt != nullptr ? classCount(*estimator->learnt) : 0;
    return 0;
}

// Each array that is not null must have room for as many entries as cmath_estimator_getClassCount
// reports. Entry k of all three belongs to the same class.
MTHB_API int32_t cmath_estimator_getClasses(const cmath_estimator *estimator, int32_t *labels, int64_t *rows,
                                            double *priors)
{
    const Learnt *learnt = estimator->learnt;
    // With nothing learnt there are no classes, so the arrays are left untouched.
    if (learnt == nullptr)
        return 0;
    const int32_t K = classCount(*learnt);
    if (labels != nullptr)
        std::copy(labelsOf(*learnt), labelsOf(*learnt) + K, labels);
    if (rows != nullptr)
        std::copy(rowsOf(*learnt), rowsOf(*learnt) + K, rows);
    if (priors != nullptr) {
        // Priors exist only in the ready record; before that the caller gets zeros instead of
        // whatever the array held.
        if (learnt->ready != nullptr)
            std::copy(cstd_vectord_entriesOf(&learnt->ready->priors), cstd_vectord_entriesOf(&learnt->ready->priors) + K,
                      priors);
        else
            std::fill(priors, priors + K, 0.0);
    }
    return 0;
}

// The index is a position in the order of cmath_estimator_getClasses, not a label: with 3 classes,
// 0 to 2 are accepted and 3 is refused.
MTHB_API int32_t cmath_estimator_getClassName(const cmath_estimator *estimator, int32_t index, const char **name)
{
    const Learnt *learnt = estimator->learnt;
    if (learnt == nullptr || index < 0 || index >= classCount(*learnt))
        return CSTD_STATUS_INDEX_OUT_OF_RANGE;
    if (name != nullptr)
        *name = nameOf(*learnt, index);
    return 0;
}

// Can be called first with features null to learn the count, then again with an array of that
// size. The count is 0 until the estimator is ready.
MTHB_API int32_t cmath_estimator_getLeftOut(const cmath_estimator *estimator, int32_t *count, int32_t *features)
{
    const Ready *ready = estimator->learnt != nullptr ? estimator->learnt->ready : nullptr;
    const int32_t n = ready != nullptr ? static_cast<int32_t>(cstd_vector32s_sizeOf(&ready->leftOut)) : 0;
    if (count != nullptr)
        *count = n;
    // When ready is null, n is 0, so this test also keeps the null record from being read.
    if (features != nullptr && n > 0)
        std::copy(cstd_vector32s_entriesOf(&ready->leftOut), cstd_vector32s_entriesOf(&ready->leftOut) + n, features);
    return 0;
}

// The caller's vector must already be constructed, since it is resized or assigned. With nothing
// learnt it is emptied, so no earlier contents remain.
MTHB_API int32_t cmath_estimator_getFeatureSets(const cmath_estimator *estimator, cstd_vector_vector32 *sets)
{
    const Learnt *learnt = estimator->learnt;
    if (learnt == nullptr)
        return cstd_vector_vector32_resize(sets, 0);
    // The sets of the ready record take precedence over those kept with the statistics.
    return cstd_vector_vector32_assign(sets, learnt->ready != nullptr ? &learnt->ready->sets : &learnt->sets);
}

// Hands out a pointer into the ready record, not a copy. The caller must not release it, and it is
// valid only as long as that record lives.
MTHB_API int32_t cmath_estimator_getModels(const cmath_estimator *estimator,
                                           const cstd_vector_cmath_categoryModelBayesian **models)
{
    if (estimator->learnt == nullptr || estimator->learnt->ready == nullptr)
        return STATUS_NOT_FITTED;
    if (models != nullptr)
        *models = &estimator->learnt->ready->models;
    return 0;
}

} // extern "C"
