// Training from blocks of rows (cmath_PDFMultivariateNormal_updateWithBlock,
// cmath_categoryModelBayesian_adaptBlock) against long double two-pass
// moments and against one adaptation per row: several tiles, spreads that
// grow from tile to tile, constants far from the origin, any strides, missing
// and refused values, columns no set reads, and refusals that change nothing.
#include <mthb/mthb.h>

#include "limits.hpp"
#include "models.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using testing_support::Density;
using testing_support::Model;
using testing_support::Models;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A block of rows, row-major.
struct Rows {
    intptr_t rows = 0, cols = 0;
    std::vector<double> values;
    double &at(intptr_t i, intptr_t j) { return values[static_cast<size_t>(i * cols + j)]; }
    double at(intptr_t i, intptr_t j) const { return values[static_cast<size_t>(i * cols + j)]; }
    cmath_matrixView view() const { return cmath_matrixView{values.data(), rows, cols, cols, 1}; }
};

// rows x cols of varied values: feature j has its own offset and spread.
Rows varied(intptr_t rows, intptr_t cols, double phase = 0.0)
{
    Rows r{rows, cols, std::vector<double>(static_cast<size_t>(rows * cols))};
    for (intptr_t i = 0; i < rows; ++i)
        for (intptr_t j = 0; j < cols; ++j)
            r.at(i, j) = (j + 1) * std::cos(0.13 * i * (j + 1) + phase) + 0.3 * j + 0.01 * std::sin(1.7 * i);
    return r;
}

// Mean and population covariance of the chosen rows and columns in long
// double: deviations from the first row, then the corrected two-pass sums.
struct Moments {
    std::vector<long double> mean, covariance;
    int32_t count = 0;
};

Moments moments(const Rows &r, const std::vector<intptr_t> &rows, const std::vector<int32_t> &columns)
{
    const size_t d = columns.size();
    Moments m;
    m.count = static_cast<int32_t>(rows.size());
    m.mean.assign(d, 0.0L);
    m.covariance.assign(d * d, 0.0L);
    const long double n = static_cast<long double>(rows.size());
    std::vector<long double> shift(d);
    for (size_t k = 0; k < d; ++k) {
        long double s = 0;
        for (intptr_t i : rows)
            s += static_cast<long double>(r.at(i, columns[k])) - r.at(rows[0], columns[k]);
        shift[k] = s / n;
        m.mean[k] = r.at(rows[0], columns[k]) + shift[k];
    }
    for (size_t k = 0; k < d; ++k)
        for (size_t l = 0; l < d; ++l) {
            long double q = 0, ck = 0, cl = 0;
            for (intptr_t i : rows) {
                const long double ek =
                    (static_cast<long double>(r.at(i, columns[k])) - r.at(rows[0], columns[k])) - shift[k];
                const long double el =
                    (static_cast<long double>(r.at(i, columns[l])) - r.at(rows[0], columns[l])) - shift[l];
                q += ek * el;
                ck += ek;
                cl += el;
            }
            m.covariance[k * d + l] = (q - ck * cl / n) / n;
        }
    return m;
}

// The density holds the moments: the means to relative 1e-15 of their
// magnitude and spread, the covariances to 1e-13 of sqrt(var_k var_l).
void expectMoments(const cmath_PDFMultivariateNormal &d, const Moments &m)
{
    const size_t n = m.mean.size();
    ASSERT_EQ(m.count, d.sampleCount);
    ASSERT_EQ(static_cast<int32_t>(n), d.mean.rows);
    for (size_t k = 0; k < n; ++k) {
        const long double spread = std::sqrt(m.covariance[k * n + k]);
        EXPECT_LE(std::fabs(d.mean.rowPointers[k][0] - m.mean[k]), 1e-15L * (std::fabs(m.mean[k]) + spread))
            << "mean " << k;
        for (size_t l = 0; l < n; ++l) {
            const long double unit = std::sqrt(m.covariance[k * n + k] * m.covariance[l * n + l]);
            EXPECT_LE(std::fabs(d.covariance.rowPointers[k][l] - m.covariance[k * n + l]), 1e-13L * unit)
                << "covariance (" << k << ", " << l << ")";
        }
    }
}

std::vector<intptr_t> range(intptr_t first, intptr_t last)
{
    std::vector<intptr_t> out;
    for (intptr_t i = first; i < last; ++i)
        out.push_back(i);
    return out;
}

// Everything a density holds, bit for bit (the cache only while valid).
std::vector<double> stateOf(const cmath_PDFMultivariateNormal &d)
{
    std::vector<double> s = {static_cast<double>(d.identifier), static_cast<double>(d.sampleCount),
                             static_cast<double>(d.inverseValid)};
    for (const cmath_nmmatrix *m : {&d.mean, &d.covariance, &d.inverseCovariance}) {
        if (m == &d.inverseCovariance && d.inverseValid == 0)
            break;
        s.push_back(m->rows);
        s.push_back(m->cols);
        const std::vector<double> e = testing_support::elements(*m);
        s.insert(s.end(), e.begin(), e.end());
    }
    if (d.inverseValid != 0)
        s.push_back(d.logDeterminant);
    return s;
}

std::vector<double> stateOf(Models &models, int32_t count)
{
    std::vector<double> s;
    for (int32_t i = 0; i < count; ++i) {
        const cmath_categoryModelBayesian &m = models[i];
        int32_t n = 0;
        EXPECT_EQ(0, cstd_vector__getSize32(&m.densities, &n));
        s.push_back(m.identifier);
        s.push_back(n);
        const void *b = nullptr;
        EXPECT_EQ(0, cstd_vector__getBeginConst(&m.densities, &b));
        for (int32_t j = 0; j < n; ++j) {
            const std::vector<double> d = stateOf(static_cast<const cmath_PDFMultivariateNormal *>(b)[j]);
            s.insert(s.end(), d.begin(), d.end());
        }
    }
    return s;
}

bool sameBits(const std::vector<double> &a, const std::vector<double> &b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(UpdateWithBlock, LearnsEveryColumnAsLongDoubleDoes)
{
    SKIP_WITHOUT_EXTENDED_LONG_DOUBLE();
    // 700 rows of 5 features: more than two tiles; then 500 more into the
    // trained density (the merge), against the moments of all 1200.
    const Rows first = varied(700, 5), second = varied(500, 5, 0.4);
    Density d;
    cmath_matrixView X = first.view();
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_updateWithBlock(&d.d, &X, 0));
    expectMoments(d.d, moments(first, range(0, 700), {0, 1, 2, 3, 4}));
    EXPECT_EQ(0, d.d.inverseValid);
    X = second.view();
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_updateWithBlock(&d.d, &X, 0));
    Rows both = first;
    both.values.insert(both.values.end(), second.values.begin(), second.values.end());
    both.rows = 1200;
    expectMoments(d.d, moments(both, range(0, 1200), {0, 1, 2, 3, 4}));

    // The same rows stored column by column, and read backwards from the
    // last element: the same values in the same order, so the same bits.
    std::vector<double> columns(first.values.size());
    for (intptr_t i = 0; i < 700; ++i)
        for (intptr_t j = 0; j < 5; ++j)
            columns[static_cast<size_t>(j * 700 + i)] = first.at(i, j);
    Rows reversed = first;
    for (intptr_t i = 0; i < 700; ++i)
        for (intptr_t j = 0; j < 5; ++j)
            reversed.at(699 - i, 4 - j) = first.at(i, j);
    Density rowMajor, columnMajor, backwards;
    const cmath_matrixView a = first.view(), b{columns.data(), 700, 5, 1, 700},
                           c{reversed.values.data() + reversed.values.size() - 1, 700, 5, -5, -1};
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_updateWithBlock(&rowMajor.d, &a, 0));
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_updateWithBlock(&columnMajor.d, &b, 0));
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_updateWithBlock(&backwards.d, &c, 0));
    EXPECT_TRUE(sameBits(stateOf(rowMajor.d), stateOf(columnMajor.d)));
    EXPECT_TRUE(sameBits(stateOf(rowMajor.d), stateOf(backwards.d)));
}

TEST(UpdateWithBlock, SpreadsThatGrowFromTileToTileAndConstantsFarAway)
{
    SKIP_WITHOUT_EXTENDED_LONG_DOUBLE();
    // Feature 0: a spread of 1e-150 for 300 rows, then 1e150 (the later
    // tiles rescale what the earlier ones learnt, or their squares would
    // overflow in its first tile's units); feature 1: 1e8 +- 1e-6 (67 units
    // in the last place); feature 2: constant 1e8 + 0.5; feature 3: 1e-150
    // times a unit spread (tiny, but its statistics are representable).
    Rows r{900, 4, std::vector<double>(3600)};
    for (intptr_t i = 0; i < 900; ++i) {
        r.at(i, 0) = (i < 300 ? 1e-150 : 1e150) * std::sin(0.7 * i + 0.5);
        r.at(i, 1) = 1e8 + 1e-6 * std::cos(0.37 * i);
        r.at(i, 2) = 1e8 + 0.5;
        r.at(i, 3) = 1e-150 * (1.0 + std::sin(0.11 * i));
    }
    Density d;
    const cmath_matrixView X = r.view();
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_updateWithBlock(&d.d, &X, 0));
    const Moments m = moments(r, range(0, 900), {0, 1, 3});
    EXPECT_EQ(1e8 + 0.5, d.d.mean.rowPointers[2][0]);
    for (int32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(0.0, d.d.covariance.rowPointers[2][k]);
        EXPECT_EQ(0.0, d.d.covariance.rowPointers[k][2]);
    }
    const int32_t at[] = {0, 1, 3};
    for (int32_t k = 0; k < 3; ++k) {
        const long double spread = std::sqrt(m.covariance[static_cast<size_t>(4 * k)]);
        EXPECT_LE(std::fabs(d.d.mean.rowPointers[at[k]][0] - m.mean[static_cast<size_t>(k)]),
                  1e-15L * (std::fabs(m.mean[static_cast<size_t>(k)]) + spread));
        for (int32_t l = 0; l < 3; ++l) {
            const long double unit =
                std::sqrt(m.covariance[static_cast<size_t>(4 * k)] * m.covariance[static_cast<size_t>(4 * l)]);
            EXPECT_LE(
                std::fabs(d.d.covariance.rowPointers[at[k]][at[l]] - m.covariance[static_cast<size_t>(3 * k + l)]),
                1e-13L * unit)
                << k << ", " << l;
        }
    }
}

TEST(UpdateWithBlock, MissingValuesSkipTheRowOrAreRefused)
{
    Rows r = varied(300, 3);
    r.at(17, 1) = kNaN;
    r.at(250, 2) = kNaN;
    Density skipped;
    const cmath_matrixView X = r.view();
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_updateWithBlock(&skipped.d, &X, CMATH_BLOCK_SKIP_NAN));
    std::vector<intptr_t> kept = range(0, 300);
    kept.erase(kept.begin() + 250);
    kept.erase(kept.begin() + 17);
    expectMoments(skipped.d, moments(r, kept, {0, 1, 2}));

    // Refused: a NaN without the flag, an infinity with it. A prepared density
    // keeps its statistics and cache bit for bit.
    Rows infinite = varied(300, 3);
    infinite.at(299, 0) = -kInf;
    for (const auto &[rows, flags] : {std::pair{&r, 0}, std::pair{&infinite, CMATH_BLOCK_SKIP_NAN}}) {
        Density d;
        ASSERT_EQ(0, d.train({{1.0, 2.0, 3.0}, {2.0, 0.5, 1.0}, {0.0, 1.0, 2.5}, {1.5, 1.5, 0.0}}));
        ASSERT_EQ(0, cmath_PDFMultivariateNormal_prepare(&d.d));
        const std::vector<double> before = stateOf(d.d);
        const cmath_matrixView Y = rows->view();
        EXPECT_EQ(STATUS_NOT_FINITE, cmath_PDFMultivariateNormal_updateWithBlock(&d.d, &Y, flags));
        EXPECT_TRUE(sameBits(before, stateOf(d.d)));
    }
}

TEST(UpdateWithBlock, RefusalsChangeNothing)
{
    const Rows r = varied(10, 3);
    Density trained;
    ASSERT_EQ(0, trained.train({{1.0, 2.0}, {2.0, 0.5}, {0.0, 1.0}}));
    const std::vector<double> before = stateOf(trained.d);
    const cmath_matrixView good = r.view();
    struct Refusal {
        const char *name;
        cmath_matrixView view;
        int32_t flags;
        int32_t status;
    } refusals[] = {
        {"negative rows", {r.values.data(), -1, 3, 3, 1}, 0, CSTD_STATUS_BAD_ARGUMENT},
        {"negative columns", {r.values.data(), 10, -3, 3, 1}, 0, CSTD_STATUS_BAD_ARGUMENT},
        {"no data", {nullptr, 10, 3, 3, 1}, 0, CSTD_STATUS_BAD_ARGUMENT},
        {"an unknown flag", good, 0x10, CSTD_STATUS_BAD_ARGUMENT},
        {"three columns for two features", good, 0, STATUS_DIMENSION_MISMATCH},
    };
    for (const Refusal &c : refusals) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.status, cmath_PDFMultivariateNormal_updateWithBlock(&trained.d, &c.view, c.flags));
        EXPECT_TRUE(sameBits(before, stateOf(trained.d)));
    }
    EXPECT_EQ(CSTD_STATUS_BAD_ARGUMENT, cmath_PDFMultivariateNormal_updateWithBlock(&trained.d, nullptr, 0));
    // No rows, or none learnt: success, nothing changed.
    const cmath_matrixView none{nullptr, 0, 2, 2, 1};
    EXPECT_EQ(0, cmath_PDFMultivariateNormal_updateWithBlock(&trained.d, &none, 0));
    const double missing[] = {kNaN, 1.0, 2.0, kNaN};
    const cmath_matrixView allMissing{missing, 2, 2, 2, 1};
    EXPECT_EQ(0, cmath_PDFMultivariateNormal_updateWithBlock(&trained.d, &allMissing, CMATH_BLOCK_SKIP_NAN));
    EXPECT_TRUE(sameBits(before, stateOf(trained.d)));
}

// The rows model 4 learns one at a time before the blocks.
const std::vector<std::vector<double>> kEarlier = {
    {1.0, 2.0, 3.0, 0.0}, {2.0, 0.5, 1.0, 0.0}, {0.0, 1.0, 2.5, 0.0}, {1.5, 1.5, 0.0, 0.0}};

// Three models: identifier 4 of sets {0, 1} and {2}, adapted with kEarlier
// first; 9 of the same sets, not adapted; 7 of the set {3}, whose rows the
// blocks below do not have.
struct ThreeModels {
    Models list;
    ThreeModels()
    {
        Model four({{0, 1}, {2}}, 4), nine({{0, 1}, {2}}, 9), seven({{3}}, 7);
        for (const std::vector<double> &row : kEarlier)
            EXPECT_EQ(0, four.adapt(row));
        list.add(four.m);
        list.add(nine.m);
        list.add(seven.m);
    }
};

// 600 rows, labels 4 and 9 in an irregular order; column 3, which no set of
// those models reads, holds NaNs and infinities.
struct LabelledRows {
    Rows rows = varied(600, 4);
    std::vector<int32_t> labels;
    LabelledRows()
    {
        for (intptr_t i = 0; i < 600; ++i) {
            labels.push_back((i * 7) % 11 < 4 ? 4 : 9);
            rows.at(i, 3) = i % 3 == 0 ? kNaN : i % 3 == 1 ? kInf : 1.0;
        }
    }
    std::vector<intptr_t> of(int32_t label) const
    {
        std::vector<intptr_t> out;
        for (intptr_t i = 0; i < rows.rows; ++i)
            if (labels[static_cast<size_t>(i)] == label)
                out.push_back(i);
        return out;
    }
};

TEST(AdaptBlock, EachModelLearnsItsRowsAsLongDoubleAndOneAdaptationPerRowDo)
{
    SKIP_WITHOUT_EXTENDED_LONG_DOUBLE();
    ThreeModels models;
    const LabelledRows block;
    const cmath_matrixView X = block.rows.view();
    ASSERT_EQ(0, cmath_categoryModelBayesian_adaptBlock(&models.list.v, &X, block.labels.data(), 0));

    // Model 9 learnt only its rows; model 7 was not touched.
    ASSERT_EQ(0, cstd_vector__sizeOf(&models.list[2].densities));
    const std::vector<intptr_t> nine = block.of(9);
    const auto *d9 =
        static_cast<const cmath_PDFMultivariateNormal *>(cstd_vector__elementsOf(&models.list[1].densities));
    ASSERT_EQ(2, cstd_vector__sizeOf(&models.list[1].densities));
    expectMoments(d9[0], moments(block.rows, nine, {0, 1}));
    expectMoments(d9[1], moments(block.rows, nine, {2}));
    // Model 4 learnt its earlier rows and its block rows: the same as one
    // adaptation per row, to rounding.
    Model four({{0, 1}, {2}}, 4);
    for (const std::vector<double> &row : kEarlier)
        ASSERT_EQ(0, four.adapt(row));
    for (intptr_t i : block.of(4))
        ASSERT_EQ(0, four.adapt({block.rows.at(i, 0), block.rows.at(i, 1), block.rows.at(i, 2), 0.0}));
    const auto *d4 =
        static_cast<const cmath_PDFMultivariateNormal *>(cstd_vector__elementsOf(&models.list[0].densities));
    for (int32_t s = 0; s < 2; ++s) {
        const cmath_PDFMultivariateNormal &want = four.density(s);
        EXPECT_EQ(want.sampleCount, d4[s].sampleCount);
        for (int32_t k = 0; k < want.mean.rows; ++k) {
            EXPECT_NEAR(want.mean.rowPointers[k][0], d4[s].mean.rowPointers[k][0], 1e-14);
            for (int32_t l = 0; l < want.mean.rows; ++l)
                EXPECT_NEAR(want.covariance.rowPointers[k][l], d4[s].covariance.rowPointers[k][l], 1e-13);
        }
    }
}

TEST(AdaptBlock, ANaNSkipsOnlyTheSetsThatHoldIt)
{
    SKIP_WITHOUT_EXTENDED_LONG_DOUBLE();
    ThreeModels models;
    LabelledRows block;
    const std::vector<intptr_t> nine = block.of(9);
    block.rows.at(nine[3], 2) = kNaN;
    block.rows.at(nine[40], 0) = kNaN;
    const cmath_matrixView X = block.rows.view();
    const std::vector<double> before = stateOf(models.list, 3);
    EXPECT_EQ(STATUS_NOT_FINITE, cmath_categoryModelBayesian_adaptBlock(&models.list.v, &X, block.labels.data(), 0));
    EXPECT_TRUE(sameBits(before, stateOf(models.list, 3)));

    ASSERT_EQ(0, cmath_categoryModelBayesian_adaptBlock(&models.list.v, &X, block.labels.data(), CMATH_BLOCK_SKIP_NAN));
    const auto *d9 =
        static_cast<const cmath_PDFMultivariateNormal *>(cstd_vector__elementsOf(&models.list[1].densities));
    std::vector<intptr_t> first = nine, second = nine;
    first.erase(first.begin() + 40);
    second.erase(second.begin() + 3);
    expectMoments(d9[0], moments(block.rows, first, {0, 1}));
    expectMoments(d9[1], moments(block.rows, second, {2}));
}

TEST(AdaptBlock, RefusalsChangeNothing)
{
    struct Refusal {
        const char *name;
        std::function<void(ThreeModels &, LabelledRows &)> change;
        int32_t flags;
        int32_t status;
    };
    const Refusal refusals[] = {
        {"a label no model has", [](ThreeModels &, LabelledRows &b) { b.labels[599] = 5; }, 0,
         CSTD_STATUS_BAD_ARGUMENT},
        {"two models of one identifier", [](ThreeModels &m, LabelledRows &) { m.list[2].identifier = 9; }, 0,
         CSTD_STATUS_BAD_ARGUMENT},
        {"a set index beyond the columns",
         [](ThreeModels &m, LabelledRows &) {
             testing_support::Sets sets({{0, 1}, {4}});
             ASSERT_EQ(0, cmath_categoryModelBayesian_setDependentFeatureSets(&m.list[1], &sets.v));
         },
         0, STATUS_DIMENSION_MISMATCH},
        {"more sets than densities",
         [](ThreeModels &m, LabelledRows &) {
             testing_support::Sets sets({{0, 1}, {2}, {0}});
             ASSERT_EQ(0, cmath_categoryModelBayesian_setDependentFeatureSets(&m.list[0], &sets.v));
         },
         0, STATUS_MODEL_INCONSISTENT},
        {"a set of another size than its density",
         [](ThreeModels &m, LabelledRows &) {
             testing_support::Sets sets({{0, 1}, {2, 0}});
             ASSERT_EQ(0, cmath_categoryModelBayesian_setDependentFeatureSets(&m.list[0], &sets.v));
         },
         0, STATUS_DIMENSION_MISMATCH},
        {"an infinity in the last row", [](ThreeModels &, LabelledRows &b) { b.rows.at(599, 1) = kInf; },
         CMATH_BLOCK_SKIP_NAN, STATUS_NOT_FINITE},
        {"values whose variance overflows",
         [](ThreeModels &, LabelledRows &b) {
             for (intptr_t i = 0; i < 600; i += 2)
                 b.rows.at(i, 2) *= 1e200;
         },
         0, STATUS_OUT_OF_RANGE},
        {"an unknown flag", [](ThreeModels &, LabelledRows &) {}, 0x100, CSTD_STATUS_BAD_ARGUMENT},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.name);
        ThreeModels models;
        ASSERT_EQ(0, cmath_categoryModelBayesian_prepare(&models.list[0]));
        LabelledRows block;
        r.change(models, block);
        const std::vector<double> before = stateOf(models.list, 3);
        const cmath_matrixView X = block.rows.view();
        EXPECT_EQ(r.status, cmath_categoryModelBayesian_adaptBlock(&models.list.v, &X, block.labels.data(), r.flags));
        EXPECT_TRUE(sameBits(before, stateOf(models.list, 3)));
    }
    // No labels for rows; no rows at all (success).
    ThreeModels models;
    const LabelledRows block;
    const cmath_matrixView X = block.rows.view(), none{nullptr, 0, 4, 4, 1};
    EXPECT_EQ(CSTD_STATUS_BAD_ARGUMENT, cmath_categoryModelBayesian_adaptBlock(&models.list.v, &X, nullptr, 0));
    EXPECT_EQ(0, cmath_categoryModelBayesian_adaptBlock(&models.list.v, &none, nullptr, 0));
    EXPECT_EQ(0, cstd_vector__sizeOf(&models.list[1].densities));
}

TEST(AdaptBlock, SetsOfOneFeatureLearnTheirOwnRowsAsLongDoubleDoes)
{
    SKIP_WITHOUT_EXTENDED_LONG_DOUBLE();
    // 11 features, two classes of about 350 rows (two tiles each). A naive
    // model (a set per feature) and one whose sets of one feature lie apart,
    // one of them twice, beside a set of two. Feature k misses irregular rows;
    // feature 10 misses the first 300 rows (its first value comes in a later
    // tile); feature 9 spreads by 1e-150 for 300 rows, then by 1e150.
    Rows r = varied(700, 11);
    std::vector<int32_t> labels;
    for (intptr_t i = 0; i < 700; ++i) {
        labels.push_back(i % 3 == 0 ? 1 : 2);
        r.at(i, 9) = (i < 300 ? 1e-150 : 1e150) * std::sin(0.7 * i + 0.5);
        for (intptr_t k = 0; k < 11; ++k)
            if ((5 * i + 3 * k) % 7 == 0 || (k == 10 && i < 300))
                r.at(i, k) = kNaN;
    }
    testing_support::FeatureSets naive;
    for (int32_t k = 0; k < 11; ++k)
        naive.push_back({k});
    const testing_support::FeatureSets apart{{0, 2}, {1}, {3}, {4}, {5}, {5}, {8}, {10}};
    using Sets = testing_support::FeatureSets;
    for (const Sets *sets : std::initializer_list<const Sets *>{&naive, &apart}) {
        SCOPED_TRACE(sets == &naive ? "naive" : "apart");
        Models list;
        for (int32_t label : {1, 2})
            list.add(Model(*sets, label).m);
        const cmath_matrixView X = r.view();
        ASSERT_EQ(0, cmath_categoryModelBayesian_adaptBlock(&list.v, &X, labels.data(), CMATH_BLOCK_SKIP_NAN));
        for (int32_t c = 0; c < 2; ++c) {
            const auto *d =
                static_cast<const cmath_PDFMultivariateNormal *>(cstd_vector__elementsOf(&list[c].densities));
            for (size_t s = 0; s < sets->size(); ++s) {
                SCOPED_TRACE("class " + std::to_string(c + 1) + ", set " + std::to_string(s));
                const std::vector<int32_t> &columns = (*sets)[s];
                std::vector<intptr_t> rows;
                for (intptr_t i = 0; i < 700; ++i) {
                    bool usable = labels[static_cast<size_t>(i)] == c + 1;
                    for (int32_t k : columns)
                        usable = usable && !std::isnan(r.at(i, k));
                    if (usable)
                        rows.push_back(i);
                }
                expectMoments(d[s], moments(r, rows, columns));
            }
        }
    }
}

} // namespace
