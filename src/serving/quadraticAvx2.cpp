// The kernels for AVX2 with FMA: quadratic forms in tiles of 8 rows in 2
// registers of 4 lanes, 4 values of k at once (8 accumulators); weighted
// squares in tiles of 16 rows. Compiled for that instruction set (see
// src/CMakeLists.txt); called only on processors that have it.
#include "serving/quadraticKernel.hpp"

#if MTHB_X86_KERNELS
mthb::QuadraticKernels mthb::quadraticKernelsAvx2()
{
    return Build<4, 2, 4, 4>::kernels();
}
#endif
