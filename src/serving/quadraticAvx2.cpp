// The kernel for AVX2 with FMA: tiles of 8 rows in 2 registers of 4 lanes, 4
// values of k at once (8 accumulators). Compiled for AVX2 and FMA (see
// src/CMakeLists.txt); called only on processors that have them.
#include "serving/quadraticKernel.hpp"

#if MTHB_X86_KERNELS
namespace mthb {

void quadraticFormsAvx2(double *const *a, int32_t p, const double *x, const double *mean, double *delta,
                        std::size_t stride, int32_t rows, double *q)
{
    Kernel<4, 2, 4>::run(a, p, x, mean, delta, stride, rows, q);
}

void valueStatsAvx2(const double *x, std::size_t count, ValueStats *stats)
{
    Stats<4>::run(x, count, stats);
}

void weightedSquaresAvx2(const double *x, std::size_t stride, int32_t first, const int32_t *feature,
                     const double *mean, const double *weight, int32_t count, int32_t rows, double *out,
                     std::size_t outStride)
{
    WeightedSquares<4, 4>::run(x, stride, first, feature, mean, weight, count, rows, out, outStride);
}

} // namespace mthb
#endif
