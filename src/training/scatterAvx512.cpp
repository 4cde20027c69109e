// The tile kernels of block training for AVX-512: slivers of 16
// features (8 for sets of up to 8), blocks of 8 x 16 (16 accumulators).
// Compiled for that instruction set (see src/CMakeLists.txt); called only on
// processors that have it.
#include "training/scatterKernel.hpp"

#if MTHB_SCATTER_X86
mthb::ScatterKernels mthb::scatterKernelsAvx512()
{
    return Build<8, 8, 1, 8, 2>::kernels();
}
#endif
