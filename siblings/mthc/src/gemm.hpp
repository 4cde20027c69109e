// The one matrix-product kernel of the blocked factorisations: C -= A B over
// row-major blocks, packed for the caches and tiled for the registers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cmath_detail {

// Doubles of packing space that multiplySubtract needs for products whose m, n
// and k are each at most order (it grows with order up to a fixed bound).
std::size_t productWorkspace(int32_t order);

// C (m x n, rows ldc apart) -= A (m x k) * B (k x n), in double precision.
// Element (i, p) of A is a[i * aRow + p * aColumn], element (p, j) of B is
// b[p * bRow + j * bColumn], so either may be read transposed. work holds
// productWorkspace(order) doubles for an order of at least m, n and k. C must not overlap A or B. The sums are formed
// in blocks of k, each block's sum subtracted from C in turn.
void multiplySubtract(int32_t m, int32_t n, int32_t k, const double *a, std::ptrdiff_t aRow, std::ptrdiff_t aColumn,
                      const double *b, std::ptrdiff_t bRow, std::ptrdiff_t bColumn, double *c, std::ptrdiff_t ldc,
                      double *work);

// The builds of the kernel, for the tests that compare them.
enum class ProductBuild { Plain, Avx2, Avx512 };
bool productBuildRuns(ProductBuild build);
void multiplySubtractWith(ProductBuild build, int32_t m, int32_t n, int32_t k, const double *a, std::ptrdiff_t aRow,
                          std::ptrdiff_t aColumn, const double *b, std::ptrdiff_t bRow, std::ptrdiff_t bColumn,
                          double *c, std::ptrdiff_t ldc, double *work);

#if defined(__x86_64__) && defined(__GNUC__)
#define CMATH_X86_KERNELS 1
void multiplySubtractAvx512(int32_t m, int32_t n, int32_t k, const double *a, std::ptrdiff_t aRow,
                            std::ptrdiff_t aColumn, const double *b, std::ptrdiff_t bRow, std::ptrdiff_t bColumn,
                            double *c, std::ptrdiff_t ldc, double *work);
void multiplySubtractAvx2(int32_t m, int32_t n, int32_t k, const double *a, std::ptrdiff_t aRow,
                          std::ptrdiff_t aColumn, const double *b, std::ptrdiff_t bRow, std::ptrdiff_t bColumn,
                          double *c, std::ptrdiff_t ldc, double *work);
#else
#define CMATH_X86_KERNELS 0
#endif

} // namespace cmath_detail
