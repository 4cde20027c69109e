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

// The public problem of an internal one.
cmath_formatProblem published(const FormatProblem &problem) { return {problem.reason, problem.offset}; }

// A Bounded reader: read calls the internal reader with a problem record,
// whose reason and offset the caller's problem (when not null) receives.
template <class Read>
int32_t reporting(cmath_formatProblem *problem, Read read)
{
    FormatProblem found{CMATH_FORMAT_OK, -1};
    const int32_t status = read(&found);
    if (problem != nullptr)
        *problem = published(found);
    return status;
}

// Reads the bytes as the reader of kind does into a temporary and releases it
// again (through the frame, which retries a release that fails); a refusal is
// the problem's, not the status's.
int32_t judge(uint32_t kind, const void *data, intptr_t size, int32_t maxDimension, FormatProblem *found)
{
    using namespace mthb::format;
    cmath_PDFMultivariateNormal density;
    cmath_categoryModelBayesian model;
    cstd_vector models;
    Frame<1> f;
    int32_t s = 0;
    if (kind == kDensity) {
        s = densityFromBytes(&density, data, size, maxDimension, found);
        if (s >= 0)
            f.always<cmath_PDFMultivariateNormal_destruct>(&density);
    } else if (kind == kModel) {
        s = modelFromBytes(&model, data, size, maxDimension, found);
        if (s >= 0)
            f.always<cmath_categoryModelBayesian_destruct>(&model);
    } else {
        s = listFromBytes(&models, nullptr, nullptr, nullptr, data, size, maxDimension, found);
        if (s >= 0)
            f.always<cstd_vector__destruct>(&models);
    }
    if (s != STATUS_BAD_FORMAT)
        MTHB_TRY(f, s);
    return f.exit();
}

static_assert(CMATH_FORMAT_KIND_DENSITY == mthb::format::kDensity && CMATH_FORMAT_KIND_MODEL == mthb::format::kModel &&
                  CMATH_FORMAT_KIND_MODEL_LIST == mthb::format::kModelList,
              "the public kinds are the stored ones");
static_assert(CMATH_FORMAT_MAX_DIMENSION == mthb::format::kMaxDimension, "one limit of the dimension");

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

MTHB_API int32_t cmath_PDFMultivariateNormal_constructFromBytesBounded(cmath_PDFMultivariateNormal *density,
                                                                       const void *data, intptr_t size,
                                                                       int32_t maxDimension,
                                                                       cmath_formatProblem *problem)
{
    return reporting(problem,
                     [&](FormatProblem *found) { return densityFromBytes(density, data, size, maxDimension, found); });
}

MTHB_API int32_t cmath_categoryModelBayesian_constructFromBytesBounded(cmath_categoryModelBayesian *model,
                                                                       const void *data, intptr_t size,
                                                                       int32_t maxDimension,
                                                                       cmath_formatProblem *problem)
{
    return reporting(problem,
                     [&](FormatProblem *found) { return modelFromBytes(model, data, size, maxDimension, found); });
}

MTHB_API int32_t cmath_categoryModelBayesian_constructListFromBytesBounded(
    cstd_vector_cmath_categoryModelBayesian *models, cstd_vector *names, const void *data, intptr_t size,
    int32_t maxDimension, cmath_formatProblem *problem)
{
    return reporting(problem, [&](FormatProblem *found) {
        return listFromBytes(models, names, nullptr, nullptr, data, size, maxDimension, found);
    });
}

MTHB_API int32_t cmath_format_explain(const void *data, intptr_t size, int32_t kind, int32_t maxDimension,
                                      cmath_formatProblem *problem)
{
    using namespace mthb::format;
    Frame<0> f;
    uint32_t bound = 0;
    if (problem == nullptr || kind < CMATH_FORMAT_KIND_ANY || kind > CMATH_FORMAT_KIND_MODEL_LIST)
        MTHB_FAIL(f, CSTD_STATUS_BAD_ARGUMENT);
    MTHB_TRY(f, dimensionBound(maxDimension, &bound));
    FormatProblem found{CMATH_FORMAT_OK, -1};
    uint32_t readAs = static_cast<uint32_t>(kind);
    if (readAs == CMATH_FORMAT_KIND_ANY) {
        // The reader of the kind the record names, once its header holds.
        Parser p(bound, &found);
        uint32_t version = 0;
        if (openRecord(p, data, size, CMATH_FORMAT_KIND_ANY, &version, &readAs) < 0)
            return f.exitWriting(problem, published(found));
    }
    MTHB_TRY(f, judge(readAs, data, size, maxDimension, &found));
    return f.exitWriting(problem, published(found));
}

} // extern "C"
