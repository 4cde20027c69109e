// The feature pattern: lifecycle, validity query and element table.
#include "frame/frame.hpp"
#include "frame/vtables.hpp"

namespace {

// The three member copies shared by assign and constructCopy, in field order;
// the first failure ends them.
int32_t copyMembers(cmath_featurePattern *pattern, const cmath_featurePattern *source)
{
    // Nothing is rolled back on failure: if copying uncertainties fails, values already holds the
    // source's data while invalidFeatures is still the old one.
    mthb::Frame<0> f;
    MTHB_TRY(f, cstd_vectord_assign(&pattern->values, &source->values));
    MTHB_TRY(f, cstd_vectord_assign(&pattern->uncertainties, &source->uncertainties));
    MTHB_TRY(f, cstd_vector32s_assign(&pattern->invalidFeatures, &source->invalidFeatures));
    return f.exit();
}

} // namespace

extern "C" {

MTHB_API int32_t cmath_featurePattern_construct(cmath_featurePattern *pattern)
{
    // One slot for each of the three destructors registered below; a further member with clean-up
    // needs a larger frame.
    mthb::Frame<3> f;
    MTHB_TRY(f, cstd_vectord_construct(&pattern->values, 0));
    // Registered only once the construct has succeeded, so a later failure destructs just the
    // members that exist: if invalidFeatures fails, values and uncertainties are released.
    f.onFailure<cstd_vectord_destruct>(&pattern->values);
    MTHB_TRY(f, cstd_vectord_construct(&pattern->uncertainties, 0));
    f.onFailure<cstd_vectord_destruct>(&pattern->uncertainties);
    MTHB_TRY(f, cstd_vector32s_construct(&pattern->invalidFeatures, 0));
    f.onFailure<cstd_vector32s_destruct>(&pattern->invalidFeatures);
    return f.exit();
}

MTHB_API int32_t cmath_featurePattern_constructCopy(cmath_featurePattern *pattern,
                                                    const cmath_featurePattern *source)
{
    // construct comes before copyMembers because the copies are assignments and need constructed
    // vectors on both sides.
    return mthb::constructCopy<cmath_featurePattern, cmath_featurePattern_construct, copyMembers,
                               cmath_featurePattern_destruct>(pattern, source);
}

MTHB_API int32_t cmath_featurePattern_assign(cmath_featurePattern *pattern,
                                             const cmath_featurePattern *source)
{
    // Self-assignment ends here, so no vector is ever assigned to itself through this function.
    if (pattern == source)
        return 0;
    return copyMembers(pattern, source);
}

MTHB_API int32_t cmath_featurePattern_destruct(cmath_featurePattern *pattern)
{
    mthb::Frame<0> f;
    MTHB_TRY(f, cstd_vectord_destruct(&pattern->values));
    MTHB_TRY(f, cstd_vectord_destruct(&pattern->uncertainties));
    MTHB_TRY(f, cstd_vector32s_destruct(&pattern->invalidFeatures));
    return f.exit();
}

MTHB_API int32_t cmath_featurePattern_isValid(const cmath_featurePattern *pattern, int32_t index,
                                              int32_t *valid)
{
    mthb::Frame<0> f;
    int32_t count = 0;
    const int32_t *invalid = nullptr;
    MTHB_TRY(f, cstd_vector32s_getSize(&pattern->invalidFeatures, &count));
    MTHB_TRY(f, cstd_vector32s_getBeginConst(&pattern->invalidFeatures, &invalid));
    // A feature is valid unless it is listed, and index is compared with the list alone, not with
    // the size of values: with {2, 5} listed, index 5 gives 0 and index 3 gives 1, as does an
    // index past the last value.
    int32_t flag = 1;
    for (int32_t i = 0; i < count; ++i) // no early stop: every entry is visited
        if (invalid[i] == index)
            flag = 0;
    *valid = flag;
    return f.exit();
}

} // extern "C"

namespace mthb {

// Built from the public functions above, so elements handled through this table follow the same
// rules as a single pattern.
const cstd_elementVtable featurePatternVtable =
    makeElementVtable<cmath_featurePattern, cmath_featurePattern_construct,
                      cmath_featurePattern_constructCopy, cmath_featurePattern_assign,
                      cmath_featurePattern_destruct>();

} // namespace mthb
