// Relative comparison and NaN-aware maximum of doubles.
#include <mthb/cmath_double.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// Between 15 and 64 epsilons the verdict is left open, so the exact threshold is not pinned. Near
// 1e300, eight epsilons are a gap of about 1.8e285, which still counts as equal: an absolute
// tolerance could not pass these rows.
TEST(CmathDouble, EqualIsRelative)
{
    struct Case {
        double a, b;
        int equal;
    };
    const Case cases[] = {
        {0.0, 0.0, 1},
        {-0.0, 0.0, 1},
        {DBL_MIN, 0.0, 0}, // against zero only zero is equal
        {1e-300, 0.0, 0},
        {1.0, 1.0 + 4 * DBL_EPSILON, 1},
        {1.0, 1.0 + 15 * DBL_EPSILON, 1},
        {1.0, 1.0 + 64 * DBL_EPSILON, 0},
        {1e300, 1e300 * (1.0 + 8 * DBL_EPSILON), 1}, // the same rule at any magnitude
        {1e-300, 1e-300 * (1.0 + 8 * DBL_EPSILON), 1},
        {1e-300, 1.01e-300, 0},
        {1.0, -1.0, 0},
        {DBL_MAX, -DBL_MAX, 0},
        {inf, inf, 1},
        {-inf, -inf, 1},
        {inf, -inf, 0},
        {inf, DBL_MAX, 0},
        {nan, nan, 0},
        {nan, 1.0, 0},
        {0.0, nan, 0},
    };
    for (const Case &c : cases) {
        // Both orders run, so a tolerance scaled by just one operand's value would show. The "!=
        // 0" lets the function return any nonzero value for true.
        EXPECT_EQ(c.equal, cmath_double_equal(c.a, c.b) != 0) << c.a << " vs " << c.b;
        EXPECT_EQ(c.equal, cmath_double_equal(c.b, c.a) != 0) << c.b << " vs " << c.a;
    }
}

TEST(CmathDouble, MaxPropagatesNaN)
{
    EXPECT_EQ(2.0, cmath_double_max(1.0, 2.0));
    EXPECT_EQ(2.0, cmath_double_max(2.0, 1.0));
    EXPECT_EQ(-1.0, cmath_double_max(-1.0, -3.0));
    EXPECT_EQ(inf, cmath_double_max(-inf, inf));
    // -0.0 == 0.0 holds, so EXPECT_EQ could not tell the zeros apart; the sign bit shows that +0.0
    // wins in either order.
    EXPECT_FALSE(std::signbit(cmath_double_max(-0.0, 0.0)));
    EXPECT_FALSE(std::signbit(cmath_double_max(0.0, -0.0)));
    // std::fmax would return 1.0 here; this maximum must keep the NaN, whichever side it is on.
    EXPECT_TRUE(std::isnan(cmath_double_max(nan, 1.0)));
    EXPECT_TRUE(std::isnan(cmath_double_max(1.0, nan)));
    EXPECT_TRUE(std::isnan(cmath_double_max(inf, nan)));
}

} // namespace
