// The tile kernels of block training for every x86-64 processor (SSE2) and
// the choice among the builds: made when the library is loaded (an ifunc), or,
// under the sanitizers, whose runtimes are not ready when the loader runs a
// resolver, at each call.
#include "training/scatterKernel.hpp"

#include "frame/dispatch.hpp"

#include <initializer_list>

namespace {

using Plain = Build<2, 4, 2, 4, 2>;

using Kernels = mthb::ScatterKernels;
using SumsKernel = decltype(Kernels::sums);
using DeviationsKernel = decltype(Kernels::deviations);
using UpdateKernel = decltype(Kernels::update);
using SingleSumsKernel = decltype(Kernels::singleSums);
using SingleMomentsKernel = decltype(Kernels::singleMoments);

// Does not ask whether the processor can run the build: a caller naming Avx512 or Avx2 must have
// had true from scatterBuildRuns, or the kernel may stop on an illegal instruction.
Kernels kernelsOf(mthb::ScatterBuild build)
{
    switch (build) {
#if MTHB_SCATTER_X86
    case mthb::ScatterBuild::Avx512:
        return mthb::scatterKernelsAvx512();
    case mthb::ScatterBuild::Avx2:
        return mthb::scatterKernelsAvx2();
#endif
    // Also takes the wide builds where MTHB_SCATTER_X86 is off, so every value of the enumeration
    // yields usable kernels.
    default:
        return Plain::kernels();
    }
}

mthb::ScatterBuild bestBuild()
{
    // The first build that runs wins, so the widest must stand first: with Avx2 ahead, a processor
    // that runs both would never get the Avx512 kernels.
    for (mthb::ScatterBuild b : {mthb::ScatterBuild::Avx512, mthb::ScatterBuild::Avx2})
        if (mthb::scatterBuildRuns(b))
            return b;
    return mthb::ScatterBuild::Plain;
}

} // namespace

namespace mthb {

// Any build other than the two wide ones is asked about as Portable. The resolvers reach this
// through bestBuild while the library is still being loaded, so nothing here may depend on an
// object that a constructor sets up.
bool scatterBuildRuns(ScatterBuild build)
{
    return processorRuns(build == ScatterBuild::Avx512 ? InstructionSet::Avx512
                         : build == ScatterBuild::Avx2 ? InstructionSet::Avx2
                                                       : InstructionSet::Portable);
}

// The functions ending in With run the build named by the caller instead of the best one, with the
// arguments of their namesakes otherwise unchanged. The choice is not checked against the
// processor; ask scatterBuildRuns first.
void tileDeviationsWith(ScatterBuild build, const TileView &tile, const double *shift, const double *scale,
                        const double *mean, double *y, int32_t capacity, double *sum)
{
    kernelsOf(build).deviations(tile, shift, scale, mean, y, capacity, sum);
}

void scatterUpdateWith(ScatterBuild build, double *s, int32_t d, const double *y, int32_t m, int32_t capacity,
                       const double *extraA, const double *extraB)
{
    kernelsOf(build).update(s, d, y, m, capacity, extraA, extraB);
}

void singleSumsWith(ScatterBuild build, const TileView &tile, bool masked, const double *shift, double *count,
                    double *sum, double *largest)
{
    kernelsOf(build).singleSums(tile, masked, shift, count, sum, largest);
}

void singleMomentsWith(ScatterBuild build, const TileView &tile, bool masked, const double *shift,
                       const double *scale, const double *mean, double *sum, double *squares)
{
    kernelsOf(build).singleMoments(tile, masked, shift, scale, mean, sum, squares);
}

} // namespace mthb

#if MTHB_DISPATCH_KERNELS
extern "C" {
// The loader's resolvers: they run before the library's constructors, so they
// initialise the processor model themselves (scatterBuildRuns).
SumsKernel mthb_resolveTileSums()
{
    // The loader binds tileSums to the pointer returned here, so later calls reach the kernel
    // without choosing again.
    return kernelsOf(bestBuild()).sums;
}
DeviationsKernel mthb_resolveTileDeviations()
{
    return kernelsOf(bestBuild()).deviations;
}
// Each resolver makes the choice anew, but on one processor bestBuild gives the same answer, so
// the update that reads the deviations comes from the same build as the kernel that wrote them.
UpdateKernel mthb_resolveScatterUpdate()
{
    return kernelsOf(bestBuild()).update;
}
SingleSumsKernel mthb_resolveSingleSums()
{
    return kernelsOf(bestBuild()).singleSums;
}
SingleMomentsKernel mthb_resolveSingleMoments()
{
    return kernelsOf(bestBuild()).singleMoments;
}
}

namespace mthb {
// The attribute finds its resolver by symbol name, which is why the resolvers have C linkage and
// are defined in this same source. The string is not checked against the kernel's meaning: naming
// another resolver would bind the wrong kernel.
void tileSums(const TileView &tile, const double *shift, double *sum, double *largest)
    __attribute__((ifunc("mthb_resolveTileSums")));
void tileDeviations(const TileView &tile, const double *shift, const double *scale, const double *mean, double *y,
                    int32_t capacity, double *sum) __attribute__((ifunc("mthb_resolveTileDeviations")));
void scatterUpdate(double *s, int32_t d, const double *y, int32_t m, int32_t capacity, const double *extraA,
                   const double *extraB) __attribute__((ifunc("mthb_resolveScatterUpdate")));
void singleSums(const TileView &tile, bool masked, const double *shift, double *count, double *sum, double *largest)
    __attribute__((ifunc("mthb_resolveSingleSums")));
void singleMoments(const TileView &tile, bool masked, const double *shift, const double *scale, const double *mean,
                   double *sum, double *squares) __attribute__((ifunc("mthb_resolveSingleMoments")));
} // namespace mthb
#else
namespace mthb {
// Without ifunc the processor is asked on every call, up to twice, and the kernels are fetched
// again. The work is per tile, not per row, which spreads that cost.
void tileSums(const TileView &tile, const double *shift, double *sum, double *largest)
{
    kernelsOf(bestBuild()).sums(tile, shift, sum, largest);
}
void tileDeviations(const TileView &tile, const double *shift, const double *scale, const double *mean, double *y,
                    int32_t capacity, double *sum)
{
    kernelsOf(bestBuild()).deviations(tile, shift, scale, mean, y, capacity, sum);
}
void scatterUpdate(double *s, int32_t d, const double *y, int32_t m, int32_t capacity, const double *extraA,
                   const double *extraB)
{
    kernelsOf(bestBuild()).update(s, d, y, m, capacity, extraA, extraB);
}
void singleSums(const TileView &tile, bool masked, const double *shift, double *count, double *sum, double *largest)
{
    kernelsOf(bestBuild()).singleSums(tile, masked, shift, count, sum, largest);
}
// The signature must stay equal to the ifunc declaration above and to the singleMoments member of
// ScatterKernels. A parameter added to one has to be added to all, and to singleMomentsWith, or
// one of the two configurations stops building.
void singleMoments(const TileView &tile, bool masked, const double *shift, const double *scale, const double *mean,
                   double *sum, double *squares)
{
    kernelsOf(bestBuild()).singleMoments(tile, masked, shift, scale, mean, sum, squares);
}
} // namespace mthb
#endif
