// One shared set of prepared models, scored from 16 threads at once without a
// lock: every thread must get, bit for bit, what one thread gets, and
// ThreadSanitizer must see no race. The same run on models that are not
// prepared writes their caches from every thread: that is the race the
// unprepared case shows ThreadSanitizer (ctest runs it under the tsan preset
// and expects the failure).
#include <mthb/mthb.h>

#include "models.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

using testing_support::Model;
using testing_support::Models;
using testing_support::Pattern;
using testing_support::Result;

namespace {

const int kThreads = 16;
const int kClasses = 3;
const int kFeatures = 5;

// Three classes of five correlated features; two kinds of model: one joint
// set, and sets {0,1,2} {3,4}.
void build(Models &models, bool joint)
{
    std::mt19937 random(99);
    std::normal_distribution<double> noise(0.0, 1.0);
    const testing_support::FeatureSets sets =
        joint ? testing_support::FeatureSets{{0, 1, 2, 3, 4}} : testing_support::FeatureSets{{0, 1, 2}, {3, 4}};
    for (int c = 0; c < kClasses; ++c) {
        Model m(sets, c);
        for (int i = 0; i < 40; ++i) {
            const double z = noise(random);
            ASSERT_EQ(0, m.adapt({c + z, 2.0 * c + noise(random) + 0.5 * z, -c + noise(random), c * 0.5 + noise(random),
                                  noise(random) - z}));
        }
        models.add(m.m);
    }
}

struct Query {
    std::vector<double> values, uncertainties;
    std::vector<int32_t> invalid;
};

// The full way, the marginal way (one invalid feature), uncertainties.
std::vector<Query> queries()
{
    std::vector<Query> out;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-2.0, 4.0);
    for (int i = 0; i < 30; ++i) {
        Query q;
        for (int k = 0; k < kFeatures; ++k)
            q.values.push_back(value(random));
        if (i % 3 == 1)
            q.invalid = {i % kFeatures};
        if (i % 3 == 2)
            q.uncertainties = std::vector<double>(kFeatures, 0.25);
        out.push_back(q);
    }
    return out;
}

// Everything one pass over the queries gives, as raw bits.
std::vector<uint64_t> scoreAll(Models &models, const std::vector<Query> &qs)
{
    std::vector<uint64_t> bits;
    auto keep = [&](double v) {
        uint64_t b = 0;
        std::memcpy(&b, &v, sizeof b);
        bits.push_back(b);
    };
    Result r;
    for (const Query &q : qs) {
        Pattern p(q.values, q.uncertainties, q.invalid);
        EXPECT_EQ(0, cmath_categoryModelBayesian_classify(&models.v, &p.p, &r.r));
        for (const cmath_categoryResult &e : r.entries()) {
            bits.push_back(static_cast<uint64_t>(e.category));
            keep(e.probability);
        }
        double score = 0.0;
        EXPECT_EQ(0, cmath_categoryModelBayesian_matchScore(&models[0], &p.p, &score));
        keep(score);
    }
    std::vector<double> block;
    for (const Query &q : qs)
        block.insert(block.end(), q.values.begin(), q.values.end());
    std::vector<double> probabilities(qs.size() * kClasses);
    EXPECT_EQ(0, cmath_categoryModelBayesian_classifyBatch(&models.v, block.data(), static_cast<intptr_t>(qs.size()),
                                                           kFeatures, probabilities.data(), nullptr));
    for (double v : probabilities)
        keep(v);
    return bits;
}

void scoreFromThreads(bool prepare, bool joint)
{
    Models models;
    build(models, joint);
    const std::vector<Query> qs = queries();
    std::vector<uint64_t> expected;
    {
        Models copy; // one thread, on a copy, so the shared models stay as built
        for (int c = 0; c < kClasses; ++c)
            copy.add(models[c]);
        expected = scoreAll(copy, qs);
    }
    if (prepare) {
        ASSERT_EQ(0, cmath_categoryModelBayesian_prepareList(&models.v));
    }
    std::vector<std::vector<uint64_t>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] { got[static_cast<size_t>(t)] = scoreAll(models, qs); });
    for (std::thread &t : threads)
        t.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(expected, got[static_cast<size_t>(t)]) << "thread " << t;
}

} // namespace

TEST(SharedModels, PreparedModelsScoreFromManyThreadsAtOnce)
{
    for (bool joint : {true, false})
        scoreFromThreads(true, joint);
}

// Not run by default: the caches of unprepared models are written by every
// thread, a data race that ThreadSanitizer reports (and that could damage the
// models without it). Run under ThreadSanitizer it must fail.
TEST(SharedModels, DISABLED_UnpreparedModelsRace)
{
    scoreFromThreads(false, true);
}
