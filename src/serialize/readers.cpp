// The readers of the stored format and the explanation of a record, all on
// the one parser of parse.hpp: each opens the record, constructs what it
// reads in raw storage, reads the body and checks that nothing follows it.
// On failure the storage is unconstructed and the problem says why.
#include "serialize/parse.hpp"

#include "frame/frame.hpp"

#include <mthb/estimator.h>

#include <utility>

namespace mthb::format {

int32_t constructClassifierFields(ClassifierFields *fields)
{
    Frame<2> f;
    MTHB_TRY(f, cstd_vectord_construct(&fields->classPriors, 0));
    f.onFailure<cstd_vectord_destruct>(&fields->classPriors);
    MTHB_TRY(f, cstd_vector__constructWithVtable(&fields->rows, 0, sizeof(int64_t), nullptr));
    f.onFailure<cstd_vector__destruct>(&fields->rows);
    MTHB_TRY(f, cstd_vector32s_construct(&fields->leftOut, 0));
    // What a version-1 list means: sets given as groups, no prior, every
    // class alike, a NaN a missing feature, the width unknown.
    fields->width = 0;
    fields->featureSetKind = CMATH_FEATURE_SETS_GROUPS;
    fields->missingPolicy = CMATH_MISSING_MARGINALISE;
    fields->priorStrength = 0;
    fields->classPriorKind = CMATH_CLASS_PRIORS_UNIFORM;
    return f.exit();
}

int32_t destructClassifierFields(ClassifierFields *fields)
{
    Frame<0> f;
    MTHB_TRY(f, cstd_vectord_destruct(&fields->classPriors));
    MTHB_TRY(f, cstd_vector__destruct(&fields->rows));
    MTHB_TRY(f, cstd_vector32s_destruct(&fields->leftOut));
    return f.exit();
}

} // namespace mthb::format

namespace {

using mthb::Frame;
using mthb::format::ClassifierFields;
using mthb::format::FormatProblem;
using mthb::format::Parser;

// Exchanges two constructed sets of fields. The containers are plain records
// without pointers into themselves, so the exchange moves their bytes and
// cannot fail: a read commits its results all at once.
void exchange(ClassifierFields &a, ClassifierFields &b)
{
    std::swap(a.width, b.width);
    std::swap(a.featureSetKind, b.featureSetKind);
    std::swap(a.missingPolicy, b.missingPolicy);
    std::swap(a.priorStrength, b.priorStrength);
    std::swap(a.classPriorKind, b.classPriorKind);
    std::swap(a.classPriors, b.classPriors);
    std::swap(a.rows, b.rows);
    std::swap(a.leftOut, b.leftOut);
}

// A density or a model: Read reads the body of Kind into the record that
// Construct made in raw storage.
template <class Record, int32_t (*Construct)(Record *), int32_t (*Destruct)(Record *),
          int32_t (*Read)(Parser &, Record *), uint32_t Kind>
int32_t recordFromBytes(Record *record, const void *data, intptr_t size, int32_t maxDimension,
                        FormatProblem *problem)
{
    Frame<1> f;
    Parser p(mthb::format::kMaxDimension, problem);
    MTHB_TRY(f, mthb::format::dimensionBound(maxDimension, &p.maxDimension));
    uint32_t version = 0, kind = 0;
    MTHB_TRY(f, mthb::format::openRecord(p, data, size, Kind, &version, &kind));
    MTHB_TRY(f, Construct(record));
    f.onFailure<Destruct>(record);
    MTHB_TRY(f, Read(p, record));
    MTHB_TRY(f, mthb::format::finishRecord(p));
    return f.exit();
}

constexpr auto densityFromBytes =
    recordFromBytes<cmath_PDFMultivariateNormal, cmath_PDFMultivariateNormal_construct,
                    cmath_PDFMultivariateNormal_destruct, mthb::format::readDensity, mthb::format::kDensity>;
constexpr auto modelFromBytes =
    recordFromBytes<cmath_categoryModelBayesian, cmath_categoryModelBayesian_construct,
                    cmath_categoryModelBayesian_destruct, mthb::format::readModel, mthb::format::kModel>;

// A list of either version. names and fields (each may be null: read,
// checked and dropped) are built apart and exchanged with the caller's only
// once the whole record has been read, so a failed read leaves them as they
// were.
int32_t listFromBytes(cstd_vector *models, cstd_vector *names, ClassifierFields *fields, uint32_t *version,
                      const void *data, intptr_t size, int32_t maxDimension, FormatProblem *problem)
{
    using namespace mthb::format;
    Frame<3> f;
    Parser p(kMaxDimension, problem);
    MTHB_TRY(f, dimensionBound(maxDimension, &p.maxDimension));
    if (names != nullptr)
        MTHB_TRY(f, checkByteVector(names));
    uint32_t v = 0, kind = 0;
    MTHB_TRY(f, openRecord(p, data, size, kModelList, &v, &kind));
    cstd_vector readNames;
    ClassifierFields readFields;
    if (names != nullptr) {
        MTHB_TRY(f, cstd_vector__constructWithVtable(&readNames, 0, 1, nullptr));
        f.always<cstd_vector__destruct>(&readNames);
    }
    if (fields != nullptr) {
        MTHB_TRY(f, constructClassifierFields(&readFields));
        f.always<destructClassifierFields>(&readFields);
    }
    MTHB_TRY(f, cstd_vector_cmath_categoryModelBayesian_construct(models, 0));
    f.onFailure<cstd_vector__destruct>(models);
    MTHB_TRY(f, readList(p, v, models, names != nullptr ? &readNames : nullptr,
                         fields != nullptr ? &readFields : nullptr));
    MTHB_TRY(f, finishRecord(p));
    if (names != nullptr)
        std::swap(*names, readNames);
    if (fields != nullptr)
        exchange(*fields, readFields);
    if (version == nullptr)
        return f.exit();
    return f.exitWriting(version, v);
}

} // namespace

namespace mthb::format {

int32_t constructClassifierFromBytes(cstd_vector_cmath_categoryModelBayesian *models, cstd_vector *names,
                                     ClassifierFields *fields, int32_t *version, const void *data,
                                     intptr_t size, FormatProblem *problem)
{
    return constructClassifierFromBytes(models, names, fields, version, data, size, 0, problem);
}

int32_t constructClassifierFromBytes(cstd_vector_cmath_categoryModelBayesian *models, cstd_vector *names,
                                     ClassifierFields *fields, int32_t *version, const void *data,
                                     intptr_t size, int32_t maxDimension, FormatProblem *problem)
{
    Frame<0> f;
    uint32_t v = 0;
    MTHB_TRY(f, listFromBytes(models, names, fields, &v, data, size, maxDimension, problem));
    if (version == nullptr)
        return f.exit();
    return f.exitWriting(version, static_cast<int32_t>(v));
}

} // namespace mthb::format

extern "C" {

MTHB_API int32_t cmath_PDFMultivariateNormal_constructFromBytes(cmath_PDFMultivariateNormal *density,
                                                                const void *data, intptr_t size)
{
    return densityFromBytes(density, data, size, 0, nullptr);
}

MTHB_API int32_t cmath_categoryModelBayesian_constructFromBytes(cmath_categoryModelBayesian *model,
                                                                const void *data, intptr_t size)
{
    return modelFromBytes(model, data, size, 0, nullptr);
}

MTHB_API int32_t cmath_categoryModelBayesian_constructListFromBytes(cstd_vector_cmath_categoryModelBayesian *models,
                                                                    cstd_vector *names, const void *data,
                                                                    intptr_t size)
{
    return listFromBytes(models, names, nullptr, nullptr, data, size, 0, nullptr);
}

} // extern "C"
