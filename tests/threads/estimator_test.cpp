// One fitted estimator serving 16 threads at once: every thread predicts the
// same blocks (complete rows, rows missing features, a row missing them all)
// through each prediction call and must get, bit for bit, what one thread
// gets; ThreadSanitizer (the tsan preset) must see no race.
#include <mthb/estimator.h>

#include "estimators.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

using testing_support::Estimator;
using testing_support::Rows;

const int kThreads = 16;

Rows wine()
{
    return testing_support::rowsOf(testing_support::readLabelled(MTHB_TEST_DATA_DIR "/wine_data.csv"));
}

// Everything the four prediction calls give for rows, as raw bits.
std::vector<uint64_t> predictAll(const cmath_estimator *e, const Rows &rows)
{
    const size_t n = static_cast<size_t>(rows.rows);
    const cmath_matrixView v = rows.view();
    std::vector<double> p(n * 3), lp(n * 3), l(n * 3);
    std::vector<int32_t> labels(n), more(n);
    EXPECT_EQ(0, cmath_estimator_predict(e, &v, labels.data(), nullptr));
    EXPECT_EQ(0, cmath_estimator_predictProba(e, &v, p.data(), more.data(), nullptr));
    EXPECT_EQ(0, cmath_estimator_predictLogProba(e, &v, lp.data(), nullptr, nullptr));
    EXPECT_EQ(0, cmath_estimator_logLikelihoods(e, &v, l.data(), nullptr));
    std::vector<uint64_t> bits;
    for (const std::vector<double> *values : {&p, &lp, &l}) {
        const std::vector<uint64_t> b = testing_support::bitsOf(*values);
        bits.insert(bits.end(), b.begin(), b.end());
    }
    for (const std::vector<int32_t> *values : {&labels, &more})
        for (int32_t label : *values)
            bits.push_back(static_cast<uint64_t>(label));
    return bits;
}

} // namespace

TEST(SharedEstimator, PredictsFromManyThreadsAtOnce)
{
    const Rows data = wine();
    Estimator e;
    const cmath_matrixView v = data.view();
    ASSERT_EQ(0, cmath_estimator_fit(e, &v, data.labels.data(), nullptr, nullptr));
    Rows rows = data;
    for (intptr_t i = 0; i < rows.rows; i += 3)
        rows.at(i, i % rows.cols) = std::numeric_limits<double>::quiet_NaN();
    for (intptr_t j = 0; j < rows.cols; ++j)
        rows.at(1, j) = std::numeric_limits<double>::quiet_NaN();
    const std::vector<uint64_t> expected = predictAll(e, rows);
    std::vector<std::vector<uint64_t>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] { got[static_cast<size_t>(t)] = predictAll(e, rows); });
    for (std::thread &t : threads)
        t.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(expected, got[static_cast<size_t>(t)]) << "thread " << t;
}
