// Feature pattern and classifier result lifecycles, and the validity query.
#include <mthb/mthb.h>

#include "faultWalk.hpp"
#include "records.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

using testing_support::FaultPoint;
using testing_support::Pattern;
using testing_support::walkFaults;

namespace {

// More entries than a vector keeps inline, so copies allocate and a leak shows.
std::vector<double> longValues(size_t n = 40)
{
    // The values run 1, 2, ..., 40 for the default length. No two are equal, so a copy that shifts
    // or repeats an entry fails the comparisons, and the first entry is known to be 1.0.
    std::vector<double> v(n);
    std::iota(v.begin(), v.end(), 1.0);
    return v;
}

// Gives the number of points the fault injection has seen and ignores mode. The tests call it
// after disarm, so they rely on the counters keeping their values once the injection is switched
// off.
int64_t countPoints(int32_t mode)
{
    int64_t points = 0;
    csys_faultInjection_counters(&points, nullptr);
    (void)mode;
    return points;
}

} // namespace

TEST(FeaturePattern, FreshPatternIsEmptyAndEveryIndexValid)
{
    Pattern p;
    EXPECT_TRUE(p.values().empty());
    EXPECT_TRUE(p.uncertainties().empty());
    EXPECT_TRUE(p.invalid().empty());
    for (int32_t index : {0, 3, -1, INT32_MIN, INT32_MAX}) {
        // -7 is neither of the two answers, so a call that returned 0 without writing the flag
        // would be caught.
        int32_t valid = -7;
        ASSERT_EQ(0, cmath_featurePattern_isValid(&p.p, index, &valid));
        EXPECT_EQ(1, valid) << index;
    }
}

TEST(FeaturePattern, ValidityFollowsTheInvalidList)
{
    struct Case {
        std::vector<int32_t> invalid;
        int32_t index;
        int32_t expected;
    } cases[] = {
        {{3}, 3, 0},    {{3}, 2, 1},    {{3}, 4, 1},   {{3, 3}, 3, 0},
        {{1, 3}, 3, 0}, {{3}, 100, 1}, // an index beyond the values that is not listed is valid
    };
    for (const Case &c : cases) {
        // Listing 3 twice gives the same 0 as listing it once, and {1, 3} shows that the search
        // goes on past a first entry that does not match.
        Pattern p({1, 2, 3, 4, 5}, {}, c.invalid);
        int32_t valid = -7;
        ASSERT_EQ(0, cmath_featurePattern_isValid(&p.p, c.index, &valid));
        EXPECT_EQ(c.expected, valid) << "index " << c.index;
    }
}

TEST(FeaturePattern, FailedQueryLeavesTheFlag)
{
    Pattern p({1, 2}, {}, {1});
    // The query passes at least two points that can fail. Index 1 is listed, so a success would
    // write 0; the flag still holding -7 after a failure at either point shows that it is written
    // only once both have been passed.
    for (int64_t n : {1, 2}) {
        int32_t valid = -7;
        csys_faultInjection_arm(n, CSYS_STATUS_INJECTED_FAULT, CSYS_FAULT_TRANSIENT);
        EXPECT_EQ(CSYS_STATUS_INJECTED_FAULT, cmath_featurePattern_isValid(&p.p, 1, &valid));
        csys_faultInjection_disarm();
        EXPECT_EQ(-7, valid);
    }
}

TEST(FeaturePattern, CopiesAreDeepAndOrdered)
{
    Pattern source(longValues(), longValues(), {4, 1, 7});
    // One value is already held here, so assign has to replace and grow a vector, while
    // constructCopy below starts from raw storage. The invalid list 4, 1, 7 is unsorted so that a
    // copy which sorts it would show.
    Pattern assigned({9});
    ASSERT_EQ(0, cmath_featurePattern_assign(&assigned.p, &source.p));
    cmath_featurePattern copied;
    ASSERT_EQ(0, cmath_featurePattern_constructCopy(&copied, &source.p));
    const cmath_featurePattern *copies[] = {&assigned.p, &copied};
    for (const cmath_featurePattern *c : copies) {
        EXPECT_EQ(source.values(), testing_support::toVector(c->values));
        EXPECT_EQ(source.uncertainties(), testing_support::toVector(c->uncertainties));
        EXPECT_EQ((std::vector<int32_t>{4, 1, 7}), testing_support::toVector(c->invalidFeatures));
    }
    // A change to a copy leaves the source alone.
    double *v = nullptr;
    ASSERT_EQ(0, cstd_vectord_getBegin(&copied.values, &v));
    v[0] = -1;
    EXPECT_EQ(1.0, source.values()[0]);
    ASSERT_EQ(0, cmath_featurePattern_destruct(&copied));
}

TEST(FeaturePattern, SelfAssignAndSelfCopy)
{
    Pattern p({1, 2}, {0.5, 0.5}, {1});
    // An assign that emptied its target before reading the source would lose the values here,
    // because both are the same object.
    ASSERT_EQ(0, cmath_featurePattern_assign(&p.p, &p.p));
    EXPECT_EQ((std::vector<double>{1, 2}), p.values());
    EXPECT_EQ((std::vector<int32_t>{1}), p.invalid());

    // constructCopy onto its own storage constructs afresh: an empty pattern.
    cmath_featurePattern q;
    ASSERT_EQ(0, cmath_featurePattern_construct(&q));
    ASSERT_EQ(0, cmath_featurePattern_destruct(&q));
    ASSERT_EQ(0, cmath_featurePattern_constructCopy(&q, &q));
    EXPECT_TRUE(testing_support::toVector(q.values).empty());
    ASSERT_EQ(0, cmath_featurePattern_destruct(&q));
}

TEST(FeaturePattern, ConstructWhoseThirdMemberFailsReleasesTheFirstTwo)
{
    // Releases are counted too: the third construction fails, then exactly two
    // destructs run, so five points are seen in all.
    cmath_featurePattern p;
    std::memset(&p, 0, sizeof p);
    csys_faultInjection_arm(3, CSYS_STATUS_INJECTED_FAULT, CSYS_FAULT_TRANSIENT | CSYS_FAULT_RELEASES);
    EXPECT_EQ(CSYS_STATUS_INJECTED_FAULT, cmath_featurePattern_construct(&p));
    csys_faultInjection_disarm();
    // Three construction attempts and two releases make 5. A count of 3 would mean that the first
    // two members were never released, and 6 that the member whose construction failed was
    // destructed as well.
    EXPECT_EQ(5, countPoints(0));
}

TEST(FeaturePattern, DestructStopsAtTheFirstFailingRelease)
{
    Pattern p(longValues());
    // With releases counted, point 1 is the release of the first member. The fault has to be
    // disarmed before the scope ends, since p is still live then and its owner destructs it.
    csys_faultInjection_arm(1, CSYS_STATUS_INJECTED_FAULT, CSYS_FAULT_TRANSIENT | CSYS_FAULT_RELEASES);
    EXPECT_EQ(CSYS_STATUS_INJECTED_FAULT, cmath_featurePattern_destruct(&p.p));
    csys_faultInjection_disarm();
    EXPECT_EQ(1, countPoints(0)); // no further release was attempted
    EXPECT_EQ(longValues(), p.values()); // the members are untouched; the owner destructs them
}

TEST(FeaturePattern, FaultWalkOverLifecycle)
{
    Pattern source(longValues(), longValues(), {1, 2});
    // construct and constructCopy: every failure leaves nothing behind.
    const int64_t constructPoints = walkFaults([&](const FaultPoint &fp) {
        cmath_featurePattern p;
        fp.arm();
        const int32_t s = cmath_featurePattern_constructCopy(&p, &source.p);
        fp.disarm();
        // Only a success leaves a pattern to destruct. After a failure p holds nothing the caller
        // owns, and a destruct here would release members a second time.
        if (s >= 0) {
            EXPECT_EQ(source.values(), testing_support::toVector(p.values));
            cmath_featurePattern_destruct(&p);
        }
        return s;
    });
    // Three members, each constructed and then filled, give at least 6 points. The floor makes the
    // test fail if the walk ends too early to prove anything.
    EXPECT_GE(constructPoints, 6);
    // assign: the target stays a constructed pattern that can be destructed.
    walkFaults([&](const FaultPoint &fp) {
        // The owner destructs target at the end of each run, after the disarm, so a target that a
        // failed assign left unusable would show there.
        Pattern target({7, 8});
        fp.arm();
        const int32_t s = cmath_featurePattern_assign(&target.p, &source.p);
        fp.disarm();
        if (s >= 0) {
            EXPECT_EQ((std::vector<int32_t>{1, 2}), target.invalid());
        }
        return s;
    });
    // persistent faults too
    walkFaults(
        [&](const FaultPoint &fp) {
            cmath_featurePattern p;
            fp.arm();
            const int32_t s = cmath_featurePattern_constructCopy(&p, &source.p);
            fp.disarm();
            if (s >= 0)
                cmath_featurePattern_destruct(&p);
            return s;
        },
        {CSYS_FAULT_PERSISTENT});
}

TEST(FeaturePattern, PositiveStatusOfTheLastStepReachesTheCaller)
{
    cmath_featurePattern p;
    csys_faultInjection_arm(3, 5, CSYS_FAULT_TRANSIENT); // the third construction is the last step
    // A status of 5 is not negative and so counts as success: p is fully constructed and has to be
    // destructed, unlike after a negative status at the same step.
    EXPECT_EQ(5, cmath_featurePattern_construct(&p));
    csys_faultInjection_disarm();
    ASSERT_EQ(0, cmath_featurePattern_destruct(&p));

    Pattern q({1}, {}, {0});
    int32_t valid = -1;
    // A negative status at this same point leaves the flag alone in FailedQueryLeavesTheFlag. A
    // positive one is passed on as 9, yet the flag is still written: index 0 is listed, so it
    // becomes 0.
    csys_faultInjection_arm(2, 9, CSYS_FAULT_TRANSIENT);
    EXPECT_EQ(9, cmath_featurePattern_isValid(&q.p, 0, &valid));
    csys_faultInjection_disarm();
    EXPECT_EQ(0, valid);
}

TEST(ClassifierResult, LifecycleAndFaults)
{
    testing_support::Result fresh;
    EXPECT_TRUE(fresh.entries().empty());

    testing_support::Result source;
    std::vector<cmath_categoryResult> entries(40);
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i] = {static_cast<int32_t>(i), 1.0 / static_cast<double>(i + 1)};
    ASSERT_EQ(0, cstd_vector__assignElements(&source.r, entries.data(), static_cast<intptr_t>(entries.size())));
    ASSERT_EQ(0, cmath_classifierResult_assign(&source.r, &source.r));
    EXPECT_EQ(40u, source.entries().size());

    walkFaults([&](const FaultPoint &fp) {
        cmath_classifierResult copy;
        fp.arm();
        const int32_t s = cmath_classifierResult_constructCopy(&copy, &source.r);
        fp.disarm();
        if (s >= 0) {
            int32_t n = 0;
            EXPECT_EQ(0, cstd_vector__getSize32(&copy, &n));
            EXPECT_EQ(40, n);
            cmath_classifierResult_destruct(&copy);
        }
        return s;
    });
    walkFaults([&](const FaultPoint &fp) {
        testing_support::Result target;
        fp.arm();
        const int32_t s = cmath_classifierResult_assign(&target.r, &source.r);
        fp.disarm();
        if (s >= 0) {
            EXPECT_EQ(40u, target.entries().size());
        }
        return s;
    });
}
