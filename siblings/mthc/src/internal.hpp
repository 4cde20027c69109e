// Internal interface shared by the matrix sources; nothing here is exported.
#pragma once

#include <mthb/cmath_nmmatrix.h>

#include <cstdint>

namespace cmath_detail {

// Resizes m to rows x cols with every element 0, without a fault-injection
// point of its own (the public operation calling it has already had one).
// m is unchanged on failure.
int32_t resizeStorage(cmath_nmmatrix *m, int32_t rows, int32_t cols);

} // namespace cmath_detail
