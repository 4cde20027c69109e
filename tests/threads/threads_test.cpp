// Distinct records from 8 threads at once: each thread adapts its own category
// models, trains its own densities and classifies with both. The library and
// its sibling modules keep no shared state, so every thread must reach exactly
// the results of a run on one thread, and ThreadSanitizer must see no race.
#include <mthb/mthb.h>

#include "faultWalk.hpp"
#include "models.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <thread>
#include <vector>

using testing_support::Density;
using testing_support::Model;
using testing_support::Models;
using testing_support::Pattern;
using testing_support::Result;

namespace {

const int kThreads = 8;
const int kClasses = 3;
const int kSamplesPerClass = 40;
const int kQueries = 60;

// Everything one run produces: the ranked results of every query, by models and
// by densities, and the allocation balance of the thread that ran it.
struct Outcome {
    std::vector<int32_t> statuses;
    std::vector<int32_t> categories;
    std::vector<double> probabilities;
    int64_t leaked = 0;
};

void record(Outcome &out, int32_t status, const Result &r)
{
    out.statuses.push_back(status);
    for (const cmath_categoryResult &e : r.entries()) {
        out.categories.push_back(e.category);
        out.probabilities.push_back(e.probability);
    }
}

// Class c draws its three features around (c, 2c, -c) with unit spread; the
// generator's seed fixes every sample, so each run sees the same data.
Outcome run()
{
    const int64_t before = testing_support::liveBlocks();
    Outcome out;
    std::mt19937 random(12345);
    std::normal_distribution<double> noise(0.0, 1.0);
    auto draw = [&](int c) {
        return std::vector<double>{c + noise(random), 2.0 * c + noise(random), -c + 0.5 * noise(random)};
    };
    {
        Models models;
        std::vector<std::vector<std::vector<double>>> batches(kClasses);
        for (int c = 0; c < kClasses; ++c) {
            Model m({{0, 1}, {2}}, 100 + c);
            for (int k = 0; k < kSamplesPerClass; ++k) {
                batches[static_cast<size_t>(c)].push_back(draw(c));
                out.statuses.push_back(m.adapt(batches[static_cast<size_t>(c)].back(), {0.1, 0.1, 0.1}));
            }
            models.add(m.m);
        }
        std::vector<Density> densities(kClasses);
        cstd_vector list;
        EXPECT_EQ(0, cstd_vector_cmath_PDFMultivariateNormal_constructEmpty(&list));
        for (int c = 0; c < kClasses; ++c) {
            Density &d = densities[static_cast<size_t>(c)];
            d.d.identifier = 200 + c;
            out.statuses.push_back(d.train(batches[static_cast<size_t>(c)]));
            EXPECT_EQ(0, cstd_vector__pushBack(&list, &d.d));
        }
        for (int q = 0; q < kQueries; ++q) {
            Pattern p(draw(q % kClasses), q % 2 ? std::vector<double>{0.2, 0.2, 0.2} : std::vector<double>{},
                      q % 5 == 0 ? std::vector<int32_t>{1} : std::vector<int32_t>{});
            Result byModels, byDensities;
            record(out, cmath_categoryModelBayesian_classify(&models.v, &p, &byModels.r), byModels);
            record(out, cmath_PDFMultivariateNormal_classify(&list, &p, &byDensities.r), byDensities);
        }
        EXPECT_EQ(0, cstd_vector__destruct(&list));
    }
    out.leaked = testing_support::liveBlocks() - before;
    return out;
}

} // namespace

TEST(Threads, DistinctRecordsFromEightThreadsGiveTheResultsOfOne)
{
    const Outcome reference = run();
    ASSERT_FALSE(reference.statuses.empty());
    for (int32_t s : reference.statuses)
        ASSERT_LE(0, s);
    ASSERT_EQ(static_cast<size_t>(2 * kQueries * kClasses), reference.categories.size());
    EXPECT_EQ(0, reference.leaked);

    std::vector<Outcome> outcomes(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&outcomes, t] { outcomes[static_cast<size_t>(t)] = run(); });
    for (std::thread &t : threads)
        t.join();
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        const Outcome &o = outcomes[static_cast<size_t>(t)];
        EXPECT_EQ(reference.statuses, o.statuses);
        EXPECT_EQ(reference.categories, o.categories);
        EXPECT_EQ(reference.probabilities, o.probabilities) << "bitwise: the same arithmetic on every thread";
        EXPECT_EQ(0, o.leaked) << "the memory statistics are per thread";
    }
}

// Fault injection is armed per thread: a walk on one thread fails only its own
// calls while other threads train and classify undisturbed.
TEST(Threads, FaultInjectionOnOneThreadLeavesTheOthersAlone)
{
    const Outcome reference = run();
    std::vector<Outcome> outcomes(kThreads - 1);
    int64_t walked = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads - 1; ++t)
        threads.emplace_back([&outcomes, t] { outcomes[static_cast<size_t>(t)] = run(); });
    std::thread walker([&walked] {
        // The first adaptation of a model: it makes the densities, so it
        // reaches the memory service.
        walked = testing_support::walkFaults([](const testing_support::FaultPoint &f) {
            Model m({{0, 1}, {2}});
            Pattern sample({2, 1, 0}, {0.1, 0.1, 0.1});
            f.arm();
            const int32_t s = cmath_categoryModelBayesian_adapt(&m.m, &sample.p);
            f.disarm();
            return s;
        });
    });
    for (std::thread &t : threads)
        t.join();
    walker.join();
    EXPECT_GT(walked, 0);
    for (const Outcome &o : outcomes) {
        EXPECT_EQ(reference.statuses, o.statuses);
        EXPECT_EQ(reference.probabilities, o.probabilities);
    }
}
