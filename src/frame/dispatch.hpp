// Kernels built twice, for processors with AVX2 and FMA and for every x86-64
// processor, the one chosen when the library is loaded (GCC's target_clones,
// an ifunc of the ELF loader). The default build stays portable: the plain
// clone runs on any x86-64 processor. Not under the sanitizers: their
// runtimes are not ready when the loader runs a clone's resolver.
//
// The kernels are written with Double4, four doubles in one vector of GCC's
// vector extension: one AVX register in the AVX2 clone, two SSE2 registers in
// the plain one. The AVX2 clone fuses multiplications and additions where it
// can, so the clones differ in rounding.
//
// Kernels built per instruction set in files of their own ask processorRuns
// which to use.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__ELF__) &&                 \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define MTHB_DISPATCH_KERNELS 1
#else
#define MTHB_DISPATCH_KERNELS 0
#endif

// A kernel's helper, inlined into each clone of the kernel that calls it (a
// helper left out of line would be built for the plain instruction set only).
#define MTHB_KERNEL_INLINE inline __attribute__((always_inline))
// The same for a lambda, written after its parameter list.
#define MTHB_KERNEL_LAMBDA __attribute__((always_inline))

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

// Lanes [0, n) of v from get(0 .. n), formed in registers, so that values
// just stored one by one are not read back as a vector (which waits for the
// stores): all four when Full, else n in 1 .. 3 and the lanes from n on
// repeating lane n - 1 (only get(0 .. n) is called).
template <bool Full, class Get>
MTHB_KERNEL_INLINE void gatherLanes(Double4 &v, Get get, int32_t n)
{
    if (Full)
        v = Double4{get(0), get(1), get(2), get(3)};
    else
        v = Double4{get(0), get(n > 1 ? 1 : 0), get(n > 2 ? 2 : n - 1), get(n - 1)};
}
template <bool Full>
MTHB_KERNEL_INLINE void loadLanes(Double4 &v, const double *p, int32_t n)
{
    if (Full)
        load(v, p);
    else
        gatherLanes<false>(v, [p](int32_t i) { return p[i]; }, n);
}
// Lanes [0, n) of v into p[0 .. n) (all four when Full).
template <bool Full>
MTHB_KERNEL_INLINE void storeLanes(double *p, const Double4 &v, int32_t n)
{
    if (Full) {
        store(p, v);
        return;
    }
    double lanes[4];
    store(lanes, v);
    p[0] = lanes[0];
    if (n > 1)
        p[1] = lanes[1];
    if (n > 2)
        p[2] = lanes[2];
}

} // namespace mthb::simd
namespace mthb {

// The instruction sets kernels are built for, each in a file of its own
// compiled with that set's options.
enum class InstructionSet { Portable, Avx2, Avx512 };

// Whether this processor runs a kernel built for the set (the AVX-512 builds
// use F, DQ and VL; both AVX builds use FMA). Safe in a loader's resolver: it
// initialises the processor model itself.
inline bool processorRuns(InstructionSet set)
{
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    switch (set) {
    case InstructionSet::Avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("fma");
    case InstructionSet::Avx2:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case InstructionSet::Portable:
        return true;
    }
    return false;
#else
    return set == InstructionSet::Portable;
#endif
}

} // namespace mthb
