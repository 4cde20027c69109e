// Fault-injection walks over adaptation, match score and classification:
// every injected failure comes back unchanged, nothing leaks, and the model
// stays whole.
#include <mthb/mthb.h>

#include "faultWalk.hpp"
#include "models.hpp"

#include <gtest/gtest.h>

#include <cfloat>

using testing_support::elements;
using testing_support::FaultPoint;
using testing_support::Model;
using testing_support::Models;
using testing_support::Pattern;
using testing_support::Result;
using testing_support::walkFaults;

namespace {

const testing_support::FeatureSets kSets = {{0, 1}, {2}, {3, 1, 0}};

// Five samples of four features with independent spreads.
const std::vector<std::vector<double>> kSamples = {
    {1, 2, 3, 4}, {2, 5, 4, 1}, {4, 3, 8, 2}, {0, 1, 5, 7}, {3, 6, 2, 3}};

void train(Model &model, size_t count)
{
    for (size_t k = 0; k < count; ++k)
        ASSERT_EQ(0, model.adapt(kSamples[k], {0.1, 0.2, 0.3, 0.4}));
}

// After a failed adaptation of a model whose densities had `before` samples
// (none: not adapted yet), density i has before + 1 samples for i below some
// k and is exactly as it was from k on.
void expectPrefixAdapted(const Model &model, int32_t before, const std::vector<std::vector<double>> &means)
{
    const int32_t n = model.densityCount();
    ASSERT_TRUE(n == 0 || n == 3) << n;
    bool adapted = true;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t count = model.density(i).sampleCount;
        if (count != before + 1)
            adapted = false;
        EXPECT_EQ(adapted ? before + 1 : before, count) << "density " << i;
        if (!adapted && !means.empty()) {
            EXPECT_EQ(means[static_cast<size_t>(i)], elements(model.density(i).mean)) << "density " << i;
        }
    }
}

} // namespace

class Faults : public ::testing::TestWithParam<int32_t> {};

TEST_P(Faults, Adapt)
{
    for (int32_t trained : {0, 3}) {
        const int64_t points = walkFaults(
            [&](const FaultPoint &fp) {
                Model model(kSets);
                train(model, static_cast<size_t>(trained));
                std::vector<std::vector<double>> means;
                for (int32_t i = 0; i < model.densityCount(); ++i)
                    means.push_back(elements(model.density(i).mean));
                Pattern sample(kSamples[4], {0.5, 0.5, 0.5, 0.5});
                fp.arm();
                const int32_t s = cmath_categoryModelBayesian_adapt(&model.m, &sample.p);
                fp.disarm();
                if (s < 0)
                    expectPrefixAdapted(model, trained, means);
                else
                    EXPECT_EQ(std::vector<int32_t>(3, trained + 1), model.sampleCounts());
                // The model can still be adapted and scored afterwards.
                train(model, 5);
                Pattern p(kSamples[0]);
                double score = 0;
                EXPECT_EQ(0, cmath_categoryModelBayesian_matchScore(&model.m, &p.p, &score));
                return s;
            },
            {GetParam()});
        if (trained == 0) {
            // The first adaptation makes the list of densities and gives each
            // of the three its matrices.
            EXPECT_GE(points, 4);
        } else {
            // A trained model learns in place, reading its containers through
            // their inline views: no service is called, so none can fail.
            EXPECT_EQ(0, points);
        }
    }
}

TEST_P(Faults, MatchScore)
{
    Model trained(kSets);
    train(trained, 5);
    for (const std::vector<double> &uncertainties : {std::vector<double>{}, std::vector<double>{1, 2, 3, 4}}) {
        Pattern p({2, 3, 4, 5}, uncertainties);
        double reference = 0;
        {
            Model fresh(kSets);
            ASSERT_EQ(0, cmath_categoryModelBayesian_assign(&fresh.m, &trained.m));
            ASSERT_EQ(0, cmath_categoryModelBayesian_matchScore(&fresh.m, &p.p, &reference));
        }
        const int64_t points = walkFaults(
            [&](const FaultPoint &fp) {
                // A fresh copy each time, so the cache is filled under every fault.
                Model model;
                EXPECT_EQ(0, cmath_categoryModelBayesian_assign(&model.m, &trained.m));
                double score = -1;
                fp.arm();
                const int32_t s = cmath_categoryModelBayesian_matchScore(&model.m, &p.p, &score);
                fp.disarm();
                EXPECT_EQ(s < 0 ? -1 : reference, score);
                // A failed score leaves a model that scores the same afterwards.
                double again = 0;
                EXPECT_EQ(0, cmath_categoryModelBayesian_matchScore(&model.m, &p.p, &again));
                EXPECT_EQ(reference, again);
                return s;
            },
            {GetParam()});
        // The cache fill of each of the three densities is on the path (with
        // uncertainties the marginal way fills none: one point, its scratch).
        EXPECT_GE(points, 1);
    }
}

TEST_P(Faults, Classify)
{
    Model a(kSets, 1), b(kSets, 2);
    train(a, 5);
    train(b, 4);
    ASSERT_EQ(0, b.adapt({9, 1, 0, 4}));
    Pattern p({2, 3, 4, 5});
    const int64_t points = walkFaults(
        [&](const FaultPoint &fp) {
            Models models;
            models.add(a.m);
            models.add(b.m);
            Result r;
            fp.arm();
            const int32_t s = cmath_categoryModelBayesian_classify(&models.v, &p.p, &r.r);
            fp.disarm();
            if (s >= 0) {
                const auto e = r.entries();
                EXPECT_EQ(2u, e.size());
                // The probabilities sum to 1 within a few ulps of 1.
                EXPECT_NEAR(1.0, e[0].probability + e[1].probability, 8 * DBL_EPSILON);
                EXPECT_GE(e[0].probability, e[1].probability);
            }
            return s;
        },
        {GetParam()});
    // The result's resize and start, and the cache fills of both models.
    EXPECT_GE(points, 4);
}

INSTANTIATE_TEST_SUITE_P(Modes, Faults, ::testing::Values(CSYS_FAULT_TRANSIENT, CSYS_FAULT_PERSISTENT),
                         [](const ::testing::TestParamInfo<int32_t> &mode) {
                             return mode.param == CSYS_FAULT_TRANSIENT ? "Transient" : "Persistent";
                         });
