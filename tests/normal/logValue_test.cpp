// The log density: closed forms, short cuts, degeneracy, malformed patterns, the
// cache, agreement with a long-double reference, the fault walk and the absence
// of allocations on the scoring path.
#include <mthb/mthb.h>

#include "densityFixture.hpp"
#include "faultWalk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <limits>

using namespace normal_test;
using testing_support::FaultPoint;
using testing_support::walkFaults;

namespace {

// std::to_string prints six fixed decimals and would turn an error such as 1e-13 into 0.000000.
std::string scientific(double v)
{
    std::ostringstream o;
    o << std::scientific << v;
    return o.str();
}

const double kLn2Pi = std::log(2.0 * std::acos(-1.0));
const double kInf = std::numeric_limits<double>::infinity();

// Relative agreement; the tolerance is stated by each caller.
void expectRelative(double expected, double actual, double tolerance, const std::string &what = {})
{
    // The bound is scaled by the expected value, so an expected 0 demands an exact 0. A NaN result
    // fails too, because every ordered comparison with NaN is false.
    EXPECT_LE(std::fabs(actual - expected), tolerance * std::fabs(expected))
        << what << ": expected " << expected << ", got " << actual;
}

// One row of the table below. The covariance is row-major, and an empty uncertainties or invalid
// vector means that the pattern has none. An expected 0.0 is compared exactly.
struct Case {
    const char *name;
    std::vector<double> mean, covariance;
    std::vector<double> values, uncertainties;
    std::vector<int32_t> invalid;
    double expected;
};

} // namespace

// Closed forms, of well-formed patterns and of malformed ones that are still
// answered: the result agrees to a few ulps (relative 1e-15).
TEST(LogValue, ClosedForms)
{
    const std::vector<double> i2 = {1, 0, 0, 1};
    // The squared distance is (2 - 1)^2 / 4 = 0.25. The two-feature rows with index 1 invalid must
    // reduce to this value, whatever the second feature holds.
    const double oneFeatureAt2 = -0.5 * (kLn2Pi + 0.25 + std::log(4.0)); // mean 1, variance 4, at 2
    // Worked rows: uncertainty 1 widens variance 1 to 2, so the quadratic term is 1 / 2 and the
    // log-determinant ln 2. With uncertainties {1, 1} the identity becomes {2, 1, 1, 2}, whose
    // determinant is 3; without the cross term it would be 4.
    const Case cases[] = {
        {"unit variance at the mean", {0}, {1}, {0}, {}, {}, -0.5 * kLn2Pi},
        {"identity at (1, 1)", {0, 0}, i2, {1, 1}, {}, {}, -(kLn2Pi + 1)},
        {"unit variance at 1", {0}, {1}, {1}, {}, {}, -0.5 * (kLn2Pi + 1)},
        {"widened by uncertainty 1", {0}, {1}, {1}, {1}, {}, -0.5 * (kLn2Pi + 0.5 + std::log(2.0))},
        {"second feature invalid", {1, 5}, {4, 1, 1, 9}, {2, 100}, {}, {1}, oneFeatureAt2},
        {"invalid index repeated", {1, 5}, {4, 1, 1, 9}, {2, 100}, {}, {1, 1}, oneFeatureAt2},
        {"invalid index beyond the values ignored", {1, 5}, {4, 1, 1, 9}, {2, 100}, {}, {1, 7}, oneFeatureAt2},
        {"only a foreign index listed: every feature kept", {0, 0}, i2, {1, 1}, {}, {-1}, -(kLn2Pi + 1)},
        {"kept feature's uncertainty only widens it", {1, 5}, {4, 1, 1, 9}, {2, 100}, {0, 3}, {1}, oneFeatureAt2},
        {"cross term of u u^T", {0, 0}, i2, {0, 0}, {1, 1}, {}, -0.5 * (2 * kLn2Pi + std::log(3.0))},
        {"all features invalid", {0, 0}, i2, {1, 1}, {}, {0, 1}, 0.0},
        {"all invalid, repeats and foreign indices", {0, 0}, i2, {1, 1}, {}, {1, 9, 0, 1}, 0.0},
        {"uninformative density, plain", {0}, {kInf}, {3}, {}, {}, 0.0},
        {"uninformative density, uncertainty", {0}, {kInf}, {3}, {2}, {}, 0.0},
        {"uninformative density, invalid", {0}, {kInf}, {3}, {}, {0}, 0.0},
    };
    for (const Case &c : cases) {
        for (bool cached : {false, true}) {
            // Built anew for both rounds, so the round without a cache does not inherit one from
            // the other.
            Density d(c.mean, c.covariance);
            Pattern p(c.values, c.uncertainties, c.invalid);
            // No row expects -7, so a call that reports success without writing its result is
            // caught.
            double value = -7;
            ASSERT_EQ(0, cmath_PDFMultivariateNormal_logValue(&d.d, &p.p, &value)) << c.name;
            if (cached) { // a second evaluation takes the cache when the first filled it
                ASSERT_EQ(0, cmath_PDFMultivariateNormal_logValue(&d.d, &p.p, &value)) << c.name;
            }
            if (c.expected == 0.0)
                EXPECT_EQ(0.0, value) << c.name;
            else
                expectRelative(c.expected, value, 1e-15, c.name);
        }
    }
}

// The log-determinant is summed from the factor: a healthy 30-feature density
// whose determinant is outside the range of double is not degenerate.
TEST(LogValue, DeterminantBeyondTheRangeOfDouble)
{
    // The determinants are 1e-360 and 1e360, while double ends near 1e-308 and 1e308. Multiplying
    // the variances would give 0 or infinity; their logarithms add up to about -829 and 829.
    for (double variance : {1e-12, 1e12}) {
        const size_t n = 30;
        std::vector<double> mean(n, 0.0), covariance(n * n, 0.0), values(n);
        for (size_t i = 0; i < n; ++i) {
            covariance[i * n + i] = variance;
            // Each feature adds exactly one to the quadratic term, up to rounding, which is the
            // lone n in the expected value.
            values[i] = std::sqrt(variance); // one spread from the mean
        }
        const double expected = -0.5 * (n * kLn2Pi + n + n * std::log(variance));
        Density d(mean, covariance);
        // The second pattern drops feature 29 and so takes the gathered way. The 29 variances left
        // still multiply to 1e-348 or 1e348, beyond double again.
        for (const std::vector<int32_t> &invalid : {std::vector<int32_t>{}, std::vector<int32_t>{29}}) {
            Pattern p(values, {}, invalid);
            double value = 0;
            ASSERT_EQ(0, cmath_PDFMultivariateNormal_logValue(&d.d, &p.p, &value)) << variance;
            // One feature contributes -0.5 * (ln(2 pi) + 1 + ln variance), so leaving it out adds
            // that amount back.
            const double e = invalid.empty() ? expected : expected + 0.5 * (kLn2Pi + 1 + std::log(variance));
            expectRelative(e, value, 1e-12, "variance " + std::to_string(variance));
        }
    }
}

TEST(LogValue, UntrainedDensityIsDegenerateWhateverThePattern)
{
    Density d;
    // The third pattern marks every feature invalid, which gives 0 for a trained density. Here it
    // must still be degenerate, so the state of the density has to be examined before that short
    // cut.
    const Pattern patterns[] = {Pattern({1, 2}), Pattern({1, 2}, {1, 1}), Pattern({1, 2}, {}, {0, 1}), Pattern()};
    for (const Pattern &p : patterns) {
        double value = -7;
        EXPECT_EQ(STATUS_DEGENERATE, cmath_PDFMultivariateNormal_logValue(&d.d, &p.p, &value));
        EXPECT_EQ(-7, value);
    }
}

// Singular covariances at several scales: the verdict does not follow the units.
TEST(LogValue, DegenerateCovariances)
{
    // In each covariance either a variance is zero or the squared covariance equals the product of
    // the two variances, as in (-2)^2 = 4 * 1. The gathered rows would leave a usable one-feature
    // variance, yet the density as a whole is to be refused.
    struct Degenerate {
        const char *name;
        std::vector<double> covariance;
        std::vector<int32_t> invalid;
    } cases[] = {
        {"zero determinant, full way", {1, 1, 1, 1}, {}},
        {"perfect correlation, one invalid", {1, 1, 1, 1}, {1}},
        {"perfect anticorrelation, one invalid", {4, -2, -2, 1}, {0}},
        {"zero variance of the invalid feature", {1, 0, 0, 0}, {1}},
    };
    for (const Degenerate &c : cases)
        for (double scale : {1.0, 1e-300, 1e300}) {
            // The scale multiplies every element, so the correlations stay the same. At 1e-300 a
            // product of two variances underflows to 0, and at 1e300 it overflows to infinity, so
            // a verdict built on plain products would change with the scale.
            std::vector<double> covariance = c.covariance;
            for (double &e : covariance)
                e *= scale;
            Density d({0, 0}, covariance);
            Pattern p({0.5, 0.5}, {}, c.invalid);
            double value = -7;
            EXPECT_EQ(STATUS_DEGENERATE, cmath_PDFMultivariateNormal_logValue(&d.d, &p.p, &value))
                << c.name << " at scale " << scale;
            EXPECT_EQ(-7, value);
            // A refused covariance must not leave a cache marked as valid, or the next call would
            // score with it.
            EXPECT_EQ(0, d.d.inverseValid);
        }
}

// A singular covariance without a zero variance or a perfect pairwise
// correlation passes the test; the gathered way then works on the kept features.
TEST(LogValue, SingularWithoutPairwiseDegeneracyGoesOn)
{
    // x2 = x0 + x1: singular, correlations 1/sqrt(2).
    Density d({0, 0, 0}, {1, 0, 1, 0, 1, 1, 1, 1, 2});
    // Without feature 2 the covariance is the 2 x 2 identity, and the distance of (1, 1) from the
    // zero mean adds 2. The value 7 belongs to the dropped feature and must not enter.
    Pattern p({1, 1, 7}, {}, {2});
    double value = 0;
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_logValue(&d.d, &p.p, &value));
    expectRelative(-(kLn2Pi + 1), value, 1e-15);
}

TEST(LogValue, MalformedPatternsAreRejected)
{
    // Either uncertainties or invalid indices select the gathered way, which reports a wrong count
    // as STATUS_DIMENSION_MISMATCH. The full way reports CMATH_STATUS_SHAPE_MISMATCH instead. In
    // the fourth row the single uncertainty matches the single value, so only the two features of
    // the density disagree.
    struct Malformed {
        const char *name;
        std::vector<double> values, uncertainties;
        std::vector<int32_t> invalid;
        int32_t status;
    } cases[] = {
        {"uncertainties neither 0 nor n, no invalid", {1, 2}, {1}, {}, STATUS_DIMENSION_MISMATCH},
        {"uncertainties neither 0 nor n, one invalid", {1, 2}, {1, 1, 1}, {0}, STATUS_DIMENSION_MISMATCH},
        {"gathered way, more values than features", {1, 2, 3}, {}, {2}, STATUS_DIMENSION_MISMATCH},
        {"gathered way, fewer values than features", {1}, {1}, {}, STATUS_DIMENSION_MISMATCH},
        {"full way, more values than features", {1, 2, 3}, {}, {}, CMATH_STATUS_SHAPE_MISMATCH},
        {"full way, fewer values than features", {1}, {}, {}, CMATH_STATUS_SHAPE_MISMATCH},
    };
    for (const Malformed &c : cases) {
        Density d({0, 0}, {1, 0, 0, 1});
        // Taken before the call, to show that a rejected pattern neither fills the cache nor
        // alters the statistics of a density that is itself in order.
        const Snapshot before = snapshot(d.d);
        Pattern p(c.values, c.uncertainties, c.invalid);
        double value = -7;
        EXPECT_EQ(c.status, cmath_PDFMultivariateNormal_logValue(&d.d, &p.p, &value)) << c.name;
        EXPECT_EQ(-7, value) << c.name;
        expectSame(before, snapshot(d.d));
    }
}

TEST(LogValue, FullWayFillsAndReusesTheCacheGatheredWayLeavesIt)
{
    Density d({1, 2}, {2, 0.5, 0.5, 1});
    // The uncertainties widen the covariance for this pattern alone, so its inverse would be wrong
    // for other patterns and must not end up in the density.
    Pattern gathered({1.5, 2.5}, {0.1, 0.2});
    double value = 0;
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_logValue(&d.d, &gathered.p, &value));
    EXPECT_EQ(0, d.d.inverseValid);
    EXPECT_EQ(0, d.d.inverseCovariance.rows);

    Pattern full({1.5, 2.5});
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_logValue(&d.d, &full.p, &value));
    ASSERT_EQ(1, d.d.inverseValid);
    const std::vector<double> inverse = elements(d.d.inverseCovariance);
    // The determinant is 1.75. The inverse of {a, b, b, c} is {c, -b, -b, a} / det, here about
    // {0.571, -0.286, -0.286, 1.143}.
    const double det = 2 * 1 - 0.25;
    const std::vector<double> expectedInverse = {1 / det, -0.5 / det, -0.5 / det, 2 / det};
    ASSERT_EQ(4u, inverse.size());
    for (size_t i = 0; i < 4; ++i)
        expectRelative(expectedInverse[i], inverse[i], 1e-14, "inverse element");
    expectRelative(std::log(det), d.d.logDeterminant, 1e-14, "log-determinant");

    // The cache is used, not recomputed: planting a different (wrong) cache
    // changes the result, and the fields stay as planted.
    const Snapshot filled = snapshot(d.d);
    double again = 0;
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_logValue(&d.d, &full.p, &again));
    // Exact equality is expected: the second call works from the same stored inverse and
    // log-determinant as the first one left behind.
    EXPECT_EQ(value, again);
    expectSame(filled, snapshot(d.d));
    // The log-determinant enters with the factor -0.5, so adding 2 must lower the result by 1. A
    // recomputed cache would return the old value.
    d.d.logDeterminant += 2.0;
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_logValue(&d.d, &full.p, &again));
    expectRelative(value - 1.0, again, 1e-14, "planted cache");
}

// Random well-conditioned densities up to 70 features (past the 64 the full way
// keeps in its frame), both ways, with and without uncertainties, against the
// long-double reference: relative 1e-10.
TEST(LogValue, AgreesWithLongDoubleReference)
{
    // A fixed seed makes each failure repeatable. All trials draw from this one sequence, so
    // adding a size or a draw changes every case after it.
    std::mt19937_64 rng(20240611);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    double worst = 0;
    for (size_t n : {1u, 2u, 3u, 5u, 7u, 16u, 17u, 19u, 32u, 70u}) {
        for (int trial = 0; trial < 4; ++trial) {
            const std::vector<double> covariance = randomCovariance(n, rng);
            std::vector<double> mean(n), x(n), u(n);
            for (size_t i = 0; i < n; ++i) {
                // Mean, pattern and uncertainty are all measured in spreads of the feature, so the
                // scales of randomCovariance do not push patterns to extreme distances.
                const double spread = std::sqrt(covariance[i * n + i]);
                mean[i] = 10.0 * spread * normal(rng);
                x[i] = mean[i] + 2.0 * spread * normal(rng);
                u[i] = 0.5 * spread * unit(rng);
            }
            std::vector<int32_t> invalid;
            for (size_t i = 0; i < n; ++i)
                if (unit(rng) < 0.25)
                    invalid.push_back(static_cast<int32_t>(i));
            // At least one feature has to be kept. With none, the log density is 0, and the
            // relative error below would divide by zero. For n = 1 this means that the list is
            // always empty.
            if (invalid.size() == n)
                invalid.pop_back();
            // One density serves all four ways. The first fills the cache, so the gathered ways
            // that follow also show that a filled cache does not disturb them.
            Density d(mean, covariance);
            const struct {
                std::vector<double> uncertainties;
                std::vector<int32_t> invalid;
            } ways[] = {{{}, {}}, {u, {}}, {{}, invalid}, {u, invalid}};
            for (const auto &way : ways) {
                Pattern p(x, way.uncertainties, way.invalid);
                const Reference ref = referenceLogDensity(x, way.uncertainties, way.invalid, mean, covariance);
                double value = 0;
                ASSERT_EQ(0, cmath_PDFMultivariateNormal_logValue(&d.d, &p.p, &value));
                // Tracks the largest error over all cases. It is recorded at the end, so a slow
                // loss of accuracy can be seen while the test still passes.
                worst = std::max(worst, std::fabs(value - static_cast<double>(ref.logValue)) /
                                            std::fabs(static_cast<double>(ref.logValue)));
                expectRelative(static_cast<double>(ref.logValue), value, 1e-10,
                               "n " + std::to_string(n) + " uncertainties " +
                                   std::to_string(way.uncertainties.size()) + " invalid " +
                                   std::to_string(way.invalid.size()));
            }
        }
    }
    RecordProperty("worstRelativeError", scientific(worst));
}

namespace {

// A 20-feature density: its matrices and the gathered temporaries exceed the
// inline storage, so the walk meets allocations too.
struct WalkDensity {
    std::vector<double> mean, covariance, x, u;
    WalkDensity()
    {
        // The fixed seed gives the same statistics and pattern in every run, so the failure points
        // stay comparable between runs.
        std::mt19937_64 rng(7);
        std::normal_distribution<double> normal;
        const size_t n = 20;
        covariance = randomCovariance(n, rng);
        for (size_t i = 0; i < n; ++i) {
            mean.push_back(normal(rng));
            x.push_back(normal(rng));
            // From 0.1 up to 0.29: nonzero and different for each feature, so every kept feature
            // widens the covariance by its own amount.
            u.push_back(0.1 + 0.01 * static_cast<double>(i));
        }
    }
};

} // namespace

// Every injected failure comes back unchanged, nothing leaks, the output stays
// untouched and the density's statistics stay whole; on the full way a cache
// that was filled before the failure is the right one.
TEST(LogValue, FaultWalk)
{
    const WalkDensity w;
    Density source(w.mean, w.covariance);
    const struct {
        // The first way is the full one and the other three are gathered: by uncertainties, by
        // invalid indices and by both. The last drops the first and the last feature, the two ends
        // of the gathering.
        std::vector<double> uncertainties;
        std::vector<int32_t> invalid;
    } ways[] = {{{}, {}}, {w.u, {}}, {{}, {3, 11}}, {w.u, {0, 19}}};
    for (const auto &way : ways) {
        Pattern p(w.x, way.uncertainties, way.invalid);
        // A separate copy is evaluated without faults to learn the right answer, because source
        // must keep its empty cache: every round of the walk starts from a copy of it.
        Density clean;
        ASSERT_EQ(0, cmath_PDFMultivariateNormal_assign(&clean.d, &source.d));
        double expected = 0;
        ASSERT_EQ(0, cmath_PDFMultivariateNormal_logValue(&clean.d, &p.p, &expected));
        // On the gathered ways no cache is filled, so this snapshot equals the unfilled one there.
        // Only on the full way do the two differ.
        const Snapshot filled = snapshot(clean.d);
        const Snapshot unfilled = snapshot(source.d);
        for (int32_t mode : {CSYS_FAULT_TRANSIENT, CSYS_FAULT_PERSISTENT}) {
            const int64_t points = walkFaults(
                [&](const FaultPoint &fp) {
                    Density d;
                    EXPECT_EQ(0, cmath_PDFMultivariateNormal_assign(&d.d, &source.d));
                    double value = -7;
                    fp.arm();
                    const int32_t status = cmath_PDFMultivariateNormal_logValue(&d.d, &p.p, &value);
                    fp.disarm();
                    if (status < 0) {
                        EXPECT_EQ(-7, value);
                        // The flag chooses which snapshot must match. A failure may come before or
                        // after the cache is filled, and both are accepted, but a half-written
                        // cache or a flag that disagrees with the matrices is not.
                        expectSame(d.d.inverseValid ? filled : unfilled, snapshot(d.d));
                    } else {
                        // The same input through the same steps has to give the same bits, so no
                        // tolerance is needed.
                        EXPECT_EQ(expected, value);
                        expectSame(filled, snapshot(d.d));
                    }
                    return status;
                },
                {mode});
            EXPECT_GT(points, 5);
        }
    }
}

// With the inline storage of the matrices and vectors, scoring up to 16 kept
// features allocates nothing once the cache is filled.
TEST(LogValue, ScoringAllocatesNothing)
{
    std::mt19937_64 rng(99);
    // The largest count for which the claim is made; a larger n would let the matrices leave their
    // inline storage and make the test fail.
    const size_t n = 16;
    const std::vector<double> covariance = randomCovariance(n, rng);
    std::vector<double> mean(n, 1.0), x(n, 1.5), u(n, 0.25);
    Density d(mean, covariance);
    // One pattern for each route: full, widened by uncertainties, and gathered with features 2 and
    // 9 left out, which keeps 14.
    Pattern full(x), widened(x, u), marginal(x, u, {2, 9});
    double value = 0;
    // This call fills the cache and has to come before the count is taken, so that any allocation
    // made while filling it is not charged to the loop.
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_logValue(&d.d, &full.p, &value));
    const int64_t before = testing_support::allocations();
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(0, cmath_PDFMultivariateNormal_logValue(&d.d, &full.p, &value));
        ASSERT_EQ(0, cmath_PDFMultivariateNormal_logValue(&d.d, &widened.p, &value));
        ASSERT_EQ(0, cmath_PDFMultivariateNormal_logValue(&d.d, &marginal.p, &value));
    }
    // The count must not have moved at all: even one allocation per call would add 600 over the
    // loop.
    EXPECT_EQ(before, testing_support::allocations());
}
