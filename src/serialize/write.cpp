// The writers of the stored format: a density, a category model and a list of
// models with optional class names, each as one record (format.hpp).
//
// Each writer first measures the record and runs every check a reader makes,
// so that the bytes it writes are always readable; it then sizes the byte
// vector once, exactly, and writes the record into it.
#include "serialize/classifierRecord.hpp"
#include "serialize/format.hpp"

#include "frame/frame.hpp"
#include "normal/density.hpp"
#include "normal/statistics.hpp"

#include <mthb/estimator.h>

#include <cmath>

namespace {

using mthb::format::ByteWriter;
using mthb::format::checkByteVector;

// The dimension stored for a density: its own when trained, 0 for an
// untrained one, whose matrices hold no statistics.
uint32_t storedDimension(const cmath_PDFMultivariateNormal *density)
{
    return density->sampleCount != 0 ? static_cast<uint32_t>(density->mean.rows) : 0;
}

// Checks a density as a reader will (shapes, then statistics) and gives the
// size of its body.
int32_t measureDensity(const cmath_PDFMultivariateNormal *density, uint64_t *size)
{
    mthb::Frame<0> f;
    if (density->sampleCount != 0) {
        MTHB_TRY(f, mthb::checkShape(density));
        MTHB_TRY(f, mthb::checkStatistics(density->sampleCount, &density->mean, &density->covariance));
    }
    return f.exitWriting(size, mthb::format::densityBodySize(storedDimension(density)));
}

// Identifier, count, dimension, mean, upper triangle of the covariance row by
// row (the lower triangle is its mirror: training makes it exactly so).
void writeDensity(ByteWriter &out, const cmath_PDFMultivariateNormal *density)
{
    const int32_t d = static_cast<int32_t>(storedDimension(density));
    out.i32(density->identifier);
    out.i32(density->sampleCount);
    out.u32(static_cast<uint32_t>(d));
    for (int32_t k = 0; k < d; ++k)
        out.f64(density->mean.rowPointers[k][0]);
    for (int32_t k = 0; k < d; ++k)
        for (int32_t l = k; l < d; ++l)
            out.f64(density->covariance.rowPointers[k][l]);
}

// A model's sets and densities.
struct ModelView {
    const cstd_vector32 *sets = nullptr;
    int32_t setCount = 0;
    const cmath_PDFMultivariateNormal *densities = nullptr;
    int32_t densityCount = 0;
};

int32_t viewModel(const cmath_categoryModelBayesian *model, ModelView *view)
{
    mthb::Frame<0> f;
    const void *densities = nullptr;
    MTHB_TRY(f, cstd_vector_vector32_getSize(&model->dependentFeatureSets, &view->setCount));
    MTHB_TRY(f, cstd_vector_vector32_getBeginConst(&model->dependentFeatureSets, &view->sets));
    MTHB_TRY(f, cstd_vector__getSize32(&model->densities, &view->densityCount));
    MTHB_TRY(f, cstd_vector__getBeginConst(&model->densities, &densities));
    view->densities = static_cast<const cmath_PDFMultivariateNormal *>(densities);
    return f.exit();
}

// Checks a model as a reader will and gives the size of its body: no density
// or one per set, indices that are not negative, and each trained density of
// its set's size. *width becomes at least one above every index.
int32_t measureModel(const cmath_categoryModelBayesian *model, uint64_t *size, int64_t *width)
{
    mthb::Frame<0> f;
    ModelView v;
    MTHB_TRY(f, viewModel(model, &v));
    if (v.densityCount != 0 && v.densityCount != v.setCount)
        MTHB_FAIL(f, STATUS_MODEL_INCONSISTENT);
    uint64_t total = mthb::format::kModelFixed;
    for (int32_t i = 0; i < v.setCount; ++i) {
        int32_t n = 0;
        const uint32_t *indices = nullptr;
        MTHB_TRY(f, cstd_vector32_getSize(&v.sets[i], &n));
        MTHB_TRY(f, cstd_vector32_getBeginConst(&v.sets[i], &indices));
        for (int32_t k = 0; k < n; ++k) {
            const int32_t index = static_cast<int32_t>(indices[k]);
            if (index < 0)
                MTHB_FAIL(f, STATUS_DIMENSION_MISMATCH);
            if (int64_t{index} + 1 > *width)
                *width = int64_t{index} + 1;
        }
        total += mthb::format::kSetFixed + 4 * static_cast<uint64_t>(n);
        if (v.densityCount == 0)
            continue;
        const cmath_PDFMultivariateNormal *density = &v.densities[i];
        uint64_t body = 0;
        MTHB_TRY(f, measureDensity(density, &body));
        if (density->sampleCount != 0 && density->mean.rows != n)
            MTHB_FAIL(f, STATUS_DIMENSION_MISMATCH);
        total += body;
    }
    return f.exitWriting(size, total);
}

// Identifier, sets (size, then indices), density count, densities.
int32_t writeModel(ByteWriter &out, const cmath_categoryModelBayesian *model)
{
    mthb::Frame<0> f;
    ModelView v;
    MTHB_TRY(f, viewModel(model, &v));
    out.i32(model->identifier);
    out.u32(static_cast<uint32_t>(v.setCount));
    for (int32_t i = 0; i < v.setCount; ++i) {
        int32_t n = 0;
        const uint32_t *indices = nullptr;
        MTHB_TRY(f, cstd_vector32_getSize(&v.sets[i], &n));
        MTHB_TRY(f, cstd_vector32_getBeginConst(&v.sets[i], &indices));
        out.u32(static_cast<uint32_t>(n));
        for (int32_t k = 0; k < n; ++k)
            out.u32(indices[k]);
    }
    out.u32(static_cast<uint32_t>(v.densityCount));
    for (int32_t i = 0; i < v.densityCount; ++i)
        writeDensity(out, &v.densities[i]);
    return f.exit();
}

// Sizes bytes for a record whose payload has the given size and writes its
// header; *start receives the record's first byte.
int32_t beginRecord(cstd_vector *bytes, uint32_t version, mthb::format::Kind kind, uint64_t payload,
                    uint8_t **start)
{
    mthb::Frame<0> f;
    const uint64_t total = mthb::format::kHeaderSize + payload + mthb::format::kTrailerSize;
    // A record that no byte vector could hold is a record too large for memory.
    if (payload > static_cast<uint64_t>(INTPTR_MAX) - mthb::format::kHeaderSize - mthb::format::kTrailerSize)
        MTHB_FAIL(f, CSYS_STATUS_OUT_OF_MEMORY);
    void *begin = nullptr;
    MTHB_TRY(f, cstd_vector__resizeUninit(bytes, static_cast<intptr_t>(total)));
    MTHB_TRY(f, cstd_vector__getBegin(bytes, &begin));
    ByteWriter out(static_cast<uint8_t *>(begin));
    out.bytes(mthb::format::kMagic, sizeof mthb::format::kMagic);
    out.u32(version);
    out.u32(kind);
    out.u64(payload);
    return f.exitWriting(start, static_cast<uint8_t *>(begin));
}

// The checksum of everything written before it ends the record.
void endRecord(ByteWriter &out) { out.u32(mthb::format::crc32(out.start(), out.written())); }

// A list of models with their names, checked as a reader will: one
// zero-terminated name per model, or none at all; size is its body's, width
// one above the largest feature index of its sets.
struct ListView {
    const cmath_categoryModelBayesian *models = nullptr;
    int32_t count = 0;
    const uint8_t *names = nullptr;
    intptr_t nameBytes = 0;
    uint64_t size = 0;
    int64_t width = 0;
};

int32_t viewList(const cstd_vector_cmath_categoryModelBayesian *models, const cstd_vector *names, ListView *view)
{
    mthb::Frame<0> f;
    const void *begin = nullptr;
    MTHB_TRY(f, cstd_vector__getSize32(models, &view->count));
    MTHB_TRY(f, cstd_vector__getBeginConst(models, &begin));
    view->models = static_cast<const cmath_categoryModelBayesian *>(begin);
    if (names != nullptr) {
        const void *nameStart = nullptr;
        MTHB_TRY(f, checkByteVector(names));
        MTHB_TRY(f, cstd_vector__getBeginSizeConst(names, &nameStart, &view->nameBytes));
        view->names = static_cast<const uint8_t *>(nameStart);
        const std::size_t size = static_cast<std::size_t>(view->nameBytes);
        if ((size != 0 && view->names[size - 1] != 0) ||
            mthb::format::countTerminators(view->names, size) != static_cast<uint64_t>(view->count))
            MTHB_FAIL(f, STATUS_DIMENSION_MISMATCH);
        if (!mthb::format::validNames(view->names, size, static_cast<uint32_t>(view->count)))
            MTHB_FAIL(f, STATUS_BAD_FORMAT);
    }
    view->size = mthb::format::kListFixed + static_cast<uint64_t>(view->nameBytes);
    for (int32_t i = 0; i < view->count; ++i) {
        uint64_t body = 0;
        MTHB_TRY(f, measureModel(&view->models[i], &body, &view->width));
        view->size += body;
    }
    return f.exit();
}

// Model count, name bytes, names, models.
int32_t writeList(ByteWriter &out, const ListView &list)
{
    mthb::Frame<0> f;
    out.u32(static_cast<uint32_t>(list.count));
    out.u64(static_cast<uint64_t>(list.nameBytes));
    out.bytes(list.names, static_cast<std::size_t>(list.nameBytes));
    for (int32_t i = 0; i < list.count; ++i)
        MTHB_TRY(f, writeModel(out, &list.models[i]));
    return f.exit();
}

using mthb::format::ClassifierFields;

// The classifier fields in their stored form, checked as a reader will.
struct FieldsView {
    const double *priors = nullptr;  // count entries for given priors, else none
    const int64_t *rows = nullptr;   // count entries
    const int32_t *leftOut = nullptr;
    int32_t leftOutCount = 0;
    uint64_t size = 0;
};

int32_t viewFields(const ClassifierFields *fields, const ListView &list, FieldsView *view)
{
    mthb::Frame<0> f;
    const bool given = fields->classPriorKind == CMATH_CLASS_PRIORS_GIVEN;
    int32_t priorCount = 0, rowCount = 0;
    intptr_t rowSize = 0;
    const void *rows = nullptr;
    MTHB_TRY(f, cstd_vectord_getSize(&fields->classPriors, &priorCount));
    MTHB_TRY(f, cstd_vectord_getBeginConst(&fields->classPriors, &view->priors));
    MTHB_TRY(f, cstd_vector__getElementSize(&fields->rows, &rowSize));
    MTHB_TRY(f, cstd_vector__getSize32(&fields->rows, &rowCount));
    MTHB_TRY(f, cstd_vector__getBeginConst(&fields->rows, &rows));
    MTHB_TRY(f, cstd_vector32s_getSize(&fields->leftOut, &view->leftOutCount));
    MTHB_TRY(f, cstd_vector32s_getBeginConst(&fields->leftOut, &view->leftOut));
    view->rows = static_cast<const int64_t *>(rows);
    // Counts and shapes first: one row count per model, a prior per model
    // exactly when they are given, a width above every set index.
    if (rowSize != static_cast<intptr_t>(sizeof(int64_t)) || rowCount != list.count ||
        priorCount != (given ? list.count : 0) || fields->width < list.width)
        MTHB_FAIL(f, STATUS_DIMENSION_MISMATCH);
    // Then every value in its range.
    bool valid = fields->featureSetKind >= CMATH_FEATURE_SETS_JOINT &&
                 fields->featureSetKind <= CMATH_FEATURE_SETS_GROUPS &&
                 (fields->missingPolicy == CMATH_MISSING_MARGINALISE || fields->missingPolicy == CMATH_MISSING_ERROR) &&
                 fields->priorStrength >= 0 && fields->classPriorKind >= CMATH_CLASS_PRIORS_UNIFORM &&
                 fields->classPriorKind <= CMATH_CLASS_PRIORS_GIVEN;
    for (int32_t i = 0; i < rowCount; ++i)
        valid = valid && view->rows[i] >= 0;
    for (int32_t i = 0; i < priorCount; ++i)
        valid = valid && std::isfinite(view->priors[i]) && view->priors[i] > 0.0;
    for (int32_t i = 0; i < view->leftOutCount; ++i)
        valid = valid && view->leftOut[i] >= 0 && view->leftOut[i] < fields->width &&
                (i == 0 || view->leftOut[i] > view->leftOut[i - 1]);
    if (!valid)
        MTHB_FAIL(f, STATUS_BAD_FORMAT);
    const uint64_t models = static_cast<uint64_t>(list.count);
    view->size = 20 + 8 * models + (given ? 8 * models : 0) + 4 + 4 * static_cast<uint64_t>(view->leftOutCount);
    return f.exit();
}

// Width, feature-set kind, missing-value policy, prior strength, class-prior
// kind, rows per model, given priors, features left out.
void writeFields(ByteWriter &out, const ClassifierFields *fields, const FieldsView &view, int32_t models)
{
    out.i32(fields->width);
    out.i32(fields->featureSetKind);
    out.i32(fields->missingPolicy);
    out.i32(fields->priorStrength);
    out.i32(fields->classPriorKind);
    for (int32_t i = 0; i < models; ++i)
        out.u64(static_cast<uint64_t>(view.rows[i]));
    if (fields->classPriorKind == CMATH_CLASS_PRIORS_GIVEN)
        for (int32_t i = 0; i < models; ++i)
            out.f64(view.priors[i]);
    out.u32(static_cast<uint32_t>(view.leftOutCount));
    for (int32_t i = 0; i < view.leftOutCount; ++i)
        out.i32(view.leftOut[i]);
}

} // namespace

extern "C" {

MTHB_API int32_t cmath_PDFMultivariateNormal_serialize(const cmath_PDFMultivariateNormal *density, cstd_vector *bytes)
{
    mthb::Frame<0> f;
    uint64_t payload = 0;
    uint8_t *start = nullptr;
    MTHB_TRY(f, checkByteVector(bytes));
    MTHB_TRY(f, measureDensity(density, &payload));
    MTHB_TRY(f, beginRecord(bytes, mthb::format::kFirstVersion, mthb::format::kDensity, payload, &start));
    ByteWriter out(start);
    out.skip(mthb::format::kHeaderSize);
    writeDensity(out, density);
    endRecord(out);
    return f.exit();
}

MTHB_API int32_t cmath_categoryModelBayesian_serialize(const cmath_categoryModelBayesian *model, cstd_vector *bytes)
{
    mthb::Frame<0> f;
    uint64_t payload = 0;
    uint8_t *start = nullptr;
    MTHB_TRY(f, checkByteVector(bytes));
    int64_t width = 0;
    MTHB_TRY(f, measureModel(model, &payload, &width));
    MTHB_TRY(f, beginRecord(bytes, mthb::format::kFirstVersion, mthb::format::kModel, payload, &start));
    ByteWriter out(start);
    out.skip(mthb::format::kHeaderSize);
    MTHB_TRY(f, writeModel(out, model));
    endRecord(out);
    return f.exit();
}

MTHB_API int32_t cmath_categoryModelBayesian_serializeList(const cstd_vector_cmath_categoryModelBayesian *models,
                                                           const cstd_vector *names, cstd_vector *bytes)
{
    // A plain list has no classifier fields: version 1 holds it, and every
    // library since the first reads it.
    mthb::Frame<0> f;
    MTHB_TRY(f, checkByteVector(bytes));
    ListView list;
    MTHB_TRY(f, viewList(models, names, &list));
    uint8_t *start = nullptr;
    MTHB_TRY(f, beginRecord(bytes, mthb::format::kFirstVersion, mthb::format::kModelList, list.size, &start));
    ByteWriter out(start);
    out.skip(mthb::format::kHeaderSize);
    MTHB_TRY(f, writeList(out, list));
    endRecord(out);
    return f.exit();
}

} // extern "C"

namespace mthb::format {

int32_t serializeClassifier(const cstd_vector_cmath_categoryModelBayesian *models, const cstd_vector *names,
                            const ClassifierFields *fields, cstd_vector *bytes)
{
    Frame<0> f;
    MTHB_TRY(f, checkByteVector(bytes));
    ListView list;
    FieldsView view;
    MTHB_TRY(f, viewList(models, names, &list));
    MTHB_TRY(f, viewFields(fields, list, &view));
    uint8_t *start = nullptr;
    MTHB_TRY(f, beginRecord(bytes, kClassifierVersion, kModelList, list.size + view.size, &start));
    ByteWriter out(start);
    out.skip(kHeaderSize);
    MTHB_TRY(f, writeList(out, list));
    writeFields(out, fields, view, list.count);
    endRecord(out);
    return f.exit();
}

} // namespace mthb::format
