// The merge of trained densities and category models: training shards and
// merging them gives the statistics of one pass over the union.
#include <mthb/mthb.h>

#include "datasets.hpp"
#include "faultWalk.hpp"
#include "models.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <tuple>
#include <vector>

namespace {

using testing_support::Batch;
using testing_support::Density;
using testing_support::elements;
using testing_support::Model;

using Rows = std::vector<std::vector<double>>;

void train(Density &d, const Rows &rows)
{
    Batch b(rows);
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_updateWithDataNormalize(&d.d, &b.v, 1.0));
}

// Relative agreement of two densities' statistics: means relative to the
// feature's spread and magnitude, covariances relative to sqrt(C_kk C_ll).
void expectSameStatistics(const cmath_PDFMultivariateNormal &a, const cmath_PDFMultivariateNormal &b,
                          double tolerance)
{
    ASSERT_EQ(a.sampleCount, b.sampleCount);
    ASSERT_EQ(a.mean.rows, b.mean.rows);
    const int32_t d = a.mean.rows;
    for (int32_t k = 0; k < d; ++k) {
        const double scale = std::fabs(b.mean.rowPointers[k][0]) + std::sqrt(b.covariance.rowPointers[k][k]);
        EXPECT_NEAR(a.mean.rowPointers[k][0], b.mean.rowPointers[k][0], tolerance * scale) << "mean " << k;
        for (int32_t l = 0; l < d; ++l) {
            const double s = std::sqrt(b.covariance.rowPointers[k][k] * b.covariance.rowPointers[l][l]);
            EXPECT_NEAR(a.covariance.rowPointers[k][l], b.covariance.rowPointers[k][l], tolerance * s)
                << "covariance " << k << "," << l;
        }
    }
}

// Ways to cut n samples into shards: each gives the shards' index lists.
std::vector<std::vector<std::vector<size_t>>> shardings(size_t n)
{
    std::vector<std::vector<std::vector<size_t>>> out;
    for (size_t k : {2u, 3u, 7u}) {
        std::vector<std::vector<size_t>> contiguous(k), strided(k);
        for (size_t i = 0; i < n; ++i) {
            contiguous[std::min(k - 1, i * k / n)].push_back(i);
            strided[i % k].push_back(i);
        }
        out.push_back(contiguous);
        out.push_back(strided);
    }
    // Unequal shards, one of a single sample, in a shuffled order.
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(5));
    out.push_back({{order[0]}, std::vector<size_t>(order.begin() + 1, order.begin() + 4),
                   std::vector<size_t>(order.begin() + 4, order.end())});
    return out;
}

Rows pick(const Rows &rows, const std::vector<size_t> &indices)
{
    Rows out;
    for (size_t i : indices)
        out.push_back(rows[i]);
    return out;
}

// Merging the shards one by one, and as a tree of pairs, equals one pass.
void checkShardsMerge(const Rows &rows, double tolerance)
{
    Density whole;
    train(whole, rows);
    for (const auto &shards : shardings(rows.size())) {
        Density sequential;
        for (const auto &shard : shards) {
            Density part;
            train(part, pick(rows, shard));
            ASSERT_EQ(0, cmath_PDFMultivariateNormal_merge(&sequential.d, &part.d));
        }
        expectSameStatistics(sequential.d, whole.d, tolerance);

        std::vector<Density> level(shards.size());
        for (size_t i = 0; i < shards.size(); ++i)
            train(level[i], pick(rows, shards[i]));
        for (size_t step = 1; step < level.size(); step *= 2)
            for (size_t i = 0; i + step < level.size(); i += 2 * step)
                ASSERT_EQ(0, cmath_PDFMultivariateNormal_merge(&level[i].d, &level[i + step].d));
        expectSameStatistics(level[0].d, whole.d, tolerance);
    }
}

TEST(Merge, ShardsOfWineEqualOnePass)
{
    const auto wine = testing_support::readLabelled(MTHB_TEST_DATA_DIR "/wine_data.csv");
    for (int32_t c = 0; c < wine.classes; ++c)
        checkShardsMerge(wine.ofClass(c), 1e-12);
}

// Far from the origin: Iris moved by 1e8 in every feature. The merge keeps the
// digits of the spread, as one pass does: both agree with a long-double
// two-pass reference.
TEST(Merge, ShardsFarFromTheOriginKeepTheirDigits)
{
    const auto iris = testing_support::readLabelled(MTHB_TEST_DATA_DIR "/iris.csv");
    Rows rows = iris.ofClass(1);
    for (auto &row : rows)
        for (double &v : row)
            v += 1e8;
    checkShardsMerge(rows, 1e-6);

    const size_t n = rows.size(), d = rows[0].size();
    std::vector<long double> mean(d, 0.0L);
    for (const auto &row : rows)
        for (size_t k = 0; k < d; ++k)
            mean[k] += row[k];
    for (auto &m : mean)
        m /= n;
    Density part1, part2;
    train(part1, Rows(rows.begin(), rows.begin() + 17));
    train(part2, Rows(rows.begin() + 17, rows.end()));
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_merge(&part1.d, &part2.d));
    for (size_t k = 0; k < d; ++k)
        for (size_t l = 0; l < d; ++l) {
            long double c = 0.0L;
            for (const auto &row : rows)
                c += (row[k] - mean[k]) * (row[l] - mean[l]);
            c /= n;
            const double s = std::sqrt(part1.d.covariance.rowPointers[k][k] * part1.d.covariance.rowPointers[l][l]);
            EXPECT_NEAR(static_cast<double>(c), part1.d.covariance.rowPointers[k][l], 1e-6 * s);
        }
}

TEST(Merge, EdgeCasesAndRefusals)
{
    Density a, b, untrained;
    train(a, {{1, 2}, {3, 1}, {2, 5}});
    train(b, {{0, 1}, {4, 4}});
    Density copy;
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_assign(&copy.d, &a.d));

    // An untrained other changes nothing; an untrained target takes the other.
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_merge(&a.d, &untrained.d));
    expectSameStatistics(a.d, copy.d, 0.0);
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_merge(&untrained.d, &b.d));
    expectSameStatistics(untrained.d, b.d, 0.0);

    // A density merged with itself doubles its count, same mean and covariance.
    Density twice;
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_assign(&twice.d, &a.d));
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_merge(&twice.d, &twice.d));
    EXPECT_EQ(6, twice.d.sampleCount);
    EXPECT_EQ(elements(a.d.mean), elements(twice.d.mean));

    // Refusals leave the target as it was.
    Density three, nan;
    train(three, {{1, 2, 3}, {2, 2, 2}});
    train(nan, {{1, 2}, {2, 3}});
    nan.d.covariance.rowPointers[0][1] = NAN;
    EXPECT_EQ(STATUS_MODEL_MISMATCH, cmath_PDFMultivariateNormal_merge(&a.d, &three.d));
    EXPECT_EQ(STATUS_NOT_FINITE, cmath_PDFMultivariateNormal_merge(&a.d, &nan.d));
    expectSameStatistics(a.d, copy.d, 0.0);

    // The uninformative one-feature density stays so; the mean merges.
    Density none, plain;
    Batch infinite({{1}, {3}}, {{INFINITY}, {}});
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_updateWithDataNormalize(&none.d, &infinite.v, 1.0));
    train(plain, {{5}, {7}});
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_merge(&plain.d, &none.d));
    EXPECT_EQ(INFINITY, plain.d.covariance.rowPointers[0][0]);
    EXPECT_EQ(4.0, plain.d.mean.rowPointers[0][0]);
}

// A one-feature variance of NaN is a broken statistic, never the +infinity
// of a density without information: every reader refuses it and nothing
// changes, neither the density read nor a target it would be merged into.
TEST(Merge, NanVarianceIsNotTheUninformativeMarker)
{
    Density nan, target, snapshotOfNan, snapshotOfTarget;
    train(nan, {{1}, {3}});
    train(target, {{5}, {7}, {9}});
    nan.d.covariance.rowPointers[0][0] = NAN;
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_assign(&snapshotOfNan.d, &nan.d));
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_assign(&snapshotOfTarget.d, &target.d));
    auto same = [](const cmath_PDFMultivariateNormal &a, const cmath_PDFMultivariateNormal &b) {
        const std::vector<double> ca = elements(a.covariance), cb = elements(b.covariance);
        return a.sampleCount == b.sampleCount && a.inverseValid == b.inverseValid &&
               elements(a.mean) == elements(b.mean) && ca.size() == cb.size() &&
               std::memcmp(ca.data(), cb.data(), ca.size() * sizeof(double)) == 0;
    };
    const testing_support::Pattern full({2}), widened({2}, {0.5});
    Batch sample(Rows{{4}});
    double value = -7;
    const struct {
        const char *name;
        int32_t status;
    } calls[] = {
        {"merged as the other", cmath_PDFMultivariateNormal_merge(&target.d, &nan.d)},
        {"merged into", cmath_PDFMultivariateNormal_merge(&nan.d, &target.d)},
        {"trained", cmath_PDFMultivariateNormal_updateWithDataNormalize(&nan.d, &sample.v, 1.0)},
        {"scored, full way", cmath_PDFMultivariateNormal_logValue(&nan.d, &full.p, &value)},
        {"scored, widened", cmath_PDFMultivariateNormal_logValue(&nan.d, &widened.p, &value)},
        {"prepared", cmath_PDFMultivariateNormal_prepare(&nan.d)},
    };
    EXPECT_EQ(STATUS_NOT_FINITE, calls[0].status);
    for (const auto &c : calls)
        EXPECT_GT(0, c.status) << c.name;
    EXPECT_EQ(-7, value);
    EXPECT_TRUE(same(nan.d, snapshotOfNan.d));
    EXPECT_TRUE(same(target.d, snapshotOfTarget.d));
}

TEST(Merge, CategoryModelsDensityByDensity)
{
    const auto iris = testing_support::readLabelled(MTHB_TEST_DATA_DIR "/iris.csv");
    const Rows rows = iris.ofClass(2);
    const testing_support::FeatureSets sets = {{0, 1}, {2, 3}};
    Model whole(sets, 7), first(sets, 7), second(sets, 7), empty(sets, 7);
    for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(0, whole.adapt(rows[i]));
        ASSERT_EQ(0, (i % 3 == 0 ? first : second).adapt(rows[i]));
    }
    ASSERT_EQ(0, cmath_categoryModelBayesian_merge(&first.m, &second.m));
    ASSERT_EQ(0, cmath_categoryModelBayesian_merge(&empty.m, &first.m));
    for (int32_t i = 0; i < 2; ++i) {
        expectSameStatistics(first.density(i), whole.density(i), 1e-12);
        expectSameStatistics(empty.density(i), whole.density(i), 1e-12);
    }

    // Mismatches: another category, other sets, sets in another order.
    Model other(sets, 8), fewer({{0, 1}}, 7), reordered({{2, 3}, {0, 1}}, 7);
    for (Model *m : {&other, &fewer, &reordered})
        ASSERT_EQ(0, m->adapt(rows[0]));
    const std::vector<int32_t> counts = first.sampleCounts();
    for (Model *m : {&other, &fewer, &reordered})
        EXPECT_EQ(STATUS_MODEL_MISMATCH, cmath_categoryModelBayesian_merge(&first.m, &m->m));
    EXPECT_EQ(counts, first.sampleCounts());
}

// Every bit of a model's densities: counts, cache flags and the elements of
// their means and covariances (an untrained density by its count alone: its
// matrices hold no statistics).
std::vector<double> bitsOf(const Model &model)
{
    std::vector<double> out;
    for (int32_t i = 0; i < model.densityCount(); ++i) {
        const cmath_PDFMultivariateNormal &d = model.density(i);
        out.push_back(d.sampleCount);
        out.push_back(d.inverseValid);
        if (d.sampleCount == 0)
            continue;
        for (const cmath_nmmatrix *m : {&d.mean, &d.covariance})
            for (double e : elements(*m))
                out.push_back(e);
    }
    return out;
}

// The merge of category models is all or nothing: whatever pair refuses, and
// wherever a fault strikes, no density of the target has changed, not even
// the ones before it.
const testing_support::FeatureSets kTwoSets = {{0}, {1}};
const Rows kThreeRows = {{1, 10}, {3, 14}, {2, 11}};

void trainThree(Model &m)
{
    for (const auto &r : kThreeRows)
        ASSERT_EQ(0, m.adapt(r));
}

TEST(Merge, CategoryModelsRefusedByALaterPairChangeNothing)
{
    const testing_support::FeatureSets &sets = kTwoSets;
    auto trained = trainThree;
    {
        // Counts {1, INT32_MAX - 1} and {1, 5}: the second pair would pass
        // INT32_MAX.
        Model target(sets, 7), other(sets, 7);
        trained(target);
        trained(other);
        target.density(0).sampleCount = 1;
        target.density(1).sampleCount = std::numeric_limits<int32_t>::max() - 1;
        other.density(0).sampleCount = 1;
        other.density(1).sampleCount = 5;
        const std::vector<double> before = bitsOf(target);
        EXPECT_EQ(STATUS_COUNT_OVERFLOW, cmath_categoryModelBayesian_merge(&target.m, &other.m));
        EXPECT_EQ(before, bitsOf(target));
    }
    {
        // The second pair's merge is not representable (its variance would
        // pass the range of double).
        Model target(sets, 7), other(sets, 7);
        trained(target);
        ASSERT_EQ(0, other.adapt({2, 1e300}));
        const std::vector<double> before = bitsOf(target);
        EXPECT_EQ(STATUS_OUT_OF_RANGE, cmath_categoryModelBayesian_merge(&target.m, &other.m));
        EXPECT_EQ(before, bitsOf(target));
    }
}

// A target with a trained and an untrained density, under every fault: the
// untrained one is shaped before anything is merged.
TEST(Merge, CategoryModelsUnderFaultsChangeNothing)
{
    const testing_support::FeatureSets &sets = kTwoSets;
    const Rows &rows = kThreeRows;
    Model other(sets, 7);
    trainThree(other);
    for (int32_t mode : {CSYS_FAULT_TRANSIENT, CSYS_FAULT_PERSISTENT, CSYS_FAULT_TRANSIENT | CSYS_FAULT_RELEASES}) {
        const int64_t points = testing_support::walkFaults(
            [&](const testing_support::FaultPoint &fp) {
                Model target(sets, 7);
                for (const auto &r : rows)
                    EXPECT_EQ(0, target.adapt(r, {}, {1})); // set {1} does not learn
                const std::vector<double> before = bitsOf(target);
                fp.arm();
                const int32_t status = cmath_categoryModelBayesian_merge(&target.m, &other.m);
                fp.disarm();
                if (status < 0)
                    EXPECT_EQ(before, bitsOf(target));
                else
                    EXPECT_EQ((std::vector<int32_t>{6, 3}), target.sampleCounts());
                return status;
            },
            {mode});
        EXPECT_GE(points, 1) << "shaping the untrained density is on the path";
    }
}

} // namespace

namespace {

// A prior of K pseudo-samples merged with trained data: the statistics of the
// data with K more samples at the prior's mean and spread, by the closed form
// of the merge.
TEST(Statistics, APriorMergesLikeSamples)
{
    const double mean[2] = {1.0, -2.0};
    const double covariance[4] = {4.0, 0.0, 0.0, 0.25};
    cmath_PDFMultivariateNormal prior;
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_constructFromStatistics(&prior, 3, 2, mean, covariance));
    EXPECT_EQ(3, prior.sampleCount);
    EXPECT_EQ(0, prior.inverseValid);
    Density data;
    train(data, {{2, 0}, {4, 0}});
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_merge(&prior, &data.d));
    // n = 5; mean = (3 * (1, -2) + 2 * (3, 0)) / 5 = (1.8, -1.2);
    // C = (3 C_p + 2 C_d + (3 * 2 / 5) delta delta^T) / 5, delta = (2, 2),
    // C_d = diag(1, 0).
    EXPECT_EQ(5, prior.sampleCount);
    EXPECT_NEAR(1.8, prior.mean.rowPointers[0][0], 1e-15);
    EXPECT_NEAR(-1.2, prior.mean.rowPointers[1][0], 1e-15);
    EXPECT_NEAR((12.0 + 2.0 + 1.2 * 4.0) / 5.0, prior.covariance.rowPointers[0][0], 1e-14);
    EXPECT_NEAR((0.75 + 0.0 + 1.2 * 4.0) / 5.0, prior.covariance.rowPointers[1][1], 1e-14);
    EXPECT_NEAR(1.2 * 4.0 / 5.0, prior.covariance.rowPointers[0][1], 1e-14);
    EXPECT_EQ(prior.covariance.rowPointers[0][1], prior.covariance.rowPointers[1][0]);
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_destruct(&prior));
}

TEST(Statistics, RefusedStatistics)
{
    const double mean[2] = {0.0, 0.0};
    const struct {
        const char *name;
        int32_t count, dimension;
        std::vector<double> covariance;
        int32_t status;
    } cases[] = {
        {"negative count", -1, 2, {1, 0, 0, 1}, STATUS_INVALID_STATISTICS},
        {"count 0 with a dimension", 0, 2, {1, 0, 0, 1}, STATUS_DIMENSION_MISMATCH},
        {"negative dimension", 2, -1, {}, STATUS_DIMENSION_MISMATCH},
        {"negative variance", 2, 2, {-1, 0, 0, 1}, STATUS_INVALID_STATISTICS},
        {"not symmetric", 2, 2, {1, 0.5, 0.25, 1}, STATUS_INVALID_STATISTICS},
        {"indefinite", 2, 2, {1, 2, 2, 1}, STATUS_INVALID_STATISTICS},
        {"NaN", 2, 2, {1, NAN, NAN, 1}, STATUS_NOT_FINITE},
        {"infinite variance of two features", 2, 2, {INFINITY, 0, 0, 1}, STATUS_NOT_FINITE},
    };
    for (const auto &c : cases) {
        cmath_PDFMultivariateNormal d;
        EXPECT_EQ(c.status, cmath_PDFMultivariateNormal_constructFromStatistics(&d, c.count, c.dimension, mean,
                                                                                 c.covariance.data()))
            << c.name;
    }
    // Accepted: singular but positive semi-definite, the uninformative density,
    // the untrained one.
    const double singular[4] = {1, 1, 1, 1};
    const double infinite[1] = {INFINITY};
    for (auto [count, dimension, covariance] :
         {std::tuple<int32_t, int32_t, const double *>{4, 2, singular}, {1, 1, infinite}, {0, 0, nullptr}}) {
        cmath_PDFMultivariateNormal d;
        ASSERT_EQ(0, cmath_PDFMultivariateNormal_constructFromStatistics(&d, count, dimension, mean, covariance));
        EXPECT_EQ(count, d.sampleCount);
        ASSERT_EQ(0, cmath_PDFMultivariateNormal_destruct(&d));
    }
}

} // namespace
