// What a reader builds is bounded by the bytes present: the most the memory
// service holds during a read, measured by its byte counters, stays within a
// small multiple of the record's size for the contents that cost the most
// memory per byte (empty feature sets, untrained densities, empty models) and
// about twice the size for real statistics. A density held its matrices'
// elements inline once, which made an untrained one of 16 bytes on file take
// 7 KB in memory (450 times); these bounds catch a return of that.
#include <mthb/mthb.h>

#include "serializeFixture.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace serialize_test;

namespace {

// A model of `sets` feature sets of `indices` indices each, with untrained
// densities or none.
std::vector<uint8_t> modelOfEmptySets(uint32_t sets, uint32_t indices, bool densities)
{
    Forge f;
    f.i32(1).u32(sets);
    for (uint32_t i = 0; i < sets; ++i) {
        f.u32(indices);
        for (uint32_t k = 0; k < indices; ++k)
            f.i32(static_cast<int32_t>(k));
    }
    f.u32(densities ? sets : 0);
    if (densities)
        for (uint32_t i = 0; i < sets; ++i)
            f.i32(0).i32(0).u32(0);
    return record(kModel, f.b);
}

// A list of `models` models without sets.
std::vector<uint8_t> listOfEmptyModels(uint32_t models)
{
    Forge f;
    f.u32(models).u64(0);
    for (uint32_t i = 0; i < models; ++i)
        f.i32(static_cast<int32_t>(i)).u32(0).u32(0);
    return record(kModelList, f.b);
}

// A model of `sets` one-feature sets with trained densities (naive Bayes).
std::vector<uint8_t> naiveModel(uint32_t sets)
{
    Forge f;
    f.i32(1).u32(sets);
    for (uint32_t i = 0; i < sets; ++i)
        f.u32(1).i32(static_cast<int32_t>(i));
    f.u32(sets);
    for (uint32_t i = 0; i < sets; ++i)
        densityBody(f, 1, 5, 1, {0.5 * i}, {1.0 + i});
    return record(kModel, f.b);
}

// A density of n features, identity covariance.
std::vector<uint8_t> wideDensity(uint32_t n)
{
    std::vector<double> upper;
    for (uint32_t k = 0; k < n; ++k)
        for (uint32_t l = k; l < n; ++l)
            upper.push_back(k == l ? 1.0 : 0.0);
    Forge f;
    return record(kDensity, densityBody(f, 2, 10, n, std::vector<double>(n, 1.0), upper).b);
}

TEST(ReadMemory, AReaderHoldsASmallMultipleOfTheBytesPresent)
{
    const struct {
        const char *name;
        uint32_t kind;
        std::vector<uint8_t> bytes;
        double ratio; // the most held per byte of the record
    } cases[] = {
        // A set's container holds 32 indices inline (152 bytes for 4 on file).
        {"a model of 20000 empty sets, not adapted", kModel, modelOfEmptySets(20000, 0, false), 40},
        {"a model of 20000 empty sets with untrained densities", kModel, modelOfEmptySets(20000, 0, true), 20},
        {"a model of 5000 sets of 8 indices with untrained densities", kModel, modelOfEmptySets(5000, 8, true), 8},
        {"a list of 20000 models without sets", kModelList, listOfEmptyModels(20000), 8},
        {"a model of 5000 one-feature densities", kModel, naiveModel(5000), 12},
        // The full covariance from its triangle, and the statistics check's
        // packed copy of it.
        {"a density of 300 features", kDensity, wideDensity(300), 3.2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t peak = testing_support::peakBytesOf([&] { EXPECT_EQ(0, readLeakFree(c.kind, c.bytes)); });
        const double perByte = static_cast<double>(peak) / static_cast<double>(c.bytes.size());
        RecordProperty(c.name, std::to_string(perByte));
        EXPECT_LE(perByte, c.ratio) << peak << " bytes held for a record of " << c.bytes.size();
    }
}

} // namespace
