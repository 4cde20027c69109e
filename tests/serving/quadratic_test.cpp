// Every build of the scoring kernel that this processor runs gives the
// quadratic forms of a long-double reference, for orders that fill its
// register tiles and orders that leave remainders.
#include "serving/quadratic.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using mthb::QuadraticBuild;

TEST(QuadraticForms, EveryBuildMatchesLongDouble)
{
    std::mt19937 rng(7);
    std::normal_distribution<double> z;
    int builds = 0;
    for (QuadraticBuild build : {QuadraticBuild::Plain, QuadraticBuild::Avx2, QuadraticBuild::Avx512}) {
        if (!mthb::quadraticBuildRuns(build))
            continue;
        ++builds;
        for (int32_t p : {1, 2, 3, 4, 5, 7, 8, 13, 30, 33, 100}) {
            // A = B B^T + p I: symmetric, well conditioned.
            std::vector<double> b(static_cast<size_t>(p * p)), a(static_cast<size_t>(p * p));
            for (double &v : b)
                v = z(rng);
            std::vector<double *> rows(static_cast<size_t>(p));
            for (int32_t i = 0; i < p; ++i) {
                rows[static_cast<size_t>(i)] = &a[static_cast<size_t>(i * p)];
                for (int32_t j = 0; j < p; ++j) {
                    double s = i == j ? p : 0.0;
                    for (int32_t k = 0; k < p; ++k)
                        s += b[static_cast<size_t>(i * p + k)] * b[static_cast<size_t>(j * p + k)];
                    a[static_cast<size_t>(i * p + j)] = s;
                }
            }
            for (int32_t count : {1, 31, 32, 77}) {
                SCOPED_TRACE("build " + std::to_string(static_cast<int>(build)) + ", p = " + std::to_string(p) +
                             ", rows = " + std::to_string(count));
                const size_t stride = static_cast<size_t>((count + 31) / 32 * 32);
                std::vector<double> delta(stride * static_cast<size_t>(p), 0.0);
                for (int32_t k = 0; k < p; ++k)
                    for (int32_t r = 0; r < count; ++r)
                        delta[static_cast<size_t>(k) * stride + static_cast<size_t>(r)] = z(rng) * std::ldexp(1.0, r % 7 - 3);
                std::vector<double> q(static_cast<size_t>(count) + 1, -1.0);
                // Given centred, and as values about a mean.
                mthb::quadraticFormsWith(build, rows.data(), p, delta.data(), nullptr, nullptr, stride, count, q.data());
                std::vector<double> shifted(delta), mean(static_cast<size_t>(p)), work(delta.size());
                for (int32_t k = 0; k < p; ++k) {
                    mean[static_cast<size_t>(k)] = 0.25 * k - 1.0;
                    for (size_t r = 0; r < stride; ++r)
                        shifted[static_cast<size_t>(k) * stride + r] += mean[static_cast<size_t>(k)];
                }
                std::vector<double> q2(static_cast<size_t>(count));
                mthb::quadraticFormsWith(build, rows.data(), p, shifted.data(), mean.data(), work.data(), stride, count,
                                         q2.data());
                EXPECT_EQ(-1.0, q[static_cast<size_t>(count)]) << "written past the rows";
                for (int32_t r = 0; r < count; ++r) {
                    long double expected = 0.0L;
                    for (int32_t k = 0; k < p; ++k)
                        for (int32_t l = 0; l < p; ++l)
                            expected += static_cast<long double>(delta[static_cast<size_t>(k) * stride + static_cast<size_t>(r)]) *
                                        a[static_cast<size_t>(k * p + l)] *
                                        delta[static_cast<size_t>(l) * stride + static_cast<size_t>(r)];
                    ASSERT_NEAR(static_cast<double>(expected), q[static_cast<size_t>(r)], 1e-13 * static_cast<double>(expected))
                        << "row " << r;
                    // Shifting by a mean of a few units costs the deviations a rounding each.
                    ASSERT_NEAR(static_cast<double>(expected), q2[static_cast<size_t>(r)], 1e-12 * static_cast<double>(expected))
                        << "row " << r;
                }
            }
        }
    }
    EXPECT_GE(builds, 1);
}

} // namespace

namespace {

// The vector pass of the check finds the largest finite magnitude and every
// NaN and infinity, wherever they stand (in a vector step or in the tail).
TEST(ValueStats, EveryBuildFindsWhatTheValuesHold)
{
    for (QuadraticBuild build : {QuadraticBuild::Plain, QuadraticBuild::Avx2, QuadraticBuild::Avx512}) {
        if (!mthb::quadraticBuildRuns(build))
            continue;
        for (size_t count : {size_t{0}, size_t{1}, size_t{7}, size_t{16}, size_t{37}}) {
            for (size_t at = 0; at < count; ++at) {
                SCOPED_TRACE("build " + std::to_string(static_cast<int>(build)) + ", count " + std::to_string(count) +
                             ", at " + std::to_string(at));
                std::vector<double> x(count);
                for (size_t i = 0; i < count; ++i)
                    x[i] = (i % 2 ? -1.0 : 1.0) * static_cast<double>(i % 5);
                x[at] = -1e300;
                mthb::ValueStats s{0.5, false, false};
                mthb::valueStatsWith(build, x.data(), count, &s);
                EXPECT_EQ(1e300, s.magnitude);
                EXPECT_FALSE(s.nan || s.infinite);
                x[at] = NAN;
                s = mthb::ValueStats{0.0, false, false};
                mthb::valueStatsWith(build, x.data(), count, &s);
                EXPECT_TRUE(s.nan);
                EXPECT_FALSE(s.infinite);
                x[at] = -INFINITY;
                s = mthb::ValueStats{0.0, false, false};
                mthb::valueStatsWith(build, x.data(), count, &s);
                EXPECT_TRUE(s.infinite);
                EXPECT_FALSE(s.nan);
                EXPECT_LE(s.magnitude, 4.0);
            }
        }
    }
}

// Sets of one feature each: every build adds to each row (out with a stride,
// past rows untouched) the weighted squared deviations of a long-double
// reference, for counts of sets and rows that fill the tiles and leave
// remainders, the sets reading the gathered features in any order.
TEST(WeightedSquares, EveryBuildMatchesLongDouble)
{
    std::mt19937 rng(11);
    std::normal_distribution<double> z;
    for (QuadraticBuild build : {QuadraticBuild::Plain, QuadraticBuild::Avx2, QuadraticBuild::Avx512}) {
        if (!mthb::quadraticBuildRuns(build))
            continue;
        for (int32_t count : {1, 5, 64})
            for (int32_t rows : {1, 31, 77}) {
                SCOPED_TRACE("build " + std::to_string(static_cast<int>(build)) + ", sets " + std::to_string(count) +
                             ", rows " + std::to_string(rows));
                // count + 3 gathered features, features first .. first + count + 2;
                // set j reads feature first + (7 j) % (count + 3).
                const int32_t first = 5, features = count + 3;
                const size_t stride = static_cast<size_t>((rows + 31) / 32 * 32);
                std::vector<double> x(stride * static_cast<size_t>(features));
                for (double &v : x)
                    v = 3.0 + z(rng);
                std::vector<int32_t> feature(static_cast<size_t>(count));
                std::vector<double> mean(static_cast<size_t>(count)), weight(static_cast<size_t>(count));
                for (int32_t j = 0; j < count; ++j) {
                    feature[static_cast<size_t>(j)] = first + (7 * j) % features;
                    mean[static_cast<size_t>(j)] = 3.0 + 0.5 * z(rng);
                    weight[static_cast<size_t>(j)] = -std::ldexp(1.0 + std::fabs(z(rng)), j % 5 - 2);
                }
                const size_t outStride = 3;
                std::vector<double> out(static_cast<size_t>(rows + 1) * outStride, 2.5);
                mthb::weightedSquaresWith(build, x.data(), stride, first, feature.data(), mean.data(), weight.data(),
                                          count, rows, out.data(), outStride);
                for (size_t e = 0; e < out.size(); ++e) {
                    if (e % outStride != 0 || e / outStride == static_cast<size_t>(rows)) {
                        ASSERT_EQ(2.5, out[e]) << "written outside the rows at " << e;
                    }
                }
                for (int32_t r = 0; r < rows; ++r) {
                    long double expected = 2.5L, magnitude = 2.5L;
                    for (int32_t j = 0; j < count; ++j) {
                        const long double d =
                            static_cast<long double>(
                                x[static_cast<size_t>(feature[static_cast<size_t>(j)] - first) * stride +
                                  static_cast<size_t>(r)]) -
                            mean[static_cast<size_t>(j)];
                        expected += weight[static_cast<size_t>(j)] * d * d;
                        magnitude += std::fabs(weight[static_cast<size_t>(j)] * d * d);
                    }
                    ASSERT_NEAR(static_cast<double>(expected), out[static_cast<size_t>(r) * outStride],
                                static_cast<double>(4 * (count + 2) * 0x1p-52L * magnitude))
                        << "row " << r;
                }
            }
    }
}

} // namespace
