// The parser of the stored format (parse.hpp): the header, the bodies of the
// three kinds and the classifier fields of a version-2 list, each field
// checked where it is read, in the order of docs/format.md.
#include "serialize/parse.hpp"

#include "frame/frame.hpp"
#include "normal/statistics.hpp"

#include <mthb/estimator.h>

#include <cmath>

namespace mthb::format {

Parser::Parser(uint32_t bound, FormatProblem *problem) : maxDimension(bound), problem_(problem)
{
    // Offset -1 goes with CMATH_FORMAT_OK here, so a problem left over from an earlier read can't
    // be mistaken for one of this read.
    if (problem_ != nullptr)
        *problem_ = FormatProblem{CMATH_FORMAT_OK, -1};
}

int32_t Parser::refuse(int32_t reason, int64_t at)
{
    // The status is the same whether or not a problem is wanted, so callers can return the result
    // of refuse directly.
    if (problem_ != nullptr)
        *problem_ = FormatProblem{reason, at};
    return STATUS_BAD_FORMAT;
}

int32_t dimensionBound(int32_t requested, uint32_t *bound)
{
    if (requested < 0)
        return CSTD_STATUS_BAD_ARGUMENT;
    // The result is between 1 and kMaxDimension: 0 and 50000 both give 46340, 100 stays 100.
    const uint32_t r = static_cast<uint32_t>(requested);
    *bound = r == 0 || r > kMaxDimension ? kMaxDimension : r;
    return 0;
}

int32_t openRecord(Parser &p, const void *data, intptr_t size, uint32_t kind, uint32_t *version,
                   uint32_t *recordKind)
{
    const auto *bytes = static_cast<const uint8_t *>(data);
    // Null data or a negative size counts as no bytes, which skips the magic loop and is refused
    // as too short before bytes is dereferenced.
    const std::size_t total = data == nullptr || size < 0 ? 0 : static_cast<std::size_t>(size);
    // The magic number first, as far as there are bytes: a short text file is
    // not a record cut short.
    for (std::size_t k = 0; k < sizeof kMagic && k < total; ++k)
        if (bytes[k] != kMagic[k])
            return p.refuse(CMATH_FORMAT_NOT_MTHB, static_cast<int64_t>(k));
    if (total < kHeaderSize + kTrailerSize)
        return p.refuse(CMATH_FORMAT_TOO_SHORT, -1);
    // The length test above guarantees the whole header, so the results of these reads need no
    // check.
    ByteReader header(bytes + sizeof kMagic, kHeaderSize - sizeof kMagic);
    uint32_t v = 0, k = 0;
    uint64_t length = 0;
    header.u32(&v);
    header.u32(&k);
    header.u64(&length);
    // A later version may lay out what follows its first 12 bytes otherwise.
    if (v == 0)
        return p.refuse(CMATH_FORMAT_BAD_VERSION, 8);
    if (v > kVersion)
        return p.refuse(CMATH_FORMAT_NEWER_VERSION, 8);
    if (k < kDensity || k > kModelList)
        return p.refuse(CMATH_FORMAT_UNKNOWN_KIND, 12);
    if (kind != 0 && k != kind)
        return p.refuse(CMATH_FORMAT_OTHER_KIND, 12);
    // The payload length is compared with what is present instead of being added to first, so a
    // huge value can't wrap. In 40 bytes there are 12 of payload: a stated 20 is truncated at
    // offset 40, a stated 8 leaves trailing bytes from offset 24 + 8 + 4 = 36.
    const uint64_t present = total - kHeaderSize - kTrailerSize;
    if (length > present)
        return p.refuse(CMATH_FORMAT_TRUNCATED, static_cast<int64_t>(total));
    if (length < present)
        return p.refuse(CMATH_FORMAT_TRAILING_BYTES, static_cast<int64_t>(kHeaderSize + length + kTrailerSize));
    ByteReader trailer(bytes + total - kTrailerSize, kTrailerSize);
    uint32_t stored = 0;
    trailer.u32(&stored);
    // The sum covers header and payload, everything but its own four bytes; a mismatch is reported
    // at the stored sum.
    if (crc32(bytes, total - kTrailerSize) != stored)
        return p.refuse(CMATH_FORMAT_CHECKSUM, static_cast<int64_t>(total - kTrailerSize));
    // The reader holds the payload only, but offsets count from the start of the record, so the
    // first payload byte has offset 24.
    p.start(bytes, ByteReader(bytes + kHeaderSize, static_cast<std::size_t>(length)));
    *version = v;
    *recordKind = k;
    return 0;
}

namespace {

// The statuses of the statistics check mean malformed bytes here.
bool badStatistics(int32_t status)
{
    return status == STATUS_DIMENSION_MISMATCH || status == STATUS_NOT_FINITE || status == STATUS_INVALID_STATISTICS;
}

} // namespace

int32_t readDensity(Parser &p, cmath_PDFMultivariateNormal *density)
{
    mthb::Frame<0> f;
    // Offsets below are relative to this point: identifier at 0, sample count at 4, dimension at
    // 8.
    const int64_t at = p.offset();
    int32_t identifier = 0, count = 0;
    uint32_t d = 0;
    if (!p.in.i32(&identifier) || !p.in.i32(&count) || !p.in.u32(&d))
        MTHB_FAIL(f, p.refuse(CMATH_FORMAT_COUNT, at));
    if (count < 0)
        MTHB_FAIL(f, p.refuse(CMATH_FORMAT_BAD_STATISTICS, at + 4));
    // An untrained density stores no statistics; the bytes must hold those of
    // a trained one before its matrices are sized.
    if (count == 0 && d != 0)
        MTHB_FAIL(f, p.refuse(CMATH_FORMAT_BAD_STATISTICS, at + 8));
    // Tested before the byte count, so a dimension above the bound gives this reason even when its
    // statistics are missing. It also keeps n * n within int32_t and the cast to n lossless.
    if (d > p.maxDimension)
        MTHB_FAIL(f, p.refuse(CMATH_FORMAT_DIMENSION_LIMIT, at + 8));
    // The remaining bytes must hold the mean and the upper triangle: for d = 2 that is 8 * (2 + 3)
    // = 40. The reads below rely on this and ignore their results.
    if (densityBodySize(d) - kDensityFixed > p.in.left())
        MTHB_FAIL(f, p.refuse(CMATH_FORMAT_COUNT, at + 8));
    if (count != 0) {
        const int32_t n = static_cast<int32_t>(d);
        MTHB_TRY(f, cmath_nmmatrix_resize(&density->mean, n, 1));
        MTHB_TRY(f, cmath_nmmatrix_resize(&density->covariance, n, n));
        double *const *mu = density->mean.rowPointers;
        double *const *c = density->covariance.rowPointers;
        for (int32_t k = 0; k < n; ++k)
            p.in.f64(&mu[k][0]);
        // The triangle is stored row by row, for n = 2 as c00, c01, c11. Each value is mirrored at
        // once, so the matrix is exactly symmetric.
        for (int32_t k = 0; k < n; ++k)
            for (int32_t l = k; l < n; ++l) {
                p.in.f64(&c[k][l]);
                c[l][k] = c[k][l];
            }
        const int32_t s = mthb::checkStatistics(count, &density->mean, &density->covariance);
        if (badStatistics(s))
            MTHB_FAIL(f, p.refuse(CMATH_FORMAT_BAD_STATISTICS, at));
        // Whatever else the check returned is no fault of the bytes and goes back unchanged.
        MTHB_TRY(f, s);
    }
    density->identifier = identifier;
    density->sampleCount = count;
    // The record stores no inverse, so one cached in the density earlier must not be taken for
    // that of the new covariance.
    density->inverseValid = 0;
    return f.exit();
}

int32_t readModel(Parser &p, cmath_categoryModelBayesian *model)
{
    mthb::Frame<0> f;
    const int64_t at = p.offset();
    int32_t identifier = 0;
    uint32_t setCount = 0;
    if (!p.in.i32(&identifier) || !p.in.u32(&setCount))
        MTHB_FAIL(f, p.refuse(CMATH_FORMAT_COUNT, at));
    // Each set takes at least its size; the density count follows them.
    if (p.in.left() < 4 || setCount > (p.in.left() - 4) / kSetFixed)
        MTHB_FAIL(f, p.refuse(CMATH_FORMAT_COUNT, at + 4));
    cstd_vector32 *sets = nullptr;
    MTHB_TRY(f, cstd_vector_vector32_resize(&model->dependentFeatureSets, setCount));
    MTHB_TRY(f, cstd_vector_vector32_getBegin(&model->dependentFeatureSets, &sets));
    for (uint32_t i = 0; i < setCount; ++i) {
        const int64_t sizeAt = p.offset();
        uint32_t n = 0;
        // Dividing the bytes left, rather than multiplying n by 4, can't overflow; it also covers
        // every index read in the loop below.
        if (!p.in.u32(&n) || n > p.in.left() / 4)
            MTHB_FAIL(f, p.refuse(CMATH_FORMAT_COUNT, sizeAt));
        uint32_t *indices = nullptr;
        MTHB_TRY(f, cstd_vector32_resize(&sets[i], n));
        MTHB_TRY(f, cstd_vector32_getBegin(&sets[i], &indices));
        for (uint32_t k = 0; k < n; ++k) {
            const int64_t indexAt = p.offset();
            int32_t index = 0;
            p.in.i32(&index);
            // Indices are held unsigned but must fit int32_t, so a set top bit is refused.
            if (index < 0)
                MTHB_FAIL(f, p.refuse(CMATH_FORMAT_BAD_SET, indexAt));
            indices[k] = static_cast<uint32_t>(index);
            // Computed in 64 bits because INT32_MAX + 1 doesn't fit int32_t. The maximum runs over
            // all models read with this parser; readClassifierFields later compares the stored
            // width with it.
            if (int64_t{index} + 1 > p.width)
                p.width = int64_t{index} + 1;
        }
    }
    const int64_t densitiesAt = p.offset();
    uint32_t densityCount = 0;
    if (!p.in.u32(&densityCount))
        MTHB_FAIL(f, p.refuse(CMATH_FORMAT_COUNT, densitiesAt));
    // A model has either no densities at all or one per set, in the order of the sets; the loop
    // below pairs them by position.
    if (densityCount != 0 && densityCount != setCount)
        MTHB_FAIL(f, p.refuse(CMATH_FORMAT_BAD_MODEL, densitiesAt));
    // An untrained density takes just its fixed 12 bytes, so this is the least each one needs;
    // readDensity checks the rest.
    if (densityCount > p.in.left() / kDensityFixed)
        MTHB_FAIL(f, p.refuse(CMATH_FORMAT_COUNT, densitiesAt));
    void *begin = nullptr;
    MTHB_TRY(f, cstd_vector__resize(&model->densities, densityCount));
    MTHB_TRY(f, cstd_vector__getBegin(&model->densities, &begin));
    auto *densities = static_cast<cmath_PDFMultivariateNormal *>(begin);
    for (uint32_t i = 0; i < densityCount; ++i) {
        const int64_t densityAt = p.offset();
        MTHB_TRY(f, readDensity(p, &densities[i]));
        int32_t n = 0;
        MTHB_TRY(f, cstd_vector32_getSize(&sets[i], &n));
        // An untrained density has no dimension to compare. A trained one must have as many rows
        // as its set has features; the offset is that of the dimension field.
        if (densities[i].sampleCount != 0 && densities[i].mean.rows != n)
            MTHB_FAIL(f, p.refuse(CMATH_FORMAT_BAD_MODEL, densityAt + 8));
    }
    model->identifier = identifier;
    return f.exit();
}

namespace {

// A count of entries of entrySize bytes each, checked against the bytes left.
bool holds(const Parser &p, uint64_t count, uint64_t entrySize) { return count <= p.in.left() / entrySize; }

// Reads the classifier fields that follow a version-2 list of `models`
// models into fields (null: checks them only). The fields are in range as
// docs/format.md, section 3.4, states; the width is above every set index
// the models read.
int32_t readClassifierFields(Parser &p, uint32_t models, ClassifierFields *fields)
{
    mthb::Frame<0> f;
    const int64_t at = p.offset();
    int32_t word[5] = {};
    for (int32_t &w : word)
        if (!p.in.i32(&w))
            MTHB_FAIL(f, p.refuse(CMATH_FORMAT_COUNT, at));
    const int32_t width = word[0], setKind = word[1], missing = word[2], strength = word[3], priorKind = word[4];
    // With 7 as the largest index in any set p.width is 8, so a width of 7 is refused and 8
    // accepted.
    if (width < 0 || width < p.width)
        MTHB_FAIL(f, p.refuse(CMATH_FORMAT_BAD_CLASSIFIER_FIELD, at));
    // The range test relies on the feature set kinds being consecutive values.
    if (setKind < CMATH_FEATURE_SETS_JOINT || setKind > CMATH_FEATURE_SETS_GROUPS)
        MTHB_FAIL(f, p.refuse(CMATH_FORMAT_BAD_CLASSIFIER_FIELD, at + 4));
    if (missing != CMATH_MISSING_MARGINALISE && missing != CMATH_MISSING_ERROR)
        MTHB_FAIL(f, p.refuse(CMATH_FORMAT_BAD_CLASSIFIER_FIELD, at + 8));
    if (strength < 0)
        MTHB_FAIL(f, p.refuse(CMATH_FORMAT_BAD_CLASSIFIER_FIELD, at + 12));
    if (priorKind < CMATH_CLASS_PRIORS_UNIFORM || priorKind > CMATH_CLASS_PRIORS_GIVEN)
        MTHB_FAIL(f, p.refuse(CMATH_FORMAT_BAD_CLASSIFIER_FIELD, at + 16));

    // Rows learnt per model.
    if (!holds(p, models, 8))
        MTHB_FAIL(f, p.refuse(CMATH_FORMAT_COUNT, p.offset()));
    // Stays null when the fields are only checked; the loop still reads and tests each count, so
    // the reader advances the same way in both cases.
    int64_t *rows = nullptr;
    if (fields != nullptr) {
        void *begin = nullptr;
        MTHB_TRY(f, cstd_vector__resize(&fields->rows, models));
        MTHB_TRY(f, cstd_vector__getBegin(&fields->rows, &begin));
        rows = static_cast<int64_t *>(begin);
    }
    for (uint32_t i = 0; i < models; ++i) {
        const int64_t rowsAt = p.offset();
        uint64_t r = 0;
        p.in.u64(&r);
        // Stored as 64 unsigned bits; a value above INT64_MAX turns negative here and is refused.
        if (static_cast<int64_t>(r) < 0)
            MTHB_FAIL(f, p.refuse(CMATH_FORMAT_BAD_CLASSIFIER_FIELD, rowsAt));
        if (rows != nullptr)
            rows[i] = static_cast<int64_t>(r);
    }

    // Given class priors, one per model.
    if (priorKind == CMATH_CLASS_PRIORS_GIVEN) {
        // For the other kinds the record stores no priors, and classPriors keeps what the caller
        // passed in.
        if (!holds(p, models, 8))
            MTHB_FAIL(f, p.refuse(CMATH_FORMAT_COUNT, p.offset()));
        double *priors = nullptr;
        if (fields != nullptr) {
            MTHB_TRY(f, cstd_vectord_resize(&fields->classPriors, models));
            MTHB_TRY(f, cstd_vectord_getBegin(&fields->classPriors, &priors));
        }
        for (uint32_t i = 0; i < models; ++i) {
            const int64_t priorAt = p.offset();
            double prior = 0.0;
            p.in.f64(&prior);
            // isfinite turns away NaN and infinity, the comparison zero and negative values.
            if (!(std::isfinite(prior) && prior > 0.0))
                MTHB_FAIL(f, p.refuse(CMATH_FORMAT_BAD_CLASSIFIER_FIELD, priorAt));
            if (priors != nullptr)
                priors[i] = prior;
        }
    }

    // Features left out, ascending, below the width.
    const int64_t leftOutAt = p.offset();
    uint32_t leftOut = 0;
    if (!p.in.u32(&leftOut) || !holds(p, leftOut, 4))
        MTHB_FAIL(f, p.refuse(CMATH_FORMAT_COUNT, leftOutAt));
    int32_t *features = nullptr;
    if (fields != nullptr) {
        MTHB_TRY(f, cstd_vector32s_resize(&fields->leftOut, leftOut));
        MTHB_TRY(f, cstd_vector32s_getBegin(&fields->leftOut, &features));
    }
    // Starting at -1 lets one comparison refuse a negative first feature, a duplicate and a
    // descending step. With width 4 the list 1, 3 passes, while 1, 1 and 1, 4 are refused at their
    // second entry; with width 0 only an empty list passes.
    int32_t previous = -1;
    for (uint32_t i = 0; i < leftOut; ++i) {
        const int64_t featureAt = p.offset();
        int32_t feature = 0;
        p.in.i32(&feature);
        if (feature <= previous || feature >= width)
            MTHB_FAIL(f, p.refuse(CMATH_FORMAT_BAD_CLASSIFIER_FIELD, featureAt));
        previous = feature;
        if (features != nullptr)
            features[i] = feature;
    }
    // These five wait until every check has passed, but the containers may already have been
    // replaced when a later field is refused, so after a failure fields can be part old, part new.
    if (fields != nullptr) {
        fields->width = width;
        fields->featureSetKind = setKind;
        fields->missingPolicy = missing;
        fields->priorStrength = strength;
        fields->classPriorKind = priorKind;
    }
    return f.exit();
}

} // namespace

int32_t readList(Parser &p, uint32_t version, cstd_vector *models, cstd_vector *names, ClassifierFields *fields)
{
    mthb::Frame<0> f;
    const int64_t at = p.offset();
    uint32_t count = 0;
    uint64_t nameBytes = 0;
    const uint8_t *nameBlock = nullptr;
    if (!p.in.u32(&count))
        MTHB_FAIL(f, p.refuse(CMATH_FORMAT_COUNT, at));
    // take compares the full 64-bit length with the bytes left, which makes the later casts of
    // nameBytes lossless. nameBlock points into the record itself, so the record must outlive this
    // call.
    if (!p.in.u64(&nameBytes) || !p.in.take(nameBytes, &nameBlock))
        MTHB_FAIL(f, p.refuse(CMATH_FORMAT_COUNT, at + 4));
    // No name bytes means a list without names, whatever its count. firstBadName would refuse that
    // for a count above 0, hence the test.
    if (nameBytes != 0) {
        // The block starts 12 bytes into the body, after the 4-byte count and the 8-byte length.
        const int64_t bad = firstBadName(nameBlock, static_cast<std::size_t>(nameBytes), count);
        if (bad >= 0)
            MTHB_FAIL(f, p.refuse(CMATH_FORMAT_BAD_NAME, at + 12 + bad));
    }
    // Every model takes at least 12 bytes, so this bounds the count before the vector is sized by
    // it.
    if (!holds(p, count, kModelFixed))
        MTHB_FAIL(f, p.refuse(CMATH_FORMAT_COUNT, at));

    void *begin = nullptr;
    MTHB_TRY(f, cstd_vector__resize(models, count));
    MTHB_TRY(f, cstd_vector__getBegin(models, &begin));
    auto *model = static_cast<cmath_categoryModelBayesian *>(begin);
    for (uint32_t i = 0; i < count; ++i)
        MTHB_TRY(f, readModel(p, &model[i]));
    // A version-1 list ends with its models; fields is then left untouched, and extra bytes are
    // for finishRecord to refuse.
    if (version >= kClassifierVersion)
        MTHB_TRY(f, readClassifierFields(p, count, fields));
    // Written last, so a refusal anywhere in the list leaves names as it was.
    if (names != nullptr)
        MTHB_TRY(f, cstd_vector__assignElements(names, nameBlock, static_cast<intptr_t>(nameBytes)));
    return f.exit();
}

int32_t finishRecord(Parser &p)
{
    // A matching length and checksum don't show that the body used the whole payload, so this must
    // follow the body's reader.
    if (p.in.left() != 0)
        return p.refuse(CMATH_FORMAT_TRAILING_BYTES, p.offset());
    return 0;
}

} // namespace mthb::format
