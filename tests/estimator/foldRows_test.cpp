// Block training (src/training/foldRows.hpp), against long double references
// and the library's training update: exact constants at any magnitude, digits
// kept far from the origin, strided blocks, missing and refused values, the
// far ends of the range, all or nothing.
#include "training/foldRows.hpp"

#include "models.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using testing_support::Density;

// n rows of values row-major, every row learnt, the features of set.
int32_t fold(cmath_PDFMultivariateNormal *d, const std::vector<double> &values, intptr_t cols,
             const std::vector<uint32_t> &set, bool nanIsMissing = true, mthb::RowFault *fault = nullptr,
             const cmath_matrixView *given = nullptr)
{
    const intptr_t n = static_cast<intptr_t>(values.size()) / cols;
    const cmath_matrixView v = given != nullptr ? *given : cmath_matrixView{values.data(), n, cols, cols, 1};
    const uint32_t *columns = set.data();
    const int32_t size = static_cast<int32_t>(set.size());
    const mthb::FoldSets sets{1, &columns, &size};
    cmath_PDFMultivariateNormal *const targets[] = {d};
    return mthb::foldRows(v, nullptr, nullptr, targets, &sets, false, nanIsMissing, fault);
}

// Mean and population variance of x in long double: deviations from the
// first value (exact for these data), then the corrected two-pass sums.
void exactMoments(const std::vector<double> &x, long double *mean, long double *variance)
{
    const long double n = static_cast<long double>(x.size());
    long double s = 0.0L;
    for (double v : x)
        s += static_cast<long double>(v) - x[0];
    const long double shift = s / n;
    *mean = x[0] + shift;
    long double q = 0.0L, c = 0.0L;
    for (double v : x) {
        const long double e = (static_cast<long double>(v) - x[0]) - shift;
        q += e * e;
        c += e;
    }
    *variance = (q - c * c / n) / n;
}

TEST(FoldRows, AConstantFeatureGetsItsConstantAndNoSpreadAtAnyMagnitude)
{
    // 300 rows: more than one tile; feature 1 constant, feature 0 varying.
    for (double constant : {0.0, 1.0, 0.1, 1e8 + 0.5, -3.7e250, 1e-300, 5e-320}) {
        SCOPED_TRACE(constant);
        std::vector<double> values;
        for (int i = 0; i < 300; ++i) {
            values.push_back(1.0 + (i % 7));
            values.push_back(constant);
        }
        Density d;
        ASSERT_EQ(0, fold(&d.d, values, 2, {0, 1}));
        EXPECT_EQ(300, d.d.sampleCount);
        EXPECT_EQ(constant, d.d.mean.rowPointers[1][0]);
        EXPECT_EQ(0.0, d.d.covariance.rowPointers[1][1]);
        EXPECT_EQ(0.0, d.d.covariance.rowPointers[0][1]);
        EXPECT_EQ(0.0, d.d.covariance.rowPointers[1][0]);
        EXPECT_GT(d.d.covariance.rowPointers[0][0], 0.0);
    }
}

TEST(FoldRows, FarFromTheOriginTheVarianceKeepsItsDigits)
{
    // 1e8 +- 1e-6 is 67 units in the last place of spread; 1000 rows.
    std::vector<double> x;
    for (int i = 0; i < 1000; ++i)
        x.push_back(1e8 + 1e-6 * std::sin(0.37 * i));
    long double mean = 0, variance = 0;
    exactMoments(x, &mean, &variance);
    Density d;
    ASSERT_EQ(0, fold(&d.d, x, 1, {0}));
    EXPECT_LE(std::fabs(static_cast<long double>(d.d.covariance.rowPointers[0][0]) - variance) / variance, 1e-14L);
    EXPECT_LE(std::fabs(static_cast<long double>(d.d.mean.rowPointers[0][0]) - mean) / mean, 1e-16L);
}

TEST(FoldRows, EqualsTheTrainingUpdateAndReadsAnyStrides)
{
    // 500 rows of 5 columns; the set {3, 0, 4} in that order.
    std::vector<double> values;
    for (int i = 0; i < 500; ++i)
        for (int j = 0; j < 5; ++j)
            values.push_back(std::cos(0.11 * i * (j + 1)) * (j + 1) + 0.3 * j);
    const std::vector<uint32_t> set = {3, 0, 4};
    Density folded, trained, columnMajor, reversed;
    ASSERT_EQ(0, fold(&folded.d, values, 5, set));
    std::vector<std::vector<double>> rows;
    for (int i = 0; i < 500; ++i)
        rows.push_back({values[i * 5 + 3], values[i * 5 + 0], values[i * 5 + 4]});
    ASSERT_EQ(0, trained.train(rows));
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(trained.d.mean.rowPointers[k][0], folded.d.mean.rowPointers[k][0], 1e-14);
        for (int l = 0; l < 3; ++l)
            EXPECT_NEAR(trained.d.covariance.rowPointers[k][l], folded.d.covariance.rowPointers[k][l], 1e-13);
    }
    // The same rows stored column after column: the same values, in the same
    // order, so the same bits.
    std::vector<double> columns(values.size());
    for (int i = 0; i < 500; ++i)
        for (int j = 0; j < 5; ++j)
            columns[static_cast<size_t>(j * 500 + i)] = values[static_cast<size_t>(i * 5 + j)];
    const cmath_matrixView byColumn{columns.data(), 500, 5, 1, 500};
    ASSERT_EQ(0, fold(&columnMajor.d, values, 5, set, true, nullptr, &byColumn));
    EXPECT_EQ(testing_support::elements(folded.d.covariance), testing_support::elements(columnMajor.d.covariance));
    EXPECT_EQ(testing_support::elements(folded.d.mean), testing_support::elements(columnMajor.d.mean));
    // Negative strides: the block read from its last element backwards.
    const cmath_matrixView backwards{values.data() + values.size() - 1, 500, 5, -5, -1};
    ASSERT_EQ(0, fold(&reversed.d, values, 5, {1, 4, 0}, true, nullptr, &backwards));
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(folded.d.covariance.rowPointers[1][k], reversed.d.covariance.rowPointers[1][k], 1e-13);
}

TEST(FoldRows, MissingValuesSkipTheRowOrAreRefused)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> values = {1, 2, 3, 4, nan, 6, 7, 8, 9, 10, 11, 12};
    // The set {0, 1} skips row 1; the set {2} learns it.
    Density both, third;
    ASSERT_EQ(0, fold(&both.d, values, 3, {0, 1}));
    ASSERT_EQ(0, fold(&third.d, values, 3, {2}));
    EXPECT_EQ(3, both.d.sampleCount);
    EXPECT_EQ(4, third.d.sampleCount);
    EXPECT_DOUBLE_EQ(7.5, third.d.mean.rowPointers[0][0]);
    EXPECT_DOUBLE_EQ(6.0, both.d.mean.rowPointers[0][0]);

    struct Refusal {
        const char *name;
        std::vector<double> values;
        bool nanIsMissing;
        intptr_t row;
        int32_t feature;
    } refusals[] = {
        {"NaN, missing values refused", values, false, 1, 1},
        {"an infinity", {1, 2, 3, 4, 5, 6, 7, -inf, 9, 10, 11, 12}, true, 2, 1},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.name);
        // A trained density stays as it was, bit for bit.
        Density d, before;
        ASSERT_EQ(0, d.train({{1.5, 2.5}, {3.5, 0.5}, {2.0, 2.0}}));
        ASSERT_EQ(0, before.train({{1.5, 2.5}, {3.5, 0.5}, {2.0, 2.0}}));
        mthb::RowFault fault;
        EXPECT_EQ(STATUS_NOT_FINITE, fold(&d.d, r.values, 3, {0, 1}, r.nanIsMissing, &fault));
        EXPECT_EQ(r.row, fault.row);
        EXPECT_EQ(r.feature, fault.feature);
        EXPECT_EQ(3, d.d.sampleCount);
        EXPECT_EQ(testing_support::elements(before.d.covariance), testing_support::elements(d.d.covariance));
        EXPECT_EQ(testing_support::elements(before.d.mean), testing_support::elements(d.d.mean));
    }
    // No usable row: nothing changes.
    Density untouched;
    ASSERT_EQ(0, fold(&untouched.d, {nan, 1.0, nan, 2.0}, 2, {0}));
    EXPECT_EQ(0, untouched.d.sampleCount);
}

TEST(FoldRows, TheEndsOfTheRangeOfDouble)
{
    // Beyond 2^400 the shifted and scaled merge takes over: still exact where
    // the statistics are representable, the feature named where not.
    struct Case {
        const char *name;
        double offset, spread;
        int32_t status;
    } cases[] = {
        {"1e150 +- 1e140: variance 1e280", 1e150, 1e140, 0},
        {"1e-150 +- 1e-152: variance 1e-304", 1e-150, 1e-152, 0},
        {"1e200 +- 1e190: variance 1e380", 1e200, 1e190, STATUS_OUT_OF_RANGE},
        {"1e-200 +- 1e-201: variance 1e-402", 1e-200, 1e-201, STATUS_OUT_OF_RANGE},
        {"subnormal 3e-310 +- 1e-310", 3e-310, 1e-310, STATUS_OUT_OF_RANGE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> values, x;
        for (int i = 0; i < 40; ++i) {
            x.push_back(c.offset + c.spread * ((i % 5) - 2));
            values.push_back(1.0 + i % 3); // a moderate feature beside it
            values.push_back(x.back());
        }
        Density d;
        mthb::RowFault fault;
        ASSERT_EQ(c.status, fold(&d.d, values, 2, {0, 1}, true, &fault));
        if (c.status < 0) {
            EXPECT_EQ(1, fault.feature);
            EXPECT_EQ(0, d.d.sampleCount);
            continue;
        }
        long double mean = 0, variance = 0;
        exactMoments(x, &mean, &variance);
        EXPECT_LE(std::fabs(d.d.covariance.rowPointers[1][1] - variance) / variance, 1e-13L);
        EXPECT_LE(std::fabs(d.d.mean.rowPointers[1][0] - mean) / mean, 1e-15L);
    }
}

TEST(FoldRows, ACountPastINT32_MAXIsRefused)
{
    cmath_PDFMultivariateNormal d;
    const double mean = 1.0, variance = 2.0;
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_constructFromStatistics(&d, INT32_MAX - 1, 1, &mean, &variance));
    EXPECT_EQ(STATUS_COUNT_OVERFLOW, fold(&d, {1.0, 2.0}, 1, {0}));
    EXPECT_EQ(INT32_MAX - 1, d.sampleCount);
    EXPECT_EQ(0, fold(&d, {1.0}, 1, {0}));
    EXPECT_EQ(INT32_MAX, d.sampleCount);
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_destruct(&d));
}

} // namespace
