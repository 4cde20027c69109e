// Inverse, determinant, log-determinant and the singularity verdict, checked
// against an independent long-double Gaussian elimination written here.
#include <mthb/cmath_nmmatrix.h>
#include "matrixFixture.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using mthc_test::elements;
using mthc_test::Matrix;

using Dense = std::vector<double>; // n x n, row-major
const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// ---- Reference: Gaussian elimination with complete pivoting in long double.

struct Reference {
    long double logAbsDet = 0.0L;
    int sign = 1;
    std::vector<long double> inverse; // n x n, row-major
};

Reference reference(const Dense &a, int32_t n)
{
    std::vector<long double> m(a.begin(), a.end());
    std::vector<long double> inv(static_cast<size_t>(n) * n, 0.0L);
    for (int32_t i = 0; i < n; ++i)
        inv[static_cast<size_t>(i) * n + i] = 1.0L;
    std::vector<int32_t> colOf(n);
    for (int32_t j = 0; j < n; ++j)
        colOf[j] = j;
    auto M = [&](int32_t i, int32_t j) -> long double & { return m[static_cast<size_t>(i) * n + j]; };
    auto I = [&](int32_t i, int32_t j) -> long double & { return inv[static_cast<size_t>(i) * n + j]; };
    Reference r;
    for (int32_t k = 0; k < n; ++k) {
        int32_t pi = k, pj = k;
        for (int32_t i = k; i < n; ++i)
            for (int32_t j = k; j < n; ++j)
                if (std::fabs(M(i, j)) > std::fabs(M(pi, pj))) {
                    pi = i;
                    pj = j;
                }
        if (pi != k) {
            for (int32_t j = 0; j < n; ++j) {
                std::swap(M(k, j), M(pi, j));
                std::swap(I(k, j), I(pi, j));
            }
            r.sign = -r.sign;
        }
        if (pj != k) {
            for (int32_t i = 0; i < n; ++i)
                std::swap(M(i, k), M(i, pj));
            std::swap(colOf[k], colOf[pj]);
            r.sign = -r.sign;
        }
        const long double pivot = M(k, k);
        r.logAbsDet += std::log(std::fabs(pivot));
        if (pivot < 0)
            r.sign = -r.sign;
        for (int32_t i = 0; i < n; ++i) { // Gauss-Jordan: clear the whole column
            if (i == k)
                continue;
            const long double l = M(i, k) / pivot;
            for (int32_t j = 0; j < n; ++j) {
                M(i, j) -= l * M(k, j);
                I(i, j) -= l * I(k, j);
            }
        }
    }
    // M is now diagonal in the permuted columns: x_colOf[k] = row k of I / M(k,k).
    r.inverse.assign(static_cast<size_t>(n) * n, 0.0L);
    for (int32_t k = 0; k < n; ++k)
        for (int32_t j = 0; j < n; ++j)
            r.inverse[static_cast<size_t>(colOf[k]) * n + j] = I(k, j) / M(k, k);
    return r;
}

// ---- Test matrices.

// Symmetric positive definite: X X^T / m + 0.05 I with X n x m uniform in
// (-1, 1), m = n + 4; well conditioned in its own units.
Dense randomSpd(int32_t n, std::mt19937_64 &rng)
{
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const int32_t m = n + 4;
    Dense x(static_cast<size_t>(n) * m);
    for (double &v : x)
        v = u(rng);
    Dense a(static_cast<size_t>(n) * n);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) {
            long double s = 0.0L;
            for (int32_t k = 0; k < m; ++k)
                s += static_cast<long double>(x[i * m + k]) * x[j * m + k];
            a[i * n + j] = static_cast<double>(s / m) + (i == j ? 0.05 : 0.0);
        }
    return a;
}

// X X^T with X n x (n - 1): singular in fact, rounded products and all.
Dense rankDeficient(int32_t n, std::mt19937_64 &rng)
{
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const int32_t m = n - 1;
    Dense x(static_cast<size_t>(n) * m);
    for (double &v : x)
        v = u(rng);
    Dense a(static_cast<size_t>(n) * n);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) {
            double s = 0.0;
            for (int32_t k = 0; k < m; ++k)
                s += x[i * m + k] * x[j * m + k];
            a[i * n + j] = s;
        }
    return a;
}

// D A D for the diagonal d.
Dense scaled(const Dense &a, int32_t n, const std::vector<double> &d)
{
    Dense out(a.size());
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j)
            out[i * n + j] = d[i] * a[i * n + j] * d[j];
    return out;
}

// The scalings every matrix is tried in: its own units, a common factor of
// 1e-6 and 1e6 (d = 1e-3, 1e3), and random per-feature factors in [1e-4, 1e4].
std::vector<std::vector<double>> scalings(int32_t n, std::mt19937_64 &rng)
{
    std::uniform_real_distribution<double> exponent(-4.0, 4.0);
    std::vector<double> random(n);
    for (double &d : random)
        d = std::pow(10.0, exponent(rng));
    return {std::vector<double>(n, 1.0), std::vector<double>(n, 1e-3), std::vector<double>(n, 1e3),
            random};
}

// ---- Checks.

// Largest |(A^-1 A - I)_ij| * s_i / s_j with s_i = sqrt(a_ii), in long double.
// The weights undo the units of row i and column j, so the figure is a
// unit-free relative residual whatever the scaling of A.
long double scaledResidual(const Dense &a, int32_t n, const cmath_nmmatrix &inv)
{
    long double worst = 0.0L;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) {
            long double s = 0.0L;
            for (int32_t k = 0; k < n; ++k)
                s += static_cast<long double>(inv.rowPointers[i][k]) * a[k * n + j];
            s -= i == j ? 1.0L : 0.0L;
            const long double w = std::sqrt(static_cast<long double>(std::fabs(a[i * n + i]))) /
                                  std::sqrt(static_cast<long double>(std::fabs(a[j * n + j])));
            worst = std::fmax(worst, std::fabs(s) * w);
        }
    return worst;
}

// Relative tolerance of results of well-conditioned test matrices (condition
// of the equilibrated matrix below ~1e3): n * 1e-13 leaves a wide margin over
// the rounding of an n-step factorisation while still catching a wrong scale
// factor, a wrong sign or a lost pivot.
double relativeTolerance(int32_t n) { return 1e-13 * n; }

// Checks inverse, determinant and log-determinant of a non-singular A.
void expectAccurate(const Dense &a, int32_t n)
{
    const Reference ref = reference(a, n);
    Matrix m(n, n, a), inv;
    int32_t singular = -1;
    ASSERT_EQ(0, cmath_nmmatrix_isSingular(&m.m, &singular));
    EXPECT_EQ(0, singular);

    double logDet = 0.0;
    int32_t sign = 0;
    ASSERT_EQ(0, cmath_nmmatrix_logDeterminant(&m.m, &logDet, &sign));
    EXPECT_EQ(ref.sign, sign);
    // A difference of logarithms is the relative error of the determinant.
    EXPECT_LE(std::fabs(logDet - ref.logAbsDet), relativeTolerance(n))
        << "log|det| " << logDet << " reference " << static_cast<double>(ref.logAbsDet);

    double det = 0.0;
    ASSERT_EQ(0, cmath_nmmatrix_determinant(&m.m, &det));
    if (std::fabs(ref.logAbsDet) < 700.0L) { // representable as a double
        const long double want = ref.sign * std::exp(ref.logAbsDet);
        EXPECT_LE(std::fabs((det - want) / want), relativeTolerance(n) * 2.0)
            << "det " << det << " reference " << static_cast<double>(want);
    }

    ASSERT_EQ(0, cmath_nmmatrix_inverse(&m.m, &inv.m));
    ASSERT_EQ(n, inv.m.rows);
    ASSERT_EQ(n, inv.m.cols);
    EXPECT_LE(scaledResidual(a, n, inv.m), relativeTolerance(n));

    // One factorisation for both gives exactly what the two calls give.
    Matrix both;
    double bothLog = 0.0;
    int32_t bothSign = 0;
    ASSERT_EQ(0, cmath_nmmatrix_inverseLogDeterminant(&m.m, &both.m, &bothLog, &bothSign));
    EXPECT_EQ(logDet, bothLog);
    EXPECT_EQ(sign, bothSign);
    EXPECT_EQ(elements(inv.m), elements(both.m));
}

// Checks every verdict-dependent result of a matrix singular by the rule.
void expectSingular(const Dense &a, int32_t n)
{
    Matrix m(n, n, a), inv(2, 2, {1, 2, 3, 4});
    int32_t singular = -1;
    ASSERT_EQ(0, cmath_nmmatrix_isSingular(&m.m, &singular));
    EXPECT_EQ(1, singular);
    double det = 1.0;
    ASSERT_EQ(0, cmath_nmmatrix_determinant(&m.m, &det));
    EXPECT_EQ(0.0, det);
    double logDet = 0.0;
    int32_t sign = 5;
    ASSERT_EQ(0, cmath_nmmatrix_logDeterminant(&m.m, &logDet, &sign));
    EXPECT_EQ(0, sign);
    EXPECT_EQ(-inf, logDet);
    EXPECT_EQ(CMATH_STATUS_SINGULAR, cmath_nmmatrix_inverse(&m.m, &inv.m));
    EXPECT_EQ((std::vector<double>{1, 2, 3, 4}), elements(inv.m)); // unchanged
    sign = 5;
    ASSERT_EQ(0, cmath_nmmatrix_inverseLogDeterminant(&m.m, &inv.m, &logDet, &sign));
    EXPECT_EQ(0, sign);
    EXPECT_EQ(-inf, logDet);
    EXPECT_EQ((std::vector<double>{1, 2, 3, 4}), elements(inv.m)); // no inverse is written
}

// ---- Tests.

TEST(NmmatrixNumerics, SpdInAnyUnits)
{
    std::mt19937_64 rng(20240611);
    for (const int32_t n : {1, 2, 3, 5, 8, 16, 17, 31, 64}) {
        const Dense a = randomSpd(n, rng);
        for (const std::vector<double> &d : scalings(n, rng)) {
            SCOPED_TRACE(testing::Message() << n << "x" << n << " scale d0=" << d[0]);
            expectAccurate(scaled(a, n, d), n);
        }
    }
}

TEST(NmmatrixNumerics, SingularInFactAtEveryScale)
{
    std::mt19937_64 rng(77);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (const int32_t n : {2, 3, 5, 16, 17, 40, 64}) {
        std::vector<Dense> cases;
        cases.push_back(rankDeficient(n, rng));
        Dense zeroRow = randomSpd(n, rng), zeroCol(static_cast<size_t>(n) * n), proportional(zeroCol.size());
        for (int32_t j = 0; j < n; ++j) // a symmetric matrix with row and column 1 zero
            zeroRow[1 * n + j] = zeroRow[j * n + 1] = 0.0;
        cases.push_back(zeroRow);
        for (double &v : zeroCol) // a general matrix with its last column zero
            v = u(rng);
        for (int32_t i = 0; i < n; ++i)
            zeroCol[i * n + n - 1] = 0.0;
        cases.push_back(zeroCol);
        for (double &v : proportional) // a general matrix with row n-1 = -2.7 * row 0
            v = u(rng);
        for (int32_t j = 0; j < n; ++j)
            proportional[(n - 1) * n + j] = -2.7 * proportional[j];
        cases.push_back(proportional);
        for (size_t c = 0; c < cases.size(); ++c)
            for (const std::vector<double> &d : scalings(n, rng)) {
                SCOPED_TRACE(testing::Message() << n << "x" << n << " case " << c << " d0=" << d[0]);
                expectSingular(scaled(cases[c], n, d), n);
            }
    }
}

TEST(NmmatrixNumerics, GeneralMatricesGoThroughLu)
{
    // Known values: a pivot swap, a symmetric indefinite matrix, a plain 2 x 2.
    struct Case {
        int32_t n;
        Dense a, inverse;
        double det;
    };
    const Case cases[] = {
        {2, {0, 1, 1, 0}, {0, 1, 1, 0}, -1.0},
        {2, {1, 2, 2, 1}, {-1.0 / 3, 2.0 / 3, 2.0 / 3, -1.0 / 3}, -3.0},
        {2, {1, 2, 3, 4}, {-2, 1, 1.5, -0.5}, -2.0},
        {3, {2, 0, 0, 0, 0, 3, 0, -4, 0}, {0.5, 0, 0, 0, 0, -0.25, 0, 1.0 / 3, 0}, 24.0},
    };
    for (const Case &c : cases) {
        Matrix m(c.n, c.n, c.a), inv;
        double det = 0.0;
        ASSERT_EQ(0, cmath_nmmatrix_determinant(&m.m, &det));
        EXPECT_NEAR(c.det, det, 4 * DBL_EPSILON * std::fabs(c.det));
        ASSERT_EQ(0, cmath_nmmatrix_inverse(&m.m, &inv.m));
        const Dense got = elements(inv.m);
        for (size_t k = 0; k < got.size(); ++k)
            EXPECT_NEAR(c.inverse[k], got[k], 8 * DBL_EPSILON) << "element " << k; // entries are O(1)
    }

    // Random non-symmetric matrices, badly scaled rows and columns included.
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0), exponent(-4.0, 4.0);
    for (const int32_t n : {3, 7, 16, 25, 50}) {
        Dense a(static_cast<size_t>(n) * n);
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n; ++j)
                a[i * n + j] = u(rng) + (i == j ? 2.0 : 0.0);
        SCOPED_TRACE(testing::Message() << n << "x" << n);
        expectAccurate(a, n);
        std::vector<double> r(n), c(n); // R A C with independent row and column units
        for (int32_t i = 0; i < n; ++i) {
            r[i] = std::pow(10.0, exponent(rng));
            c[i] = std::pow(10.0, exponent(rng));
        }
        Dense rac(a.size());
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n; ++j)
                rac[i * n + j] = r[i] * a[i * n + j] * c[j];
        const Reference ref = reference(rac, n);
        Matrix m(n, n, rac);
        double logDet = 0.0;
        int32_t sign = 0, singular = -1;
        ASSERT_EQ(0, cmath_nmmatrix_isSingular(&m.m, &singular));
        EXPECT_EQ(0, singular);
        ASSERT_EQ(0, cmath_nmmatrix_logDeterminant(&m.m, &logDet, &sign));
        EXPECT_EQ(ref.sign, sign);
        EXPECT_LE(std::fabs(logDet - ref.logAbsDet), relativeTolerance(n));
    }
}

// A class covariance in the style of a 30-feature public data set: a well
// conditioned correlation matrix (smallest eigenvalue 3e-4) carried into
// feature units whose variances span 4e-6 .. 4e5. Its determinant is tiny and
// its eigenvalue ratio extreme, yet it is not singular.
TEST(NmmatrixNumerics, BadlyScaledCovarianceIsNotSingular)
{
    const int32_t n = 30;
    std::mt19937_64 rng(30);
    std::normal_distribution<long double> g(0.0L, 1.0L);
    // Random orthogonal Q by Gram-Schmidt in long double.
    std::vector<long double> q(static_cast<size_t>(n) * n);
    for (long double &v : q)
        v = g(rng);
    for (int32_t k = 0; k < n; ++k) {
        for (int32_t p = 0; p < k; ++p) {
            long double dot = 0.0L;
            for (int32_t i = 0; i < n; ++i)
                dot += q[i * n + k] * q[i * n + p];
            for (int32_t i = 0; i < n; ++i)
                q[i * n + k] -= dot * q[i * n + p];
        }
        long double norm = 0.0L;
        for (int32_t i = 0; i < n; ++i)
            norm += q[i * n + k] * q[i * n + k];
        norm = std::sqrt(norm);
        for (int32_t i = 0; i < n; ++i)
            q[i * n + k] /= norm;
    }
    // Eigenvalues from 3e-4 up, most of them small (ln lambda quadratic in k);
    // C = Q diag(lambda) Q^T, then unit diagonal.
    std::vector<long double> lambda(n);
    for (int32_t k = 0; k < n; ++k) {
        const long double t = static_cast<long double>(k) / (n - 1);
        lambda[k] = 3e-4L * std::pow(1e4L, t * t);
    }
    std::vector<long double> c(static_cast<size_t>(n) * n, 0.0L);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j)
            for (int32_t k = 0; k < n; ++k)
                c[i * n + j] += q[i * n + k] * lambda[k] * q[j * n + k];
    // Variances log-spaced 4e-6 .. 4e5, in a shuffled feature order.
    std::vector<double> sd(n);
    for (int32_t i = 0; i < n; ++i)
        sd[i] = std::sqrt(4e-6 * std::pow(1e11, static_cast<double>((i * 7) % n) / (n - 1)));
    Dense a(static_cast<size_t>(n) * n);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j)
            a[i * n + j] = static_cast<double>(c[i * n + j] / std::sqrt(c[i * n + i] * c[j * n + j]) *
                                               sd[i] * sd[j]);
    for (int32_t i = 0; i < n; ++i) // mirror exactly, as a covariance estimate is
        for (int32_t j = 0; j < i; ++j)
            a[j * n + i] = a[i * n + j];

    const Reference ref = reference(a, n);
    ASSERT_LT(ref.logAbsDet, std::log(1e-35L)); // the determinant is tiny indeed
    Matrix m(n, n, a);
    int32_t singular = -1, sign = 0;
    double logDet = 0.0;
    ASSERT_EQ(0, cmath_nmmatrix_isSingular(&m.m, &singular));
    EXPECT_EQ(0, singular);
    ASSERT_EQ(0, cmath_nmmatrix_logDeterminant(&m.m, &logDet, &sign));
    EXPECT_EQ(1, sign);
    EXPECT_LE(std::fabs((logDet - ref.logAbsDet) / ref.logAbsDet), 1e-10);
    expectAccurate(a, n);
}

TEST(NmmatrixNumerics, NonFiniteEntriesFollowIeee)
{
    {
        Matrix m(1, 1, {inf}), inv;
        double det = 0.0;
        int32_t singular = -1;
        ASSERT_EQ(0, cmath_nmmatrix_determinant(&m.m, &det));
        EXPECT_EQ(inf, det);
        ASSERT_EQ(0, cmath_nmmatrix_isSingular(&m.m, &singular));
        EXPECT_EQ(0, singular);
        ASSERT_EQ(0, cmath_nmmatrix_inverse(&m.m, &inv.m));
        EXPECT_EQ((std::vector<double>{0.0}), elements(inv.m));
        double logDet = 0.0;
        int32_t sign = 0;
        ASSERT_EQ(0, cmath_nmmatrix_logDeterminant(&m.m, &logDet, &sign));
        EXPECT_EQ(inf, logDet);
        EXPECT_EQ(1, sign);
    }
    {
        Matrix m(2, 2, {-inf, 0, 0, 2});
        double det = 0.0;
        ASSERT_EQ(0, cmath_nmmatrix_determinant(&m.m, &det));
        EXPECT_EQ(-inf, det);
    }
    {
        Matrix m(2, 2, {1, nan, 0, 1}), inv;
        double det = 0.0;
        ASSERT_EQ(0, cmath_nmmatrix_determinant(&m.m, &det));
        EXPECT_TRUE(std::isnan(det));
        ASSERT_EQ(0, cmath_nmmatrix_inverse(&m.m, &inv.m));
        EXPECT_TRUE(std::isnan(inv.at(0, 1)));
    }
    {
        Matrix m(2, 2, {inf, 1, 0, 0}), inv; // an exactly zero pivot is still singular
        int32_t singular = -1;
        ASSERT_EQ(0, cmath_nmmatrix_isSingular(&m.m, &singular));
        EXPECT_EQ(1, singular);
        EXPECT_EQ(CMATH_STATUS_SINGULAR, cmath_nmmatrix_inverse(&m.m, &inv.m));
    }
}

TEST(NmmatrixNumerics, EmptyAndNonSquareOperands)
{
    Matrix empty, inv(1, 1, {3});
    double det = 0.0, logDet = 5.0;
    int32_t sign = 0, singular = -1;
    ASSERT_EQ(0, cmath_nmmatrix_determinant(&empty.m, &det));
    EXPECT_EQ(1.0, det);
    ASSERT_EQ(0, cmath_nmmatrix_logDeterminant(&empty.m, &logDet, &sign));
    EXPECT_EQ(0.0, logDet);
    EXPECT_EQ(1, sign);
    ASSERT_EQ(0, cmath_nmmatrix_isSingular(&empty.m, &singular));
    EXPECT_EQ(0, singular);
    ASSERT_EQ(0, cmath_nmmatrix_inverse(&empty.m, &inv.m));
    EXPECT_EQ(0, inv.m.rows);
    EXPECT_EQ(0, inv.m.cols);

    Matrix wide(2, 3, {1, 2, 3, 4, 5, 6}), flat;
    ASSERT_EQ(0, cmath_nmmatrix_resize(&flat.m, 3, 0));
    for (Matrix *m : {&wide, &flat}) {
        det = 7.0;
        EXPECT_EQ(CMATH_STATUS_SHAPE_MISMATCH, cmath_nmmatrix_determinant(&m->m, &det));
        EXPECT_EQ(7.0, det);
        EXPECT_EQ(CMATH_STATUS_SHAPE_MISMATCH, cmath_nmmatrix_logDeterminant(&m->m, &logDet, &sign));
        EXPECT_EQ(CMATH_STATUS_SHAPE_MISMATCH, cmath_nmmatrix_isSingular(&m->m, &singular));
        EXPECT_EQ(CMATH_STATUS_SHAPE_MISMATCH, cmath_nmmatrix_inverse(&m->m, &inv.m));
    }
    EXPECT_EQ(CMATH_STATUS_BAD_ARGUMENT, cmath_nmmatrix_inverse(&inv.m, &inv.m));
    EXPECT_EQ(CMATH_STATUS_BAD_ARGUMENT, cmath_nmmatrix_determinant(&empty.m, nullptr));
    EXPECT_EQ(CMATH_STATUS_BAD_ARGUMENT, cmath_nmmatrix_logDeterminant(&empty.m, &logDet, nullptr));
    EXPECT_EQ(CMATH_STATUS_BAD_ARGUMENT, cmath_nmmatrix_isSingular(nullptr, &singular));
}

TEST(NmmatrixNumerics, InverseOfSpdIsExactlySymmetric)
{
    std::mt19937_64 rng(9);
    const int32_t n = 12;
    Matrix m(n, n, randomSpd(n, rng)), inv;
    ASSERT_EQ(0, cmath_nmmatrix_inverse(&m.m, &inv.m));
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < i; ++j)
            EXPECT_EQ(inv.at(i, j), inv.at(j, i));
}

} // namespace
