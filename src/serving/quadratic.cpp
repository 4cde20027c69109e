// The quadratic forms of a block: the centred block times the upper triangle
// of A, tiled for registers.
//
// q_r = sum_k d_rk (A_kk d_rk + 2 off_rk), off_rk = sum_{l>k} A_kl d_rl.
// Rows lie in the lanes of vector registers (the deviations are stored feature
// by feature), R registers of W lanes make a tile of W * R rows, and C values
// of k are taken at once: for each l the tile's deviations d_l are loaded once
// and each of the C entries A_kl (from the upper triangle, rows k of A) is
// broadcast and multiplied into its C x R accumulators. That is C * R
// independent multiply-adds per load of R vectors, enough to keep the FMA
// units busy; every entry of the triangle is read once per tile.
//
// Three builds of the one kernel: AVX-512 (W = 8, R = 4: tiles of 32 rows),
// AVX2 with FMA (W = 4, R = 2) and SSE2 (W = 2, R = 2), chosen when the library
// is loaded (an ifunc, as the compiler's target clones are). Under the
// sanitizers, whose runtimes are not ready when the loader runs a resolver, the
// choice is made at each call instead. Every row takes the same arithmetic
// wherever it stands in a block; the builds differ in rounding only (FMA).
//
// The same builds hold the check's pass over values and the weighted squares
// of sets of one feature (rows in the lanes again, one broadcast of a set's
// mean and weight per tile).
#include "serving/quadraticKernel.hpp"

#include "frame/dispatch.hpp"

#include <initializer_list>

namespace {

using Plain = Build<2, 2, 4, 4>;
using Kernels = mthb::QuadraticKernels;
using Forms = decltype(Kernels::forms);
using StatsOf = decltype(Kernels::stats);
using Squares = decltype(Kernels::squares);

Kernels kernelsOf(mthb::QuadraticBuild build)
{
    switch (build) {
#if MTHB_X86_KERNELS
    case mthb::QuadraticBuild::Avx512:
        return mthb::quadraticKernelsAvx512();
    case mthb::QuadraticBuild::Avx2:
        return mthb::quadraticKernelsAvx2();
#endif
    default:
        return Plain::kernels();
    }
}

} // namespace

namespace mthb {

bool quadraticBuildRuns(QuadraticBuild build)
{
#if MTHB_X86_KERNELS
    return processorRuns(build == QuadraticBuild::Avx512 ? InstructionSet::Avx512
                         : build == QuadraticBuild::Avx2 ? InstructionSet::Avx2
                                                         : InstructionSet::Portable);
#else
    return build == QuadraticBuild::Plain;
#endif
}

QuadraticBuild bestQuadraticBuild()
{
    for (QuadraticBuild b : {QuadraticBuild::Avx512, QuadraticBuild::Avx2})
        if (quadraticBuildRuns(b))
            return b;
    return QuadraticBuild::Plain;
}

void quadraticFormsWith(QuadraticBuild build, double *const *a, int32_t p, const double *x, const double *mean,
                        double *delta, std::size_t stride, int32_t rows, double *q)
{
    kernelsOf(build).forms(a, p, x, mean, delta, stride, rows, q);
}

void valueStatsWith(QuadraticBuild build, const double *x, std::size_t count, ValueStats *stats)
{
    kernelsOf(build).stats(x, count, stats);
}

void weightedSquaresWith(QuadraticBuild build, const double *x, std::size_t stride, int32_t first,
                         const int32_t *feature, const double *mean, const double *weight, int32_t count,
                         int32_t rows, double *out, std::size_t outStride)
{
    kernelsOf(build).squares(x, stride, first, feature, mean, weight, count, rows, out, outStride);
}

} // namespace mthb

#if MTHB_DISPATCH_KERNELS
extern "C" {
// The loader's resolver: runs before the library's constructors, so it
// initialises the processor model itself.
Forms mthb_resolveQuadraticForms()
{
    return kernelsOf(mthb::bestQuadraticBuild()).forms;
}
StatsOf mthb_resolveValueStats()
{
    return kernelsOf(mthb::bestQuadraticBuild()).stats;
}
Squares mthb_resolveWeightedSquares()
{
    return kernelsOf(mthb::bestQuadraticBuild()).squares;
}
}

namespace mthb {
void quadraticForms(double *const *a, int32_t p, const double *x, const double *mean, double *delta,
                    std::size_t stride, int32_t rows, double *q) __attribute__((ifunc("mthb_resolveQuadraticForms")));
void valueStats(const double *x, std::size_t count, ValueStats *stats) __attribute__((ifunc("mthb_resolveValueStats")));
void weightedSquares(const double *x, std::size_t stride, int32_t first, const int32_t *feature, const double *mean,
                     const double *weight, int32_t count, int32_t rows, double *out, std::size_t outStride)
    __attribute__((ifunc("mthb_resolveWeightedSquares")));
} // namespace mthb
#else
namespace mthb {
void quadraticForms(double *const *a, int32_t p, const double *x, const double *mean, double *delta,
                    std::size_t stride, int32_t rows, double *q)
{
    kernelsOf(bestQuadraticBuild()).forms(a, p, x, mean, delta, stride, rows, q);
}
void valueStats(const double *x, std::size_t count, ValueStats *stats)
{
    kernelsOf(bestQuadraticBuild()).stats(x, count, stats);
}
void weightedSquares(const double *x, std::size_t stride, int32_t first, const int32_t *feature, const double *mean,
                     const double *weight, int32_t count, int32_t rows, double *out, std::size_t outStride)
{
    kernelsOf(bestQuadraticBuild()).squares(x, stride, first, feature, mean, weight, count, rows, out, outStride);
}
} // namespace mthb
#endif
