// The check of statistics from outside the training (normal/statistics.hpp):
// a table of verdicts, covariances of random data built in long double
// (full-rank and rank-deficient, per-feature scales from 1e-150 to 1e150)
// that must pass, indefinite ones that must not, a long training whose
// rounding drift must pass, and the scratch memory beyond 32 features.
#include "normal/statistics.hpp"

#include "faultWalk.hpp"
#include "models.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Owns one cmath_nmmatrix for the length of a scope. Copying is deleted because a memberwise copy
// would duplicate the row pointers and both destructors would then destruct the same matrix.
struct Matrix {
    cmath_nmmatrix m;
    Matrix(int32_t rows, int32_t cols, const std::vector<double> &values = {})
    {
        EXPECT_EQ(0, cmath_nmmatrix_construct(&m));
        // An empty list selects the shape-only form, which also covers matrices without elements,
        // such as the 0 x 1 mean. Otherwise assignElements gets a bare pointer, so the list must
        // hold rows * cols values; nothing here checks its length.
        if (values.empty())
            EXPECT_EQ(0, cmath_nmmatrix_resize(&m, rows, cols));
        else
            EXPECT_EQ(0, cmath_nmmatrix_assignElements(&m, rows, cols, values.data()));
    }
    ~Matrix() { EXPECT_EQ(0, cmath_nmmatrix_destruct(&m)); }
    Matrix(const Matrix &) = delete;
    Matrix &operator=(const Matrix &) = delete;
};

// The dimension comes from the mean alone, so covariance must hold n * n values: a mean of {1, 2}
// goes with four of them, forming a 2 x 1 and a 2 x 2 matrix. Shapes that disagree cannot be
// expressed this way; the Shapes test builds its matrices itself.
int32_t check(int32_t count, const std::vector<double> &mean, const std::vector<double> &covariance)
{
    const auto n = static_cast<int32_t>(mean.size());
    Matrix mu(n, 1, mean), c(n, n, covariance);
    return mthb::checkStatistics(count, &mu.m, &c.m);
}

TEST(CheckStatistics, Verdicts)
{
    // The spacing of doubles just above 1. Below 1 the spacing halves, so 0.5 + ulp / 2 is the
    // very next double after 0.5, the smallest asymmetry that entry can have.
    const double ulp = DBL_EPSILON;
    // A correlation is the covariance over the root of both variances: {1, -3, -3, 9} gives -3 /
    // (1 * 3) = -1, the limit still allowed. In the last row each pair of features passes alone,
    // with 1 - 0.81 = 0.19, but the determinant is 1 - 2 * 0.729 - 3 * 0.81 = -2.888, so a check
    // of pairs would miss it. Infinity is accepted only as the variance of a single feature.
    const struct {
        const char *name;
        int32_t count;
        std::vector<double> mean, covariance;
        int32_t status;
    } cases[] = {
        {"valid", 3, {1, 2}, {2, 0.5, 0.5, 1}, 0},
        {"one feature without information", 3, {1}, {kInf}, 0},
        {"a constant feature", 3, {1, 2}, {0, 0, 0, 1}, 0},
        {"a constant feature, negative zeros", 3, {1, 2}, {-0.0, -0.0, -0.0, 1}, 0},
        {"perfect correlation", 3, {1, 2}, {1, -3, -3, 9}, 0},
        {"a correlation rounded 4 ulps above 1", 3, {1, 2}, {1, 1 + 4 * ulp, 1 + 4 * ulp, 1}, 0},
        {"negative count", -1, {1}, {1}, STATUS_INVALID_STATISTICS},
        {"untrained with statistics", 0, {1}, {1}, STATUS_DIMENSION_MISMATCH},
        {"NaN mean", 3, {kNaN}, {1}, STATUS_NOT_FINITE},
        {"infinite mean of an uninformative density", 3, {kInf}, {kInf}, STATUS_NOT_FINITE},
        {"negative infinite variance", 3, {1}, {-kInf}, STATUS_NOT_FINITE},
        {"infinite variance of two features", 3, {1, 2}, {kInf, 0, 0, 1}, STATUS_NOT_FINITE},
        {"NaN covariance", 3, {1, 2}, {1, kNaN, kNaN, 1}, STATUS_NOT_FINITE},
        {"negative variance", 3, {1}, {-1e-300}, STATUS_INVALID_STATISTICS},
        {"asymmetric by one ulp", 3, {1, 2}, {1, 0.5, 0.5 + ulp / 2, 1}, STATUS_INVALID_STATISTICS},
        {"a constant feature that covaries", 3, {1, 2}, {0, 1e-300, 1e-300, 1}, STATUS_INVALID_STATISTICS},
        {"a correlation of 1 + 1e-10", 3, {1, 2}, {1, 1 + 1e-10, 1 + 1e-10, 1}, STATUS_INVALID_STATISTICS},
        {"indefinite, every correlation below 1", 3, {0, 0, 0},
         {1, 0.9, 0.9, 0.9, 1, -0.9, 0.9, -0.9, 1}, STATUS_INVALID_STATISTICS},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.status, check(c.count, c.mean, c.covariance)) << c.name;
}

TEST(CheckStatistics, Shapes)
{
    // Without samples both a 0 x 0 and a 0 x 1 mean are accepted, but once the count is positive
    // the mean must be a column even over no feature, so 0 x 0 is refused there.
    const struct {
        const char *name;
        int32_t count, meanRows, meanCols, covRows, covCols, status;
    } cases[] = {
        {"untrained, as constructed", 0, 0, 0, 0, 0, 0},
        {"untrained, mean 0 x 1", 0, 0, 1, 0, 0, 0},
        {"untrained, shaped matrices", 0, 2, 1, 2, 2, STATUS_DIMENSION_MISMATCH},
        {"trained over no feature", 4, 0, 1, 0, 0, 0},
        {"trained, mean 0 x 0", 4, 0, 0, 0, 0, STATUS_DIMENSION_MISMATCH},
        {"covariance not square", 4, 2, 1, 2, 3, STATUS_DIMENSION_MISMATCH},
        {"mean not a column", 4, 2, 2, 2, 2, STATUS_DIMENSION_MISMATCH},
        {"dimensions differ", 4, 3, 1, 2, 2, STATUS_DIMENSION_MISMATCH},
    };
    for (const auto &c : cases) {
        Matrix mean(c.meanRows, c.meanCols), covariance(c.covRows, c.covCols);
        // Bounding i by both dimensions keeps the index inside the 2 x 3 case, which gets two
        // ones, and skips the loop for 0 x 0, where no row exists.
        for (int32_t i = 0; i < c.covRows && i < c.covCols; ++i)
            covariance.m.rowPointers[i][i] = 1.0;
        EXPECT_EQ(c.status, mthb::checkStatistics(c.count, &mean.m, &covariance.m)) << c.name;
    }
}

// ---- Against matrices built in long double ---------------------------------------

using Square = std::vector<std::vector<long double>>;

// The population covariance of N samples x = A z (z standard normal, A n x r),
// feature j scaled by scale[j], formed in long double and rounded once.
std::vector<double> randomCovariance(std::mt19937_64 &random, int n, int rank, const std::vector<long double> &scale)
{
    std::normal_distribution<double> normal(0.0, 1.0);
    // More samples than features, so that the rank argument and not the sample count limits the
    // rank: 60 features get 130 samples, which could span 129 directions after centring.
    const int samples = 2 * n + 10;
    // One mixing matrix serves all samples, which confines them to the span of its columns;
    // drawing it anew for each sample would lose the chosen rank.
    Square a(static_cast<size_t>(n), std::vector<long double>(static_cast<size_t>(rank)));
    for (auto &row : a)
        for (long double &v : row)
            v = normal(random);
    Square x(static_cast<size_t>(samples), std::vector<long double>(static_cast<size_t>(n), 0.0L));
    for (auto &sample : x) {
        std::vector<long double> z(static_cast<size_t>(rank));
        for (long double &v : z)
            v = normal(random);
        for (size_t j = 0; j < sample.size(); ++j) {
            for (size_t k = 0; k < z.size(); ++k)
                sample[j] += a[j][k] * z[k];
            sample[j] *= scale[j];
        }
    }
    std::vector<long double> mean(static_cast<size_t>(n), 0.0L);
    for (const auto &sample : x)
        for (size_t j = 0; j < mean.size(); ++j)
            mean[j] += sample[j] / samples;
    std::vector<double> c(static_cast<size_t>(n * n));
    for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j) {
            long double s = 0.0L;
            for (const auto &sample : x)
                s += (sample[static_cast<size_t>(i)] - mean[static_cast<size_t>(i)]) *
                     (sample[static_cast<size_t>(j)] - mean[static_cast<size_t>(j)]);
            c[static_cast<size_t>(i * n + j)] = c[static_cast<size_t>(j * n + i)] = static_cast<double>(s / samples);
        }
    return c;
}

// Feature scales: all 1, or 10^u with u uniform in [-150, 150].
std::vector<long double> scales(std::mt19937_64 &random, int n, bool wide)
{
    // Products of two scales run from 1e-300 to 1e300, which leaves roughly eight decades to
    // either end of the normal double range once the covariance itself is multiplied in.
    std::uniform_real_distribution<double> exponent(-150.0, 150.0);
    std::vector<long double> s(static_cast<size_t>(n), 1.0L);
    // The generator advances only for wide scales, so the flag also changes the random numbers
    // that later calls receive.
    if (wide)
        for (long double &v : s)
            v = std::pow(10.0L, static_cast<long double>(exponent(random)));
    return s;
}

TEST(CheckStatistics, CovariancesOfDataPassWhateverTheirRankAndUnits)
{
    std::mt19937_64 random(3);
    // The middle rank rounds up and so is never 0: n = 5 gives ranks 5, 3 and 1, while n = 1 gives
    // rank 1 three times.
    for (int n : {1, 2, 5, 20, 40, 60})
        for (int rank : {n, (n + 1) / 2, 1})
            for (bool wide : {false, true}) {
                SCOPED_TRACE("n " + std::to_string(n) + ", rank " + std::to_string(rank) + (wide ? ", wide" : ""));
                const std::vector<long double> s = scales(random, n, wide);
                const std::vector<double> c = randomCovariance(random, n, rank, s);
                // The count of 7 is unrelated to the number of samples behind the matrix; any
                // rounding the check tolerates has to be judged from the matrix itself.
                EXPECT_EQ(0, check(7, std::vector<double>(static_cast<size_t>(n), 1.0), c));
            }
}

// Q diag(lambda) Q^T in long double, Q orthogonal (Gram-Schmidt of a random
// matrix), then scaled per feature and rounded once.
std::vector<double> spectrum(std::mt19937_64 &random, const std::vector<long double> &lambda,
                             const std::vector<long double> &scale)
{
    std::normal_distribution<double> normal(0.0, 1.0);
    const size_t n = lambda.size();
    // Row q[k] holds the eigenvector of lambda[k], that is, column k of the Q in the formula,
    // which is why the sum below runs over the first index.
    Square q(n, std::vector<long double>(n));
    for (size_t k = 0; k < n; ++k) {
        for (long double &v : q[k])
            v = normal(random);
        // Subtracting projections leaves rounding residue along the earlier vectors, worst when
        // the random row is nearly parallel to them; the second pass removes it. The rows before k
        // already have unit length, so the dot product needs no division.
        for (int pass = 0; pass < 2; ++pass)
            for (size_t l = 0; l < k; ++l) {
                long double dot = 0.0L;
                for (size_t i = 0; i < n; ++i)
                    dot += q[k][i] * q[l][i];
                for (size_t i = 0; i < n; ++i)
                    q[k][i] -= dot * q[l][i];
            }
        long double norm = 0.0L;
        for (long double v : q[k])
            norm += v * v;
        for (long double &v : q[k])
            v /= std::sqrt(norm);
    }
    std::vector<double> c(n * n);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i; j < n; ++j) {
            long double s = 0.0L;
            for (size_t k = 0; k < n; ++k)
                s += q[k][i] * lambda[k] * q[k][j];
            // Scaling rows and columns by the same positive factors changes the eigenvalues but
            // not their signs, so a negative lambda still makes the matrix indefinite in every
            // choice of units.
            c[i * n + j] = c[j * n + i] = static_cast<double>(s * scale[i] * scale[j]);
        }
    return c;
}

TEST(CheckStatistics, IndefiniteMatricesFailWhateverTheirUnits)
{
    std::mt19937_64 random(5);
    for (int n : {2, 5, 40})
        for (long double negative : {-1e-6L, -1e-9L})
            for (bool wide : {false, true}) {
                SCOPED_TRACE("n " + std::to_string(n) + ", eigenvalue " +
                             std::to_string(static_cast<double>(negative)));
                std::vector<long double> lambda(static_cast<size_t>(n));
                // The eigenvalues fall as 1, 1/2, 1/3 and so on, and the last is then replaced: n
                // = 5 gives 1, 1/2, 1/3, 1/4 and the negative one.
                for (int k = 0; k < n; ++k)
                    lambda[static_cast<size_t>(k)] = 1.0L / (k + 1);
                lambda.back() = negative;
                const std::vector<long double> s = scales(random, n, wide);
                const std::vector<double> c = spectrum(random, lambda, s);
                EXPECT_EQ(STATUS_INVALID_STATISTICS, check(7, std::vector<double>(static_cast<size_t>(n), 0.0), c));
                // The same spectrum with the negative eigenvalue made 0 passes.
                lambda.back() = 0.0L;
                // The scales are reused, but spectrum draws a new orthogonal matrix because the
                // generator has moved on. Rounding can push the zero eigenvalue slightly below 0,
                // so the tolerance has to lie between that noise and the 1e-9 refused above.
                EXPECT_EQ(0, check(7, std::vector<double>(static_cast<size_t>(n), 0.0), spectrum(random, lambda, s)));
            }
}

// Training a rank-deficient density one sample at a time rounds every entry
// at every step; the drift after many samples must stay inside the tolerance.
TEST(CheckStatistics, ALongTrainingOfCollinearDataPasses)
{
    std::mt19937_64 random(9);
    std::normal_distribution<double> normal(0.0, 1.0);
    testing_support::Model model({{0, 1, 2, 3}});
    for (int t = 0; t < 100000; ++t) {
        const double z1 = normal(random), z2 = normal(random);
        // Four features are built from two random numbers, so the exact covariance has rank 2. The
        // offsets of 1e3 to 4e3 dwarf the spreads, which costs digits whenever values near the
        // mean are subtracted.
        ASSERT_EQ(0, model.adapt({1e3 + 3.7 * z1, 2e3 - 1.3 * z1 + 0.7 * z2, 3e3 + 2.1 * z2, 4e3 + z1 + z2}));
    }
    const cmath_PDFMultivariateNormal &d = model.density(0);
    EXPECT_EQ(0, mthb::checkStatistics(d.sampleCount, &d.mean, &d.covariance));
}

// The check's scaled copy of the covariance, and beyond 16 features the
// factorisation's workspace, come from the memory service: every step that can
// fail is reported and leaves nothing behind.
TEST(CheckStatistics, ScratchComesFromTheMemoryService)
{
    std::mt19937_64 random(2);
    // The sizes lie on both sides of the 16-feature limit, with 16 itself still on the small side.
    // Full-rank data makes the unfaulted check succeed.
    for (int n : {16, 40, 130}) {
        const std::vector<long double> unit(static_cast<size_t>(n), 1.0L);
        const std::vector<double> c = randomCovariance(random, n, n, unit);
        Matrix mean(n, 1), covariance(n, n, c);
        const int64_t before = testing_support::allocations();
        EXPECT_EQ(0, mthb::checkStatistics(5, &mean.m, &covariance.m));
        EXPECT_GT(testing_support::allocations(), before) << n;
        // The matrices exist before the walk, and the fault is armed only around the check, so
        // their own allocations are never hit. The status is saved first so that disarming happens
        // before the lambda returns.
        const int64_t points = testing_support::walkFaults([&](const testing_support::FaultPoint &f) {
            f.arm();
            const int32_t s = mthb::checkStatistics(5, &mean.m, &covariance.m);
            f.disarm();
            return s;
        });
        // A lower bound on the points walked keeps the test from passing with nothing to fail: at
        // least 3 for n = 16, and at least 5 for 40 and 130, where the workspace is added.
        EXPECT_GE(points, n > 16 ? 5 : 3) << n;
    }
}

} // namespace
