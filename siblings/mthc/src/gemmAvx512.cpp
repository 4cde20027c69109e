// The product kernel for AVX-512: tiles of 12 x 16 (24 accumulators).
// Compiled for AVX-512 (see the module's CMakeLists.txt); called only on
// processors that have it.
#include "gemmKernel.hpp"

#if CMATH_X86_KERNELS
namespace cmath_detail {

void multiplySubtractAvx512(int32_t m, int32_t n, int32_t k, const double *a, std::ptrdiff_t aRow,
                            std::ptrdiff_t aColumn, const double *b, std::ptrdiff_t bRow, std::ptrdiff_t bColumn,
                            double *c, std::ptrdiff_t ldc, double *work)
{
    Product<8, 12, 2>::run(m, n, k, a, aRow, aColumn, b, bRow, bColumn, c, ldc, work);
}

} // namespace cmath_detail
#endif
