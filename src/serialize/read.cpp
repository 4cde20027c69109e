// The readers of the stored format (format.hpp): bytes from outside, parsed as
// untrusted. The header and the checksum are checked before anything is built;
// every count and dimension is then checked against the bytes that remain
// before it is used to size anything, so a forged count fails before any
// allocation; statistics are checked as constructFromStatistics checks them.
// Every malformed byte sequence is STATUS_BAD_FORMAT; only the sibling
// services' own failures (memory) come back as they are.
#include "serialize/format.hpp"

#include "frame/frame.hpp"
#include "normal/statistics.hpp"

namespace {

using mthb::format::ByteReader;
using mthb::format::checkByteVector;

// The statuses of the statistics check mean malformed bytes here.
int32_t asBadFormat(int32_t status)
{
    if (status == STATUS_DIMENSION_MISMATCH || status == STATUS_NOT_FINITE || status == STATUS_INVALID_STATISTICS)
        return STATUS_BAD_FORMAT;
    return status;
}

// Whether data holds exactly one record of the kind, of a version this
// library reads, whose checksum matches; payload then receives its payload.
bool openRecord(const void *data, intptr_t size, mthb::format::Kind kind, ByteReader *payload)
{
    using namespace mthb::format;
    if (data == nullptr || size < static_cast<intptr_t>(kHeaderSize + kTrailerSize))
        return false;
    const auto *bytes = static_cast<const uint8_t *>(data);
    const std::size_t total = static_cast<std::size_t>(size);
    if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0)
        return false;
    ByteReader header(bytes + sizeof kMagic, kHeaderSize - sizeof kMagic);
    uint32_t version = 0, recordKind = 0;
    uint64_t length = 0;
    header.u32(&version);
    header.u32(&recordKind);
    header.u64(&length);
    // A later version may lay out what follows its first 12 bytes otherwise.
    if (version < 1 || version > kVersion || recordKind != kind)
        return false;
    if (length != total - kHeaderSize - kTrailerSize)
        return false;
    ByteReader trailer(bytes + total - kTrailerSize, kTrailerSize);
    uint32_t stored = 0;
    trailer.u32(&stored);
    if (crc32(bytes, total - kTrailerSize) != stored)
        return false;
    *payload = ByteReader(bytes + kHeaderSize, static_cast<std::size_t>(length));
    return true;
}

// Reads a density body into a constructed, untrained density.
int32_t readDensity(ByteReader &in, cmath_PDFMultivariateNormal *density)
{
    using namespace mthb::format;
    mthb::Frame<0> f;
    int32_t identifier = 0, count = 0;
    uint32_t d = 0;
    if (!in.i32(&identifier) || !in.i32(&count) || !in.u32(&d))
        MTHB_FAIL(f, STATUS_BAD_FORMAT);
    // An untrained density stores no statistics; the bytes must hold those of
    // a trained one before its matrices are sized.
    if (count < 0 || (count == 0 && d != 0) || d > kMaxDimension || densityBodySize(d) - kDensityFixed > in.left())
        MTHB_FAIL(f, STATUS_BAD_FORMAT);
    if (count != 0) {
        const int32_t n = static_cast<int32_t>(d);
        MTHB_TRY(f, cmath_nmmatrix_resize(&density->mean, n, 1));
        MTHB_TRY(f, cmath_nmmatrix_resize(&density->covariance, n, n));
        double *const *mu = density->mean.rowPointers;
        double *const *c = density->covariance.rowPointers;
        for (int32_t k = 0; k < n; ++k)
            in.f64(&mu[k][0]);
        for (int32_t k = 0; k < n; ++k)
            for (int32_t l = k; l < n; ++l) {
                in.f64(&c[k][l]);
                c[l][k] = c[k][l];
            }
        MTHB_TRY(f, asBadFormat(mthb::checkStatistics(count, &density->mean, &density->covariance)));
    }
    density->identifier = identifier;
    density->sampleCount = count;
    density->inverseValid = 0;
    return f.exit();
}

// Reads a model body into a constructed, empty model.
int32_t readModel(ByteReader &in, cmath_categoryModelBayesian *model)
{
    using namespace mthb::format;
    mthb::Frame<0> f;
    int32_t identifier = 0;
    uint32_t setCount = 0;
    if (!in.i32(&identifier) || !in.u32(&setCount))
        MTHB_FAIL(f, STATUS_BAD_FORMAT);
    // Each set takes at least its size; the density count follows them.
    if (in.left() < 4 || setCount > (in.left() - 4) / kSetFixed)
        MTHB_FAIL(f, STATUS_BAD_FORMAT);
    cstd_vector32 *sets = nullptr;
    MTHB_TRY(f, cstd_vector_vector32_resize(&model->dependentFeatureSets, setCount));
    MTHB_TRY(f, cstd_vector_vector32_getBegin(&model->dependentFeatureSets, &sets));
    for (uint32_t i = 0; i < setCount; ++i) {
        uint32_t n = 0;
        if (!in.u32(&n) || n > in.left() / 4)
            MTHB_FAIL(f, STATUS_BAD_FORMAT);
        uint32_t *indices = nullptr;
        MTHB_TRY(f, cstd_vector32_resize(&sets[i], n));
        MTHB_TRY(f, cstd_vector32_getBegin(&sets[i], &indices));
        for (uint32_t k = 0; k < n; ++k) {
            int32_t index = 0;
            in.i32(&index);
            if (index < 0)
                MTHB_FAIL(f, STATUS_BAD_FORMAT);
            indices[k] = static_cast<uint32_t>(index);
        }
    }
    uint32_t densityCount = 0;
    if (!in.u32(&densityCount) || (densityCount != 0 && densityCount != setCount) ||
        densityCount > in.left() / kDensityFixed)
        MTHB_FAIL(f, STATUS_BAD_FORMAT);
    void *begin = nullptr;
    MTHB_TRY(f, cstd_vector__resize(&model->densities, densityCount));
    MTHB_TRY(f, cstd_vector__getBegin(&model->densities, &begin));
    auto *densities = static_cast<cmath_PDFMultivariateNormal *>(begin);
    for (uint32_t i = 0; i < densityCount; ++i) {
        MTHB_TRY(f, readDensity(in, &densities[i]));
        int32_t n = 0;
        MTHB_TRY(f, cstd_vector32_getSize(&sets[i], &n));
        if (densities[i].sampleCount != 0 && densities[i].mean.rows != n)
            MTHB_FAIL(f, STATUS_BAD_FORMAT);
    }
    model->identifier = identifier;
    return f.exit();
}

} // namespace

extern "C" {

MTHB_API int32_t cmath_PDFMultivariateNormal_constructFromBytes(cmath_PDFMultivariateNormal *density,
                                                                const void *data, intptr_t size)
{
    mthb::Frame<1> f;
    ByteReader payload;
    if (!openRecord(data, size, mthb::format::kDensity, &payload))
        MTHB_FAIL(f, STATUS_BAD_FORMAT);
    MTHB_TRY(f, cmath_PDFMultivariateNormal_construct(density));
    f.onFailure<cmath_PDFMultivariateNormal_destruct>(density);
    MTHB_TRY(f, readDensity(payload, density));
    if (payload.left() != 0)
        MTHB_FAIL(f, STATUS_BAD_FORMAT);
    return f.exit();
}

MTHB_API int32_t cmath_categoryModelBayesian_constructFromBytes(cmath_categoryModelBayesian *model,
                                                                const void *data, intptr_t size)
{
    mthb::Frame<1> f;
    ByteReader payload;
    if (!openRecord(data, size, mthb::format::kModel, &payload))
        MTHB_FAIL(f, STATUS_BAD_FORMAT);
    MTHB_TRY(f, cmath_categoryModelBayesian_construct(model));
    f.onFailure<cmath_categoryModelBayesian_destruct>(model);
    MTHB_TRY(f, readModel(payload, model));
    if (payload.left() != 0)
        MTHB_FAIL(f, STATUS_BAD_FORMAT);
    return f.exit();
}

MTHB_API int32_t cmath_categoryModelBayesian_constructListFromBytes(cstd_vector_cmath_categoryModelBayesian *models,
                                                                    cstd_vector *names, const void *data,
                                                                    intptr_t size)
{
    using namespace mthb::format;
    mthb::Frame<1> f;
    if (names != nullptr)
        MTHB_TRY(f, checkByteVector(names));
    ByteReader payload;
    if (!openRecord(data, size, kModelList, &payload))
        MTHB_FAIL(f, STATUS_BAD_FORMAT);
    uint32_t count = 0;
    uint64_t nameBytes = 0;
    const uint8_t *nameBlock = nullptr;
    if (!payload.u32(&count) || !payload.u64(&nameBytes) || !payload.take(nameBytes, &nameBlock))
        MTHB_FAIL(f, STATUS_BAD_FORMAT);
    if ((nameBytes != 0 && !validNames(nameBlock, static_cast<std::size_t>(nameBytes), count)) ||
        count > payload.left() / kModelFixed)
        MTHB_FAIL(f, STATUS_BAD_FORMAT);

    MTHB_TRY(f, cstd_vector_cmath_categoryModelBayesian_construct(models, 0));
    f.onFailure<cstd_vector__destruct>(models);
    void *begin = nullptr;
    MTHB_TRY(f, cstd_vector__resize(models, count));
    MTHB_TRY(f, cstd_vector__getBegin(models, &begin));
    auto *model = static_cast<cmath_categoryModelBayesian *>(begin);
    for (uint32_t i = 0; i < count; ++i)
        MTHB_TRY(f, readModel(payload, &model[i]));
    if (payload.left() != 0)
        MTHB_FAIL(f, STATUS_BAD_FORMAT);
    if (names != nullptr)
        MTHB_TRY(f, cstd_vector__assignElements(names, nameBlock, static_cast<intptr_t>(nameBytes)));
    return f.exit();
}

} // extern "C"
