// Tests of the record owners (records.hpp): copies are deep, moves cannot
// fail, reach no service and leave an empty record, failures arrive as
// mthb::Error with the status unchanged and nothing leaks on any path.
#include <mthb/mthb.hpp>

#include "faultWalk.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using testing_support::allocations;
using testing_support::liveBlocks;

// Values beyond the typed vectors' inline capacity, so the pattern owns a heap block.
std::vector<double> longValues(double start)
{
    std::vector<double> v(CSTD_VECTOR_INLINE_CAPACITY + 8);
    for (std::size_t k = 0; k < v.size(); ++k)
        v[k] = start + static_cast<double>(k);
    return v;
}

// A density over 20 features (matrices beyond the inline 16 x 16) trained on
// 25 pseudo-random samples (a full-rank design).
mthb::Density wideDensity()
{
    mthb::Patterns batch;
    for (int s = 0; s < 25; ++s) {
        std::vector<double> v(20);
        for (int f = 0; f < 20; ++f)
            v[static_cast<std::size_t>(f)] = std::fmod(std::fabs(std::sin(s * 12.9898 + f * 78.233)) * 43758.5453, 1.0);
        batch.pushBack(mthb::Pattern(v));
    }
    mthb::Density d(3);
    d.update(batch);
    return d;
}

TEST(ErrorTest, carriesTheStatusAndItsName)
{
    mthb::Density untrained;
    try {
        untrained.logValue(mthb::Pattern{1.0});
        FAIL() << "no Error thrown";
    } catch (const mthb::Error &e) {
        EXPECT_EQ(STATUS_DEGENERATE, e.status());
        EXPECT_STREQ("STATUS_DEGENERATE", e.name());
        EXPECT_NE(std::string::npos, std::string(e.what()).find("cmath_PDFMultivariateNormal_logValue"));
        EXPECT_NE(std::string::npos, std::string(e.what()).find(std::to_string(STATUS_DEGENERATE)));
    }
    // An Error is a std::runtime_error.
    EXPECT_THROW(mthb::check(CSTD_STATUS_TYPE_MISMATCH, "op"), std::runtime_error);
    EXPECT_EQ(5, mthb::check(5, "op")); // success with information passes through
    // Statuses are named by the library (mthb_statusName).
    EXPECT_STREQ("unknown status 0x80FFFFFF", mthb::statusName(static_cast<int32_t>(0x80FFFFFF)));
    EXPECT_STREQ("STATUS_OK", mthb::statusName(0));
    // An Error of no estimator failure says so in its record.
    const mthb::Error plain(CSTD_STATUS_TYPE_MISMATCH, "op", "detail");
    EXPECT_EQ("op failed: CSTD_STATUS_TYPE_MISMATCH (" + std::to_string(CSTD_STATUS_TYPE_MISMATCH) + "): detail",
              std::string(plain.what()));
    EXPECT_EQ(CMATH_CAUSE_NONE, plain.failure().cause);
    EXPECT_EQ(CSTD_STATUS_TYPE_MISMATCH, plain.failure().status);
    EXPECT_EQ(-1, plain.failure().classIndex);
    EXPECT_TRUE(plain.path().empty());
}

TEST(PatternTest, copiesAreDeepAndIndependent)
{
    mthb::Pattern a(longValues(1.0), {}, {2, 5});
    mthb::Pattern b(a);
    mthb::Pattern c;
    c = a;
    a.setValues({9.0});
    EXPECT_EQ(longValues(1.0), b.values());
    EXPECT_EQ(longValues(1.0), c.values());
    EXPECT_EQ((std::vector<int32_t>{2, 5}), c.invalidFeatures());
    EXPECT_FALSE(c.isValid(5));
    EXPECT_TRUE(c.isValid(4));
    EXPECT_EQ(std::vector<double>{9.0}, a.values());
}

static_assert(std::is_nothrow_move_constructible_v<mthb::Pattern> &&
                  std::is_nothrow_move_assignable_v<mthb::Pattern> &&
                  std::is_nothrow_move_constructible_v<mthb::Density> &&
                  std::is_nothrow_move_assignable_v<mthb::Density> &&
                  std::is_nothrow_move_constructible_v<mthb::CategoryModel> &&
                  std::is_nothrow_move_assignable_v<mthb::CategoryModel> &&
                  std::is_nothrow_move_constructible_v<mthb::ClassifierResult> &&
                  std::is_nothrow_move_assignable_v<mthb::ClassifierResult> &&
                  std::is_nothrow_move_constructible_v<mthb::CategoryModels> &&
                  std::is_nothrow_move_assignable_v<mthb::CategoryModels> &&
                  std::is_nothrow_move_constructible_v<mthb::Classifier> &&
                  std::is_nothrow_move_assignable_v<mthb::Classifier> &&
                  std::is_nothrow_copy_constructible_v<mthb::Error>,
              "moves that cannot fail, an Error copied without failing");

// Moves of every owner: no allocation, the source left empty and usable, and
// the target's former contents released by a move assignment.
TEST(MoveTest, movesAllocateNothingAndLeaveAnEmptyRecord)
{
    const int64_t baseline = liveBlocks();
    {
        mthb::Pattern a(longValues(1.0), longValues(0.5));
        int64_t before = allocations();
        mthb::Pattern b(std::move(a));
        EXPECT_EQ(before, allocations());
        EXPECT_EQ(longValues(1.0), b.values());
        EXPECT_TRUE(a.values().empty());
        EXPECT_TRUE(a.uncertainties().empty());
        a.setValues({1.0, 2.0}); // the moved-from pattern is a working record
        EXPECT_EQ((std::vector<double>{1.0, 2.0}), a.values());

        mthb::Pattern c(longValues(7.0));
        const int64_t live = liveBlocks();
        before = allocations();
        c = std::move(b);
        EXPECT_EQ(before, allocations());
        EXPECT_EQ(live - 1, liveBlocks()); // c's former heap block is released
        EXPECT_EQ(longValues(1.0), c.values());
        EXPECT_TRUE(b.values().empty());
    }
    {
        mthb::Density a = wideDensity();
        const double mean = a.mean(19), covariance = a.covariance(2, 7);
        (void)a.logValue(mthb::Pattern(std::vector<double>(20, 1.0))); // fills the cache
        EXPECT_EQ(1, a.record().inverseValid);
        const int64_t before = allocations();
        mthb::Density b(std::move(a));
        EXPECT_EQ(before, allocations());
        EXPECT_EQ(3, b.identifier());
        EXPECT_EQ(25, b.sampleCount());
        EXPECT_EQ(mean, b.mean(19));
        EXPECT_EQ(covariance, b.covariance(2, 7));
        EXPECT_EQ(1, b.record().inverseValid);
        EXPECT_EQ(0, a.sampleCount());
        EXPECT_EQ(0, a.dimension());
        EXPECT_EQ(0, a.record().inverseValid);
        // The moved matrices still work: a full evaluation of b agrees with a copy's.
        mthb::Density copy(b);
        const mthb::Pattern probe(std::vector<double>(20, 2.0));
        EXPECT_EQ(copy.logValue(probe), b.logValue(probe));
        a = std::move(copy);
        EXPECT_EQ(25, a.sampleCount());
        EXPECT_EQ(0, copy.sampleCount());
    }
    {
        mthb::CategoryModel a(4, {{0, 1}, {2}});
        a.adapt(mthb::Pattern{1.0, 2.0, 3.0});
        a.adapt(mthb::Pattern{2.0, 1.0, 5.0});
        const int64_t before = allocations();
        mthb::CategoryModel b(std::move(a));
        EXPECT_EQ(before, allocations());
        EXPECT_EQ(4, b.identifier());
        EXPECT_EQ((std::vector<std::vector<int32_t>>{{0, 1}, {2}}), b.featureSets());
        EXPECT_EQ(2u, b.densityCount());
        EXPECT_EQ(0, a.identifier());
        EXPECT_TRUE(a.featureSets().empty());
        EXPECT_EQ(0u, a.densityCount());
    }
    {
        mthb::Vector<cmath_featurePattern> a;
        a.pushBack(mthb::Pattern(longValues(1.0)));
        a.pushBack(mthb::Pattern{4.0});
        const int64_t before = allocations();
        mthb::Vector<cmath_featurePattern> b(std::move(a));
        EXPECT_EQ(before, allocations());
        EXPECT_EQ(2u, b.size());
        EXPECT_EQ(0u, a.size());
        mthb::Vector<cmath_featurePattern> c(1);
        c = std::move(b);
        EXPECT_EQ(2u, c.size());
        EXPECT_EQ(0u, b.size());
    }
    EXPECT_EQ(baseline, liveBlocks());
}

// A move calls no service, so no injected fault can reach it: with the
// very first service point armed to fail, every move still completes.
TEST(MoveTest, movesReachNoService)
{
    mthb::Density density = wideDensity();
    mthb::CategoryModel model(4, {{0, 1}, {2}});
    model.adapt(mthb::Pattern{1.0, 2.0, 3.0});
    mthb::Patterns patterns;
    patterns.pushBack(mthb::Pattern(longValues(1.0)));
    mthb::ClassifierResult result;
    mthb::Pattern pattern(longValues(2.0));
    csys_faultInjection_arm(1, CSYS_STATUS_INJECTED_FAULT, CSYS_FAULT_PERSISTENT);
    mthb::Density d2(std::move(density));
    mthb::CategoryModel m2(std::move(model));
    mthb::Patterns p2(std::move(patterns));
    mthb::ClassifierResult r2(std::move(result));
    mthb::Pattern q2(std::move(pattern));
    density = std::move(d2);
    model = std::move(m2);
    patterns = std::move(p2);
    pattern = std::move(q2);
    int64_t points = -1;
    csys_faultInjection_counters(&points, nullptr);
    csys_faultInjection_disarm();
    EXPECT_EQ(0, points);
    EXPECT_EQ(25, density.sampleCount());
    EXPECT_EQ(2u, model.densityCount());
    EXPECT_EQ(1u, patterns.size());
    EXPECT_EQ(longValues(2.0), pattern.values());
}

TEST(VectorTest, holdsCopiesOfRecordsAndGrows)
{
    mthb::Vector<cmath_featurePattern> v;
    mthb::Pattern p{1.0, 2.0};
    for (int k = 0; k < 40; ++k) {
        p.setValues({static_cast<double>(k)});
        v.pushBack(p);
    }
    v.pushBack(v[3]); // an element of the vector itself
    ASSERT_EQ(41u, v.size());
    double sum = 0.0;
    for (const cmath_featurePattern &e : v) {
        const double *b = nullptr;
        ASSERT_EQ(0, cstd_vectord_getBeginConst(&e.values, &b));
        sum += b[0];
    }
    EXPECT_EQ(40.0 * 39.0 / 2.0 + 3.0, sum);
    mthb::Vector<cmath_featurePattern> copy(v);
    v.erase(0, 40);
    EXPECT_EQ(1u, v.size());
    EXPECT_EQ(41u, copy.size());
    EXPECT_THROW(v.at(1), mthb::Error);
    v.popBack();
    EXPECT_THROW(v.popBack(), mthb::Error);
}

// The wrappers hand every injected failure on as an Error with the status
// unchanged, and nothing leaks, whichever call fails.
TEST(FaultTest, everyFailureIsThrownUnchangedAndNothingLeaks)
{
    const mthb::Pattern source(longValues(1.0), longValues(2.0), {1, 3});
    auto walk = [](auto operation) {
        return testing_support::walkFaults([&](testing_support::FaultPoint &point) {
            int32_t status = 0;
            point.arm();
            try {
                operation();
            } catch (const mthb::Error &e) {
                status = e.status();
            }
            point.disarm();
            return status;
        });
    };
    EXPECT_GT(walk([&] { mthb::Pattern copy(source); }), 0);
    EXPECT_GT(walk([&] {
                  mthb::Patterns batch;
                  batch.pushBack(source);
                  batch.pushBack(batch[0]);
                  mthb::Patterns other(batch);
                  other = std::move(batch);
              }),
              0);
    EXPECT_GT(walk([&] {
                  mthb::CategoryModels models;
                  models.pushBack(mthb::CategoryModel(1, {{0}, {1, 2}}));
                  models.pushBack(mthb::CategoryModel(2, {{0}, {1, 2}}));
                  const double samples[][3] = {{1, 2, 3}, {2, 1, 5}, {3, 3, 4}, {9, 8, 7}, {8, 9, 9}, {7, 7, 8}};
                  for (int s = 0; s < 6; ++s)
                      mthb::check(cmath_categoryModelBayesian_adapt(&models[s < 3 ? 0 : 1],
                                                                    mthb::Pattern{samples[s][0], samples[s][1], samples[s][2]}.get()),
                                  "cmath_categoryModelBayesian_adapt");
                  mthb::ClassifierResult result = mthb::classify(models, mthb::Pattern{2.0, 2.0, 4.0});
                  mthb::ClassifierResult moved(std::move(result));
                  if (moved.best() != 1)
                      throw mthb::Error(-1, "wrong class");
              }),
              0);
}

TEST(ClassifyTest, densitiesAndProbabilitiesAgreeWithClosedForms)
{
    // Samples -1 and 1: mean 0, population variance 1, so the log density at 0
    // is -0.5 ln 2 pi, and at 1 it is -0.5 (ln 2 pi + 1).
    mthb::Patterns batch;
    batch.pushBack(mthb::Pattern{-1.0});
    batch.pushBack(mthb::Pattern{1.0});
    mthb::Density d(5);
    d.update(batch);
    const double ln2pi = std::log(2.0 * std::acos(-1.0));
    // Relative tolerance: a few rounding errors of the terms summed.
    EXPECT_NEAR(-0.5 * ln2pi, d.logValue(mthb::Pattern{0.0}), 8 * DBL_EPSILON * ln2pi);
    EXPECT_NEAR(-0.5 * (ln2pi + 1.0), d.logValue(mthb::Pattern{1.0}), 8 * DBL_EPSILON * (ln2pi + 1.0));

    // Two densities: the pattern near the second ranks it first.
    mthb::Densities densities;
    densities.pushBack(d);
    mthb::Patterns far;
    far.pushBack(mthb::Pattern{9.0});
    far.pushBack(mthb::Pattern{11.0});
    mthb::Density e(6);
    e.update(far);
    densities.pushBack(e);
    const mthb::ClassifierResult r = mthb::classify(densities, mthb::Pattern{8.0});
    ASSERT_EQ(2u, r.size());
    EXPECT_EQ(6, r.best());
    EXPECT_GT(r[0].probability, r[1].probability);
    EXPECT_NEAR(1.0, r[0].probability + r[1].probability, 4 * DBL_EPSILON);

    // Likelihoods 0 and ln 3: probabilities 1/4 and 3/4.
    const std::vector<double> p = mthb::probabilitiesFromLikelihoods({0.0, std::log(3.0)});
    ASSERT_EQ(2u, p.size());
    EXPECT_NEAR(0.25, p[0], 4 * DBL_EPSILON);
    EXPECT_NEAR(0.75, p[1], 4 * DBL_EPSILON);
}

// Elements of CategoryModels are the C records: mthb::adapt teaches them, and
// probabilityOf reads a ranked result by category. Three samples per class,
// as a covariance of two features needs.
TEST(ClassifyTest, modelsInAVectorAreAdaptedInPlace)
{
    mthb::CategoryModels models;
    models.pushBack(mthb::CategoryModel(0, {{0, 1}}));
    models.pushBack(mthb::CategoryModel(1, {{0, 1}}));
    const double samples[6][2] = {{5.1, 1.4}, {4.9, 1.5}, {5.0, 1.3}, {6.4, 4.5}, {6.9, 4.9}, {6.5, 4.6}};
    for (int i = 0; i < 6; ++i)
        mthb::adapt(models[i / 3], mthb::Pattern{samples[i][0], samples[i][1]});
    const mthb::ClassifierResult ranking = mthb::classify(models, mthb::Pattern{6.7, 4.4});
    EXPECT_EQ(1, ranking.best());
    EXPECT_EQ(ranking[0].probability, ranking.probabilityOf(1));
    EXPECT_EQ(ranking[1].probability, ranking.probabilityOf(0));
    EXPECT_THROW(ranking.probabilityOf(2), mthb::Error);

    // The same samples one at a time equal the matchScore of a copy adapted by the owner.
    mthb::CategoryModel owner(0, {{0, 1}});
    for (int i = 0; i < 3; ++i)
        owner.adapt(mthb::Pattern{samples[i][0], samples[i][1]});
    const mthb::Pattern probe{5.0, 1.4};
    EXPECT_EQ(owner.matchScore(probe), mthb::matchScore(models[0], probe));
}

} // namespace
