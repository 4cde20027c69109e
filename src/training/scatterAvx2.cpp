// The tile kernels of block training for AVX2 with FMA: slivers of
// 8 features (4 for sets of up to 4), blocks of 4 x 8 (8 accumulators).
// Compiled for that instruction set (see src/CMakeLists.txt); called only on
// processors that have it.
#include "training/scatterKernel.hpp"

#if MTHB_SCATTER_X86
mthb::ScatterKernels mthb::scatterKernelsAvx2()
{
    return Build<4, 4, 1, 4, 2>::kernels();
}
#endif
