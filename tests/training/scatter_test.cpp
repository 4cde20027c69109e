// The tile kernels of block training (src/training/scatter.hpp), every build
// the processor runs, against long double: the deviations' sums and the
// symmetric rank-k update with its two extra rows, for sets of 1 to 300
// features (the narrow and wide slivers, partial slivers and blocks, several
// panels), contiguous and scattered columns, all rows or a pick of them; and
// the kernels of sets of one feature taken together, with and without NaNs.
#include "training/scatter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using mthb::ScatterBuild;

struct Case {
    int32_t d, m, capacity;
    bool scattered, picked;
};

// Values of a tile: row t, column c, of mixed signs and magnitudes.
double valueAt(int32_t t, int32_t c)
{
    return std::sin(0.37 * t + 1.3 * c) * (1.0 + c % 5) + 0.01 * t;
}

TEST(Scatter, EveryBuildMatchesLongDouble)
{
    const Case cases[] = {{1, 5, 8, false, false},   {3, 7, 8, true, true},       {8, 256, 256, false, false},
                          {9, 33, 40, false, true},  {17, 100, 128, true, false}, {40, 256, 256, false, false},
                          {100, 61, 64, true, true}, {300, 20, 256, false, false}};
    for (ScatterBuild build : {ScatterBuild::Plain, ScatterBuild::Avx2, ScatterBuild::Avx512}) {
        if (!mthb::scatterBuildRuns(build))
            continue;
        for (const Case &c : cases) {
            SCOPED_TRACE("build " + std::to_string(static_cast<int>(build)) + ", d = " + std::to_string(c.d) +
                         ", m = " + std::to_string(c.m));
            // A tile of twice the rows and 2d + 3 columns: the set reads d of
            // them, columns 3 .. 3 + d - 1 or every second one, from every
            // row or from every second row.
            const int32_t width = 2 * c.d + 3, rows = 2 * c.m;
            std::vector<double> tile(static_cast<size_t>(rows) * width);
            for (int32_t t = 0; t < rows; ++t)
                for (int32_t col = 0; col < width; ++col)
                    tile[static_cast<size_t>(t) * width + col] = valueAt(t, col);
            std::vector<int32_t> columns(static_cast<size_t>(c.d)), pick(static_cast<size_t>(c.m));
            for (int32_t k = 0; k < c.d; ++k)
                columns[k] = c.scattered ? 2 * k + 1 : 3 + k;
            for (int32_t t = 0; t < c.m; ++t)
                pick[t] = c.picked ? 2 * t + 1 : t;
            const mthb::TileView view{tile.data(), static_cast<size_t>(width), c.picked ? pick.data() : nullptr,
                                      c.m,         c.scattered ? -1 : 3,       columns.data(),
                                      c.d};
            std::vector<double> shift(c.d), scale(c.d), mean(c.d), sum(c.d), largest(c.d), dsum(c.d);
            for (int32_t k = 0; k < c.d; ++k) {
                shift[k] = 0.25 * k;
                scale[k] = std::ldexp(1.0, -(k % 3));
                mean[k] = 0.125 * (k % 4);
            }
            mthb::tileSums(view, shift.data(), sum.data(), largest.data());
            std::vector<double> y(mthb::deviationDoubles(c.capacity, c.d), 7.0);
            mthb::tileDeviationsWith(build, view, shift.data(), scale.data(), mean.data(), y.data(), c.capacity,
                                     dsum.data());
            const size_t pad = mthb::scatterStride(c.d);
            std::vector<double> extraA(2 * pad, 0.0), extraB(2 * pad, 0.0);
            for (int32_t k = 0; k < c.d; ++k) {
                extraA[k] = 0.5 + k;
                extraB[k] = -0.25 * k;
                extraA[pad + k] = 0.1 * k;
                extraB[pad + k] = 1.0 - k;
            }
            std::vector<double> s(pad * pad, 0.0);
            for (int32_t k = 0; k < c.d; ++k)
                for (int32_t l = k; l < c.d; ++l)
                    s[k * pad + l] = 1.0 / (1 + k + l); // what the scatter held before
            mthb::scatterUpdateWith(build, s.data(), c.d, y.data(), c.m, c.capacity, extraA.data(), extraB.data());

            // The reference: the same deviations in long double.
            std::vector<long double> dev(static_cast<size_t>(c.m) * c.d);
            for (int32_t t = 0; t < c.m; ++t)
                for (int32_t k = 0; k < c.d; ++k) {
                    const long double x = tile[static_cast<size_t>(pick[t]) * width + columns[k]];
                    dev[static_cast<size_t>(t) * c.d + k] = (x - shift[k]) * scale[k] - mean[k];
                }
            for (int32_t k = 0; k < c.d; ++k) {
                long double total = 0, most = 0, devTotal = 0, magnitude = 0;
                for (int32_t t = 0; t < c.m; ++t) {
                    const long double e = tile[static_cast<size_t>(pick[t]) * width + columns[k]] - shift[k];
                    total += e;
                    most = std::fmax(most, std::fabs(e));
                    devTotal += dev[static_cast<size_t>(t) * c.d + k];
                    magnitude += std::fabs(e);
                }
                // Sums of m terms: m units of rounding of their magnitudes.
                const long double tolerance = 4 * c.m * 0x1p-52L * (magnitude + 1);
                EXPECT_NEAR(static_cast<double>(total), sum[k], static_cast<double>(tolerance)) << "k = " << k;
                EXPECT_EQ(static_cast<double>(most), largest[k]) << "k = " << k;
                EXPECT_NEAR(static_cast<double>(devTotal), dsum[k], static_cast<double>(tolerance)) << "k = " << k;
            }
            for (int32_t k = 0; k < c.d; ++k)
                for (int32_t l = k; l < c.d; ++l) {
                    long double want = 1.0L / (1 + k + l), scale2 = std::fabs(want);
                    for (int32_t t = 0; t < c.m; ++t) {
                        const long double p =
                            dev[static_cast<size_t>(t) * c.d + k] * dev[static_cast<size_t>(t) * c.d + l];
                        want += p;
                        scale2 += std::fabs(p);
                    }
                    for (int e = 0; e < 2; ++e) {
                        const long double p = static_cast<long double>(extraA[e * pad + k]) * extraB[e * pad + l];
                        want += p;
                        scale2 += std::fabs(p);
                    }
                    // A sum of m + 3 products, each rounded: relative to the
                    // sum of their magnitudes.
                    EXPECT_NEAR(static_cast<double>(want), s[k * pad + l],
                                static_cast<double>(4 * (c.m + 3) * 0x1p-52L * scale2))
                        << "entry (" << k << ", " << l << ")";
                }
        }
    }
}

// The sets of one feature of a tile taken together: each feature over its own
// rows (a NaN skips only its feature when masked), for runs of every width a
// build cuts into vectors (groups of four, single, narrower and one lane).
TEST(Scatter, SingleFeatureSetsMatchLongDouble)
{
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    const struct {
        int32_t d, m;
        bool masked;
    } cases[] = {{1, 5, false}, {3, 256, true}, {7, 33, false}, {13, 100, true}, {37, 256, false}, {100, 61, true}};
    for (ScatterBuild build : {ScatterBuild::Plain, ScatterBuild::Avx2, ScatterBuild::Avx512}) {
        if (!mthb::scatterBuildRuns(build))
            continue;
        for (const auto &c : cases) {
            SCOPED_TRACE("build " + std::to_string(static_cast<int>(build)) + ", d = " + std::to_string(c.d) +
                         ", m = " + std::to_string(c.m) + (c.masked ? ", NaNs" : ""));
            // The run is columns 2 .. 2 + d - 1 of rows of d + 3; when masked,
            // feature k misses the rows t with (t + k) % (k + 2) == 0, and the
            // last feature every row.
            const int32_t width = c.d + 3;
            std::vector<double> tile(static_cast<size_t>(c.m) * width);
            auto missing = [&](int32_t t, int32_t k) {
                return c.masked && ((t + k) % (k + 2) == 0 || (c.d > 1 && k == c.d - 1));
            };
            for (int32_t t = 0; t < c.m; ++t)
                for (int32_t col = 0; col < width; ++col)
                    tile[static_cast<size_t>(t) * width + col] =
                        col >= 2 && col < 2 + c.d && missing(t, col - 2) ? kNaN : 1e6 * (col % 3) + valueAt(t, col);
            const mthb::TileView view{tile.data(), static_cast<size_t>(width), nullptr, c.m, 2, nullptr, c.d};
            std::vector<double> shift(c.d), scale(c.d), mean(c.d), count(c.d), sum(c.d), largest(c.d), ysum(c.d),
                squares(c.d);
            for (int32_t k = 0; k < c.d; ++k) {
                shift[k] = 1e6 * ((k + 2) % 3) + 0.25 * k;
                scale[k] = std::ldexp(1.0, -(k % 3));
                mean[k] = 0.125 * (k % 4);
            }
            mthb::singleSumsWith(build, view, c.masked, shift.data(), count.data(), sum.data(), largest.data());
            mthb::singleMomentsWith(build, view, c.masked, shift.data(), scale.data(), mean.data(), ysum.data(),
                                    squares.data());
            for (int32_t k = 0; k < c.d; ++k) {
                long double n = 0, total = 0, most = 0, magnitude = 0, y = 0, yy = 0, ymagnitude = 0;
                for (int32_t t = 0; t < c.m; ++t) {
                    if (missing(t, k))
                        continue;
                    const long double e = static_cast<long double>(tile[static_cast<size_t>(t) * width + 2 + k]) -
                                          shift[k];
                    const long double v = e * scale[k] - mean[k];
                    n += 1;
                    total += e;
                    most = std::fmax(most, std::fabs(e));
                    magnitude += std::fabs(e);
                    y += v;
                    yy += v * v;
                    ymagnitude += std::fabs(v);
                }
                const long double tolerance = 4 * c.m * 0x1p-52L * (magnitude + 1);
                EXPECT_EQ(static_cast<double>(n), count[k]) << "k = " << k;
                EXPECT_NEAR(static_cast<double>(total), sum[k], static_cast<double>(tolerance)) << "k = " << k;
                EXPECT_EQ(static_cast<double>(most), largest[k]) << "k = " << k;
                EXPECT_NEAR(static_cast<double>(y), ysum[k], static_cast<double>(tolerance)) << "k = " << k;
                EXPECT_NEAR(static_cast<double>(yy), squares[k], static_cast<double>(4 * c.m * 0x1p-52L * yy))
                    << "k = " << k;
            }
        }
    }
}

} // namespace
