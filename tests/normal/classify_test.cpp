// Density classification: known rankings, the fault walk, no allocations once
// cached, and invariance under a change of units on the wine data.
#include <mthb/mthb.h>

#include "datasets.hpp"
#include "densityFixture.hpp"
#include "faultWalk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

using namespace normal_test;
using testing_support::FaultPoint;
using testing_support::Result;
using testing_support::walkFaults;

namespace {

// Error figures near 1e-13 would print as 0.000000 through std::to_string, which writes six fixed
// decimals; scientific notation keeps their leading digits.
std::string scientific(double v)
{
    std::ostringstream o;
    o << std::scientific << v;
    return o.str();
}

// The identifier is the number that classification reports as the category, so the tests use it to
// tell which density an entry belongs to.
void setDensity(cmath_PDFMultivariateNormal &d, int32_t identifier, const std::vector<double> &mean,
                const std::vector<double> &covariance)
{
    setStatistics(d, mean, covariance);
    d.identifier = identifier;
}

} // namespace

// Without densities there is nothing to normalise over, and this counts as success with no entries
// rather than as an error.
TEST(Classify, EmptyListGivesEmptyResult)
{
    Densities list;
    Result r;
    Pattern p({1, 2});
    EXPECT_EQ(0, cmath_PDFMultivariateNormal_classify(&list.v, &p.p, &r.r));
    EXPECT_TRUE(r.entries().empty());
}

TEST(Classify, KnownRankings)
{
    const double ln3 = std::log(3.0);
    const struct {
        const char *name;
        std::vector<std::vector<double>> means; // one-feature densities of variance 1
        double x;
        // Entries are expected with the highest probability first, not in list order. In the last
        // case the second density is e^(ln 3) = 3 times as likely as the first, which normalises
        // to 3/4 and 1/4, so category 11 has to come before 10.
        std::vector<cmath_categoryResult> expected;
    } cases[] = {
        {"single density", {{0}}, 0.3, {{10, 1.0}}},
        {"identical statistics", {{0}, {0}}, 0.3, {{10, 0.5}, {11, 0.5}}},
        // At x = 0 the log values of means 0 and m differ by m^2 / 2 = ln 3.
        {"log values differing by ln 3", {{std::sqrt(2 * ln3)}, {0}}, 0.0, {{11, 0.75}, {10, 0.25}}},
    };
    for (const auto &c : cases) {
        Densities list(static_cast<intptr_t>(c.means.size()));
        // Identifiers start at 10, so a result that reported list positions instead would not
        // match.
        for (size_t i = 0; i < c.means.size(); ++i)
            setDensity(list[static_cast<intptr_t>(i)], 10 + static_cast<int32_t>(i), c.means[i], {1});
        Pattern p({c.x});
        Result r;
        ASSERT_EQ(0, cmath_PDFMultivariateNormal_classify(&list.v, &p.p, &r.r)) << c.name;
        const auto entries = r.entries();
        ASSERT_EQ(c.expected.size(), entries.size()) << c.name;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (c.expected[0].probability != 0.5) { // equal probabilities end in no defined order
                EXPECT_EQ(c.expected[i].category, entries[i].category) << c.name;
            }
            // Relative 1e-14: a few roundings of exp and the normalisation.
            EXPECT_NEAR(c.expected[i].probability, entries[i].probability, 1e-14 * c.expected[i].probability)
                << c.name;
        }
        // Classifying also fills the cached inverse of every density in the list, even when there
        // is only one and its probability is 1 whatever its value.
        for (size_t i = 0; i < c.means.size(); ++i)
            EXPECT_EQ(1, list[static_cast<intptr_t>(i)].inverseValid) << c.name;
    }
}

TEST(Classify, UntrainedDensityAnywhereFails)
{
    // The untrained density is tried in first, middle and last position. The other two are valid,
    // so it alone can cause the failure, and a check of just the first entry would not be enough.
    for (intptr_t untrained : {0, 1, 2}) {
        Densities list(3);
        for (intptr_t i = 0; i < 3; ++i)
            if (i != untrained)
                setDensity(list[i], static_cast<int32_t>(i), {0}, {1});
        Pattern p({0.5});
        Result r;
        EXPECT_EQ(STATUS_DEGENERATE, cmath_PDFMultivariateNormal_classify(&list.v, &p.p, &r.r));
        // The result has one entry per density even though the call failed, so a caller must go by
        // the status and not by the number of entries.
        EXPECT_EQ(3u, r.entries().size());
    }
}

namespace {

// Three 16-feature densities with identifiers 1 to 3, plus a point to classify. The fixed seed
// gives the same covariances in every run, so results can be compared exactly between runs.
struct ThreeDensities {
    Densities list{3};
    std::vector<double> x;
    ThreeDensities()
    {
        std::mt19937_64 rng(3);
        const size_t n = 16;
        for (intptr_t k = 0; k < 3; ++k) {
            // Every feature has mean 0, 0.3 or 0.6 depending on the density, and the point at 0.2
            // lies between the first two.
            std::vector<double> mean(n, 0.3 * static_cast<double>(k));
            setDensity(list[k], static_cast<int32_t>(k + 1), mean, randomCovariance(n, rng));
        }
        x.assign(n, 0.2);
    }
};

} // namespace

TEST(Classify, FaultWalk)
{
    ThreeDensities t;
    // The walk is done for a plain pattern and for one with uncertainties and an invalid entry,
    // since the two may take different paths with different points of failure.
    const struct {
        std::vector<double> uncertainties;
        std::vector<int32_t> invalid;
    } ways[] = {{{}, {}}, {std::vector<double>(16, 0.1), {5}}};
    for (const auto &way : ways) {
        Pattern p(t.x, way.uncertainties, way.invalid);
        std::vector<cmath_categoryResult> expected;
        {
            // The reference result comes from a copy, so t.list itself is never classified. A
            // cache filled there could travel with later assignments and leave the walk fewer
            // steps to fail.
            Densities copy(3);
            for (intptr_t k = 0; k < 3; ++k)
                ASSERT_EQ(0, cmath_PDFMultivariateNormal_assign(&copy[k], &t.list[k]));
            Result r;
            ASSERT_EQ(0, cmath_PDFMultivariateNormal_classify(&copy.v, &p.p, &r.r));
            expected = r.entries();
        }
        for (int32_t mode : {CSYS_FAULT_TRANSIENT, CSYS_FAULT_PERSISTENT}) {
            const int64_t points = walkFaults(
                [&](const FaultPoint &fp) {
                    // Each fault point starts from fresh copies, because an earlier run may have
                    // filled part of the cache. ASSERT macros return void and cannot be used in
                    // this lambda, which returns the status, so its checks use EXPECT and carry on
                    // after a mismatch.
                    Densities copy(3);
                    std::vector<Snapshot> before;
                    for (intptr_t k = 0; k < 3; ++k) {
                        EXPECT_EQ(0, cmath_PDFMultivariateNormal_assign(&copy[k], &t.list[k]));
                        before.push_back(snapshot(copy[k]));
                    }
                    Result r;
                    // Armed only around the call under test, so the copies and snapshots, which
                    // need memory of their own, are not hit by the fault.
                    fp.arm();
                    const int32_t status = cmath_PDFMultivariateNormal_classify(&copy.v, &p.p, &r.r);
                    fp.disarm();
                    // Statistics stay whole; only the cache may have been filled.
                    for (intptr_t k = 0; k < 3; ++k) {
                        const Snapshot now = snapshot(copy[k]);
                        EXPECT_TRUE(sameBits(before[static_cast<size_t>(k)].mean, now.mean));
                        EXPECT_TRUE(sameBits(before[static_cast<size_t>(k)].covariance, now.covariance));
                        EXPECT_EQ(before[static_cast<size_t>(k)].sampleCount, now.sampleCount);
                    }
                    // A run that reports success has to match the undisturbed result exactly, with
                    // no tolerance, because it performs the same arithmetic on the same input.
                    if (status >= 0) {
                        const auto entries = r.entries();
                        EXPECT_EQ(expected.size(), entries.size());
                        // Both sizes bound the loop, as the size check above does not stop the run
                        // when they differ.
                        for (size_t i = 0; i < entries.size() && i < expected.size(); ++i) {
                            EXPECT_EQ(expected[i].category, entries[i].category);
                            EXPECT_EQ(expected[i].probability, entries[i].probability);
                        }
                    }
                    return status;
                },
                {mode});
            // Guards against a walk that passes because it hardly met any point of failure.
            EXPECT_GT(points, 10);
        }
    }
}

TEST(Classify, AllocatesNothingOnceCached)
{
    ThreeDensities t;
    Pattern p(t.x);
    Result r;
    // This first call may allocate, both for the cached inverses and for the result. The loop then
    // reuses the same list, pattern and result, so a single allocation per call would raise the
    // count by 200.
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_classify(&t.list.v, &p.p, &r.r));
    const int64_t before = testing_support::allocations();
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(0, cmath_PDFMultivariateNormal_classify(&t.list.v, &p.p, &r.r));
    EXPECT_EQ(before, testing_support::allocations());
}

// ---- Change of units on the wine data (13 features from about 0.1 to 1e3).

namespace {

using WineData = testing_support::LabelledData;

WineData readWine()
{
    return testing_support::readLabelled(std::string(MTHB_TEST_DATA_DIR) + "/wine_data.csv");
}

// The inner indices differ: logValues[j][k] goes by class k, while results[j][i] goes by rank i,
// with the class given by the entry's category.
struct Scored {
    std::vector<std::vector<double>> logValues;              // per sample, per class
    std::vector<std::vector<cmath_categoryResult>> results; // per sample
};

// Trains one density per class on the data with feature i multiplied by
// factors[i], then scores and classifies every sample.
Scored trainAndScore(const WineData &w, const std::vector<double> &factors)
{
    Scored s;
    Densities list(3);
    std::vector<std::vector<double>> scaled = w.rows;
    // The factors must cover every feature of a row. The scaling works on a copy, so the caller's
    // data can be used again with other factors.
    for (auto &r : scaled)
        for (size_t i = 0; i < r.size(); ++i)
            r[i] *= factors[i];
    for (intptr_t k = 0; k < 3; ++k) {
        Patterns batch;
        for (size_t j = 0; j < scaled.size(); ++j)
            if (w.labels[j] == k)
                batch.add(scaled[j]);
        // The identifier equals the label, so a reported category can be compared with a sample's
        // label directly.
        list[k].identifier = static_cast<int32_t>(k);
        EXPECT_EQ(0, cmath_PDFMultivariateNormal_updateWithDataNormalize(&list[k], &batch.v, 1.0));
    }
    // The samples scored are the ones trained on, so any accuracy derived from this is training
    // accuracy.
    for (const auto &r : scaled) {
        Pattern p(r);
        std::vector<double> values(3);
        for (intptr_t k = 0; k < 3; ++k)
            EXPECT_EQ(0, cmath_PDFMultivariateNormal_logValue(&list[k], &p.p, &values[static_cast<size_t>(k)]));
        s.logValues.push_back(values);
        Result result;
        EXPECT_EQ(0, cmath_PDFMultivariateNormal_classify(&list.v, &p.p, &result.r));
        s.results.push_back(result.entries());
    }
    return s;
}

} // namespace

// Rescaling feature i by f_i shifts every log density by -sum ln f_i and leaves
// the ranking and the probabilities alone.
TEST(Classify, WineUnitChangeInvariance)
{
    const WineData w = readWine();
    // The factor vectors below have 13 entries and are indexed by feature, so another feature
    // count has to stop the test here.
    ASSERT_EQ(13, w.features);
    const std::vector<double> ones(13, 1.0);
    // Multiplying by 1 is exact, so this run sees the data unchanged and serves as the reference
    // for all scalings.
    const Scored base = trainAndScore(w, ones);

    std::mt19937_64 rng(1302);
    std::uniform_real_distribution<double> exponent(-4.0, 4.0);
    std::vector<double> perFeature(13);
    // The exponent is uniform, so the factors spread evenly over the magnitudes from 1e-4 to 1e4
    // instead of crowding near the top.
    for (double &f : perFeature)
        f = std::pow(10.0, exponent(rng));
    // The two uniform scalings stress the size of the determinant: variances change by 1e-10 or
    // 1e10, so over 13 features it changes by 1e-130 or 1e130.
    const std::vector<std::vector<double>> scalings = {perFeature, std::vector<double>(13, 1e-5),
                                                       std::vector<double>(13, 1e5)};
    // Tolerances: a log value to relative 1e-10 of the magnitude of the terms
    // involved (its own size plus the shift); probabilities to relative 1e-8,
    // the error of a log-value difference of about 1e-9 carried into exp.
    for (const auto &factors : scalings) {
        // The signed shift can cancel while its terms are large: factors 10 and 0.1 give a shift
        // of 0 but a magnitude of about 4.6. The tolerance uses the magnitude, since rounding
        // follows the size of the terms.
        double shift = 0, shiftMagnitude = 0;
        for (double f : factors) {
            shift -= std::log(f);
            shiftMagnitude += std::fabs(std::log(f));
        }
        const Scored scaled = trainAndScore(w, factors);
        int ranked = 0;
        double worstLog = 0, worstProbability = 0;
        for (size_t j = 0; j < w.rows.size(); ++j) {
            for (size_t k = 0; k < 3; ++k) {
                const double expected = base.logValues[j][k] + shift;
                const double scale = std::fabs(base.logValues[j][k]) + shiftMagnitude;
                worstLog = std::max(worstLog, std::fabs(scaled.logValues[j][k] - expected) / scale);
                EXPECT_LE(std::fabs(scaled.logValues[j][k] - expected), 1e-10 * scale)
                    << "sample " << j << " class " << k;
            }
            const auto &a = base.results[j];
            const auto &b = scaled.results[j];
            ASSERT_EQ(3u, b.size());
            for (size_t i = 0; i < 3; ++i) {
                EXPECT_EQ(a[i].category, b[i].category) << "sample " << j << " rank " << i;
                // A probability that underflowed to 0 has no relative error and would divide by
                // zero. The check below still covers it: its tolerance becomes 0, so the scaled
                // run must give exactly 0 too.
                if (a[i].probability > 0)
                    worstProbability =
                        std::max(worstProbability, std::fabs(a[i].probability - b[i].probability) / a[i].probability);
                EXPECT_LE(std::fabs(a[i].probability - b[i].probability), 1e-8 * a[i].probability)
                    << "sample " << j << " rank " << i;
            }
            // Counted from the reference run, so the figure is the same for each scaling.
            ranked += (a[0].category == w.labels[j]);
        }
        // Training accuracy of the three densities, reported for the record.
        RecordProperty("trainingAccuracy", std::to_string(ranked) + "/" + std::to_string(w.rows.size()));
        RecordProperty("worstLogValueError", scientific(worstLog));
        RecordProperty("worstProbabilityError", scientific(worstProbability));
        EXPECT_GT(ranked, 170);
    }
}
