// Sample records for the failure-path sweep: one filled element of each record
// type, built without faults, with field-by-field comparison, so that a fixture
// can tell a record that is whole from one that a failed call has damaged.
#pragma once

#include <mthb/mthb.h>

#include "models.hpp"
#include "records.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace sweep {

using testing_support::Pattern;
using testing_support::Sets;

// Bitwise equality of doubles, so that NaN equals NaN and -0 differs from +0:
// a record is whole when its bytes of state are exactly what they were.
inline bool sameDoubles(const std::vector<double> &a, const std::vector<double> &b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

inline bool sameMatrix(const cmath_nmmatrix &a, const cmath_nmmatrix &b)
{
    return a.rows == b.rows && a.cols == b.cols &&
           sameDoubles(testing_support::elements(a), testing_support::elements(b));
}

// The statistics of a density: everything but the cache.
inline bool sameStatistics(const cmath_PDFMultivariateNormal &a, const cmath_PDFMultivariateNormal &b)
{
    return a.identifier == b.identifier && a.sampleCount == b.sampleCount && sameMatrix(a.mean, b.mean) &&
           sameMatrix(a.covariance, b.covariance);
}

inline bool same(const cmath_PDFMultivariateNormal &a, const cmath_PDFMultivariateNormal &b)
{
    if (!sameStatistics(a, b) || a.inverseValid != b.inverseValid)
        return false;
    if (a.inverseValid == 0)
        return true; // the cache means nothing then
    return sameMatrix(a.inverseCovariance, b.inverseCovariance) &&
           std::memcmp(&a.logDeterminant, &b.logDeterminant, sizeof(double)) == 0;
}

inline bool same(const cmath_featurePattern &a, const cmath_featurePattern &b)
{
    return sameDoubles(testing_support::toVector(a.values), testing_support::toVector(b.values)) &&
           sameDoubles(testing_support::toVector(a.uncertainties), testing_support::toVector(b.uncertainties)) &&
           testing_support::toVector(a.invalidFeatures) == testing_support::toVector(b.invalidFeatures);
}

inline bool same(const cmath_categoryResult &a, const cmath_categoryResult &b)
{
    return a.category == b.category && std::memcmp(&a.probability, &b.probability, sizeof(double)) == 0;
}

inline bool same(const cmath_categoryModelBayesian &a, const cmath_categoryModelBayesian &b);

template <class T>
std::vector<const T *> elementsOf(const cstd_vector &v)
{
    int32_t n = 0;
    const void *begin = nullptr;
    EXPECT_EQ(0, cstd_vector__getSize32(&v, &n));
    EXPECT_EQ(0, cstd_vector__getBeginConst(&v, &begin));
    std::vector<const T *> out;
    for (int32_t i = 0; i < n; ++i)
        out.push_back(static_cast<const T *>(begin) + i);
    return out;
}

template <class T>
bool sameElements(const cstd_vector &a, const cstd_vector &b)
{
    const std::vector<const T *> x = elementsOf<T>(a), y = elementsOf<T>(b);
    if (x.size() != y.size())
        return false;
    for (size_t i = 0; i < x.size(); ++i)
        if (!same(*x[i], *y[i]))
            return false;
    return true;
}

inline bool same(const cmath_categoryModelBayesian &a, const cmath_categoryModelBayesian &b)
{
    return a.identifier == b.identifier && Sets::read(a.dependentFeatureSets) == Sets::read(b.dependentFeatureSets) &&
           sameElements<cmath_PDFMultivariateNormal>(a.densities, b.densities);
}

// What a model has learnt: its identifier, its sets and, density by density,
// the statistics and cache of a trained one or the count of an untrained one,
// whose matrices hold no statistics (a failed merge or training may have given
// them their shapes).
inline bool sameLearnt(const cmath_categoryModelBayesian &a, const cmath_categoryModelBayesian &b)
{
    const std::vector<const cmath_PDFMultivariateNormal *> x = elementsOf<cmath_PDFMultivariateNormal>(a.densities);
    const std::vector<const cmath_PDFMultivariateNormal *> y = elementsOf<cmath_PDFMultivariateNormal>(b.densities);
    if (a.identifier != b.identifier || Sets::read(a.dependentFeatureSets) != Sets::read(b.dependentFeatureSets) ||
        x.size() != y.size())
        return false;
    for (size_t i = 0; i < x.size(); ++i) {
        const bool untrained = x[i]->sampleCount == 0 && y[i]->sampleCount == 0;
        if (untrained ? x[i]->inverseValid != y[i]->inverseValid : !same(*x[i], *y[i]))
            return false;
    }
    return true;
}

// count rows of features values offset + k * step, k drawn by a linear
// congruential generator seeded by seed: fixed data of any width.
inline std::vector<std::vector<double>> randomRows(int32_t count, int32_t features, uint32_t seed,
                                                   double offset, double step)
{
    std::vector<std::vector<double>> rows;
    uint32_t state = seed;
    for (int32_t i = 0; i < count; ++i) {
        std::vector<double> row;
        for (int32_t k = 0; k < features; ++k) {
            state = state * 1664525u + 1013904223u;
            row.push_back(offset + (state >> 8) * step);
        }
        rows.push_back(row);
    }
    return rows;
}

// Trains density with samples given by value, no faults armed.
inline void train(cmath_PDFMultivariateNormal *density, const std::vector<std::vector<double>> &values,
                  const std::vector<std::vector<double>> &uncertainties = {})
{
    testing_support::Batch batch(values, uncertainties);
    EXPECT_EQ(0, cmath_PDFMultivariateNormal_updateWithDataNormalize(density, &batch.v, 1.0));
}

inline void setSets(cmath_categoryModelBayesian *model, const testing_support::FeatureSets &sets)
{
    Sets s(sets);
    EXPECT_EQ(0, cmath_categoryModelBayesian_setDependentFeatureSets(model, &s.v));
}

inline void adapt(cmath_categoryModelBayesian *model, const std::vector<double> &values,
                  const std::vector<double> &uncertainties = {})
{
    Pattern p(values, uncertainties);
    EXPECT_EQ(0, cmath_categoryModelBayesian_adapt(model, &p));
}

// Elem<T>::make builds sample number k of T in raw storage; drop releases it.
template <class T>
struct Elem;

template <>
struct Elem<cmath_featurePattern> {
    static void make(cmath_featurePattern *e, int k)
    {
        EXPECT_EQ(0, cmath_featurePattern_construct(e));
        testing_support::fill(e->values, {1.0 + k, 2.5, -3.0 + k});
        testing_support::fill(e->uncertainties, {0.1, 0.2, 0.3});
        testing_support::fill(e->invalidFeatures, {2});
    }
    static void drop(cmath_featurePattern *e) { EXPECT_EQ(0, cmath_featurePattern_destruct(e)); }
};

template <>
struct Elem<cmath_PDFMultivariateNormal> {
    static void make(cmath_PDFMultivariateNormal *e, int k)
    {
        EXPECT_EQ(0, cmath_PDFMultivariateNormal_construct(e));
        e->identifier = 7 + k;
        train(e, {{1.0 + k, 2.0}, {2.0, 3.5}, {0.5, 1.0}, {3.0, 2.0 + k}});
        Pattern at({1.0, 2.0});
        double value = 0.0;
        EXPECT_EQ(0, cmath_PDFMultivariateNormal_logValue(e, &at, &value)); // fills the cache
        EXPECT_EQ(1, e->inverseValid);
    }
    static void drop(cmath_PDFMultivariateNormal *e) { EXPECT_EQ(0, cmath_PDFMultivariateNormal_destruct(e)); }
};

template <>
struct Elem<cmath_categoryModelBayesian> {
    static void make(cmath_categoryModelBayesian *e, int k)
    {
        EXPECT_EQ(0, cmath_categoryModelBayesian_construct(e));
        e->identifier = 3 + k;
        setSets(e, {{0, 1}, {2}});
        adapt(e, {1.0, 2.0, 3.0});
        adapt(e, {2.0, 1.0, 5.0});
        adapt(e, {0.0, 4.0, 1.0 + k});
    }
    static void drop(cmath_categoryModelBayesian *e) { EXPECT_EQ(0, cmath_categoryModelBayesian_destruct(e)); }
};

template <>
struct Elem<cmath_categoryResult> {
    static void make(cmath_categoryResult *e, int k) { *e = cmath_categoryResult{k, 0.25 * k}; }
    static void drop(cmath_categoryResult *) {}
};

// Owner of count contiguous samples (a block for the copying operations).
template <class T>
struct Block {
    explicit Block(int count = 1) : items(static_cast<size_t>(count))
    {
        for (int i = 0; i < count; ++i)
            Elem<T>::make(&items[static_cast<size_t>(i)], i + 1);
    }
    ~Block()
    {
        for (T &e : items)
            Elem<T>::drop(&e);
    }
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    T *data() { return items.data(); }
    std::vector<T> items;
};

} // namespace sweep
