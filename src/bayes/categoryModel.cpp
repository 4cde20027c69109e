// The Bayesian category model: lifecycle, dependent feature sets and element
// table.
#include "bayes/categoryModel.hpp"

#include "frame/frame.hpp"
#include "frame/vtables.hpp"

extern "C" {

MTHB_API int32_t cmath_categoryModelBayesian_construct(cmath_categoryModelBayesian *model)
{
    mthb::Frame<2> f;
    MTHB_TRY(f, cstd_vector_vector32_construct(&model->dependentFeatureSets, 0));
    // Registered only once the sets exist, so a failure to construct the densities destroys the
    // sets and nothing unbuilt.
    f.onFailure<cstd_vector_vector32_destruct>(&model->dependentFeatureSets);
    // The densities start empty whatever the sets hold; the first adaptation sizes them to one per
    // set.
    MTHB_TRY(f, cstd_vector__constructWithVtable(&model->densities, 0,
                                                 sizeof(cmath_PDFMultivariateNormal),
                                                 &mthb::densityVtable));
    f.onFailure<cstd_vector__destruct>(&model->densities);
    model->identifier = 0;
    return f.exit();
}

// Built from construct, assign and destruct, so a new field has to be handled in those three.
MTHB_API int32_t cmath_categoryModelBayesian_constructCopy(cmath_categoryModelBayesian *model,
                                                           const cmath_categoryModelBayesian *source)
{
    return mthb::constructCopy<cmath_categoryModelBayesian, cmath_categoryModelBayesian_construct,
                               cmath_categoryModelBayesian_assign,
                               cmath_categoryModelBayesian_destruct>(model, source);
}

MTHB_API int32_t cmath_categoryModelBayesian_assign(cmath_categoryModelBayesian *model,
                                                    const cmath_categoryModelBayesian *source)
{
    // Self-assignment succeeds without touching either vector.
    if (model == source)
        return 0;
    mthb::Frame<0> f;
    // Sets go first, then densities, then the identifier. If the densities fail, the model already
    // has the new sets but still its old identifier.
    MTHB_TRY(f, cstd_vector_vector32_assign(&model->dependentFeatureSets,
                                            &source->dependentFeatureSets));
    MTHB_TRY(f, cstd_vector__assign(&model->densities, &source->densities));
    model->identifier = source->identifier;
    return f.exit();
}

MTHB_API int32_t cmath_categoryModelBayesian_destruct(cmath_categoryModelBayesian *model)
{
    mthb::Frame<0> f;
    MTHB_TRY(f, cstd_vector_vector32_destruct(&model->dependentFeatureSets));
    MTHB_TRY(f, cstd_vector__destruct(&model->densities));
    model->identifier = 0;
    return f.exit();
}

MTHB_API int32_t cmath_categoryModelBayesian_getDependentFeatureSets(
    const cmath_categoryModelBayesian *model, cstd_vector_vector32 *featureSets)
{
    return cstd_vector_vector32_assign(featureSets, &model->dependentFeatureSets);
}

MTHB_API int32_t cmath_categoryModelBayesian_setDependentFeatureSets(
    cmath_categoryModelBayesian *model, const cstd_vector_vector32 *featureSets)
{
    // Replaces the sets only; existing densities stay and are matched to the new sets by position.
    // With 2 densities and 3 sets, scoring sums the first two sets while adaptation returns
    // STATUS_MODEL_INCONSISTENT; with 3 densities and 2 sets both return it.
    return cstd_vector_vector32_assign(&model->dependentFeatureSets, featureSets);
}

} // extern "C"

namespace mthb {

// Lets a generic vector manage models as elements through the same four lifecycle functions that
// direct callers use.
const cstd_elementVtable categoryModelVtable =
    makeElementVtable<cmath_categoryModelBayesian, cmath_categoryModelBayesian_construct,
                      cmath_categoryModelBayesian_constructCopy, cmath_categoryModelBayesian_assign,
                      cmath_categoryModelBayesian_destruct>();

} // namespace mthb
