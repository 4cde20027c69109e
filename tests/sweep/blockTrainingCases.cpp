// Failure-path cases of block training: at every failure point the injected
// status comes back and every density and model is as it was (statistics and
// cache), but when the failing release is the call's last (its scratch, once
// everything is learnt): then everything has learnt the block. On success
// every density holds the rows.
#include <mthb/mthb.h>

#include "fixtures.hpp"
#include "sweep.hpp"

#include <gtest/gtest.h>

namespace sweep {
namespace {

using testing_support::FaultPoint;

// rows x cols values, row-major, offset + small steps (randomRows).
std::vector<double> blockOf(int32_t rows, int32_t cols, uint32_t seed)
{
    std::vector<double> values;
    for (const std::vector<double> &row : randomRows(rows, cols, seed, 1.0, 0x1p-24))
        values.insert(values.end(), row.begin(), row.end());
    return values;
}

void addBlockCases(std::vector<Case> &cases)
{
    // An untrained density and 40 rows of 20 features (matrices beyond the
    // smallest), and a prepared 3-feature density whose cache must survive.
    for (bool prepared : {false, true}) {
        const int32_t cols = prepared ? 3 : 20, rows = prepared ? 10 : 40;
        cases.push_back(Case{
            "cmath_PDFMultivariateNormal_updateWithBlock",
            prepared ? "a prepared density of 3 features, 10 rows" : "an untrained density, 40 rows of 20 features",
            [=](const FaultPoint &f) {
                cmath_PDFMultivariateNormal d, before;
                EXPECT_EQ(0, cmath_PDFMultivariateNormal_construct(&d));
                if (prepared) {
                    train(&d, randomRows(6, cols, 99, 1.0, 0x1p-24));
                    EXPECT_EQ(0, cmath_PDFMultivariateNormal_prepare(&d));
                }
                EXPECT_EQ(0, cmath_PDFMultivariateNormal_constructCopy(&before, &d));
                const std::vector<double> values = blockOf(rows, cols, 7);
                const cmath_matrixView X{values.data(), rows, cols, cols, 1};
                const int32_t s = armed(f, [&] { return cmath_PDFMultivariateNormal_updateWithBlock(&d, &X, 0); });
                const bool learnt = d.sampleCount == before.sampleCount + rows;
                if (s >= 0) {
                    EXPECT_TRUE(learnt);
                } else if (!(releaseMode && learnt)) {
                    EXPECT_TRUE(prepared ? same(d, before) : d.sampleCount == 0)
                        << "a failed block update changed the density";
                }
                EXPECT_EQ(0, cmath_PDFMultivariateNormal_destruct(&d));
                EXPECT_EQ(0, cmath_PDFMultivariateNormal_destruct(&before));
                return s;
            },
            true});
    }
    // An adapted and prepared model (identifier 4) and one not adapted yet
    // (identifier 9), both of the sets {0, 1} and {2}; 12 rows, labels in turn.
    cases.push_back(Case{
        "cmath_categoryModelBayesian_adaptBlock", "an adapted, prepared model and one not adapted yet, 12 rows",
        [](const FaultPoint &f) {
            cstd_vector models;
            EXPECT_EQ(0, cstd_vector_cmath_categoryModelBayesian_construct(&models, 0));
            cmath_categoryModelBayesian model;
            Elem<cmath_categoryModelBayesian>::make(&model, 1);
            EXPECT_EQ(0, cmath_categoryModelBayesian_prepare(&model));
            EXPECT_EQ(0, cstd_vector_cmath_categoryModelBayesian_pushBack(&models, &model));
            EXPECT_EQ(0, cmath_categoryModelBayesian_destruct(&model));
            EXPECT_EQ(0, cmath_categoryModelBayesian_construct(&model));
            model.identifier = 9;
            setSets(&model, {{0, 1}, {2}});
            EXPECT_EQ(0, cstd_vector_cmath_categoryModelBayesian_pushBack(&models, &model));
            EXPECT_EQ(0, cmath_categoryModelBayesian_destruct(&model));
            cstd_vector before;
            EXPECT_EQ(0, cstd_vector_cmath_categoryModelBayesian_constructCopy(&before, &models));

            const std::vector<double> values = blockOf(12, 3, 11);
            std::vector<int32_t> labels;
            for (int i = 0; i < 12; ++i)
                labels.push_back(i % 2 == 0 ? 4 : 9);
            const cmath_matrixView X{values.data(), 12, 3, 3, 1};
            const int32_t s =
                armed(f, [&] { return cmath_categoryModelBayesian_adaptBlock(&models, &X, labels.data(), 0); });
            const auto now = elementsOf<cmath_categoryModelBayesian>(models);
            const auto was = elementsOf<cmath_categoryModelBayesian>(before);
            const auto adapted = elementsOf<cmath_PDFMultivariateNormal>(now[0]->densities);
            const auto fresh = elementsOf<cmath_PDFMultivariateNormal>(now[1]->densities);
            const bool learnt = adapted[0]->sampleCount == 9 && fresh.size() == 2 && fresh[0]->sampleCount == 6 &&
                                fresh[1]->sampleCount == 6;
            if (s >= 0) {
                EXPECT_TRUE(learnt);
            } else if (!(releaseMode && learnt)) {
                EXPECT_TRUE(same(*now[0], *was[0])) << "a failed adaptation changed a model";
                // Untrained densities are left only when taking them away failed
                // too (every call failing from the point on, or a release).
                const bool undoFailed = releaseMode || (f.mode() & CSYS_FAULT_PERSISTENT) != 0;
                EXPECT_TRUE(sameLearnt(*now[1], *was[1]) || (undoFailed && fresh.size() == 2 &&
                                                             fresh[0]->sampleCount == 0 && fresh[1]->sampleCount == 0))
                    << "a failed adaptation changed the model not adapted yet";
            }
            EXPECT_EQ(0, cstd_vector_cmath_categoryModelBayesian_destruct(&models));
            EXPECT_EQ(0, cstd_vector_cmath_categoryModelBayesian_destruct(&before));
            return s;
        },
        true});
}

const bool registered = registerCases(addBlockCases);

} // namespace
} // namespace sweep
