// Per-class statistics: parts merge to the whole, the two pooled variances
// against plain long-double loops, constant features; the prior's densities.
#include "cliTesting.hpp"
#include "prior.h"
#include "statistics.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Owns one set of statistics for a scope. A failed construct is only an EXPECT, so it is reported
// and the test goes on.
struct Stats {
    cli_classStatistics s{};
    Stats(int32_t classes, int32_t features)
    {
        EXPECT_EQ(cli_classStatistics_construct(&s, classes, features), 0);
    }
    ~Stats() { cli_classStatistics_destruct(&s); }
};

TEST(ClassStatistics, PartsMergeToTheWhole)
{
    cliTesting::ExampleData iris("iris.csv");
    const dataset &d = iris.d;
    Stats whole(d.classes, d.features), odd(d.classes, d.features), even(d.classes, d.features);
    std::vector<uint8_t> isOdd(d.rows), isEven(d.rows);
    for (int32_t i = 0; i < d.rows; ++i) {
        // Takes rows 1, 4, 7 and so on, a third of them, whatever the name says. Parts of unequal
        // size make the merge weight the means by their counts.
        isOdd[i] = i % 3 == 1;
        // The exact complement, so each row is counted once over the two parts.
        isEven[i] = !isOdd[i];
    }
    // A null mask takes every row.
    cli_classStatistics_add(&whole.s, &d, nullptr);
    cli_classStatistics_add(&odd.s, &d, isOdd.data());
    cli_classStatistics_add(&even.s, &d, isEven.data());
    // Merges into the first argument, so odd holds the whole from here on.
    cli_classStatistics_merge(&odd.s, &even.s);
    for (int32_t c = 0; c < d.classes; ++c) {
        EXPECT_EQ(odd.s.count[c], whole.s.count[c]);
        for (int32_t f = 0; f < d.features; ++f) {
            const size_t at = static_cast<size_t>(c) * d.features + f;
            // Mean and squares are sums whose rounding depends on the order of the rows, so they
            // get a relative tolerance. Count, minimum and maximum do not depend on it and must
            // match exactly.
            EXPECT_NEAR(odd.s.mean[at], whole.s.mean[at], 1e-14 * std::fabs(whole.s.mean[at]));
            EXPECT_NEAR(odd.s.squares[at], whole.s.squares[at], 1e-12 * whole.s.squares[at]);
            EXPECT_EQ(odd.s.minimum[at], whole.s.minimum[at]);
            EXPECT_EQ(odd.s.maximum[at], whole.s.maximum[at]);
        }
    }
}

TEST(ClassStatistics, PooledVariancesAgreeWithPlainLoops)
{
    cliTesting::ExampleData iris("iris.csv");
    const dataset &d = iris.d;
    Stats stats(d.classes, d.features);
    cli_classStatistics_add(&stats.s, &d, nullptr);
    std::vector<double> mean(d.features), overall(d.features), within(d.features);
    // Both calls get the same mean buffer, so the check of the mean below sees what it holds after
    // the second.
    ASSERT_EQ(cli_classStatistics_pooled(&stats.s, CLI_POOLED_OVERALL, mean.data(), overall.data()),
              0);
    ASSERT_EQ(
        cli_classStatistics_pooled(&stats.s, CLI_POOLED_WITHIN_CLASS, mean.data(), within.data()),
        0);
    for (int32_t f = 0; f < d.features; ++f) {
        // The arrays have room for the three classes of iris; a data set with more classes would
        // index past them.
        long double m = 0, classMean[3] = {0, 0, 0}, n[3] = {0, 0, 0}, all = 0, in = 0;
        for (int32_t i = 0; i < d.rows; ++i) {
            m += d.values[i * d.features + f];
            classMean[d.labels[i]] += d.values[i * d.features + f];
            n[d.labels[i]] += 1;
        }
        m /= d.rows;
        for (int c = 0; c < 3; ++c)
            classMean[c] /= n[c];
        for (int32_t i = 0; i < d.rows; ++i) {
            const long double x = d.values[i * d.features + f];
            // Overall takes deviations from the mean of all rows, within from the mean of the
            // row's own class. Both are divided by the number of rows, not by rows less one or
            // less the classes.
            all += (x - m) * (x - m);
            in += (x - classMean[d.labels[i]]) * (x - classMean[d.labels[i]]);
        }
        EXPECT_NEAR(mean[f], static_cast<double>(m), 1e-14);
        EXPECT_NEAR(overall[f], static_cast<double>(all / d.rows), 1e-13);
        EXPECT_NEAR(within[f], static_cast<double>(in / d.rows), 1e-13);
        // The overall variance is the within-class one plus the spread of the class means, which
        // differ in each iris feature, so the comparison is strict.
        EXPECT_LT(within[f], overall[f]);
    }
}

TEST(ClassStatistics, ConstantMeansEqualOverEveryClass)
{
    // Feature 0 constant everywhere, 1 constant within each class only, 2 varying.
    const cliTesting::MemoryData data(
        3, {"a", "b"}, {{0.1, 1, 5}, {0.1, 1, 6}, {0.1, 2, 7}, {0.1, 2, 9}}, {0, 0, 1, 1});
    Stats stats(2, 3);
    cli_classStatistics_add(&stats.s, data.get(), nullptr);
    uint8_t constant[3];
    // Returns the number of constant features. Feature 1 is 1 throughout class a and 2 throughout
    // class b, so it has no spread in either class and still does not count.
    EXPECT_EQ(cli_classStatistics_constant(&stats.s, constant), 1);
    EXPECT_EQ(constant[0], 1);
    EXPECT_EQ(constant[1], 0);
    EXPECT_EQ(constant[2], 0);
}

TEST(Prior, DensitiesHoldThePseudoSamples)
{
    const double mean[] = {1, 2, 3}, variance[] = {0.5, 4, 9};
    // Selects and orders the features: row 0 of the density is feature 2 (mean 3, variance 9), row
    // 1 is feature 0 (mean 1, variance 0.5), and feature 1 is left out.
    const uint32_t features[] = {2, 0};
    cmath_PDFMultivariateNormal prior;
    ASSERT_GE(cli_prior_constructDensity(&prior, 7, mean, variance, features, 2), 0);
    EXPECT_EQ(prior.sampleCount, 7);
    EXPECT_EQ(prior.mean.rowPointers[0][0], 3.0);
    EXPECT_EQ(prior.mean.rowPointers[1][0], 1.0);
    EXPECT_EQ(prior.covariance.rowPointers[0][0], 9.0);
    EXPECT_EQ(prior.covariance.rowPointers[1][1], 0.5);
    EXPECT_EQ(prior.covariance.rowPointers[0][1], 0.0);
    EXPECT_GE(cmath_PDFMultivariateNormal_destruct(&prior), 0);
}

} // namespace
