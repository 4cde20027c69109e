// Kernels built twice, for processors with AVX2 and FMA and for every x86-64
// processor, the one chosen when the library is loaded (GCC's target_clones,
// an ifunc of the ELF loader). The default build stays portable: the plain
// clone runs on any x86-64 processor. Not under the sanitizers: their
// runtimes are not ready when the loader runs a clone's resolver.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__ELF__) &&                 \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define MTHB_DISPATCH_KERNELS 1
#else
#define MTHB_DISPATCH_KERNELS 0
#endif
