// Scalar helpers for doubles.
#include <mthb/cmath_double.h>

#include <cfloat>
#include <cmath>

extern "C" {

int cmath_double_equal(double a, double b)
{
    if (a == b) // exact equality, equal infinities and signed zeros
        return 1;
    if (std::isnan(a) || std::isnan(b) || std::isinf(a) || std::isinf(b))
        return 0;
    const double scale = std::fmax(std::fabs(a), std::fabs(b));
    // |a - b| may overflow to +inf for operands of opposite sign near DBL_MAX;
    // the comparison is then false, which is the right answer.
    return std::fabs(a - b) <= 16.0 * DBL_EPSILON * scale ? 1 : 0;
}

double cmath_double_max(double a, double b)
{
    if (std::isnan(a))
        return a;
    if (std::isnan(b))
        return b;
    if (a == b) // picks +0.0 over -0.0
        return std::signbit(a) ? b : a;
    return a > b ? a : b;
}

} // extern "C"
