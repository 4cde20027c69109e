// libFuzzer harness of the stored format's readers. The input is handed as
// bytes from outside to each of the three readers, twice: as it is, and sealed
// (its length field and checksum made to match), so that mutations also reach
// the checks behind the checksum. Besides the sanitizers' reports, the harness
// stops on a broken promise: a failed read that returns anything but
// STATUS_BAD_FORMAT or leaves a block allocated; a record read whose writer
// does not give back exactly the bytes read; a record read that cannot be
// scored (any status is fine, a crash is not) or destructed.
#include <mthb/mthb.h>

#include "fuzzing.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using testing_support::liveBlocks;
using testing_support::require;
using testing_support::sealed;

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
    const int32_t s = cmath_PDFMultivariateNormal_constructFromBytes(&d, in.data(), static_cast<intptr_t>(in.size()));
    if (s < 0) {
        require(s == STATUS_BAD_FORMAT, "a density read failed with another status");
        return;
    }
    require(d.inverseValid == 0, "a density read with a cache");
    require(cmath_PDFMultivariateNormal_serialize(&d, bytes) >= 0, "a density read cannot be written");
    requireSameBytes(bytes, in);
    const int32_t n = d.sampleCount != 0 ? d.mean.rows : 0;
    Pattern pattern(n);
    double value = 0.0;
    cmath_PDFMultivariateNormal_logValue(&d, &pattern.p, &value);
    require(cmath_PDFMultivariateNormal_destruct(&d) >= 0, "density destruct");
}

void readModel(const std::vector<uint8_t> &in, cstd_vector *bytes)
{
    cmath_categoryModelBayesian m;
    const int32_t s = cmath_categoryModelBayesian_constructFromBytes(&m, in.data(), static_cast<intptr_t>(in.size()));
    if (s < 0) {
        require(s == STATUS_BAD_FORMAT, "a model read failed with another status");
        return;
    }
    require(cmath_categoryModelBayesian_serialize(&m, bytes) >= 0, "a model read cannot be written");
    requireSameBytes(bytes, in);
    cstd_vector list;
    require(cstd_vector_cmath_categoryModelBayesian_construct(&list, 0) >= 0, "list construct");
    require(cstd_vector__pushBack(&list, &m) >= 0, "list fill");
    classify(&list);
    require(cstd_vector__destruct(&list) >= 0, "list destruct");
    require(cmath_categoryModelBayesian_destruct(&m) >= 0, "model destruct");
}

void readList(const std::vector<uint8_t> &in, cstd_vector *bytes)
{
    cstd_vector models, names;
    require(cstd_vector__constructWithVtable(&names, 0, 1, nullptr) >= 0, "names construct");
    const int32_t s = cmath_categoryModelBayesian_constructListFromBytes(&models, &names, in.data(),
                                                                         static_cast<intptr_t>(in.size()));
    if (s < 0) {
        require(s == STATUS_BAD_FORMAT, "a list read failed with another status");
    } else {
        intptr_t nameBytes = 0;
        require(cstd_vector__getSize(&names, &nameBytes) >= 0, "names size");
        require(cmath_categoryModelBayesian_serializeList(&models, nameBytes != 0 ? &names : nullptr, bytes) >= 0,
                "a list read cannot be written");
        requireSameBytes(bytes, in);
        classify(&models);
        require(cstd_vector__destruct(&models) >= 0, "list destruct");
        // Without a names vector the same bytes read alike.
        require(cmath_categoryModelBayesian_constructListFromBytes(&models, nullptr, in.data(),
                                                                   static_cast<intptr_t>(in.size())) >= 0,
                "a list read only with a names vector");
        require(cstd_vector__destruct(&models) >= 0, "list destruct");
    }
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
