/*
 * cmath_double.h - scalar helpers for doubles.
 *
 * These functions return plain values, not statuses, and are not
 * fault-injection points. The header compiles as C99 and as C++.
 */
#ifndef CMATH_DOUBLE_H
#define CMATH_DOUBLE_H

#include <mthb/csys.h>

#if defined(_WIN32)
#define CMATHL_API __declspec(dllexport)
#else
#define CMATHL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/**
 * Compares two doubles within a relative tolerance.
 * Returns nonzero when |a - b| <= 16 * DBL_EPSILON * max(|a|, |b|), else 0.
 * The tolerance scales with the operands, so against 0.0 only an exact zero
 * (of either sign) is equal, and against 1.0 values within a few ulps are.
 * Infinities are equal only to an infinity of the same sign; NaN is equal to
 * nothing, itself included.
 */
CMATHL_API int cmath_double_equal(double a, double b);

/**
 * Returns the larger of a and b; NaN when either is NaN. Of +0.0 and -0.0
 * the result is +0.0.
 */
CMATHL_API double cmath_double_max(double a, double b);

#ifdef __cplusplus
}
#endif

#endif /* CMATH_DOUBLE_H */
