// The estimator's life cycle and its options.
#include "estimator/estimator.hpp"

#include "frame/buffer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

using mthb::Frame;
using namespace mthb::est;

namespace {

// Zeroing comes first. It leaves lists and learnt null, which the other functions read as no lists
// and nothing learnt, and the assignments then set the options whose default is named.
void setDefaults(cmath_estimator *e)
{
    std::memset(e, 0, sizeof *e);
    e->featureSetKind = CMATH_FEATURE_SETS_JOINT;
    e->priorStrength = CMATH_ESTIMATOR_DEFAULT_PRIOR_STRENGTH;
    e->classPriorKind = CMATH_CLASS_PRIORS_UNIFORM;
    e->missingPolicy = CMATH_MISSING_MARGINALISE;
    e->memoryLimit = CMATH_ESTIMATOR_DEFAULT_MEMORY_LIMIT;
}

// Releases everything the estimator holds and its block; a failure leaves
// what could not be released in it, for a second call.
int32_t releaseEstimator(cmath_estimator *e)
{
    Frame<0> f;
    MTHB_TRY(f, drainRetired(e));
    MTHB_TRY(f, releaseLearnt(e->learnt));
    // Each pointer is cleared right after its release. If a later step fails, the second call does
    // not release the same thing again.
    e->learnt = nullptr;
    MTHB_TRY(f, releaseOptionLists(e->lists));
    e->lists = nullptr;
    // The block goes last, since the pointers above live in it. The free takes the address of a
    // pointer, so a local one is used and clearing the caller's own is left to the caller.
    void *block = e;
    MTHB_TRY(f, csys_memory_free_internal(&block));
    return f.exit();
}

// The caller's pointer is written only on success, by exitWriting, once the defaults are in place.
int32_t allocateEstimator(cmath_estimator **out)
{
    Frame<0> f;
    void *block = nullptr;
    MTHB_TRY(f, csys_memory_alloc_internal(static_cast<intptr_t>(sizeof(cmath_estimator)), &block));
    auto *e = static_cast<cmath_estimator *>(block);
    setDefaults(e);
    return f.exitWriting(out, e);
}

// The entries of a list, read in place.
const int32_t *entries(const cstd_vector32s &v) { return cstd_vector32s_entriesOf(&v); }
// The narrowing loses nothing: setFeatureSets holds the total of its indices to INT32_MAX, and the
// other lists are assigned with int32_t counts.
int32_t sizeOf(const cstd_vector32s &v) { return static_cast<int32_t>(cstd_vector32s_sizeOf(&v)); }

// New option lists: a copy of the estimator's with the groups or the given
// priors replaced (the other kept), or null when neither is left.
struct ListsChange {
    bool groups;                  // replace the groups (else the given priors)
    const int32_t *first;         // group indices, or labels
    const void *second;           // group sizes (int32_t), or priors (double)
    int32_t count;                // indices, or pairs
    int32_t secondCount;          // groups, or pairs
};

// Builds the new lists from a copy, so the estimator's own stay whole if an assignment fails. The
// caller commits the result.
int32_t changedLists(const cmath_estimator &e, const ListsChange &c, OptionLists **out)
{
    Frame<1> f;
    const OptionLists *old = e.lists;
    // The other half is the one this change does not replace. If groups are set and the given
    // priors are cleared, count is 0 but groupSizes is not empty, so lists are still built to
    // carry the groups over.
    const bool keepOther = old != nullptr && (c.groups ? sizeOf(old->givenLabels) > 0 : sizeOf(old->groupSizes) > 0);
    if (c.count == 0 && !keepOther)
        return f.exitWriting(out, static_cast<OptionLists *>(nullptr));
    OptionLists *lists = nullptr;
    MTHB_TRY(f, copyOptionLists(old, &lists));
    f.onFailure<releaseOptionLists>(lists);
    // A count of 0 also passes through here: that is how a kind without lists clears its half
    // while the other half is kept.
    if (c.groups) {
        MTHB_TRY(f, cstd_vector32s_assignElements(&lists->groupIndices, c.first, c.count));
        MTHB_TRY(f, cstd_vector32s_assignElements(&lists->groupSizes, static_cast<const int32_t *>(c.second),
                                                  c.secondCount));
    } else {
        MTHB_TRY(f, cstd_vector32s_assignElements(&lists->givenLabels, c.first, c.count));
        MTHB_TRY(f, cstd_vectord_assignElements(&lists->givenPriors, static_cast<const double *>(c.second),
                                                c.count));
    }
    return f.exitWriting(out, lists);
}

// Commits new lists: the old ones are retired.
void commitLists(cmath_estimator *e, OptionLists *lists)
{
    retire(e, e->lists);
    e->lists = lists;
}

// Sorting brings equal values side by side, so one pass finds a repeat: 3, 1, 3 becomes 1, 3, 3.
// The array is reordered in place, so callers pass a copy of their input.
bool distinct(int32_t *values, int32_t n)
{
    std::sort(values, values + n);
    return std::adjacent_find(values, values + n) == values + n;
}

} // namespace

extern "C" {

// The pointer passed in must be null or hold an estimator, because one that is not null is
// released before the new one is made. An uninitialised variable would be taken for an estimator.
MTHB_API int32_t cmath_estimator_new(cmath_estimator **estimator)
{
    Frame<0> f;
    if (estimator == nullptr)
        MTHB_FAIL(f, CSTD_STATUS_BAD_ARGUMENT);
    if (*estimator != nullptr) {
        // The pointer is cleared after the release, so it does not refer to freed memory if the
        // allocation then fails.
        MTHB_TRY(f, releaseEstimator(*estimator));
        *estimator = nullptr;
    }
    MTHB_TRY(f, allocateEstimator(estimator));
    return f.exit();
}

// The copy is complete before the target's old estimator is released. A failure while copying
// leaves *estimator as it was, and source may even be the estimator being replaced.
MTHB_API int32_t cmath_estimator_newClone(cmath_estimator **estimator, const cmath_estimator *source)
{
    Frame<3> f;
    if (estimator == nullptr || source == nullptr)
        MTHB_FAIL(f, CSTD_STATUS_BAD_ARGUMENT);
    cmath_estimator *copy = nullptr;
    MTHB_TRY(f, allocateEstimator(&copy));
    // Covers the rest of the function, including a failure to release the old target, in which
    // case the copy is dropped.
    f.onFailure<releaseEstimator>(copy);
    copy->featureSetKind = source->featureSetKind;
    copy->priorStrength = source->priorStrength;
    copy->classPriorKind = source->classPriorKind;
    copy->missingPolicy = source->missingPolicy;
    copy->memoryLimit = source->memoryLimit;
    // Null lists and null statistics need no step, as setDefaults left both null in the copy. What
    // source has retired is not copied.
    if (source->lists != nullptr)
        MTHB_TRY(f, copyOptionLists(source->lists, &copy->lists));
    if (source->learnt != nullptr)
        MTHB_TRY(f, copyLearnt(source->learnt, true, &copy->learnt));
    if (*estimator != nullptr)
        MTHB_TRY(f, releaseEstimator(*estimator));
    *estimator = copy;
    return f.exit();
}

// Deleting through a pointer that is already null succeeds and does nothing. After a failure the
// pointer is kept, so the call can be repeated to release the remainder.
MTHB_API int32_t cmath_estimator_delete(cmath_estimator **estimator)
{
    Frame<0> f;
    if (estimator == nullptr)
        MTHB_FAIL(f, CSTD_STATUS_BAD_ARGUMENT);
    if (*estimator == nullptr)
        return f.exit();
    MTHB_TRY(f, releaseEstimator(*estimator));
    *estimator = nullptr;
    return f.exit();
}

// Forgets what was learnt, scoring models included, but keeps the options. The statistics are only
// retired here, and a later call that drains releases them.
MTHB_API int32_t cmath_estimator_reset(cmath_estimator *estimator)
{
    Frame<0> f;
    MTHB_TRY(f, drainRetired(estimator));
    retire(estimator, estimator->learnt);
    estimator->learnt = nullptr;
    return f.exit();
}

// Arguments are checked in full before anything changes. The upper bound of the indices is left to
// optionSets, since the width of the rows is not known yet. Statistics already learnt keep the
// sets they were learnt with.
MTHB_API int32_t cmath_estimator_setFeatureSets(cmath_estimator *estimator, int32_t kind, const int32_t *indices,
                                                const int32_t *sizes, int32_t groupCount)
{
    Frame<2> f;
    const bool groups = kind == CMATH_FEATURE_SETS_GROUPS;
    if (kind != CMATH_FEATURE_SETS_JOINT && kind != CMATH_FEATURE_SETS_NAIVE && !groups)
        MTHB_FAIL(f, CSTD_STATUS_BAD_ARGUMENT);
    if (!groups && (indices != nullptr || sizes != nullptr || groupCount != 0))
        MTHB_FAIL(f, CSTD_STATUS_BAD_ARGUMENT);
    // 64 bits are enough for any input: even INT32_MAX groups of INT32_MAX indices add up to about
    // 4.6e18, below the limit of about 9.2e18.
    int64_t total = 0;
    if (groups) {
        if (groupCount < 1 || indices == nullptr || sizes == nullptr)
            MTHB_FAIL(f, CSTD_STATUS_BAD_ARGUMENT);
        for (int32_t g = 0; g < groupCount; ++g) {
            if (sizes[g] < 1)
                MTHB_FAIL(f, CSTD_STATUS_BAD_ARGUMENT);
            total += sizes[g];
        }
        // Makes the narrowing of total to int32_t below lossless.
        if (total > INT32_MAX)
            MTHB_FAIL(f, CSTD_STATUS_BAD_ARGUMENT);
        // Every index at least 0 and at most once per group.
        int32_t largest = 0;
        // One buffer, sized for the largest group, serves the groups in turn.
        for (int32_t g = 0; g < groupCount; ++g)
            largest = std::max(largest, sizes[g]);
        mthb::Buffer<int32_t, 256> sorted;
        MTHB_TRY(f, sorted.obtain(f, static_cast<std::size_t>(largest)));
        const int32_t *group = indices;
        for (int32_t g = 0; g < groupCount; group += sizes[g], ++g) {
            // The copy is needed because distinct reorders its input. Each group is checked alone,
            // so {0, 1} with {1, 2} is accepted while {1, 1} is refused. The minimum exists
            // because the first loop refused sizes below 1.
            std::copy(group, group + sizes[g], sorted.data);
            if (*std::min_element(sorted.data, sorted.data + sizes[g]) < 0 || !distinct(sorted.data, sizes[g]))
                MTHB_FAIL(f, CSTD_STATUS_BAD_ARGUMENT);
        }
    }
    MTHB_TRY(f, drainRetired(estimator));
    OptionLists *lists = nullptr;
    // For the joint and naive kinds the pointers are null and both counts 0, so this change clears
    // the groups.
    const ListsChange change{true, indices, sizes, static_cast<int32_t>(total), groupCount};
    MTHB_TRY(f, changedLists(*estimator, change, &lists));
    // Neither of the last two steps returns a status, so the lists and the kind change together
    // once the new lists exist.
    commitLists(estimator, lists);
    estimator->featureSetKind = kind;
    return f.exit();
}

// Only stores the number; existing scoring models keep the strength they were derived with until
// the next finalizing. 0 is allowed and means no prior.
MTHB_API int32_t cmath_estimator_setPriorStrength(cmath_estimator *estimator, int32_t pseudoSamples)
{
    if (pseudoSamples < 0)
        return CSTD_STATUS_BAD_ARGUMENT;
    estimator->priorStrength = pseudoSamples;
    return 0;
}

// The priors need not sum to 1, as finalizing normalises them over the classes: 1 and 3 for two
// classes become 0.25 and 0.75. Models already derived do not change until then.
MTHB_API int32_t cmath_estimator_setClassPriors(cmath_estimator *estimator, int32_t kind, const int32_t *labels,
                                                const double *priors, int32_t count)
{
    Frame<2> f;
    const bool given = kind == CMATH_CLASS_PRIORS_GIVEN;
    if (kind != CMATH_CLASS_PRIORS_UNIFORM && kind != CMATH_CLASS_PRIORS_FREQUENCIES && !given)
        MTHB_FAIL(f, CSTD_STATUS_BAD_ARGUMENT);
    if (!given && (labels != nullptr || priors != nullptr || count != 0))
        MTHB_FAIL(f, CSTD_STATUS_BAD_ARGUMENT);
    if (given) {
        if (count < 1 || labels == nullptr || priors == nullptr)
            MTHB_FAIL(f, CSTD_STATUS_BAD_ARGUMENT);
        // The first test refuses NaN and the infinities, the second zero and negative numbers.
        for (int32_t i = 0; i < count; ++i)
            if (!std::isfinite(priors[i]) || !(priors[i] > 0.0))
                MTHB_FAIL(f, CSTD_STATUS_BAD_ARGUMENT);
        mthb::Buffer<int32_t, 256> sorted;
        MTHB_TRY(f, sorted.obtain(f, static_cast<std::size_t>(count)));
        // Sorted as a copy, so that the caller's labels keep their order and their pairing with
        // the priors.
        std::copy(labels, labels + count, sorted.data);
        if (!distinct(sorted.data, count))
            MTHB_FAIL(f, CSTD_STATUS_BAD_ARGUMENT);
    }
    MTHB_TRY(f, drainRetired(estimator));
    OptionLists *lists = nullptr;
    // A kind other than given arrives here with null pointers and a count of 0, which clears the
    // given priors and keeps any groups.
    const ListsChange change{false, labels, priors, count, count};
    MTHB_TRY(f, changedLists(*estimator, change, &lists));
    commitLists(estimator, lists);
    estimator->classPriorKind = kind;
    return f.exit();
}

MTHB_API int32_t cmath_estimator_setMissingValues(cmath_estimator *estimator, int32_t policy)
{
    if (policy != CMATH_MISSING_MARGINALISE && policy != CMATH_MISSING_ERROR)
        return CSTD_STATUS_BAD_ARGUMENT;
    estimator->missingPolicy = policy;
    return 0;
}

// Zero is refused too, so it cannot stand for no limit. Statistics already held are not measured
// against the new limit here; learning and merging pass it on when they build the next record.
MTHB_API int32_t cmath_estimator_setMemoryLimit(cmath_estimator *estimator, int64_t bytes)
{
    if (bytes <= 0)
        return CSTD_STATUS_BAD_ARGUMENT;
    estimator->memoryLimit = bytes;
    return 0;
}

// Each output may be null and is then skipped. The caller provides room for groupCount sizes and
// for the sum of those sizes in indices: sizes 2 and 3 mean 5 indices. Without groups, the two
// arrays are left untouched.
MTHB_API int32_t cmath_estimator_getFeatureSetsOption(const cmath_estimator *estimator, int32_t *kind,
                                                      int32_t *groupCount, int32_t *sizes, int32_t *indices)
{
    const OptionLists *lists = estimator->lists;
    const int32_t groups = lists != nullptr ? sizeOf(lists->groupSizes) : 0;
    if (kind != nullptr)
        *kind = estimator->featureSetKind;
    if (groupCount != nullptr)
        *groupCount = groups;
    if (groups > 0 && sizes != nullptr)
        std::copy(entries(lists->groupSizes), entries(lists->groupSizes) + groups, sizes);
    if (groups > 0 && indices != nullptr)
        std::copy(entries(lists->groupIndices), entries(lists->groupIndices) + sizeOf(lists->groupIndices),
                  indices);
    return 0;
}

MTHB_API int32_t cmath_estimator_getPriorStrength(const cmath_estimator *estimator, int32_t *pseudoSamples)
{
    if (pseudoSamples != nullptr)
        *pseudoSamples = estimator->priorStrength;
    return 0;
}

// Asking with null arrays first gives the count to make room for. labels[i] and priors[i] form a
// pair, in the order they were set and with the priors as given, not normalised.
MTHB_API int32_t cmath_estimator_getClassPriorsOption(const cmath_estimator *estimator, int32_t *kind,
                                                      int32_t *count, int32_t *labels, double *priors)
{
    const OptionLists *lists = estimator->lists;
    // One count serves both arrays, because changedLists assigns labels and priors with the same
    // count.
    const int32_t pairs = lists != nullptr ? sizeOf(lists->givenLabels) : 0;
    if (kind != nullptr)
        *kind = estimator->classPriorKind;
    if (count != nullptr)
        *count = pairs;
    if (pairs > 0 && labels != nullptr)
        std::copy(entries(lists->givenLabels), entries(lists->givenLabels) + pairs, labels);
    if (pairs > 0 && priors != nullptr)
        std::copy(cstd_vectord_entriesOf(&lists->givenPriors), cstd_vectord_entriesOf(&lists->givenPriors) + pairs,
                  priors);
    return 0;
}

MTHB_API int32_t cmath_estimator_getMissingValues(const cmath_estimator *estimator, int32_t *policy)
{
    if (policy != nullptr)
        *policy = estimator->missingPolicy;
    return 0;
}

MTHB_API int32_t cmath_estimator_getMemoryLimit(const cmath_estimator *estimator, int64_t *bytes)
{
    if (bytes != nullptr)
        *bytes = estimator->memoryLimit;
    return 0;
}

} // extern "C"
