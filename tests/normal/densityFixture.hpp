// Owners and helpers for density tests: a density owner, value vectors of
// patterns and densities, snapshots of every field, and an independent
// long-double evaluation of the log density.
#pragma once

#include <mthb/mthb.h>

#include "records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace normal_test {

using testing_support::Pattern;

// Element tables made of the exported lifecycle operations, so that tests of
// the public interface can hold records in generic vectors.
inline const cstd_elementVtable patternTable = {
    [](void *e) { return cmath_featurePattern_construct(static_cast<cmath_featurePattern *>(e)); },
    [](void *e, const void *s) {
        // The casts restore the types that the vector erases to void pointers. The lambdas capture
        // nothing, so they convert to plain function pointers, and each hands on the status of the
        // operation it wraps.
        return cmath_featurePattern_constructCopy(static_cast<cmath_featurePattern *>(e),
                                                  static_cast<const cmath_featurePattern *>(s));
    },
    [](void *e, const void *s) {
        return cmath_featurePattern_assign(static_cast<cmath_featurePattern *>(e),
                                           static_cast<const cmath_featurePattern *>(s));
    },
    [](void *e) { return cmath_featurePattern_destruct(static_cast<cmath_featurePattern *>(e)); },
    0x00000000FFFFFFFFull,
};

inline const cstd_elementVtable densityTable = {
    [](void *e) { return cmath_PDFMultivariateNormal_construct(static_cast<cmath_PDFMultivariateNormal *>(e)); },
    [](void *e, const void *s) {
        return cmath_PDFMultivariateNormal_constructCopy(static_cast<cmath_PDFMultivariateNormal *>(e),
                                                         static_cast<const cmath_PDFMultivariateNormal *>(s));
    },
    [](void *e, const void *s) {
        return cmath_PDFMultivariateNormal_assign(static_cast<cmath_PDFMultivariateNormal *>(e),
                                                  static_cast<const cmath_PDFMultivariateNormal *>(s));
    },
    [](void *e) { return cmath_PDFMultivariateNormal_destruct(static_cast<cmath_PDFMultivariateNormal *>(e)); },
    0x00000000FFFFFFFFull,
};

// Row-major copy of a matrix's elements.
inline std::vector<double> elements(const cmath_nmmatrix &m)
{
    // Reads through rowPointers, so the result does not depend on how the rows lie in memory. A
    // matrix without rows or without columns gives an empty vector.
    std::vector<double> e;
    for (int32_t i = 0; i < m.rows; ++i)
        for (int32_t j = 0; j < m.cols; ++j)
            e.push_back(m.rowPointers[i][j]);
    return e;
}

// Gives a density the statistics mean (d) and covariance (d x d, row-major)
// directly, as if it had learnt count samples; the cache is invalid.
inline void setStatistics(cmath_PDFMultivariateNormal &d, const std::vector<double> &mean,
                          const std::vector<double> &covariance, int32_t count = 1)
{
    // The ASSERT macros return from this function only, so after a failure the caller still runs
    // on, with a density that may hold only part of the statistics.
    const auto n = static_cast<int32_t>(mean.size());
    // One operand is widened first, so that the product n * n is formed in size_t and not in 32
    // bits.
    ASSERT_EQ(static_cast<size_t>(n) * n, covariance.size());
    ASSERT_EQ(0, cmath_nmmatrix_assignElements(&d.mean, n, 1, mean.data()));
    ASSERT_EQ(0, cmath_nmmatrix_assignElements(&d.covariance, n, n, covariance.data()));
    d.sampleCount = count;
    // An inverse left over from earlier statistics belongs to another covariance. With the flag at
    // 0 the next full evaluation has to compute it anew instead of scoring with the old one.
    d.inverseValid = 0;
}

// Owns one density for the length of a scope. Copying is deleted because a member-wise copy would
// share the matrix pointers, and two destructors would then release the same matrices.
struct Density {
    cmath_PDFMultivariateNormal d;
    Density() { EXPECT_EQ(0, cmath_PDFMultivariateNormal_construct(&d)); }
    // Delegating to the default constructor makes the density a constructed one before
    // setStatistics assigns to its matrices. It also means that the destructor runs if anything
    // later in this body throws.
    Density(const std::vector<double> &mean, const std::vector<double> &covariance) : Density()
    {
        setStatistics(d, mean, covariance);
    }
    ~Density() { EXPECT_EQ(0, cmath_PDFMultivariateNormal_destruct(&d)); }
    Density(const Density &) = delete;
    Density &operator=(const Density &) = delete;
    // Lets an owner be passed where a density pointer is expected. As a result, &owner does not
    // give the address of the wrapper itself; std::addressof would be needed for that.
    cmath_PDFMultivariateNormal *operator&() { return &d; }
};

// A value vector of patterns (a training batch).
struct Patterns {
    cstd_vector v;
    Patterns() { EXPECT_EQ(0, cstd_vector__constructWithVtable(&v, 0, sizeof(cmath_featurePattern), &patternTable)); }
    ~Patterns() { EXPECT_EQ(0, cstd_vector__destruct(&v)); }
    Patterns(const Patterns &) = delete;
    Patterns &operator=(const Patterns &) = delete;
    void add(const std::vector<double> &values, const std::vector<double> &uncertainties = {},
             const std::vector<int32_t> &invalid = {})
    {
        // p is destroyed when add returns, so the element that stays in the vector must own its
        // storage; the copy entries of patternTable are there for this.
        Pattern p(values, uncertainties, invalid);
        ASSERT_EQ(0, cstd_vector__pushBack(&v, &p.p));
    }
};

// A value vector of densities.
struct Densities {
    cstd_vector v;
    explicit Densities(intptr_t n = 0)
    {
        // The n elements start as freshly constructed densities without statistics. EXPECT is used
        // because the ASSERT macros contain a return statement, which constructors and destructors
        // do not allow.
        EXPECT_EQ(0, cstd_vector__constructWithVtable(&v, n, sizeof(cmath_PDFMultivariateNormal), &densityTable));
    }
    ~Densities() { EXPECT_EQ(0, cstd_vector__destruct(&v)); }
    Densities(const Densities &) = delete;
    Densities &operator=(const Densities &) = delete;
    cmath_PDFMultivariateNormal &operator[](intptr_t i)
    {
        void *e = nullptr;
        EXPECT_EQ(0, cstd_vector__getElement(&v, i, &e));
        return *static_cast<cmath_PDFMultivariateNormal *>(e);
    }
};

// Every field of a density, compared bit for bit (NaN and -0.0 included).
struct Snapshot {
    int32_t identifier, sampleCount, inverseValid;
    // Rows and columns of the mean, the covariance and the inverse, in that order. They are kept
    // beside the elements because shapes can differ while the elements agree: 0 x 0 and 0 x 1 both
    // give an empty vector, and 1 x 4 and 2 x 2 can hold the same four numbers.
    int32_t shapes[6];
    std::vector<double> mean, covariance, inverse;
    double logDeterminant;
};

inline Snapshot snapshot(const cmath_PDFMultivariateNormal &d)
{
    // This is aggregate initialisation, so the values must stand in the order in which Snapshot
    // declares its fields. A field added there needs its value at the same place here.
    return Snapshot{d.identifier,
                    d.sampleCount,
                    d.inverseValid,
                    {d.mean.rows, d.mean.cols, d.covariance.rows, d.covariance.cols,
                     d.inverseCovariance.rows, d.inverseCovariance.cols},
                    elements(d.mean),
                    elements(d.covariance),
                    elements(d.inverseCovariance),
                    d.logDeterminant};
}

inline bool sameBits(const std::vector<double> &a, const std::vector<double> &b)
{
    // The sizes are compared first so that memcmp never reads past the shorter vector. The test
    // for empty vectors is needed because data() may then be null, which memcmp does not permit
    // even for a length of zero.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

inline void expectSame(const Snapshot &a, const Snapshot &b)
{
    EXPECT_EQ(a.identifier, b.identifier);
    EXPECT_EQ(a.sampleCount, b.sampleCount);
    EXPECT_EQ(a.inverseValid, b.inverseValid);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(a.shapes[i], b.shapes[i]) << "shape field " << i;
    EXPECT_TRUE(sameBits(a.mean, b.mean));
    EXPECT_TRUE(sameBits(a.covariance, b.covariance));
    EXPECT_TRUE(sameBits(a.inverse, b.inverse));
    // An ordinary comparison would call two equal NaNs different and would accept 0.0 for -0.0, so
    // the bytes are compared.
    EXPECT_EQ(0, std::memcmp(&a.logDeterminant, &b.logDeterminant, sizeof(double)));
}

// ---- Independent reference: Gaussian elimination with partial pivoting in long
// double, on the kept features' covariance widened by u u^T.

struct Reference {
    // Over the p kept features, logValue is -0.5 * (p ln(2 pi) + quadratic + logDet). With nothing
    // kept, all three terms vanish and the result compares equal to 0.
    long double quadratic; // (x - mu)^T S^-1 (x - mu)
    long double logDet;    // ln det S
    long double logValue;
};

inline Reference referenceLogDensity(const std::vector<double> &x, const std::vector<double> &uncertainties,
                                     const std::vector<int32_t> &invalid, const std::vector<double> &mean,
                                     const std::vector<double> &covariance)
{
    const size_t n = mean.size();
    // Each feature is looked up in the invalid list, not the other way round, so repeated indices
    // and indices outside 0..n-1 have no effect on the kept set.
    std::vector<size_t> kept;
    for (size_t i = 0; i < n; ++i) {
        bool listed = false;
        for (int32_t e : invalid)
            listed = listed || e == static_cast<int32_t>(i);
        if (!listed)
            kept.push_back(i);
    }
    const size_t p = kept.size();
    std::vector<long double> a(p * p), b(p);
    for (size_t r = 0; r < p; ++r) {
        b[r] = static_cast<long double>(x[kept[r]]) - mean[kept[r]];
        for (size_t c = 0; c < p; ++c) {
            // The source is indexed with stride n and the target with stride p. With n = 3 and
            // feature 1 invalid, kept is {0, 2}, and row 1, column 0 of a comes from covariance[2
            // * 3 + 0], element 6.
            a[r * p + c] = covariance[kept[r] * n + kept[c]];
            if (!uncertainties.empty())
                a[r * p + c] += static_cast<long double>(uncertainties[kept[r]]) * uncertainties[kept[c]];
        }
    }
    // The elimination overwrites b, but the quadratic form at the end needs the original
    // differences, so they are saved here.
    const std::vector<long double> delta = b;
    long double logDet = 0;
    for (size_t k = 0; k < p; ++k) {
        // The row with the largest absolute value in column k becomes the pivot row, which keeps
        // the factors at or below 1 in size and limits the growth of rounding errors.
        size_t piv = k;
        for (size_t r = k + 1; r < p; ++r)
            if (std::fabs(a[r * p + k]) > std::fabs(a[piv * p + k]))
                piv = r;
        if (piv != k) {
            for (size_t c = 0; c < p; ++c)
                std::swap(a[k * p + c], a[piv * p + c]);
            std::swap(b[k], b[piv]);
        }
        // Each row swap flips the sign of the determinant, and the absolute value drops that sign.
        // This is right for a positive definite matrix, whose determinant is positive. Summing
        // logarithms also avoids a product that could leave the range of the type.
        logDet += std::log(std::fabs(a[k * p + k]));
        for (size_t r = k + 1; r < p; ++r) {
            // The factor has to be taken before the inner loop, because that loop starts at column
            // k and overwrites a[r * p + k].
            const long double factor = a[r * p + k] / a[k * p + k];
            for (size_t c = k; c < p; ++c)
                a[r * p + c] -= factor * a[k * p + c];
            b[r] -= factor * b[k];
        }
    }
    std::vector<long double> y(p);
    // Back substitution from the last row up, since each y[k] needs the entries after it. The
    // decrement inside the condition lets the unsigned index visit 0 and then stop, and p = 0
    // skips the loop.
    for (size_t k = p; k-- > 0;) {
        long double s = b[k];
        for (size_t c = k + 1; c < p; ++c)
            s -= a[k * p + c] * y[c];
        y[k] = s / a[k * p + k];
    }
    long double quadratic = 0;
    for (size_t k = 0; k < p; ++k)
        quadratic += delta[k] * y[k];
    const long double ln2pi = std::log(2.0L * std::acos(-1.0L));
    return Reference{quadratic, logDet, -0.5L * (static_cast<long double>(p) * ln2pi + quadratic + logDet)};
}

// A random symmetric positive definite covariance of n features whose
// correlation matrix is well conditioned (X X^T / 2n + I/2, eigenvalues in
// about [0.5, 3]), each feature then scaled by a factor in [0.1, 10].
inline std::vector<double> randomCovariance(size_t n, std::mt19937_64 &rng)
{
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> exponent(-1.0, 1.0);
    // x holds n rows of 2n normal draws. Twice as many draws as features keeps X X^T well away
    // from singular.
    std::vector<double> x(n * 2 * n), scale(n), c(n * n);
    for (double &e : x)
        e = normal(rng);
    for (double &s : scale)
        s = std::pow(10.0, exponent(rng));
    // Only the lower triangle is computed, and each value is written to both places, so the matrix
    // is symmetric to the last bit.
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j <= i; ++j) {
            long double s = 0;
            for (size_t k = 0; k < 2 * n; ++k)
                s += static_cast<long double>(x[i * 2 * n + k]) * x[j * 2 * n + k];
            // Adding 0.5 on the diagonal raises every eigenvalue by 0.5, which gives the lower
            // bound before scaling.
            double v = static_cast<double>(s / (2.0L * n)) + (i == j ? 0.5 : 0.0);
            // Scaling both sides leaves the correlations alone. With factors 0.1 and 10 the
            // variances change by 0.01 and 100, while the covariance between the two features
            // keeps its value.
            v *= scale[i] * scale[j];
            c[i * n + j] = v;
            c[j * n + i] = v;
        }
    return c;
}

} // namespace normal_test
