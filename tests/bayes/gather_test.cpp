// Cutting a pattern down to one dependent feature set.
#include "bayes/categoryModel.hpp"

#include "faultWalk.hpp"
#include "models.hpp"

#include <gtest/gtest.h>

#include <cstdint>

using testing_support::Pattern;

namespace {

struct Gathered {
    int32_t status;
    std::vector<double> values;
    std::vector<double> uncertainties;
    std::vector<int32_t> invalid;
};

// Gathers into a sub-pattern that already holds entries of every kind, so that
// what is replaced and what is kept both show.
Gathered gather(const std::vector<double> &values, const std::vector<double> &uncertainties,
                const std::vector<int64_t> &indices)
{
    Pattern pattern(values, uncertainties, {0, 1});
    cstd_vector32 set;
    EXPECT_EQ(0, cstd_vector32_construct(&set, 0));
    for (int64_t i : indices) {
        const uint32_t word = static_cast<uint32_t>(i);
        EXPECT_EQ(0, cstd_vector32_pushBack(&set, &word));
    }
    Pattern sub({-1, -2, -3}, {-4, -5, -6}, {7, 8});
    const int32_t status = mthb::gatherFeatureSet(&pattern.p, &set, &sub.p);
    EXPECT_EQ(0, cstd_vector32_destruct(&set));
    return {status, sub.values(), sub.uncertainties(), sub.invalid()};
}

} // namespace

TEST(GatherFeatureSet, CopiesTheSetsFeaturesInTheSetsOrder)
{
    const std::vector<double> v = {10, 11, 12, 13};
    const std::vector<double> u = {0.5, 1.5, 2.5, 3.5};
    struct Case {
        std::vector<double> uncertainties;
        std::vector<int64_t> set;
        std::vector<double> values;
        std::vector<double> expectedUncertainties;
    } cases[] = {
        {{}, {2, 0}, {12, 10}, {}},
        {u, {2, 0}, {12, 10}, {2.5, 0.5}},
        {u, {3, 1, 3}, {13, 11, 13}, {3.5, 1.5, 3.5}}, // a repeated index is copied again
        {{}, {0, 1, 2, 3}, v, {}},
        {u, {}, {}, {}}, // an empty set gives an empty sub-pattern
    };
    for (const Case &c : cases) {
        const Gathered g = gather(v, c.uncertainties, c.set);
        EXPECT_EQ(0, g.status);
        EXPECT_EQ(c.values, g.values);
        EXPECT_EQ(c.expectedUncertainties, g.uncertainties);
        // The pattern's invalid list is not consulted, the sub-pattern's not touched.
        EXPECT_EQ((std::vector<int32_t>{7, 8}), g.invalid);
    }
}

TEST(GatherFeatureSet, IndexOutsideThePatternIsADimensionMismatch)
{
    // Every index is checked before anything is written, so a refused set
    // leaves the sub-pattern as it was.
    const std::vector<double> v = {10, 11, 12};
    struct Case {
        std::vector<double> uncertainties;
        std::vector<int64_t> set;
    } cases[] = {
        {{}, {-1}},
        {{}, {3}},
        {{}, {INT32_MIN}},
        {{}, {INT32_MAX}},
        {{}, {0xFFFFFFFFll}},      // the word read as -1
        {{}, {1, 0, 1000000}},     // far past the inline entries: never read
        {{1, 2}, {2}},             // inside the values, past the uncertainties
        {{1, 2, 3}, {0, 3}},
    };
    for (const Case &c : cases) {
        const Gathered g = gather(v, c.uncertainties, c.set);
        EXPECT_EQ(STATUS_DIMENSION_MISMATCH, g.status);
        EXPECT_EQ((std::vector<double>{-1, -2, -3}), g.values);
        EXPECT_EQ((std::vector<double>{-4, -5, -6}), g.uncertainties);
    }
}

TEST(GatherFeatureSet, EveryContainerFailureIsReturnedUnchanged)
{
    // Past the inline entries, so the sub-pattern's resizes allocate.
    std::vector<double> values(40), uncertainties(40);
    std::vector<int64_t> set;
    for (int i = 0; i < 40; ++i) {
        values[static_cast<size_t>(i)] = i;
        uncertainties[static_cast<size_t>(i)] = 0.5 * i;
        set.push_back(39 - i);
    }
    Pattern pattern(values, uncertainties);
    cstd_vector32 indices;
    ASSERT_EQ(0, cstd_vector32_construct(&indices, 0));
    for (int64_t i : set) {
        const uint32_t word = static_cast<uint32_t>(i);
        ASSERT_EQ(0, cstd_vector32_pushBack(&indices, &word));
    }
    for (int32_t mode : {CSYS_FAULT_TRANSIENT, CSYS_FAULT_PERSISTENT}) {
        const int64_t points = testing_support::walkFaults(
            [&](const testing_support::FaultPoint &fp) {
                Pattern sub;
                fp.arm();
                const int32_t s = mthb::gatherFeatureSet(&pattern.p, &indices, &sub.p);
                fp.disarm();
                if (s >= 0) {
                    EXPECT_EQ(39.0, sub.values().front());
                    EXPECT_EQ(0.0, sub.uncertainties().back());
                }
                return s;
            },
            {mode});
        EXPECT_GE(points, 10); // six queries, two resizes (each with its allocation), two starts
    }
    ASSERT_EQ(0, cstd_vector32_destruct(&indices));
}
