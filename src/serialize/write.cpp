// The writers of the stored format: a density, a category model and a list of
// models with optional class names, each as one record (format.hpp).
//
// Each writer first measures the record and runs every check a reader makes,
// so that the bytes it writes are always readable; it then sizes the byte
// vector once, exactly, and writes the record into it.
#include "serialize/format.hpp"

#include "frame/frame.hpp"
#include "normal/density.hpp"
#include "normal/statistics.hpp"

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
// its set's size.
int32_t measureModel(const cmath_categoryModelBayesian *model, uint64_t *size)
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
        for (int32_t k = 0; k < n; ++k)
            if (static_cast<int32_t>(indices[k]) < 0)
                MTHB_FAIL(f, STATUS_DIMENSION_MISMATCH);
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
int32_t beginRecord(cstd_vector *bytes, mthb::format::Kind kind, uint64_t payload, uint8_t **start)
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
    out.u32(mthb::format::kVersion);
    out.u32(kind);
    out.u64(payload);
    return f.exitWriting(start, static_cast<uint8_t *>(begin));
}

// The checksum of everything written before it ends the record.
void endRecord(ByteWriter &out) { out.u32(mthb::format::crc32(out.start(), out.written())); }

} // namespace

extern "C" {

MTHB_API int32_t cmath_PDFMultivariateNormal_serialize(const cmath_PDFMultivariateNormal *density, cstd_vector *bytes)
{
    mthb::Frame<0> f;
    uint64_t payload = 0;
    uint8_t *start = nullptr;
    MTHB_TRY(f, checkByteVector(bytes));
    MTHB_TRY(f, measureDensity(density, &payload));
    MTHB_TRY(f, beginRecord(bytes, mthb::format::kDensity, payload, &start));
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
    MTHB_TRY(f, measureModel(model, &payload));
    MTHB_TRY(f, beginRecord(bytes, mthb::format::kModel, payload, &start));
    ByteWriter out(start);
    out.skip(mthb::format::kHeaderSize);
    MTHB_TRY(f, writeModel(out, model));
    endRecord(out);
    return f.exit();
}

MTHB_API int32_t cmath_categoryModelBayesian_serializeList(const cstd_vector_cmath_categoryModelBayesian *models,
                                                           const cstd_vector *names, cstd_vector *bytes)
{
    mthb::Frame<0> f;
    MTHB_TRY(f, checkByteVector(bytes));
    int32_t count = 0;
    const void *begin = nullptr;
    MTHB_TRY(f, cstd_vector__getSize32(models, &count));
    MTHB_TRY(f, cstd_vector__getBeginConst(models, &begin));
    const auto *model = static_cast<const cmath_categoryModelBayesian *>(begin);

    // One zero-terminated name per model, or no names at all.
    const uint8_t *nameBlock = nullptr;
    intptr_t nameBytes = 0;
    if (names != nullptr) {
        const void *nameStart = nullptr;
        MTHB_TRY(f, checkByteVector(names));
        MTHB_TRY(f, cstd_vector__getBeginSizeConst(names, &nameStart, &nameBytes));
        nameBlock = static_cast<const uint8_t *>(nameStart);
        const std::size_t size = static_cast<std::size_t>(nameBytes);
        if ((size != 0 && nameBlock[size - 1] != 0) ||
            mthb::format::countTerminators(nameBlock, size) != static_cast<uint64_t>(count))
            MTHB_FAIL(f, STATUS_DIMENSION_MISMATCH);
        if (!mthb::format::validNames(nameBlock, size, static_cast<uint32_t>(count)))
            MTHB_FAIL(f, STATUS_BAD_FORMAT);
    }

    uint64_t payload = mthb::format::kListFixed + static_cast<uint64_t>(nameBytes);
    for (int32_t i = 0; i < count; ++i) {
        uint64_t body = 0;
        MTHB_TRY(f, measureModel(&model[i], &body));
        payload += body;
    }
    uint8_t *start = nullptr;
    MTHB_TRY(f, beginRecord(bytes, mthb::format::kModelList, payload, &start));
    ByteWriter out(start);
    out.skip(mthb::format::kHeaderSize);
    out.u32(static_cast<uint32_t>(count));
    out.u64(static_cast<uint64_t>(nameBytes));
    out.bytes(nameBlock, static_cast<std::size_t>(nameBytes));
    for (int32_t i = 0; i < count; ++i)
        MTHB_TRY(f, writeModel(out, &model[i]));
    endRecord(out);
    return f.exit();
}

} // extern "C"
