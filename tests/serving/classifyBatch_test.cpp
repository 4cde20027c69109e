// Batch classification equals one-by-one classification, on real data, for
// every kind of model, prepared or not, and refuses what it cannot score.
#include <mthb/mthb.h>

#include "datasets.hpp"
#include "models.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using testing_support::LabelledData;
using testing_support::Model;
using testing_support::Models;
using testing_support::Pattern;
using testing_support::Result;

namespace {

void train(Models &models, const LabelledData &data, const testing_support::FeatureSets &sets)
{
    for (int32_t c = 0; c < data.classes; ++c) {
        Model m(sets, c);
        for (const auto &row : data.ofClass(c))
            ASSERT_EQ(0, m.adapt(row));
        models.add(m.m);
    }
}

// The probabilities of one-by-one classification, in the models' order.
std::vector<double> oneByOne(Models &models, const LabelledData &data, size_t first, size_t count)
{
    std::vector<double> out;
    Result r;
    for (size_t i = first; i < first + count; ++i) {
        Pattern p(data.rows[i]);
        EXPECT_EQ(0, cmath_categoryModelBayesian_classify(&models.v, &p.p, &r.r));
        std::vector<double> row(static_cast<size_t>(data.classes));
        for (const cmath_categoryResult &e : r.entries())
            row[static_cast<size_t>(e.category)] = e.probability;
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

TEST(ClassifyBatch, EqualsOneByOne)
{
    for (const char *file : {"iris.csv", "wine_data.csv"}) {
        const LabelledData data = testing_support::readLabelled(std::string(MTHB_TEST_DATA_DIR) + "/" + file);
        testing_support::FeatureSets joint(1), naive;
        for (int32_t k = 0; k < data.features; ++k) {
            joint[0].push_back(k);
            naive.push_back({k});
        }
        testing_support::FeatureSets halves(2);
        for (int32_t k = 0; k < data.features; ++k)
            halves[static_cast<size_t>(k % 2)].push_back(data.features - 1 - k);
        for (const auto &sets : {joint, naive, halves})
            for (bool prepared : {false, true}) {
                SCOPED_TRACE(std::string(file) + (prepared ? ", prepared" : ""));
                Models models;
                train(models, data, sets);
                if (prepared) {
                    ASSERT_EQ(0, cmath_categoryModelBayesian_prepareList(&models.v));
                }
                // Every row, and a count that is not a multiple of the tile.
                for (size_t count : {data.rows.size(), static_cast<size_t>(13)}) {
                    std::vector<double> block;
                    for (size_t i = 0; i < count; ++i)
                        block.insert(block.end(), data.rows[i].begin(), data.rows[i].end());
                    std::vector<double> probabilities(count * static_cast<size_t>(data.classes), -1.0);
                    std::vector<int32_t> best(count, -1);
                    ASSERT_EQ(0, cmath_categoryModelBayesian_classifyBatch(
                                     &models.v, block.data(), static_cast<intptr_t>(count), data.features,
                                     probabilities.data(), best.data()));
                    const std::vector<double> expected = oneByOne(models, data, 0, count);
                    for (size_t e = 0; e < expected.size(); ++e)
                        EXPECT_NEAR(expected[e], probabilities[e], 1e-12 * std::fmax(1e-300, expected[e]) + 1e-300)
                            << "entry " << e;
                    for (size_t i = 0; i < count; ++i) {
                        const double *row = &probabilities[i * static_cast<size_t>(data.classes)];
                        for (int32_t c = 0; c < data.classes; ++c)
                            EXPECT_LE(row[c], row[best[i]]);
                    }
                }
            }
    }
}

TEST(ClassifyBatch, Refusals)
{
    const LabelledData iris = testing_support::readLabelled(MTHB_TEST_DATA_DIR "/iris.csv");
    Models models;
    train(models, iris, {{0, 1, 2, 3}});
    std::vector<double> values(8, 1.0), out(6, -1.0);
    EXPECT_EQ(CSTD_STATUS_BAD_ARGUMENT, cmath_categoryModelBayesian_classifyBatch(&models.v, values.data(), -1, 4, out.data(), nullptr));
    EXPECT_EQ(CSTD_STATUS_BAD_ARGUMENT, cmath_categoryModelBayesian_classifyBatch(&models.v, nullptr, 2, 4, out.data(), nullptr));
    EXPECT_EQ(CSTD_STATUS_BAD_ARGUMENT, cmath_categoryModelBayesian_classifyBatch(&models.v, values.data(), 2, 4, nullptr, nullptr));
    EXPECT_EQ(STATUS_DIMENSION_MISMATCH, cmath_categoryModelBayesian_classifyBatch(&models.v, values.data(), 2, 3, out.data(), nullptr))
        << "a set index not below the dimension";
    // A refusal writes nothing, though the first pattern is fine.
    values[5] = NAN;
    std::vector<int32_t> best(2, -1);
    EXPECT_EQ(STATUS_NOT_FINITE, cmath_categoryModelBayesian_classifyBatch(&models.v, values.data(), 2, 4, out.data(), best.data()));
    EXPECT_EQ(std::vector<double>(6, -1.0), out);
    EXPECT_EQ(std::vector<int32_t>(2, -1), best);
    values[5] = 1e300;
    EXPECT_EQ(STATUS_OUT_OF_RANGE, cmath_categoryModelBayesian_classifyBatch(&models.v, values.data(), 2, 4, out.data(), best.data()));
    EXPECT_EQ(std::vector<double>(6, -1.0), out);
    EXPECT_EQ(0, cmath_categoryModelBayesian_classifyBatch(&models.v, nullptr, 0, 4, out.data(), nullptr));
    // A model that has learnt nothing is no candidate: neither one whose
    // density is untrained nor one without densities (which would score log 1).
    values[5] = 1.0;
    Model untrained({{0, 1, 2, 3}}, 9);
    ASSERT_EQ(0, untrained.adapt({1, 1, 1, 1}, {}, {0})); // an untrained density
    Model empty({{0, 1, 2, 3}}, 8);
    for (const Model *m : {&untrained, &empty}) {
        Models list;
        train(list, iris, {{0, 1, 2, 3}});
        list.add(m->m);
        std::vector<double> four(8, -1.0);
        EXPECT_EQ(STATUS_DEGENERATE, cmath_categoryModelBayesian_classifyBatch(&list.v, values.data(), 2, 4, four.data(), best.data()));
        EXPECT_EQ(std::vector<int32_t>(2, -1), best);
    }
}

// Prepared, the models are not written by scoring: their bytes stay as they
// are through every scoring call.
TEST(Prepare, ScoringPreparedModelsWritesNothing)
{
    const LabelledData wine = testing_support::readLabelled(MTHB_TEST_DATA_DIR "/wine_data.csv");
    Models models;
    train(models, wine, {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}});
    ASSERT_EQ(0, cmath_categoryModelBayesian_prepareList(&models.v));
    auto snapshot = [&] {
        std::vector<double> all;
        for (int32_t c = 0; c < wine.classes; ++c) {
            const void *b = nullptr;
            EXPECT_EQ(0, cstd_vector__getBeginConst(&models[c].densities, &b));
            const auto *d = static_cast<const cmath_PDFMultivariateNormal *>(b);
            EXPECT_EQ(1, d->inverseValid);
            for (const cmath_nmmatrix *m : {&d->mean, &d->covariance, &d->inverseCovariance})
                for (double v : testing_support::elements(*m))
                    all.push_back(v);
            all.push_back(d->logDeterminant);
        }
        return all;
    };
    const std::vector<double> before = snapshot();
    Result r;
    for (size_t i = 0; i < wine.rows.size(); i += 7) {
        Pattern full(wine.rows[i]), gathered(wine.rows[i], {}, {3}), widened(wine.rows[i], std::vector<double>(13, 0.1));
        for (cmath_featurePattern *p : {&full.p, &gathered.p, &widened.p})
            ASSERT_EQ(0, cmath_categoryModelBayesian_classify(&models.v, p, &r.r));
    }
    EXPECT_EQ(before, snapshot());
    // An untrained density cannot score: prepare says so.
    Model untrained({{0}}, 1);
    ASSERT_EQ(0, untrained.adapt({1}, {}, {0}));
    EXPECT_EQ(STATUS_DEGENERATE, cmath_categoryModelBayesian_prepare(&untrained.m));
}

} // namespace
