// libFuzzer harness of the stored format's readers. The input is handed as
// bytes from outside to each of the readers, twice: as it is, and sealed (its
// length field and checksum made to match), so that mutations also reach the
// checks behind the checksum. Besides the sanitizers' reports, the harness
// stops on a broken promise:
//  - a failed read that returns anything but STATUS_BAD_FORMAT, leaves a block
//    allocated, or gives no reason (or an offset outside the bytes);
//  - an explanation (cmath_format_explain) that disagrees with the reader of
//    its kind, in verdict, reason or offset, or with the Bounded reader;
//  - a dimension bound that refuses with another reason than the bound, or
//    accepts what the unbounded reader refuses;
//  - a record read whose writer does not give back exactly the bytes read
//    (a version-2 list through the classifier's writer with its fields);
//  - the classifier reader (constructClassifierFromBytes) disagreeing with the
//    plain list reader, or changing the caller's names or fields on failure;
//  - a record read that cannot be scored (any status is fine, a crash is not)
//    or destructed.
#include <mthb/mthb.h>

#include "fuzzing.hpp"
#include "serialize/classifierRecord.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using testing_support::liveBlocks;
using testing_support::require;
using testing_support::sealed;

// A reader's refusal, as the explanation must give it: the reader's status,
// and its problem.
struct Verdict {
    int32_t status;
    cmath_formatProblem problem;
};

// The explanation agrees with the reader of kind: the same verdict, reason and
// offset; a refusal has a reason and an offset inside the bytes.
void requireExplained(const std::vector<uint8_t> &in, uint32_t kind, const Verdict &read)
{
    const bool refused = read.status == STATUS_BAD_FORMAT;
    require(read.status >= 0 || refused, "a read failed with another status than STATUS_BAD_FORMAT");
    require(refused == (read.problem.reason != CMATH_FORMAT_OK), "a refusal without a reason, or a reason without one");
    require(read.problem.offset >= -1 && read.problem.offset <= static_cast<int64_t>(in.size()),
            "a refusal's offset outside the bytes");
    cmath_formatProblem explained{-1, -1};
    require(cmath_format_explain(in.data(), static_cast<intptr_t>(in.size()), static_cast<int32_t>(kind), 0,
                                 &explained) == 0,
            "the explanation failed");
    require(explained.reason == read.problem.reason && explained.offset == read.problem.offset,
            "the explanation differs from the reader");
    if (read.problem.reason != CMATH_FORMAT_OTHER_KIND) {
        cmath_formatProblem any{-1, -1};
        require(cmath_format_explain(in.data(), static_cast<intptr_t>(in.size()), CMATH_FORMAT_KIND_ANY, 0, &any) == 0 &&
                    any.reason == read.problem.reason && any.offset == read.problem.offset,
                "the explanation of any kind differs from the reader of the record's kind");
    }
}

// A bound of 2 features refuses with its own reason only, and only what the
// unbounded reader reads (or refuses later in the bytes).
void requireBounded(const Verdict &unbounded, const Verdict &bounded)
{
    if (bounded.status >= 0) {
        require(unbounded.status >= 0, "a bound accepted what the unbounded reader refuses");
        return;
    }
    require(bounded.status == STATUS_BAD_FORMAT, "a bounded read failed with another status");
    if (bounded.problem.reason != CMATH_FORMAT_DIMENSION_LIMIT)
        require(bounded.problem.reason == unbounded.problem.reason && bounded.problem.offset == unbounded.problem.offset,
                "a bound changed the reason of a refusal");
    else // the bound is at the density's dimension, 8 bytes into it; the statistics check refuses at its start
        require(unbounded.status >= 0 || unbounded.problem.offset >= bounded.problem.offset - 8,
                "a bound refused at a density the unbounded reader had refused before");
}

constexpr int32_t kBound = 2;

// The bytes of a density or model record as version 1 gives them, the one
// their writers write: version 2 gives these kinds the same body.
std::vector<uint8_t> asVersion1(const std::vector<uint8_t> &in)
{
    std::vector<uint8_t> b = in;
    b[8] = 1;
    const uint32_t crc = testing_support::referenceCrc(b.data(), b.size() - 4);
    for (int k = 0; k < 4; ++k)
        b[b.size() - 4 + static_cast<size_t>(k)] = static_cast<uint8_t>(crc >> (8 * k));
    return b;
}

// The writer's bytes must be the bytes read.
void requireSameBytes(const cstd_vector *written, const std::vector<uint8_t> &read)
{
    const void *begin = nullptr;
    intptr_t n = 0;
    require(cstd_vector__getBeginSizeConst(written, &begin, &n) >= 0, "bytes size query");
    const auto *b = static_cast<const uint8_t *>(begin);
    require(static_cast<size_t>(n) == read.size() && std::vector<uint8_t>(b, b + n) == read,
            "a record read is written back as other bytes");
}

// A pattern of n values (every feature valid).
struct Pattern {
    cmath_featurePattern p;
    explicit Pattern(int32_t n)
    {
        require(cmath_featurePattern_construct(&p) >= 0, "pattern construct");
        for (int32_t i = 0; i < n; ++i) {
            const double v = 0.25 * (i % 7) - 0.5;
            require(cstd_vectord_pushBack(&p.values, &v) >= 0, "pattern fill");
        }
    }
    ~Pattern() { require(cmath_featurePattern_destruct(&p) >= 0, "pattern destruct"); }
};

// The largest feature index of the models' sets plus one, or -1 when a pattern
// that long is not worth building.
int32_t patternLength(const cmath_categoryModelBayesian *models, int32_t count)
{
    int64_t length = 0;
    for (int32_t m = 0; m < count; ++m) {
        int32_t sets = 0;
        const cstd_vector32 *set = nullptr;
        require(cstd_vector_vector32_getSize(&models[m].dependentFeatureSets, &sets) >= 0, "set count");
        require(cstd_vector_vector32_getBeginConst(&models[m].dependentFeatureSets, &set) >= 0, "sets");
        for (int32_t s = 0; s < sets; ++s) {
            int32_t n = 0;
            const uint32_t *indices = nullptr;
            require(cstd_vector32_getSize(&set[s], &n) >= 0, "set size");
            require(cstd_vector32_getBeginConst(&set[s], &indices) >= 0, "set indices");
            for (int32_t k = 0; k < n; ++k)
                if (static_cast<int64_t>(indices[k]) + 1 > length)
                    length = static_cast<int64_t>(indices[k]) + 1;
        }
    }
    return length <= 4096 ? static_cast<int32_t>(length) : -1;
}

// Scores a pattern of the right length against a list of models: a status
// either way, the result sized to the list on success.
void classify(cstd_vector *models)
{
    int32_t count = 0;
    const void *begin = nullptr;
    require(cstd_vector__getSize32(models, &count) >= 0, "model count");
    require(cstd_vector__getBeginConst(models, &begin) >= 0, "models");
    const int32_t length = patternLength(static_cast<const cmath_categoryModelBayesian *>(begin), count);
    if (length < 0)
        return;
    Pattern pattern(length);
    cmath_classifierResult result;
    require(cmath_classifierResult_construct(&result) >= 0, "result construct");
    if (cmath_categoryModelBayesian_classify(models, &pattern.p, &result) >= 0) {
        int32_t entries = -1;
        require(cstd_vector__getSize32(&result, &entries) >= 0 && entries == count, "one entry per model");
    }
    require(cmath_classifierResult_destruct(&result) >= 0, "result destruct");
}

void readDensity(const std::vector<uint8_t> &in, cstd_vector *bytes)
{
    cmath_PDFMultivariateNormal d;
    const auto size = static_cast<intptr_t>(in.size());
    Verdict bounded{0, {}};
    bounded.status = cmath_PDFMultivariateNormal_constructFromBytesBounded(&d, in.data(), size, kBound, &bounded.problem);
    if (bounded.status >= 0)
        require(cmath_PDFMultivariateNormal_destruct(&d) >= 0, "density destruct");
    Verdict read{0, {}};
    read.status = cmath_PDFMultivariateNormal_constructFromBytesBounded(&d, in.data(), size, 0, &read.problem);
    requireExplained(in, CMATH_FORMAT_KIND_DENSITY, read);
    requireBounded(read, bounded);
    if (read.status < 0)
        return;
    require(cmath_PDFMultivariateNormal_destruct(&d) >= 0, "density destruct");
    require(cmath_PDFMultivariateNormal_constructFromBytes(&d, in.data(), size) >= 0,
            "the plain reader refuses what the Bounded one reads");
    require(d.inverseValid == 0, "a density read with a cache");
    require(cmath_PDFMultivariateNormal_serialize(&d, bytes) >= 0, "a density read cannot be written");
    requireSameBytes(bytes, asVersion1(in));
    const int32_t n = d.sampleCount != 0 ? d.mean.rows : 0;
    Pattern pattern(n);
    double value = 0.0;
    cmath_PDFMultivariateNormal_logValue(&d, &pattern.p, &value);
    require(cmath_PDFMultivariateNormal_destruct(&d) >= 0, "density destruct");
}

void readModel(const std::vector<uint8_t> &in, cstd_vector *bytes)
{
    cmath_categoryModelBayesian m;
    const auto size = static_cast<intptr_t>(in.size());
    Verdict bounded{0, {}};
    bounded.status = cmath_categoryModelBayesian_constructFromBytesBounded(&m, in.data(), size, kBound, &bounded.problem);
    if (bounded.status >= 0)
        require(cmath_categoryModelBayesian_destruct(&m) >= 0, "model destruct");
    Verdict read{0, {}};
    read.status = cmath_categoryModelBayesian_constructFromBytesBounded(&m, in.data(), size, 0, &read.problem);
    requireExplained(in, CMATH_FORMAT_KIND_MODEL, read);
    requireBounded(read, bounded);
    if (read.status < 0)
        return;
    require(cmath_categoryModelBayesian_destruct(&m) >= 0, "model destruct");
    require(cmath_categoryModelBayesian_constructFromBytes(&m, in.data(), size) >= 0,
            "the plain reader refuses what the Bounded one reads");
    require(cmath_categoryModelBayesian_serialize(&m, bytes) >= 0, "a model read cannot be written");
    requireSameBytes(bytes, asVersion1(in));
    cstd_vector list;
    require(cstd_vector_cmath_categoryModelBayesian_construct(&list, 0) >= 0, "list construct");
    require(cstd_vector__pushBack(&list, &m) >= 0, "list fill");
    classify(&list);
    require(cstd_vector__destruct(&list) >= 0, "list destruct");
    require(cmath_categoryModelBayesian_destruct(&m) >= 0, "model destruct");
}

// The classifier reader on the same bytes: it reads exactly what the plain
// reader reads, leaves the caller's names and fields as they were when it
// fails, and on success its fields and the models written back by the
// writer of the record's version give the bytes read.
void readClassifier(const std::vector<uint8_t> &in, const Verdict &plain, cstd_vector *bytes)
{
    using namespace mthb::format;
    ClassifierFields fields;
    require(constructClassifierFields(&fields) >= 0, "fields construct");
    fields.width = 77; // something a failed read must leave
    cstd_vector models, names;
    require(cstd_vector__constructWithVtable(&names, 0, 1, nullptr) >= 0, "names construct");
    require(cstd_vector__assignElements(&names, "x", 2) >= 0, "names fill");
    int32_t version = -1;
    FormatProblem problem{-1, -1};
    const int32_t s = constructClassifierFromBytes(&models, &names, &fields, &version, in.data(),
                                                   static_cast<intptr_t>(in.size()), &problem);
    require(s == plain.status && problem.reason == plain.problem.reason && problem.offset == plain.problem.offset,
            "the classifier reader differs from the plain list reader");
    if (s < 0) {
        intptr_t n = 0;
        require(fields.width == 77 && version == -1 && cstd_vector__getSize(&names, &n) >= 0 && n == 2,
                "a failed classifier read changed its outputs");
    } else {
        intptr_t nameBytes = 0;
        require(cstd_vector__getSize(&names, &nameBytes) >= 0, "names size");
        const cstd_vector *written = nameBytes != 0 ? &names : nullptr;
        if (version == 1)
            require(cmath_categoryModelBayesian_serializeList(&models, written, bytes) >= 0,
                    "a version-1 list read cannot be written");
        else
            require(serializeClassifier(&models, written, &fields, bytes) >= 0, "a classifier read cannot be written");
        requireSameBytes(bytes, in);
        require(cstd_vector__destruct(&models) >= 0, "list destruct");
    }
    require(cstd_vector__destruct(&names) >= 0, "names destruct");
    require(destructClassifierFields(&fields) >= 0, "fields destruct");
}

void readList(const std::vector<uint8_t> &in, cstd_vector *bytes)
{
    cstd_vector models, names;
    const auto size = static_cast<intptr_t>(in.size());
    require(cstd_vector__constructWithVtable(&names, 0, 1, nullptr) >= 0, "names construct");
    Verdict bounded{0, {}};
    bounded.status =
        cmath_categoryModelBayesian_constructListFromBytesBounded(&models, nullptr, in.data(), size, kBound, &bounded.problem);
    if (bounded.status >= 0)
        require(cstd_vector__destruct(&models) >= 0, "list destruct");
    Verdict read{0, {}};
    read.status =
        cmath_categoryModelBayesian_constructListFromBytesBounded(&models, &names, in.data(), size, 0, &read.problem);
    requireExplained(in, CMATH_FORMAT_KIND_MODEL_LIST, read);
    requireBounded(read, bounded);
    if (read.status >= 0) {
        classify(&models);
        require(cstd_vector__destruct(&models) >= 0, "list destruct");
        // The plain reader, without a names vector, reads the same bytes alike.
        require(cmath_categoryModelBayesian_constructListFromBytes(&models, nullptr, in.data(), size) >= 0,
                "a list read only with a names vector, or only by the Bounded reader");
        require(cstd_vector__destruct(&models) >= 0, "list destruct");
    }
    readClassifier(in, read, bytes);
    require(cstd_vector__destruct(&names) >= 0, "names destruct");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int64_t before = liveBlocks();
    cstd_vector bytes;
    require(cstd_vector__constructWithVtable(&bytes, 0, 1, nullptr) >= 0, "bytes construct");
    for (const std::vector<uint8_t> &in : {std::vector<uint8_t>(data, data + size), sealed(data, size)}) {
        readDensity(in, &bytes);
        readModel(in, &bytes);
        readList(in, &bytes);
    }
    require(cstd_vector__destruct(&bytes) >= 0, "bytes destruct");
    require(liveBlocks() == before, "blocks left allocated");
    return 0;
}
