// The training update: known statistics, shape and count checks, all-or-nothing
// under injected faults, and accuracy of the centred merge.
#include <mthb/mthb.h>

#include "densityFixture.hpp"
#include "faultWalk.hpp"

#include <gtest/gtest.h>

#include "models.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

using namespace normal_test;
using testing_support::FaultPoint;
using testing_support::walkFaults;

namespace {

const double kInf = std::numeric_limits<double>::infinity();

struct Expected {
    std::vector<double> mean, covariance;
    int32_t count;
};

void expectStatistics(const cmath_PDFMultivariateNormal &d, const Expected &e, const std::string &what)
{
    EXPECT_EQ(e.count, d.sampleCount) << what;
    EXPECT_EQ(0, d.inverseValid) << what;
    const std::vector<double> mean = elements(d.mean), covariance = elements(d.covariance);
    ASSERT_EQ(e.mean.size(), mean.size()) << what;
    ASSERT_EQ(e.covariance.size(), covariance.size()) << what;
    // The cases are exact in binary or within a few roundings: relative 1e-15.
    for (size_t i = 0; i < mean.size(); ++i)
        EXPECT_LE(std::fabs(mean[i] - e.mean[i]), 1e-15 * std::fabs(e.mean[i])) << what << " mean " << i;
    for (size_t i = 0; i < covariance.size(); ++i) {
        if (std::isinf(e.covariance[i]))
            EXPECT_EQ(e.covariance[i], covariance[i]) << what;
        else
            EXPECT_LE(std::fabs(covariance[i] - e.covariance[i]), 1e-15 * std::fabs(e.covariance[i]))
                << what << " covariance " << i;
    }
}

struct Sample {
    Sample(std::vector<double> v, std::vector<double> u = {}, std::vector<int32_t> i = {})
        : values(std::move(v)), uncertainties(std::move(u)), invalid(std::move(i))
    {
    }
    std::vector<double> values, uncertainties;
    std::vector<int32_t> invalid;
};

void train(cmath_PDFMultivariateNormal &d, const std::vector<Sample> &batch, double x = 1.0)
{
    Patterns p;
    for (const Sample &s : batch)
        p.add(s.values, s.uncertainties, s.invalid);
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_updateWithDataNormalize(&d, &p.v, x));
}

} // namespace

TEST(Training, KnownStatistics)
{
    const struct {
        const char *name;
        std::vector<std::vector<Sample>> batches;
        double x;
        Expected expected;
    } cases[] = {
        {"one sample, no uncertainty", {{{{2, 4, 6}}}}, 2.0, {{1, 2, 3}, std::vector<double>(9, 0.0), 1}},
        {"population covariance", {{{{1}}, {{3}}}}, 1.0, {{2}, {1}, 2}},
        {"one per call", {{{{1}}}, {{{3}}}}, 1.0, {{2}, {1}, 2}},
        {"uncertainty squared", {{{{5}, {2}}}}, 1.0, {{5}, {4}, 1}},
        {"divisor 2", {{{{2}}, {{6}}}}, 2.0, {{2}, {1}, 2}},
        {"uncertainties add u u^T", {{{{0, 0}, {1, 2}}}}, 1.0, {{0, 0}, {1, 2, 2, 4}, 1}},
        {"unusable samples skipped", {{{{1}}, {{100}, {}, {0}}, {{3}}}}, 1.0, {{2}, {1}, 2}},
        {"infinite uncertainty", {{{{1}, {kInf}}, {{3}}}}, 1.0, {{2}, {kInf}, 2}},
        {"infinite stays infinite", {{{{1}, {kInf}}}, {{{3}}}, {{{5}}}}, 1.0, {{3}, {kInf}, 3}},
    };
    for (const auto &c : cases) {
        Density d;
        for (const auto &batch : c.batches)
            train(d.d, batch, c.x);
        expectStatistics(d.d, c.expected, c.name);
    }
}

TEST(Training, BatchesWithoutUsableSamplesChangeNothing)
{
    Density d({1, 2}, {1, 0, 0, 1});
    Pattern at({1, 2});
    double value = 0;
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_logValue(&d.d, &at.p, &value)); // a filled cache shows nothing is written
    ASSERT_EQ(1, d.d.inverseValid);
    const Snapshot before = snapshot(d.d);
    for (const std::vector<Sample> &batch : {std::vector<Sample>{}, std::vector<Sample>{{{5, 5}, {}, {0}}, {{6, 6}, {}, {1}}}}) {
        train(d.d, batch);
        expectSame(before, snapshot(d.d));
    }
}

// Every sample's shape is checked before anything is learnt.
TEST(Training, ShapeMismatchesChangeNothing)
{
    const struct {
        const char *name;
        bool trained;
        std::vector<Sample> batch;
    } cases[] = {
        {"first sample of another length", true, {{{1, 2}}}},
        {"unusable first sample of another length", true, {{{1, 2}, {}, {0}}, {{1, 2, 3}}}},
        {"later sample of another length", true, {{{1, 2, 3}}, {{1, 2}}}},
        {"later sample longer, untrained", false, {{{1, 2}}, {{1, 2, 3}}}},
        {"uncertainties neither 0 nor d", true, {{{1, 2, 3}, {1}}}},
        {"uncertainties neither 0 nor d, later", false, {{{1, 2, 3}}, {{1, 2, 3}, {1, 2, 3, 4}}}},
    };
    for (const auto &c : cases) {
        Density d;
        if (c.trained)
            setStatistics(d.d, {1, 2, 3}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 4);
        const Snapshot before = snapshot(d.d);
        Patterns p;
        for (const Sample &s : c.batch)
            p.add(s.values, s.uncertainties, s.invalid);
        EXPECT_EQ(STATUS_DIMENSION_MISMATCH, cmath_PDFMultivariateNormal_updateWithDataNormalize(&d.d, &p.v, 1.0))
            << c.name;
        expectSame(before, snapshot(d.d));
    }
}

TEST(Training, CountOverflowChangesNothing)
{
    Density d({1}, {1});
    d.d.sampleCount = std::numeric_limits<int32_t>::max() - 1;
    Patterns one, two;
    one.add({2});
    two.add({2});
    two.add({3});
    const Snapshot before = snapshot(d.d);
    EXPECT_EQ(STATUS_COUNT_OVERFLOW, cmath_PDFMultivariateNormal_updateWithDataNormalize(&d.d, &two.v, 1.0));
    expectSame(before, snapshot(d.d));
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_updateWithDataNormalize(&d.d, &one.v, 1.0));
    EXPECT_EQ(std::numeric_limits<int32_t>::max(), d.d.sampleCount);
    const Snapshot full = snapshot(d.d);
    EXPECT_EQ(STATUS_COUNT_OVERFLOW, cmath_PDFMultivariateNormal_updateWithDataNormalize(&d.d, &one.v, 1.0));
    expectSame(full, snapshot(d.d));
}

namespace {

// Two-pass reference statistics in long double.
void referenceStatistics(const std::vector<std::vector<double>> &rows, std::vector<long double> &mean,
                         std::vector<long double> &covariance)
{
    const size_t d = rows[0].size();
    mean.assign(d, 0);
    covariance.assign(d * d, 0);
    for (const auto &r : rows)
        for (size_t i = 0; i < d; ++i)
            mean[i] += r[i];
    for (auto &m : mean)
        m /= static_cast<long double>(rows.size());
    for (const auto &r : rows)
        for (size_t i = 0; i < d; ++i)
            for (size_t j = 0; j < d; ++j)
                covariance[i * d + j] += (r[i] - mean[i]) * (r[j] - mean[j]);
    for (auto &c : covariance)
        c /= static_cast<long double>(rows.size());
}

std::vector<std::vector<double>> correlatedRows(size_t count, size_t d, double offset, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal;
    std::vector<std::vector<double>> rows(count, std::vector<double>(d));
    for (auto &r : rows) {
        double previous = 0;
        for (size_t i = 0; i < d; ++i) {
            const double z = normal(rng);
            r[i] = offset + static_cast<double>(i) + (1.0 + 0.5 * static_cast<double>(i)) * (z + 0.6 * previous);
            previous = z;
        }
    }
    return rows;
}

// Element (i, j) of the covariance is compared relative to sqrt(c_ii c_jj), the
// scale of the data's spread, so a near-zero correlation does not make the
// tolerance vanish; a mean entry relative to its feature's spread plus its size.
void expectClose(const cmath_PDFMultivariateNormal &d, const std::vector<long double> &mean,
                 const std::vector<long double> &covariance, double tolerance, const std::string &what)
{
    const size_t n = mean.size();
    const std::vector<double> m = elements(d.mean), c = elements(d.covariance);
    ASSERT_EQ(n, m.size());
    for (size_t i = 0; i < n; ++i) {
        const long double spread = std::sqrt(covariance[i * n + i]);
        EXPECT_LE(std::fabs(m[i] - mean[i]), tolerance * (spread + std::fabs(mean[i]))) << what << " mean " << i;
        for (size_t j = 0; j < n; ++j) {
            const long double scale = std::sqrt(covariance[i * n + i] * covariance[j * n + j]);
            EXPECT_LE(std::fabs(c[i * n + j] - covariance[i * n + j]), tolerance * scale)
                << what << " covariance " << i << "," << j;
        }
    }
}

} // namespace

// One sample per call and all at once agree to relative 1e-12 (data within a few
// spreads of the origin), and both agree with the two-pass reference.
TEST(Training, OneAtATimeEqualsAllAtOnce)
{
    // 300 samples span two chunks of the batch; 40 features take the
    // workspace out of the frame.
    for (size_t d : {5u, 40u}) {
    SCOPED_TRACE(d);
    const auto rows = correlatedRows(300, d, 0.0, 11);
    Density batch, single;
    Patterns all;
    for (const auto &r : rows) {
        all.add(r);
        Patterns one;
        one.add(r);
        ASSERT_EQ(0, cmath_PDFMultivariateNormal_updateWithDataNormalize(&single.d, &one.v, 1.0));
    }
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_updateWithDataNormalize(&batch.d, &all.v, 1.0));
    EXPECT_EQ(300, batch.d.sampleCount);
    EXPECT_EQ(300, single.d.sampleCount);
    std::vector<long double> mean, covariance;
    for (double e : elements(batch.d.mean))
        mean.push_back(e);
    for (double e : elements(batch.d.covariance))
        covariance.push_back(e);
    expectClose(single.d, mean, covariance, 1e-12, "one at a time vs batch");
    referenceStatistics(rows, mean, covariance);
    expectClose(batch.d, mean, covariance, 1e-12, "batch vs reference");
    }
}

// One sample per call forms whole rows of the covariance from 8 features on
// (the upper triangle and its mirror below): either way the covariance stays
// exactly symmetric, with uncertainties as without, and agrees with the batch.
TEST(Training, OneSamplePerCallKeepsTheCovarianceExactlySymmetric)
{
    for (size_t d : {5u, 8u, 13u, 40u}) {
        SCOPED_TRACE(d);
        const auto rows = correlatedRows(3 * d, d, 1.0, 17);
        std::vector<double> u(d);
        for (size_t k = 0; k < d; ++k)
            u[k] = 0.125 * static_cast<double>(k + 1);
        Density single, batch;
        Patterns all;
        for (size_t i = 0; i < rows.size(); ++i) {
            Patterns one;
            one.add(rows[i], i % 2 ? u : std::vector<double>{});
            all.add(rows[i], i % 2 ? u : std::vector<double>{});
            ASSERT_EQ(0, cmath_PDFMultivariateNormal_updateWithDataNormalize(&single.d, &one.v, 3.0));
        }
        ASSERT_EQ(0, cmath_PDFMultivariateNormal_updateWithDataNormalize(&batch.d, &all.v, 3.0));
        for (size_t k = 0; k < d; ++k)
            for (size_t l = 0; l < k; ++l) {
                const double a = single.d.covariance.rowPointers[k][l], b = single.d.covariance.rowPointers[l][k];
                EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a)) << k << "," << l;
            }
        std::vector<long double> mean, covariance;
        for (double e : elements(batch.d.mean))
            mean.push_back(e);
        for (double e : elements(batch.d.covariance))
            covariance.push_back(e);
        expectClose(single.d, mean, covariance, 1e-12, "one at a time vs batch");
    }
}

// Densities of up to 46 features keep the workspace of a batch update in the
// frame; from 47 on it lives in their own inverse storage. A prepared density
// whose update or merge fails, refused or under an injected fault (failing
// releases included), keeps its statistics and its cache bit for bit, so a
// density shared for scoring stays prepared.
TEST(Training, AFailedUpdateKeepsThePreparedCache)
{
    for (size_t d : {46u, 47u, 64u}) {
        SCOPED_TRACE(d);
        const auto rows = correlatedRows(d + 20, d, 2.0, 3);
        Patterns first, good;
        for (size_t i = 0; i < rows.size(); ++i)
            (i < d + 10 ? first : good).add(rows[i]);
        Density start;
        ASSERT_EQ(0, cmath_PDFMultivariateNormal_updateWithDataNormalize(&start.d, &first.v, 1.0));
        ASSERT_EQ(0, cmath_PDFMultivariateNormal_prepare(&start.d));
        ASSERT_EQ(1, start.d.inverseValid);
        const Snapshot before = snapshot(start.d);

        std::vector<double> nan = rows[0], shorter = rows[1], huge = rows[2];
        nan[d - 1] = NAN;
        shorter.pop_back();
        huge[0] = 1e300; // its variance would pass the range of double
        Patterns withNan, withShorter, withHuge, oneHuge;
        for (Patterns *p : {&withNan, &withShorter, &withHuge})
            for (size_t i = 3; i < 8; ++i)
                p->add(rows[i]);
        withNan.add(nan);
        withShorter.add(shorter);
        withHuge.add(huge);
        oneHuge.add(huge);
        std::vector<double> farMean(rows[0]), zeros(d * d, 0.0);
        farMean[0] = 1e300;
        cmath_PDFMultivariateNormal far;
        ASSERT_EQ(0, cmath_PDFMultivariateNormal_constructFromStatistics(&far, 1, static_cast<int32_t>(d),
                                                                         farMean.data(), zeros.data()));
        const struct {
            const char *name;
            const Patterns *batch; // null: the merge with far
            int32_t status;
        } refusals[] = {
            {"a NaN in the last sample", &withNan, STATUS_NOT_FINITE},
            {"a later sample shorter", &withShorter, STATUS_DIMENSION_MISMATCH},
            {"a batch whose variance is out of range", &withHuge, STATUS_OUT_OF_RANGE},
            {"one sample whose variance is out of range", &oneHuge, STATUS_OUT_OF_RANGE},
            {"a merge out of range", nullptr, STATUS_OUT_OF_RANGE},
        };
        for (const auto &r : refusals) {
            Density target;
            ASSERT_EQ(0, cmath_PDFMultivariateNormal_assign(&target.d, &start.d));
            EXPECT_EQ(r.status, r.batch != nullptr
                                    ? cmath_PDFMultivariateNormal_updateWithDataNormalize(&target.d, &r.batch->v, 1.0)
                                    : cmath_PDFMultivariateNormal_merge(&target.d, &far))
                << r.name;
            expectSame(before, snapshot(target.d));
        }
        ASSERT_EQ(0, cmath_PDFMultivariateNormal_destruct(&far));

        for (int32_t mode : {CSYS_FAULT_TRANSIENT, CSYS_FAULT_PERSISTENT, CSYS_FAULT_TRANSIENT | CSYS_FAULT_RELEASES}) {
            walkFaults(
                [&](const FaultPoint &fp) {
                    Density target;
                    EXPECT_EQ(0, cmath_PDFMultivariateNormal_assign(&target.d, &start.d));
                    fp.arm();
                    const int32_t status = cmath_PDFMultivariateNormal_updateWithDataNormalize(&target.d, &good.v, 1.0);
                    fp.disarm();
                    if (status < 0)
                        expectSame(before, snapshot(target.d));
                    else
                        EXPECT_EQ(static_cast<int32_t>(rows.size()), target.d.sampleCount);
                    return status;
                },
                {mode});
        }
    }
}

// One sample per call far from the origin: values 1e8 + k ulps, k drawn from
// -67 .. 67 (a spread of 1e-6), 1000 of them. Their deviations from the first
// value are exact in double, and a two-pass evaluation over them in long
// double is the reference. A running mean rounded to double at every call
// would drift by several ulps, most of the spread; carried with its low-order
// part, one sample per call (adaptation, and the update of one-sample
// batches) is within 4 times the error of one batch of them all.
TEST(Training, OneSamplePerCallKeepsTheDigitsOfDataFarFromTheOrigin)
{
    const size_t n = 1000;
    const double offsets[2] = {1e8, -1.5e8};
    double ulps[2];
    for (size_t f = 0; f < 2; ++f)
        ulps[f] = std::nextafter(std::fabs(offsets[f]), kInf) - std::fabs(offsets[f]);
    std::vector<std::vector<double>> rows;
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < n; ++i) {
        std::vector<double> row;
        for (size_t f = 0; f < 2; ++f) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            const int64_t k = static_cast<int64_t>((state >> 33) % 135) - 67;
            row.push_back(offsets[f] + static_cast<double>(k) * ulps[f]);
        }
        rows.push_back(row);
    }
    // The reference mean and variance of each feature.
    std::vector<long double> mean(2), variance(2);
    for (size_t f = 0; f < 2; ++f) {
        long double sum = 0;
        for (const auto &r : rows)
            sum += r[f] - rows[0][f]; // exact
        const long double m = sum / static_cast<long double>(n);
        long double squares = 0;
        for (const auto &r : rows) {
            const long double e = (r[f] - rows[0][f]) - m;
            squares += e * e;
        }
        mean[f] = rows[0][f] + m;
        variance[f] = squares / static_cast<long double>(n);
    }
    auto varianceError = [&](const cmath_PDFMultivariateNormal &d, size_t f) {
        return static_cast<double>(std::fabs(d.covariance.rowPointers[f][f] - variance[f]) / variance[f]);
    };

    Density batch, single;
    Patterns all;
    testing_support::Model model({{0, 1}});
    for (const auto &r : rows) {
        all.add(r);
        Patterns one;
        one.add(r);
        ASSERT_EQ(0, cmath_PDFMultivariateNormal_updateWithDataNormalize(&single.d, &one.v, 1.0));
        ASSERT_EQ(0, model.adapt(r));
    }
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_updateWithDataNormalize(&batch.d, &all.v, 1.0));
    for (size_t f = 0; f < 2; ++f) {
        SCOPED_TRACE(f);
        const double batchError = varianceError(batch.d, f);
        EXPECT_LE(varianceError(single.d, f), 4 * batchError);
        EXPECT_LE(varianceError(model.density(0), f), 4 * batchError);
        // The mean is the double nearest the exact one.
        for (const cmath_PDFMultivariateNormal *d : {&single.d, &model.density(0)})
            EXPECT_LE(std::fabs(d->mean.rowPointers[f][0] - mean[f]), 0.5L * ulps[f]);
    }
}

// Samples of 1e8 + unit noise: the centred merge keeps the covariance to 1e-6.
TEST(Training, DataFarFromTheOriginKeepsItsDigits)
{
    const auto rows = correlatedRows(500, 3, 1e8, 5);
    std::vector<long double> mean, covariance;
    referenceStatistics(rows, mean, covariance);
    Density batch, single, chunks;
    Patterns all;
    for (size_t i = 0; i < rows.size(); ++i) {
        all.add(rows[i]);
        Patterns one;
        one.add(rows[i]);
        ASSERT_EQ(0, cmath_PDFMultivariateNormal_updateWithDataNormalize(&single.d, &one.v, 1.0));
    }
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_updateWithDataNormalize(&batch.d, &all.v, 1.0));
    expectClose(batch.d, mean, covariance, 1e-6, "batch");
    expectClose(single.d, mean, covariance, 1e-6, "one at a time");
}

// Under every injected failure, in transient and persistent mode, the update
// returns the failure and the density is exactly as before; nothing leaks.
TEST(Training, FaultWalkAllOrNothing)
{
    // 18 features exceed the inline storage, so the walk meets allocations.
    const auto rows = correlatedRows(40, 18, 3.0, 23);
    std::vector<double> u(18, 0.5);
    Patterns batch;
    batch.add(rows[0], u);
    batch.add(rows[1], {}, {4});
    batch.add(rows[2]);
    batch.add(rows[3], u);
    for (bool trained : {false, true}) {
        Density start;
        if (trained) {
            Patterns first; // more samples than features: a regular covariance
            for (size_t i = 4; i < rows.size(); ++i)
                first.add(rows[i], i % 2 ? u : std::vector<double>{});
            ASSERT_EQ(0, cmath_PDFMultivariateNormal_updateWithDataNormalize(&start.d, &first.v, 2.0));
            Pattern p(rows[0]);
            double value = 0;
            ASSERT_EQ(0, cmath_PDFMultivariateNormal_logValue(&start.d, &p.p, &value)); // fills the cache
            ASSERT_EQ(1, start.d.inverseValid);
        }
        const Snapshot before = snapshot(start.d);
        Density clean;
        ASSERT_EQ(0, cmath_PDFMultivariateNormal_assign(&clean.d, &start.d));
        ASSERT_EQ(0, cmath_PDFMultivariateNormal_updateWithDataNormalize(&clean.d, &batch.v, 2.0));
        const Snapshot after = snapshot(clean.d);
        for (int32_t mode : {CSYS_FAULT_TRANSIENT, CSYS_FAULT_PERSISTENT}) {
            const int64_t points = walkFaults(
                [&](const FaultPoint &fp) {
                    Density d;
                    EXPECT_EQ(0, cmath_PDFMultivariateNormal_assign(&d.d, &start.d));
                    fp.arm();
                    const int32_t status = cmath_PDFMultivariateNormal_updateWithDataNormalize(&d.d, &batch.v, 2.0);
                    fp.disarm();
                    if (status < 0 && !trained) {
                        // Still untrained: its matrices, which hold no
                        // statistics, may have been given their shapes.
                        EXPECT_EQ(0, d.d.sampleCount);
                        EXPECT_EQ(0, d.d.inverseValid);
                    } else {
                        expectSame(status < 0 ? before : after, snapshot(d.d));
                    }
                    return status;
                },
                {mode});
            // Every usable sample's queries are points of the walk.
            EXPECT_GE(points, 12);
        }
    }
}
