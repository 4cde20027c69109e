// Internal pieces of the density: the conversions of a pattern into a column,
// the degeneracy test and the element table.
#include "normal/density.hpp"

#include "frame/vtables.hpp"

#include "densityFixture.hpp"
#include "faultWalk.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace normal_test;

TEST(Conversions, ValuesAndUncertaintiesTimesTheReciprocal)
{
    // Values and uncertainties differ in every position, so a conversion that read the wrong one
    // of the two vectors would be noticed.
    Pattern p({2, 6, -3}, {1, 0.5, 4});
    const struct {
        double x;
        std::vector<double> values, uncertainties;
    } cases[] = {
        {1.0, {2, 6, -3}, {1, 0.5, 4}},
        {2.0, {1, 3, -1.5}, {0.5, 0.25, 2}},
        // Multiplication by the reciprocal, not division: 1/3 is rounded first.
        {3.0, {2 * (1.0 / 3.0), 6 * (1.0 / 3.0), -3 * (1.0 / 3.0)}, {1.0 / 3.0, 0.5 * (1.0 / 3.0), 4 * (1.0 / 3.0)}},
    };
    for (const auto &c : cases) {
        cmath_nmmatrix column;
        ASSERT_EQ(0, cmath_nmmatrix_construct(&column));
        ASSERT_EQ(0, mthb::patternValuesToColumn(&p.p, &column, c.x));
        EXPECT_EQ(1, column.cols);
        // The vectors are compared with ==, without a tolerance, so the expected numbers must be
        // formed by the same operations as the conversion. Dividing by 3 directly could differ in
        // the last bit.
        EXPECT_EQ(c.values, elements(column)) << c.x;
        // The column still holds the values from the call before, so this also checks that old
        // content is replaced.
        ASSERT_EQ(0, mthb::patternUncertaintiesToColumn(&p.p, &column, c.x));
        EXPECT_EQ(c.uncertainties, elements(column)) << c.x;
        ASSERT_EQ(0, cmath_nmmatrix_destruct(&column));
    }
}

TEST(Conversions, EmptyVectorsGiveZeroByOneColumns)
{
    Pattern p;
    cmath_nmmatrix column;
    ASSERT_EQ(0, cmath_nmmatrix_construct(&column));
    // The column starts as 1 x 2, so both dimensions have to change. A conversion that merely
    // returned early on an empty pattern would leave the old shape and fail here.
    ASSERT_EQ(0, cmath_nmmatrix_assignElements(&column, 1, 2, std::vector<double>{1, 2}.data()));
    ASSERT_EQ(0, mthb::patternValuesToColumn(&p.p, &column, 2.0));
    EXPECT_EQ(0, column.rows);
    EXPECT_EQ(1, column.cols);
    ASSERT_EQ(0, mthb::patternUncertaintiesToColumn(&p.p, &column, 2.0));
    EXPECT_EQ(0, column.rows);
    EXPECT_EQ(1, column.cols);
    ASSERT_EQ(0, cmath_nmmatrix_destruct(&column));
}

TEST(DegeneracyTest, Verdicts)
{
    // Some rows in numbers: 1e-3 squared equals 1e-8 * 1e2, a correlation of 1. The determinant of
    // 1e-200 twice is 1e-400, which a double cannot hold. A variance of 1e-18 is a spread of 1e-9,
    // below the 1.5e-8 between neighbouring doubles at 1e8, whereas 1e-10 is a spread of 1e-5, far
    // above it.
    const struct {
        const char *name;
        int32_t n;
        std::vector<double> covariance;
        std::vector<double> mean; // empty: zero
        int32_t status;
    } cases[] = {
        {"regular", 2, {2, 1, 1, 3}, {}, 0},
        {"regular despite a determinant below the range of double", 2, {1e-200, 0, 0, 1e-200}, {}, 0},
        {"perfect correlation", 2, {1, 1, 1, 1}, {}, STATUS_DEGENERATE},
        {"perfect correlation in other units", 2, {1e-8, 1e-3, 1e-3, 1e2}, {}, STATUS_DEGENERATE},
        {"zero variance", 2, {1, 0, 0, 0}, {}, STATUS_DEGENERATE},
        {"singular without a pairwise cause", 3, {1, 0, 1, 0, 1, 1, 1, 1, 2}, {}, 0},
        {"uninformative one-feature covariance", 1, {INFINITY}, {}, 0},
        // A spread below the rounding of the values is no spread.
        {"rounding noise of a mean of 0.2", 2, {1, 0, 0, 1e-34}, {5, 0.2}, STATUS_DEGENERATE},
        {"rounding noise of a mean of 1e8", 2, {1e-18, 0, 0, 1}, {1e8, 3}, STATUS_DEGENERATE},
        {"a small spread far from the origin is a spread", 2, {1e-10, 0, 0, 1}, {1e8, 3}, 0},
    };
    for (const auto &c : cases) {
        cmath_nmmatrix m, mean;
        ASSERT_EQ(0, cmath_nmmatrix_construct(&m));
        ASSERT_EQ(0, cmath_nmmatrix_construct(&mean));
        ASSERT_EQ(0, cmath_nmmatrix_assignElements(&m, c.n, c.n, c.covariance.data()));
        // The matrix needs n numbers even where the row gives no mean. At a mean of zero there is
        // no rounding noise to weigh a spread against, so the covariance alone decides.
        std::vector<double> mu = c.mean.empty() ? std::vector<double>(static_cast<size_t>(c.n), 0.0) : c.mean;
        ASSERT_EQ(0, cmath_nmmatrix_assignElements(&mean, c.n, 1, mu.data()));
        // EXPECT, not ASSERT, so that a wrong verdict still reaches the two destruct calls and the
        // remaining rows.
        EXPECT_EQ(c.status, mthb::testCovarianceDegenerate(&m, &mean)) << c.name;
        ASSERT_EQ(0, cmath_nmmatrix_destruct(&m));
        ASSERT_EQ(0, cmath_nmmatrix_destruct(&mean));
    }
}

TEST(DegeneracyTest, FaultWalk)
{
    // 40 features, the last the sum of the first two: singular with no zero
    // variance and no perfect pairwise correlation, so the whole test runs and
    // passes; the vector of spreads leaves its inline storage.
    const int32_t n = 40;
    std::vector<double> c(static_cast<size_t>(n * n), 0.0);
    for (int32_t i = 0; i + 1 < n; ++i)
        c[static_cast<size_t>(i * n + i)] = 1.0;
    // Features 0 and 1 are independent with variance 1, so their sum has covariance 1 with each
    // and variance 2. The correlation is 1 / sqrt(2), about 0.71, and so not perfect.
    for (int32_t i : {0, 1}) {
        c[static_cast<size_t>(i * n + n - 1)] = 1.0;
        c[static_cast<size_t>((n - 1) * n + i)] = 1.0;
    }
    c[static_cast<size_t>(n * n - 1)] = 2.0;
    cmath_nmmatrix m, mean;
    ASSERT_EQ(0, cmath_nmmatrix_construct(&m));
    ASSERT_EQ(0, cmath_nmmatrix_assignElements(&m, n, n, c.data()));
    ASSERT_EQ(0, cmath_nmmatrix_construct(&mean));
    ASSERT_EQ(0, cmath_nmmatrix_resize(&mean, n, 1));
    int32_t singular = 0;
    ASSERT_EQ(0, cmath_nmmatrix_isSingular(&m, &singular));
    // Confirms the premise of the walk: the matrix must really count as singular, otherwise the
    // degeneracy test might finish by a shorter route and meet fewer failure points.
    ASSERT_EQ(1, singular);
    for (int32_t mode : {CSYS_FAULT_TRANSIENT, CSYS_FAULT_PERSISTENT}) {
        const int64_t points = testing_support::walkFaults(
            [&](const testing_support::FaultPoint &fp) {
                // Arming directly before the call and disarming directly after it confines the
                // injected failures to the function under test.
                fp.arm();
                const int32_t status = mthb::testCovarianceDegenerate(&m, &mean);
                fp.disarm();
                return status;
            },
            {mode});
        // A lower bound on the points met, so that a walk which reached no failure at all cannot
        // pass unnoticed.
        EXPECT_GE(points, 3);
    }
    ASSERT_EQ(0, cmath_nmmatrix_destruct(&m));
    ASSERT_EQ(0, cmath_nmmatrix_destruct(&mean));
}

// The library's element table builds, copies and releases densities in a
// generic vector; copies carry statistics and cache.
TEST(DensityTable, VectorOfDensities)
{
    cstd_vector v, copy;
    ASSERT_EQ(0, cstd_vector__constructWithVtable(&v, 2, sizeof(cmath_PDFMultivariateNormal), &mthb::densityVtable));
    void *begin = nullptr;
    ASSERT_EQ(0, cstd_vector__getBegin(&v, &begin));
    auto *d = static_cast<cmath_PDFMultivariateNormal *>(begin);
    // Only element 1 is given statistics below; element 0 shows that the table's construct entry
    // yields an untrained density.
    EXPECT_EQ(0, d[0].sampleCount);
    setStatistics(d[1], {1, 2}, {2, 0, 0, 2});
    d[1].identifier = 8;
    Pattern p({1, 2});
    double value = 0;
    // The pattern has no uncertainties and no invalid features, so this evaluation fills the cache
    // of d[1]. Without it the copy would have no cache to carry, and the check of inverseValid
    // below would fail.
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_logValue(&d[1], &p.p, &value));
    ASSERT_EQ(0, cstd_vector__constructCopy(&copy, &v));
    // begin is reused for the copy. d was taken from it earlier and still points into v, so both
    // vectors can be compared.
    ASSERT_EQ(0, cstd_vector__getBegin(&copy, &begin));
    const auto *c = static_cast<const cmath_PDFMultivariateNormal *>(begin);
    expectSame(snapshot(d[1]), snapshot(c[1]));
    EXPECT_EQ(1, c[1].inverseValid);
    EXPECT_EQ(0x00000000FFFFFFFFull, mthb::densityVtable.flags);
    ASSERT_EQ(0, cstd_vector__destruct(&copy));
    ASSERT_EQ(0, cstd_vector__destruct(&v));
}
