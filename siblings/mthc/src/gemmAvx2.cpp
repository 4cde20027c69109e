// The product kernel for AVX2 with FMA: tiles of 6 x 8 (12 accumulators).
// Compiled for AVX2 and FMA (see the module's CMakeLists.txt); called only on
// processors that have them.
#include "gemmKernel.hpp"

#if CMATH_X86_KERNELS
namespace cmath_detail {

void multiplySubtractAvx2(int32_t m, int32_t n, int32_t k, const double *a, std::ptrdiff_t aRow,
                          std::ptrdiff_t aColumn, const double *b, std::ptrdiff_t bRow, std::ptrdiff_t bColumn,
                          double *c, std::ptrdiff_t ldc, double *work)
{
    Product<4, 6, 2>::run(m, n, k, a, aRow, aColumn, b, bRow, bColumn, c, ldc, work);
}

} // namespace cmath_detail
#endif
