// Large symmetric matrices take the blocked factorisations: the inverse and the
// log-determinant agree with long-double references, the rank of a
// semi-definite matrix and an indefinite one are told as by the rule, and the
// product kernel of every build this processor runs equals a plain triple loop.
#include "matrixFixture.hpp"

#include "blocked.hpp"
#include "gemm.hpp"

#include <algorithm>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using mthc_test::Matrix;

// G G^T / n + diag: symmetric positive definite, rows scaled by 2^(i mod 9 - 4)
// so that the equilibration has work to do.
std::vector<double> spd(int32_t n, int32_t rank, uint32_t seed, double ridge)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> z;
    std::vector<double> g(static_cast<size_t>(n) * rank);
    for (double &v : g)
        v = z(rng);
    std::vector<double> a(static_cast<size_t>(n) * n);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j <= i; ++j) {
            double s = i == j ? ridge : 0.0;
            for (int32_t k = 0; k < rank; ++k)
                s += g[static_cast<size_t>(i) * rank + k] * g[static_cast<size_t>(j) * rank + k];
            const double v = std::ldexp(s / rank, i % 9 - 4 + j % 9 - 4);
            a[static_cast<size_t>(i) * n + j] = v;
            a[static_cast<size_t>(j) * n + i] = v;
        }
    return a;
}

// ln det and the inverse of a in long double, by Cholesky without pivoting.
void reference(const std::vector<double> &a, int32_t n, long double *logDet, std::vector<long double> *inverse)
{
    std::vector<long double> l(a.begin(), a.end());
    *logDet = 0.0L;
    for (int32_t k = 0; k < n; ++k) {
        long double d = l[static_cast<size_t>(k) * n + k];
        for (int32_t c = 0; c < k; ++c)
            d -= l[static_cast<size_t>(k) * n + c] * l[static_cast<size_t>(k) * n + c];
        d = std::sqrt(d);
        l[static_cast<size_t>(k) * n + k] = d;
        *logDet += 2.0L * std::log(d);
        for (int32_t i = k + 1; i < n; ++i) {
            long double v = l[static_cast<size_t>(i) * n + k];
            for (int32_t c = 0; c < k; ++c)
                v -= l[static_cast<size_t>(i) * n + c] * l[static_cast<size_t>(k) * n + c];
            l[static_cast<size_t>(i) * n + k] = v / d;
        }
    }
    inverse->assign(static_cast<size_t>(n) * n, 0.0L);
    std::vector<long double> x(static_cast<size_t>(n));
    for (int32_t j = 0; j < n; ++j) {
        for (int32_t i = 0; i < n; ++i) {
            long double v = i == j ? 1.0L : 0.0L;
            for (int32_t c = 0; c < i; ++c)
                v -= l[static_cast<size_t>(i) * n + c] * x[static_cast<size_t>(c)];
            x[static_cast<size_t>(i)] = v / l[static_cast<size_t>(i) * n + i];
        }
        for (int32_t i = n - 1; i >= 0; --i) {
            long double v = x[static_cast<size_t>(i)];
            for (int32_t c = i + 1; c < n; ++c)
                v -= l[static_cast<size_t>(c) * n + i] * x[static_cast<size_t>(c)];
            x[static_cast<size_t>(i)] = v / l[static_cast<size_t>(i) * n + i];
        }
        for (int32_t i = 0; i < n; ++i)
            (*inverse)[static_cast<size_t>(i) * n + j] = x[static_cast<size_t>(i)];
    }
}

TEST(BlockedFactorisations, InverseAndLogDeterminantMatchLongDouble)
{
    // Orders below and above the blocked threshold, panels that do not divide them.
    for (int32_t n : {95, 96, 130, 257}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        const std::vector<double> values = spd(n, n + 5, static_cast<uint32_t>(n), 0.1);
        Matrix a(n, n, values), inverse;
        double logAbs = 0.0;
        int32_t sign = 0;
        ASSERT_EQ(0, cmath_nmmatrix_inverseLogDeterminant(&a.m, &inverse.m, &logAbs, &sign));
        ASSERT_EQ(1, sign);
        long double logDet = 0.0L;
        std::vector<long double> expected;
        reference(values, n, &logDet, &expected);
        EXPECT_NEAR(static_cast<double>(logDet), logAbs, 1e-12 * std::fabs(static_cast<double>(logDet)) + 1e-12);
        // Entry by entry, relative to the row's scale (the inverse's entries of
        // one row share the row's units).
        for (int32_t i = 0; i < n; ++i) {
            long double rowScale = 0.0L;
            for (int32_t j = 0; j < n; ++j)
                rowScale = std::fmax(rowScale, std::fabs(expected[static_cast<size_t>(i) * n + j]));
            for (int32_t j = 0; j < n; ++j)
                ASSERT_NEAR(static_cast<double>(expected[static_cast<size_t>(i) * n + j]), inverse.at(i, j),
                            1e-10 * static_cast<double>(rowScale))
                    << "(" << i << ", " << j << ")";
            ASSERT_EQ(inverse.at(i, (i + 7) % n), inverse.at((i + 7) % n, i)) << "exactly symmetric";
        }
        int32_t singular = -1;
        ASSERT_EQ(0, cmath_nmmatrix_isSingular(&a.m, &singular));
        EXPECT_EQ(0, singular);
    }
}

TEST(BlockedFactorisations, RankAndIndefinitenessAsTheRuleSays)
{
    // Rank 100 of 200: positive semi-definite, singular; the stop comes in
    // the middle of a panel.
    const int32_t n = 200;
    Matrix low(n, n, spd(n, 100, 3, 0.0)), inverse;
    int32_t singular = -1;
    ASSERT_EQ(0, cmath_nmmatrix_isSingular(&low.m, &singular));
    EXPECT_EQ(1, singular);
    EXPECT_EQ(CMATH_STATUS_SINGULAR, cmath_nmmatrix_inverse(&low.m, &inverse.m));
    double det = 1.0;
    ASSERT_EQ(0, cmath_nmmatrix_determinant(&low.m, &det));
    EXPECT_EQ(0.0, det);
    // Indefinite: one eigenvalue pushed below zero. The LU way decides it: not
    // singular, and its inverse times it is the identity.
    std::vector<double> values = spd(n, n, 4, 0.5);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j)
            values[static_cast<size_t>(i) * n + j] -= 4.0 * std::ldexp(1.0, i % 9 - 4 + j % 9 - 4) / n;
    Matrix indefinite(n, n, values);
    double logAbs = 0.0;
    int32_t sign = 0;
    ASSERT_EQ(0, cmath_nmmatrix_inverseLogDeterminant(&indefinite.m, &inverse.m, &logAbs, &sign));
    EXPECT_EQ(-1, sign);
    for (int32_t i = 0; i < n; i += 17)
        for (int32_t j = 0; j < n; j += 13) {
            double s = 0.0;
            for (int32_t k = 0; k < n; ++k)
                s += indefinite.at(i, k) * inverse.at(k, j);
            EXPECT_NEAR(i == j ? 1.0 : 0.0, s, 1e-9 * std::ldexp(1.0, i % 9 - j % 9)) << i << ", " << j;
        }
}

// The blocked and the unblocked Cholesky take the same pivots, give the same
// verdict and the same factor to rounding, on a definite matrix and on a
// semi-definite one that stops inside a panel.
TEST(BlockedFactorisations, BlockedCholeskyEqualsTheUnblockedForm)
{
    for (int32_t rank : {230, 150}) {
        const int32_t n = 200;
        std::vector<double> a = spd(n, rank, 9, rank < n ? 0.0 : 0.05);
        // Unit diagonal, as the factorisations see it.
        std::vector<double> d(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i)
            d[static_cast<size_t>(i)] = 1.0 / std::sqrt(a[static_cast<size_t>(i) * n + i]);
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n; ++j)
                a[static_cast<size_t>(i) * n + j] *= d[static_cast<size_t>(i)] * d[static_cast<size_t>(j)];
        std::vector<double> blocked(a), unblocked(a), scratch(cmath_detail::choleskyScratch(n));
        std::vector<int32_t> permBlocked(static_cast<size_t>(n)), permUnblocked(static_cast<size_t>(n));
        const double tau = 4.0 * n * 2.220446049250313e-16;
        const cmath_detail::Definiteness b =
            cmath_detail::choleskyBlocked(blocked.data(), n, permBlocked.data(), tau, scratch.data());
        const cmath_detail::Definiteness u = cmath_detail::choleskyUnblocked(unblocked.data(), n, permUnblocked.data(), tau);
        SCOPED_TRACE("rank " + std::to_string(rank));
        ASSERT_EQ(u, b);
        EXPECT_EQ(rank < n ? cmath_detail::Definiteness::Semidefinite : cmath_detail::Definiteness::Definite, b);
        // Compared up to the step that stopped (the semi-definite one stops at
        // the rank).
        const int32_t steps = rank < n ? rank : n;
        for (int32_t k = 0; k < steps; ++k)
            ASSERT_EQ(permUnblocked[static_cast<size_t>(k)], permBlocked[static_cast<size_t>(k)]) << "pivot " << k;
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j <= i && j < steps; ++j)
                ASSERT_NEAR(unblocked[static_cast<size_t>(i) * n + j], blocked[static_cast<size_t>(i) * n + j], 1e-12)
                    << "L(" << i << ", " << j << ")";
    }
}

TEST(ProductKernel, EveryBuildEqualsTheTripleLoop)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    using cmath_detail::ProductBuild;
    for (ProductBuild build : {ProductBuild::Plain, ProductBuild::Avx2, ProductBuild::Avx512}) {
        if (!cmath_detail::productBuildRuns(build))
            continue;
        // Shapes that leave partial tiles and partial blocks of k; B read
        // plainly and transposed.
        for (int32_t m : {1, 13, 100})
            for (int32_t n : {1, 17, 130})
                for (int32_t k : {1, 7, 300})
                    for (bool transposed : {false, true}) {
                        // Exactly the packing space of the largest extent, so an
                        // overrun shows under the sanitizers.
                        std::vector<double> work(cmath_detail::productWorkspace(std::max({m, n, k})));
                        std::vector<double> a(static_cast<size_t>(m) * k), b(static_cast<size_t>(k) * n),
                            c(static_cast<size_t>(m) * (n + 3));
                        for (double &v : a)
                            v = u(rng);
                        for (double &v : b)
                            v = u(rng);
                        for (double &v : c)
                            v = u(rng);
                        std::vector<double> expected(c);
                        auto bAt = [&](int32_t p, int32_t j) {
                            return transposed ? b[static_cast<size_t>(j) * k + p] : b[static_cast<size_t>(p) * n + j];
                        };
                        for (int32_t i = 0; i < m; ++i)
                            for (int32_t j = 0; j < n; ++j) {
                                long double s = 0.0L;
                                for (int32_t p = 0; p < k; ++p)
                                    s += static_cast<long double>(a[static_cast<size_t>(i) * k + p]) * bAt(p, j);
                                expected[static_cast<size_t>(i) * (n + 3) + j] -= static_cast<double>(s);
                            }
                        cmath_detail::multiplySubtractWith(build, m, n, k, a.data(), k, 1, b.data(),
                                                           transposed ? 1 : n, transposed ? k : 1, c.data(), n + 3,
                                                           work.data());
                        for (size_t e = 0; e < c.size(); ++e)
                            ASSERT_NEAR(expected[e], c[e], 1e-13 * (k + 1)) << "build " << static_cast<int>(build)
                                                                             << ", " << m << "x" << n << "x" << k;
                    }
    }
}

} // namespace
