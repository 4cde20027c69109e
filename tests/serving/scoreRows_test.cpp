// Block scoring equals the match score of each row taken as a pattern (its
// NaN features listed as invalid), through any layout of the block, and a
// refused block leaves the output as it was.
#include "serving/scoreRows.hpp"

#include "faultWalk.hpp"
#include "models.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using testing_support::FeatureSets;
using testing_support::Model;
using testing_support::Models;
using testing_support::Pattern;

namespace {

constexpr int32_t kColumns = 11; // column 10 is read by no set

// Correlated rows of 10 features on different scales, shifted per class.
std::vector<std::vector<double>> sampleRows(int count, int32_t shift, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> z;
    std::vector<std::vector<double>> rows;
    for (int i = 0; i < count; ++i) {
        std::vector<double> row(kColumns);
        double common = z(rng);
        for (int32_t j = 0; j < kColumns; ++j)
            row[static_cast<size_t>(j)] = std::ldexp(0.6 * common + z(rng) + 0.3 * shift * (j % 3), j % 4 * 3) + 1e3 * j;
        rows.push_back(row);
    }
    return rows;
}

// Three classes; sets overlap, repeat no index, and one column stays unread.
void build(Models &models, const FeatureSets &sets)
{
    for (int32_t c = 0; c < 3; ++c) {
        Model m(sets, c);
        for (const auto &row : sampleRows(60, c, 11u + static_cast<uint32_t>(c)))
            ASSERT_EQ(0, m.adapt(row));
        models.add(m.m);
    }
}

// The reference: the match score of each row, NaN features listed as invalid.
std::vector<double> matchScores(Models &models, const std::vector<std::vector<double>> &rows)
{
    std::vector<double> out;
    for (const auto &row : rows) {
        std::vector<int32_t> invalid;
        for (int32_t j = 0; j < kColumns; ++j)
            if (std::isnan(row[static_cast<size_t>(j)]))
                invalid.push_back(j);
        Pattern p(row, {}, invalid);
        for (int32_t k = 0; k < 3; ++k) {
            double s = 0.0;
            EXPECT_EQ(0, cmath_categoryModelBayesian_matchScore(&models[k], &p.p, &s));
            out.push_back(s);
        }
    }
    return out;
}

// Rows of the block, laid out in a larger buffer with the strides given.
struct Layout {
    const char *name;
    bool rowMajor;
    bool reversedRows;
    bool reversedColumns;
};

struct Block {
    std::vector<double> storage;
    cmath_matrixView view{};
    Block(const std::vector<std::vector<double>> &rows, const Layout &l)
    {
        const intptr_t n = static_cast<intptr_t>(rows.size());
        const intptr_t pitch = l.rowMajor ? kColumns + 3 : n + 5; // padding between rows (columns)
        storage.assign(static_cast<size_t>(pitch * (l.rowMajor ? n : kColumns)) + 8, -7.0);
        intptr_t rs = l.rowMajor ? pitch : 1;
        intptr_t cs = l.rowMajor ? 1 : pitch;
        double *origin = storage.data() + 2;
        if (l.reversedRows) {
            origin += (n - 1) * rs;
            rs = -rs;
        }
        if (l.reversedColumns) {
            origin += (kColumns - 1) * cs;
            cs = -cs;
        }
        for (intptr_t i = 0; i < n; ++i)
            for (intptr_t j = 0; j < kColumns; ++j)
                origin[i * rs + j * cs] = rows[static_cast<size_t>(i)][static_cast<size_t>(j)];
        view = cmath_matrixView{origin, n, kColumns, rs, cs};
    }
};

// Test rows: complete ones, and rows missing features in patterns that
// repeat (grouped), that empty a set, or that miss all but one feature.
std::vector<std::vector<double>> testRows()
{
    std::vector<std::vector<double>> rows = sampleRows(700, 1, 99);
    const std::vector<std::vector<int32_t>> patterns = {
        {3}, {0, 7}, {3}, {1, 2, 4, 5, 6, 8, 9}, {0, 1, 2, 3, 4}, {9}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {10}};
    for (size_t i = 0; i < rows.size(); i += 3)
        for (int32_t j : patterns[(i / 3) % patterns.size()])
            rows[i][static_cast<size_t>(j)] = NAN;
    return rows;
}

void expectClose(const std::vector<double> &expected, const std::vector<double> &actual)
{
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t e = 0; e < expected.size(); ++e)
        ASSERT_NEAR(expected[e], actual[e], 1e-12 * std::fabs(expected[e])) << "row " << e / 3 << " model " << e % 3;
}

TEST(ScoreRows, EqualsMatchScoreOfEachRow)
{
    const FeatureSets joint{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}};
    const FeatureSets split{{0, 1, 2, 3, 4}, {9, 5, 7}, {6}, {8}};
    // Sets of one feature: every feature (two of them twice), scored together.
    const FeatureSets naive{{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}, {3}, {9}};
    const std::vector<std::vector<double>> rows = testRows();
    const Layout layouts[] = {{"row-major", true, false, false},
                              {"column-major", false, false, false},
                              {"rows reversed", true, true, false},
                              {"columns reversed, column-major", false, false, true}};
    for (const FeatureSets *sets : {&joint, &split, &naive})
        for (bool prepared : {false, true}) {
            Models models;
            build(models, *sets);
            if (prepared) {
                ASSERT_EQ(0, cmath_categoryModelBayesian_prepareList(&models.v));
            }
            const std::vector<double> expected = matchScores(models, rows);
            for (const Layout &l : layouts) {
                SCOPED_TRACE(std::string(l.name) +
                             (sets == &joint   ? ", one set"
                              : sets == &split ? ", four sets"
                                               : ", sets of one feature") +
                             (prepared ? ", prepared" : ""));
                Block b(rows, l);
                std::vector<double> out(rows.size() * 3, -1.0);
                intptr_t failed = 42;
                ASSERT_EQ(0, mthb::scoreRows(&models.v, b.view, true, out.data(), &failed));
                EXPECT_EQ(42, failed) << "written only on failure";
                expectClose(expected, out);
            }
            // Complete rows only (the check's pass over the whole block), and a
            // count that is not a whole block.
            const std::vector<std::vector<double>> complete = sampleRows(301, 2, 5);
            const std::vector<double> reference = matchScores(models, complete);
            for (const Layout &l : layouts) {
                SCOPED_TRACE(std::string("complete rows, ") + l.name);
                Block b(complete, l);
                std::vector<double> out(complete.size() * 3);
                ASSERT_EQ(0, mthb::scoreRows(&models.v, b.view, false, out.data(), nullptr));
                expectClose(reference, out);
            }
        }
}

TEST(ScoreRows, RefusalsWriteNothing)
{
    Models models;
    build(models, {{0, 1, 2, 3}, {4, 5, 6, 7, 8, 9}});
    ASSERT_EQ(0, cmath_categoryModelBayesian_prepareList(&models.v));
    struct Case {
        const char *name;
        intptr_t row;   // the row spoilt (-1: none)
        int32_t column; // and its column
        double value;
        bool nanIsMissing;
        int32_t columns; // of the view
        int32_t status;
        intptr_t blamed;
    };
    const Case cases[] = {
        {"NaN, not missing", 517, 2, NAN, false, kColumns, STATUS_NOT_FINITE, 517},
        {"+infinity", 300, 9, INFINITY, true, kColumns, STATUS_NOT_FINITE, 300},
        {"-infinity beside NaN rows", 5, 4, -INFINITY, true, kColumns, STATUS_NOT_FINITE, 5},
        {"a score past the range of double", 401, 5, 1e200, true, kColumns, STATUS_OUT_OF_RANGE, 401},
        {"the same in a row missing a feature", 402, 5, 1e200, true, kColumns, STATUS_OUT_OF_RANGE, 402},
        {"a set index not below the columns", -1, 0, 0.0, true, 9, STATUS_DIMENSION_MISMATCH, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<double>> rows = sampleRows(600, 0, 3);
        if (c.nanIsMissing) {
            for (size_t i = 0; i < rows.size(); i += 2)
                rows[i][(i / 2) % 10] = NAN; // many rows miss a feature
            rows[403][1] = NAN;
        }
        if (c.row >= 0)
            rows[static_cast<size_t>(c.row)][static_cast<size_t>(c.column)] = c.value;
        rows[590][3] = INFINITY; // a later fault never comes first
        for (bool rowMajor : {true, false}) {
            Block b(rows, {"", rowMajor, false, false});
            b.view.cols = c.columns;
            std::vector<double> out(rows.size() * 3, -1.0);
            intptr_t failed = 42;
            EXPECT_EQ(c.status, mthb::scoreRows(&models.v, b.view, c.nanIsMissing, out.data(), &failed));
            EXPECT_EQ(c.blamed, failed);
            for (double v : out)
                ASSERT_EQ(-1.0, v);
        }
    }
    // A value in a column that no set reads is not looked at.
    std::vector<std::vector<double>> rows = sampleRows(20, 0, 4);
    rows[7][10] = INFINITY;
    Block b(rows, {"", true, false, false});
    std::vector<double> out(rows.size() * 3);
    EXPECT_EQ(0, mthb::scoreRows(&models.v, b.view, false, out.data(), nullptr));
}

// A density whose inverse is not representable (a variance of 1e-320: its
// inverse would overflow) is scored through the equilibrated factor, on complete
// rows and on the marginal that keeps that feature, as the match score does.
TEST(ScoreRows, DensitiesWithoutARepresentableInverse)
{
    cmath_PDFMultivariateNormal density;
    const double mean[2] = {0.0, 3.0};
    const double covariance[4] = {1e-320, 0.0, 0.0, 2.0};
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_constructFromStatistics(&density, 10, 2, mean, covariance));
    Model m({{0, 1}}, 0);
    ASSERT_EQ(0, cstd_vector__pushBack(&m.m.densities, &density));
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_destruct(&density));
    Models models;
    models.add(m.m);
    ASSERT_EQ(0, cmath_categoryModelBayesian_prepareList(&models.v));
    std::vector<double> rows;
    for (int i = 0; i < 40; ++i) {
        rows.push_back(i % 3 == 1 ? NAN : (i - 20) * 1e-162);
        rows.push_back(i % 3 == 2 ? NAN : 3.0 + 0.1 * i);
    }
    const cmath_matrixView X{rows.data(), 40, 2, 2, 1};
    std::vector<double> out(40, 0.0);
    ASSERT_EQ(0, mthb::scoreRows(&models.v, X, true, out.data(), nullptr));
    for (int i = 0; i < 40; ++i) {
        std::vector<double> values(rows.begin() + 2 * i, rows.begin() + 2 * i + 2);
        std::vector<int32_t> invalid;
        for (int32_t j = 0; j < 2; ++j)
            if (std::isnan(values[static_cast<size_t>(j)]))
                invalid.push_back(j);
        Pattern p(values, {}, invalid);
        double expected = 0.0;
        ASSERT_EQ(0, cmath_categoryModelBayesian_matchScore(&models[0], &p.p, &expected));
        EXPECT_NEAR(expected, out[static_cast<size_t>(i)], 1e-12 * std::fabs(expected)) << "row " << i;
    }
}

// Every failure point of a call (its scratch, the marginal inverses of the
// groups, the inverses of densities that are not prepared) reports, writes
// nothing and leaks nothing; a success gives the scores of a call without
// faults.
TEST(ScoreRows, EveryFailurePointWritesNothing)
{
    Models models;
    build(models, {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 0}});
    std::vector<std::vector<double>> rows = testRows();
    rows.resize(70);
    Block b(rows, {"", true, false, false});
    std::vector<double> expected(rows.size() * 3);
    ASSERT_EQ(0, mthb::scoreRows(&models.v, b.view, true, expected.data(), nullptr));
    const int64_t points = testing_support::walkFaults([&](const testing_support::FaultPoint &f) {
        std::vector<double> out(rows.size() * 3, -1.0);
        f.arm();
        const int32_t s = mthb::scoreRows(&models.v, b.view, true, out.data(), nullptr);
        f.disarm();
        if (s < 0)
            EXPECT_EQ(std::vector<double>(out.size(), -1.0), out);
        else
            EXPECT_EQ(expected, out);
        return s;
    });
    EXPECT_GE(points, 5);
}

} // namespace
