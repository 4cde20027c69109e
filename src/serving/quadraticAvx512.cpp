// The kernel for AVX-512: tiles of 32 rows in 4 registers of 8 lanes, 4
// values of k at once (16 accumulators). Compiled for AVX-512 (see
// src/CMakeLists.txt); called only on processors that have it.
#include "serving/quadraticKernel.hpp"

#if MTHB_X86_KERNELS
namespace mthb {

void quadraticFormsAvx512(double *const *a, int32_t p, const double *x, const double *mean, double *delta,
                          std::size_t stride, int32_t rows, double *q)
{
    Kernel<8, 4, 4>::run(a, p, x, mean, delta, stride, rows, q);
}

void valueStatsAvx512(const double *x, std::size_t count, ValueStats *stats)
{
    Stats<8>::run(x, count, stats);
}

void weightedSquaresAvx512(const double *x, std::size_t stride, int32_t first, const int32_t *feature,
                     const double *mean, const double *weight, int32_t count, int32_t rows, double *out,
                     std::size_t outStride)
{
    WeightedSquares<8, 4>::run(x, stride, first, feature, mean, weight, count, rows, out, outStride);
}

} // namespace mthb
#endif
