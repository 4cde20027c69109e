// The kernels for AVX-512: quadratic forms in tiles of 32 rows in 4 registers
// of 8 lanes, 4 values of k at once (16 accumulators); weighted squares in
// tiles of 32 rows. Compiled for that instruction set (see
// src/CMakeLists.txt); called only on processors that have it.
#include "serving/quadraticKernel.hpp"

#if MTHB_X86_KERNELS
mthb::QuadraticKernels mthb::quadraticKernelsAvx512()
{
    return Build<8, 4, 4, 4>::kernels();
}
#endif
