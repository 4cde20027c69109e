// Lifecycle of the density: construct, constructCopy, assign, destruct, with the
// fault walk over each.
#include <mthb/mthb.h>

#include "densityFixture.hpp"
#include "faultWalk.hpp"

#include <gtest/gtest.h>

using namespace normal_test;
using testing_support::FaultPoint;
using testing_support::walkFaults;

namespace {

// A trained 20-feature density with its cache filled: its matrices live on the
// heap, so copies allocate and a leak would show.
void makeCached(cmath_PDFMultivariateNormal &d, int32_t identifier)
{
    // The seed is the identifier, so the same identifier rebuilds the same density and different
    // ones give different covariances.
    std::mt19937_64 rng(static_cast<uint64_t>(identifier));
    const size_t n = 20;
    std::vector<double> mean(n, static_cast<double>(identifier));
    // The sample count also follows the identifier: 4 gives 7 and 9 gives 12. Two densities made
    // here thus differ in their scalars too, and a field that was not copied shows up.
    setStatistics(d, mean, randomCovariance(n, rng), 3 + identifier);
    d.identifier = identifier;
    // A pattern without uncertainties or invalid features takes the full way, the one that fills
    // the cache. The assertion on inverseValid below guards this assumption for the tests that
    // rely on it.
    Pattern p(mean);
    double value = 0;
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_logValue(&d, &p.p, &value));
    ASSERT_EQ(1, d.inverseValid);
}

} // namespace

TEST(DensityLifecycle, FreshAndDestructedDensitiesAreZero)
{
    // A bare density instead of the Density owner, because the test destructs it itself and reads
    // its fields afterwards; the owner would destruct it a second time.
    cmath_PDFMultivariateNormal d;
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_construct(&d));
    const Snapshot fresh = snapshot(d);
    EXPECT_EQ(0, fresh.identifier);
    EXPECT_EQ(0, fresh.sampleCount);
    EXPECT_EQ(0, fresh.inverseValid);
    EXPECT_EQ(0.0, fresh.logDeterminant);
    for (int32_t s : fresh.shapes)
        EXPECT_EQ(0, s);
    // Every scalar is now set and the matrices hold data, so the zeros checked after destruct must
    // come from destruct itself.
    makeCached(d, 5);
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_destruct(&d));
    EXPECT_EQ(0, d.identifier);
    EXPECT_EQ(0, d.sampleCount);
    EXPECT_EQ(0, d.inverseValid);
    EXPECT_EQ(0.0, d.logDeterminant);
}

TEST(DensityLifecycle, CopiesCarryStatisticsAndCache)
{
    Density source, target;
    makeCached(source.d, 4);
    // The target already has its own statistics and a filled cache, so assign has to replace old
    // content, not merely fill an empty density.
    makeCached(target.d, 9);
    const Snapshot original = snapshot(source.d);
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_assign(&target.d, &source.d));
    expectSame(original, snapshot(target.d));

    // Left uninitialised on purpose: constructCopy takes raw storage, unlike assign, which needs a
    // constructed target. It must be destructed by hand at the end.
    cmath_PDFMultivariateNormal copy;
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_constructCopy(&copy, &source.d));
    expectSame(original, snapshot(copy));
    // The copy is deep: changing it leaves the source alone.
    copy.mean.rowPointers[0][0] += 1.0;
    expectSame(original, snapshot(source.d));
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_destruct(&copy));
}

TEST(DensityLifecycle, SelfAssignAndSelfCopy)
{
    Density d;
    makeCached(d.d, 2);
    const Snapshot before = snapshot(d.d);
    EXPECT_EQ(0, cmath_PDFMultivariateNormal_assign(&d.d, &d.d));
    expectSame(before, snapshot(d.d));

    // constructCopy onto itself constructs afresh: an empty density. The old
    // matrices are released first so the test leaks nothing.
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_destruct(&d.d));
    EXPECT_EQ(0, cmath_PDFMultivariateNormal_constructCopy(&d.d, &d.d));
    // The density is constructed again at this point, which the destructor of d relies on when the
    // test ends.
    EXPECT_EQ(0, d.d.sampleCount);
    EXPECT_EQ(0, d.d.mean.rows);
}

TEST(DensityLifecycle, FaultWalkConstruct)
{
    const int64_t points = walkFaults([](const FaultPoint &fp) {
        cmath_PDFMultivariateNormal d;
        fp.arm();
        const int32_t status = cmath_PDFMultivariateNormal_construct(&d);
        fp.disarm();
        // Negative statuses are failures. After one, nothing is destructed here, so construct
        // itself must have released whatever it had already acquired.
        if (status >= 0) {
            EXPECT_EQ(0, cmath_PDFMultivariateNormal_destruct(&d));
        }
        return status;
    });
    // The count is exact, so a construct that gains or loses a step that can fail needs a new
    // number here.
    EXPECT_EQ(3, points);
}

TEST(DensityLifecycle, FaultWalkConstructCopy)
{
    Density source;
    makeCached(source.d, 6);
    const Snapshot original = snapshot(source.d);
    for (int32_t mode : {CSYS_FAULT_TRANSIENT, CSYS_FAULT_PERSISTENT}) {
        const int64_t points = walkFaults(
            [&](const FaultPoint &fp) {
                cmath_PDFMultivariateNormal d;
                fp.arm();
                const int32_t status = cmath_PDFMultivariateNormal_constructCopy(&d, &source.d);
                fp.disarm();
                if (status >= 0) {
                    // The copy is compared with a snapshot taken before the walk, so damage to the
                    // source by an earlier failed round would show as well.
                    expectSame(original, snapshot(d));
                    EXPECT_EQ(0, cmath_PDFMultivariateNormal_destruct(&d));
                }
                return status;
            },
            {mode});
        EXPECT_GT(points, 5);
    }
}

// A failed assign leaves the target constructed, with inverseValid 0 and every
// scalar but the flag as it was.
TEST(DensityLifecycle, FaultWalkAssign)
{
    Density source;
    makeCached(source.d, 6);
    const Snapshot original = snapshot(source.d);
    for (int32_t mode : {CSYS_FAULT_TRANSIENT, CSYS_FAULT_PERSISTENT}) {
        const int64_t points = walkFaults(
            [&](const FaultPoint &fp) {
                // A new target for every failure point, because a failed assign may leave the
                // matrices of its target changed. Its owner also checks, on leaving the scope,
                // that the target can still be destructed.
                Density d;
                makeCached(d.d, 1);
                const Snapshot before = snapshot(d.d);
                fp.arm();
                const int32_t status = cmath_PDFMultivariateNormal_assign(&d.d, &source.d);
                fp.disarm();
                if (status >= 0) {
                    expectSame(original, snapshot(d.d));
                } else {
                    // The matrices may be partly replaced by now, so the old cache must not count
                    // as valid; a later evaluation would otherwise mix it with statistics it was
                    // not computed from. The matrices themselves are not compared for this reason.
                    EXPECT_EQ(0, d.d.inverseValid);
                    EXPECT_EQ(before.identifier, d.d.identifier);
                    EXPECT_EQ(before.sampleCount, d.d.sampleCount);
                }
                return status;
            },
            {mode});
        EXPECT_GE(points, 3);
    }
}
