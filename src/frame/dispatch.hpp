// Kernels built twice, for processors with AVX2 and FMA and for every x86-64
// processor, the one chosen when the library is loaded (GCC's target_clones,
// an ifunc of the ELF loader). The default build stays portable: the plain
// clone runs on any x86-64 processor. Not under the sanitizers: their
// runtimes are not ready when the loader runs a clone's resolver.
//
// The kernels are written with Double4, four doubles in one vector of GCC's
// vector extension: one AVX register in the AVX2 clone, two SSE2 registers in
// the plain one. The library is compiled without contraction of multiply-adds,
// so both clones give the same results.
#pragma once

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__ELF__) &&                 \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define MTHB_DISPATCH_KERNELS 1
#else
#define MTHB_DISPATCH_KERNELS 0
#endif

// A kernel's helper, inlined into each clone of the kernel that calls it.
#define MTHB_KERNEL_INLINE inline __attribute__((always_inline))

namespace mthb::simd {

typedef double Double4 __attribute__((vector_size(4 * sizeof(double))));

// Four consecutive doubles at any alignment, in and out of a vector.
MTHB_KERNEL_INLINE void load(Double4 &v, const double *p)
{
    std::memcpy(&v, p, sizeof v);
}
MTHB_KERNEL_INLINE void store(double *p, const Double4 &v)
{
    std::memcpy(p, &v, sizeof v);
}
// s in every lane: s - (+0) is s exactly, a negative zero included.
MTHB_KERNEL_INLINE void splat(Double4 &v, double s)
{
    v = s - Double4{};
}
MTHB_KERNEL_INLINE double sum(const Double4 &v)
{
    return (v[0] + v[1]) + (v[2] + v[3]);
}

} // namespace mthb::simd
