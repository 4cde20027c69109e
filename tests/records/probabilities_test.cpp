// Probabilities from log-likelihoods, and the ordering of result entries.
#include <mthb/mthb.h>
#include "records/classifierResult.hpp"

#include "faultWalk.hpp"
#include "records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using testing_support::Doubles;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<double> probabilities(const std::vector<double> &logLikelihoods)
{
    Doubles l(logLikelihoods);
    Doubles p({1, 2, 3, 4, 5}); // whatever it held is replaced
    EXPECT_EQ(0, cmath_computeProbabilitiesFromLikelihoods(&l.v, &p.v));
    return p.values();
}

} // namespace

TEST(Probabilities, ClosedForms)
{
    EXPECT_TRUE(probabilities({}).empty());
    // A single candidate takes the whole probability whatever its log-likelihood, although
    // exp(-12345.678) by itself is 0 in a double.
    EXPECT_EQ((std::vector<double>{1.0}), probabilities({-12345.678}));
    EXPECT_EQ((std::vector<double>{0.5, 0.5}), probabilities({0, 0}));
    // exp(log 3) = 3 and exp(0) = 1, so the shares are 3/4 and 1/4. The tolerance allows for the
    // rounding in log and exp.
    const std::vector<double> p = probabilities({std::log(3.0), 0});
    ASSERT_EQ(2u, p.size());
    EXPECT_NEAR(0.75, p[0], 4e-16);
    EXPECT_NEAR(0.25, p[1], 4e-16);
    // p_i = exp(l_i) / sum exp(l_j) against a long-double evaluation.
    const std::vector<double> l = {-3.5, 0.25, -1.0, 2.0, -40.0};
    const std::vector<double> q = probabilities(l);
    long double sum = 0;
    for (double x : l)
        sum += std::exp(static_cast<long double>(x));
    double total = 0;
    for (size_t i = 0; i < l.size(); ++i) {
        const long double expected = std::exp(static_cast<long double>(l[i])) / sum;
        // The ratio is compared, not the difference. The entry for -40 is about 4.7e-19, so even a
        // plain 0 in its place would pass an absolute tolerance of 1e-15.
        EXPECT_NEAR(1.0, q[i] / static_cast<double>(expected), 1e-15);
        total += q[i];
    }
    EXPECT_NEAR(1.0, total, 1e-15);
}

TEST(Probabilities, ShiftMakesLargeMagnitudesSafe)
{
    // Only differences between log-likelihoods matter. Taking the largest away turns both lists
    // below into {0, -1}, exactly so for these integers, and the results must therefore be equal
    // to the last bit.
    const std::vector<double> reference = probabilities({0, -1});
    EXPECT_EQ(reference, probabilities({-800, -801})); // exp(-800) alone underflows
    EXPECT_EQ(reference, probabilities({800, 799}));   // exp(800) alone overflows
}

TEST(Probabilities, InfinitiesAndNaNFollowIeee)
{
    EXPECT_EQ((std::vector<double>{1.0, 0.0}), probabilities({2.0, -kInf}));
    // One NaN or +infinity spoils the whole result: inf - inf is NaN, and the sum in the
    // denominator carries it to the other entries. NaN is tried in both places because comparisons
    // with it are false, so a search for the largest may keep it or pass over it depending on the
    // order.
    const std::vector<std::vector<double>> allNaN = {{-kInf, -kInf}, {1.0, kInf}, {kNaN, 1.0}, {1.0, kNaN}};
    for (const std::vector<double> &l : allNaN) {
        const std::vector<double> p = probabilities(l);
        ASSERT_EQ(l.size(), p.size());
        for (double x : p)
            EXPECT_TRUE(std::isnan(x));
    }
}

TEST(Probabilities, ResizesTheOutputAndMayShareIt)
{
    Doubles l({0, 0, 0});
    Doubles p({9, 9, 9, 9, 9});
    ASSERT_EQ(0, cmath_computeProbabilitiesFromLikelihoods(&l.v, &p.v));
    EXPECT_EQ(3u, p.values().size());
    // In place: the input becomes the output.
    ASSERT_EQ(0, cmath_computeProbabilitiesFromLikelihoods(&l.v, &l.v));
    for (double x : l.values())
        EXPECT_DOUBLE_EQ(1.0 / 3.0, x);
}

TEST(Probabilities, FailuresLeaveTheOutputUntouchedAndLeakNothing)
{
    // 40 candidates: the temporary does not fit inline and must be allocated.
    std::vector<double> l(40), sentinel(40);
    // sentinel runs from 100 to 139, which no probability can reach, so a single entry written
    // before a failure would show.
    for (size_t i = 0; i < l.size(); ++i) {
        l[i] = -static_cast<double>(i);
        sentinel[i] = 100.0 + static_cast<double>(i);
    }
    Doubles input(l);
    const int64_t points = testing_support::walkFaults([&](const testing_support::FaultPoint &fp) {
        Doubles out(sentinel); // already 40 long: only the final writes change it
        fp.arm();
        const int32_t s = cmath_computeProbabilitiesFromLikelihoods(&input.v, &out.v);
        fp.disarm();
        if (s < 0) {
            EXPECT_EQ(sentinel, out.values()) << "at point " << fp.n();
        }
        return s;
    });
    EXPECT_GE(points, 5);
}

TEST(CompareCategoryResults, DescendingWithNaNAndTiesEqual)
{
    struct Case {
        double a, b;
        int expected;
    } cases[] = {{0.25, 0.75, 1}, {0.75, 0.25, -1}, {0.5, 0.5, 0}, {kNaN, 0.5, 0}, {0.5, kNaN, 0}};
    // The identifiers 1 and 2 differ, so the 0 for two values of 0.5 shows that they do not break
    // ties. NaN also compares equal to 0.5 from either side, so the place of a NaN in a sorted
    // result is not to be relied on.
    for (const Case &c : cases) {
        const cmath_categoryResult a{1, c.a}, b{2, c.b};
        EXPECT_EQ(c.expected, mthb::compareCategoryResults(&a, &b)) << c.a << " vs " << c.b;
    }
}
