// The tile kernels of block training for AVX2 with FMA: slivers of
// 8 features (4 for sets of up to 4), blocks of 4 x 8 (8 accumulators).
// Compiled for that instruction set (see src/CMakeLists.txt); called only on
// processors that have it.
#include "training/scatterKernel.hpp"

#if MTHB_SCATTER_X86
namespace mthb {

namespace {
using Kernel = Build<4, 4, 1, 4, 2>;
}

void tileSumsAvx2(const TileView &tile, const double *shift, double *sum, double *largest)
{
    Kernel::sums(tile, shift, sum, largest);
}

void tileDeviationsAvx2(const TileView &tile, const double *shift, const double *scale, const double *mean, double *y,
                        int32_t capacity, double *sum)
{
    Kernel::deviations(tile, shift, scale, mean, y, capacity, sum);
}

void scatterUpdateAvx2(double *s, int32_t d, const double *y, int32_t m, int32_t capacity, const double *extraA,
                       const double *extraB)
{
    Kernel::update(s, d, y, m, capacity, extraA, extraB);
}

void singleSumsAvx2(const TileView &tile, bool masked, const double *shift, double *count, double *sum,
                    double *largest)
{
    Kernel::singleSums(tile, masked, shift, count, sum, largest);
}

void singleMomentsAvx2(const TileView &tile, bool masked, const double *shift, const double *scale, const double *mean,
                       double *sum, double *squares)
{
    Kernel::singleMoments(tile, masked, shift, scale, mean, sum, squares);
}

} // namespace mthb
#endif
