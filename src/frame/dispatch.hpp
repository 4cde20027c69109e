// Kernels built twice, for processors with AVX2 and FMA and for every x86-64
// processor, the one chosen when the library is loaded (GCC's target_clones,
// an ifunc of the ELF loader). The default build stays portable: the plain
// clone runs on any x86-64 processor. Not under the sanitizers: their
// runtimes are not ready when the loader runs a clone's resolver. Kernels built
// per instruction set in files of their own ask processorRuns which to use.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__ELF__) &&                 \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define MTHB_DISPATCH_KERNELS 1
#else
#define MTHB_DISPATCH_KERNELS 0
#endif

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
