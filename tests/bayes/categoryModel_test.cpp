// The category model record: lifecycle and dependent feature sets.
#include <mthb/mthb.h>

#include "faultWalk.hpp"
#include "models.hpp"

#include <gtest/gtest.h>

#include <cstring>

using testing_support::elements;
using testing_support::FaultPoint;
using testing_support::FeatureSets;
using testing_support::Model;
using testing_support::Sets;
using testing_support::walkFaults;

namespace {

// Two sets, adapted with three samples, the cache of the first density filled
// by a score: every member of the record holds something to copy.
void makeAdapted(Model &model)
{
    // The samples restricted to set {0, 1} are (1, 2), (2, 5) and (4, 3), which do not lie on one
    // line, so that density's covariance can be inverted and the score below succeeds. Two samples
    // alone would leave it singular.
    model.setSets({{0, 1}, {2}});
    model.m.identifier = 42;
    ASSERT_EQ(0, model.adapt({1, 2, 3}));
    ASSERT_EQ(0, model.adapt({2, 5, 4}));
    ASSERT_EQ(0, model.adapt({4, 3, 8}));
    testing_support::Pattern p({2, 3, 4});
    double score = 0;
    ASSERT_EQ(0, cmath_categoryModelBayesian_matchScore(&model.m, &p.p, &score));
}

// Compares the contents, not the addresses, with exact equality: a copy computes nothing anew, so
// no rounding is allowed for. A failing ASSERT ends only this helper; the calling test goes on.
void expectSameModel(const cmath_categoryModelBayesian &expected, const cmath_categoryModelBayesian &actual)
{
    EXPECT_EQ(expected.identifier, actual.identifier);
    EXPECT_EQ(Sets::read(expected.dependentFeatureSets), Sets::read(actual.dependentFeatureSets));
    int32_t n = 0, m = 0;
    const void *a = nullptr, *b = nullptr;
    ASSERT_EQ(0, cstd_vector__getSize32(&expected.densities, &n));
    ASSERT_EQ(0, cstd_vector__getSize32(&actual.densities, &m));
    // The loop indexes both arrays by n, so unequal counts must stop here before one is read past
    // its end.
    ASSERT_EQ(n, m);
    ASSERT_EQ(0, cstd_vector__getBeginConst(&expected.densities, &a));
    ASSERT_EQ(0, cstd_vector__getBeginConst(&actual.densities, &b));
    for (int32_t i = 0; i < n; ++i) {
        const auto &x = static_cast<const cmath_PDFMultivariateNormal *>(a)[i];
        const auto &y = static_cast<const cmath_PDFMultivariateNormal *>(b)[i];
        EXPECT_EQ(x.sampleCount, y.sampleCount);
        EXPECT_EQ(elements(x.mean), elements(y.mean));
        EXPECT_EQ(elements(x.covariance), elements(y.covariance));
        EXPECT_EQ(x.inverseValid, y.inverseValid);
        // The cached inverse and log determinant are compared only where the expected density
        // marks them valid; the flags themselves were compared just before.
        if (x.inverseValid) {
            EXPECT_EQ(elements(x.inverseCovariance), elements(y.inverseCovariance));
            EXPECT_EQ(x.logDeterminant, y.logDeterminant);
        }
    }
}

} // namespace

TEST(CategoryModel, FreshModelIsEmpty)
{
    cmath_categoryModelBayesian m;
    // A nonzero fill shows that construct sets the members itself and does not rely on zeroed
    // memory.
    std::memset(&m, 0x5A, sizeof m);
    ASSERT_EQ(0, cmath_categoryModelBayesian_construct(&m));
    EXPECT_EQ(0, m.identifier);
    EXPECT_TRUE(Sets::read(m.dependentFeatureSets).empty());
    int32_t n = -1;
    ASSERT_EQ(0, cstd_vector__getSize32(&m.densities, &n));
    EXPECT_EQ(0, n);
    intptr_t elementSize = 0;
    ASSERT_EQ(0, cstd_vector__getElementSize(&m.densities, &elementSize));
    EXPECT_EQ(static_cast<intptr_t>(sizeof(cmath_PDFMultivariateNormal)), elementSize);
    // Set to nonzero so that the 0 read after destruct proves a reset.
    m.identifier = 9;
    ASSERT_EQ(0, cmath_categoryModelBayesian_destruct(&m));
    EXPECT_EQ(0, m.identifier);
}

TEST(CategoryModel, SetsRoundTripAndLeaveTheDensities)
{
    // Unsorted, empty, repeating and negative entries are all stored as given; indices are checked
    // against a sample only when the model adapts.
    const FeatureSets sets = {{3, 0}, {}, {1, 1, 2}, {-1}};
    Model model;
    model.setSets(sets);
    EXPECT_EQ(sets, model.sets());
    // Starts with a set of its own, so the comparison also shows that the getter replaces the
    // contents and does not append.
    Sets out({{9}});
    ASSERT_EQ(0, cmath_categoryModelBayesian_getDependentFeatureSets(&model.m, &out.v));
    EXPECT_EQ(sets, Sets::read(out.v));

    Model adapted;
    makeAdapted(adapted);
    const std::vector<double> mean = elements(adapted.density(0).mean);
    // Three sets now face two densities. Setting them succeeds and keeps the training; the
    // differing numbers are reported only by a later adapt.
    adapted.setSets({{2, 1}, {0}, {1}});
    EXPECT_EQ(2, adapted.densityCount());
    EXPECT_EQ((std::vector<int32_t>{3, 3}), adapted.sampleCounts());
    EXPECT_EQ(mean, elements(adapted.density(0).mean));
}

TEST(CategoryModel, CopiesHoldEqualSetsDensitiesAndCaches)
{
    Model source;
    makeAdapted(source);
    // Without a valid cache here, expectSameModel would skip the inverse and the copies' caches
    // would go unchecked.
    ASSERT_EQ(1, source.density(0).inverseValid);

    // The target already holds a set and an identifier, so assign has to replace them.
    Model assigned({{7}}, 3);
    ASSERT_EQ(0, cmath_categoryModelBayesian_assign(&assigned.m, &source.m));
    expectSameModel(source.m, assigned.m);

    cmath_categoryModelBayesian copy;
    ASSERT_EQ(0, cmath_categoryModelBayesian_constructCopy(&copy, &source.m));
    expectSameModel(source.m, copy);
    ASSERT_EQ(0, cmath_categoryModelBayesian_destruct(&copy));

    // Assigning a model to itself changes nothing.
    ASSERT_EQ(0, cmath_categoryModelBayesian_assign(&source.m, &source.m));
    EXPECT_EQ(42, source.m.identifier);
    EXPECT_EQ((std::vector<int32_t>{3, 3}), source.sampleCounts());
}

TEST(CategoryModel, FaultWalkOverTheLifecycle)
{
    Model source;
    makeAdapted(source);
    for (int32_t mode : {CSYS_FAULT_TRANSIENT, CSYS_FAULT_PERSISTENT}) {
        walkFaults(
            [&](const FaultPoint &fp) {
                cmath_categoryModelBayesian copy;
                // Armed around the one call only, so that neither the setup nor the comparisons
                // meet an injected fault.
                fp.arm();
                const int32_t s = cmath_categoryModelBayesian_constructCopy(&copy, &source.m);
                fp.disarm();
                if (s >= 0) {
                    expectSameModel(source.m, copy);
                    // The copy is destructed only after success; a failed constructCopy leaves the
                    // caller nothing to release. EXPECT is used since ASSERT cannot return from a
                    // lambda that yields a status.
                    EXPECT_EQ(0, cmath_categoryModelBayesian_destruct(&copy));
                }
                return s;
            },
            {mode});
        walkFaults(
            [&](const FaultPoint &fp) {
                // Built anew at each fault point, because a failed assign may have changed the
                // target's sets or densities.
                Model target({{5}}, 7);
                fp.arm();
                const int32_t s = cmath_categoryModelBayesian_assign(&target.m, &source.m);
                fp.disarm();
                // A failed copy leaves the identifier; a done one copies everything.
                if (s >= 0)
                    expectSameModel(source.m, target.m);
                else
                    EXPECT_EQ(7, target.m.identifier);
                return s;
            },
            {mode});
    }
}

TEST(CategoryModel, FailingReleasesAreReturnedAndLeaveTheRest)
{
    Model model;
    makeAdapted(model);
    // The first release is that of the sets: the densities and identifier stay.
    csys_faultInjection_arm(1, CSYS_STATUS_INJECTED_FAULT, CSYS_FAULT_TRANSIENT | CSYS_FAULT_RELEASES);
    // EXPECT, not ASSERT: an early return would leave the fault armed for whatever runs next.
    EXPECT_EQ(CSYS_STATUS_INJECTED_FAULT, cmath_categoryModelBayesian_destruct(&model.m));
    csys_faultInjection_disarm();
    // A complete destruct sets the identifier to 0, so 42 shows that it stopped at the failed
    // release.
    EXPECT_EQ(42, model.m.identifier);
    EXPECT_EQ(2, model.densityCount());
}
