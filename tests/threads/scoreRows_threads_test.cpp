// Block scoring of one shared prepared list from 16 threads at once, rows with
// missing features included (their groups' marginal plans are per call): every
// thread gets what one thread gets, bit for bit, and ThreadSanitizer sees no
// race (the models are only read).
#include "serving/scoreRows.hpp"

#include "models.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

using testing_support::Model;
using testing_support::Models;

namespace {

TEST(SharedModels, BlockScoringWithMissingValuesFromSixteenThreads)
{
    std::mt19937 random(3);
    std::normal_distribution<double> z;
    Models models;
    for (int32_t c = 0; c < 3; ++c) {
        Model m({{0, 1, 2, 3, 4, 5}, {6, 7}}, c);
        for (int i = 0; i < 50; ++i) {
            std::vector<double> x(8);
            const double common = z(random);
            for (double &v : x)
                v = c + common + z(random);
            ASSERT_EQ(0, m.adapt(x));
        }
        models.add(m.m);
    }
    ASSERT_EQ(0, cmath_categoryModelBayesian_prepareList(&models.v));
    const intptr_t n = 600;
    std::vector<double> rows(static_cast<size_t>(n) * 8);
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = (i % 13 == 0 || i % 29 == 0) ? NAN : z(random);
    const cmath_matrixView X{rows.data(), n, 8, 8, 1};
    std::vector<double> expected(static_cast<size_t>(n) * 3);
    ASSERT_EQ(0, mthb::scoreRows(&models.v, X, true, expected.data(), nullptr));
    std::vector<std::vector<double>> got(16, std::vector<double>(expected.size()));
    std::vector<int32_t> status(16, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&, t] { status[static_cast<size_t>(t)] = mthb::scoreRows(&models.v, X, true, got[static_cast<size_t>(t)].data(), nullptr); });
    for (std::thread &t : threads)
        t.join();
    for (int t = 0; t < 16; ++t) {
        EXPECT_EQ(0, status[static_cast<size_t>(t)]);
        EXPECT_EQ(0, std::memcmp(expected.data(), got[static_cast<size_t>(t)].data(), expected.size() * sizeof(double)))
            << "thread " << t;
    }
}

} // namespace
