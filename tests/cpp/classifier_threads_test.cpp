// One fitted mthb::Classifier used for prediction from 8 threads at once,
// without a lock: every thread must get, bit for bit, what one thread gets,
// on both scoring paths (the batch classification, and the match scores with
// class priors), and ThreadSanitizer must see no race (ctest -L threads under
// the tsan preset).
#include <mthb/mthb.hpp>

#include "datasets.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

struct Outputs {
    std::vector<double> probabilities, logLikelihoods;
    std::vector<int32_t> labels;
    bool operator==(const Outputs &o) const
    {
        return labels == o.labels && probabilities.size() == o.probabilities.size() &&
               logLikelihoods.size() == o.logLikelihoods.size() &&
               std::memcmp(probabilities.data(), o.probabilities.data(), probabilities.size() * sizeof(double)) == 0 &&
               std::memcmp(logLikelihoods.data(), o.logLikelihoods.data(), logLikelihoods.size() * sizeof(double)) == 0;
    }
};

Outputs predictAll(const mthb::Classifier &classifier, const std::vector<std::vector<double>> &rows)
{
    Outputs out;
    for (int pass = 0; pass < 5; ++pass) {
        Outputs now{classifier.predictProba(rows).values(), classifier.logLikelihoods(rows).values(),
                    classifier.predict(rows)};
        if (pass > 0 && !(now == out))
            return Outputs{}; // a thread disagreeing with itself
        out = now;
    }
    return out;
}

// The threads start on a classifier nothing has scored yet; what one thread
// gets comes from a second one fitted alike.
TEST(ClassifierThreads, oneFittedClassifierPredictsFromEightThreadsAtOnce)
{
    const testing_support::LabelledData wine =
        testing_support::readLabelled(std::string(MTHB_TEST_DATA_DIR) + "/wine_data.csv");
    auto fitted = [&](bool naive) {
        mthb::Classifier c;
        if (naive)
            c.setFeatureSets(mthb::Classifier::Sets::naive)
                .setClassPriors(mthb::Classifier::ClassPriors::frequencies)
                .fit(wine.rows, wine.labels);
        else
            c.setPriorStrength(3).fit(wine.rows, wine.labels);
        return c;
    };
    for (bool naive : {false, true}) {
        const Outputs alone = predictAll(fitted(naive), wine.rows);
        ASSERT_EQ(wine.rows.size(), alone.labels.size());
        const mthb::Classifier shared = fitted(naive);
        std::vector<Outputs> results(8);
        std::vector<std::thread> threads;
        for (Outputs &result : results)
            threads.emplace_back([&shared, &wine, &result] { result = predictAll(shared, wine.rows); });
        for (std::thread &t : threads)
            t.join();
        for (const Outputs &result : results)
            EXPECT_TRUE(result == alone);
    }
}

} // namespace
