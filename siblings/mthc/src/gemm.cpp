// The product kernel for every x86-64 processor (SSE2, tiles of 4 x 4) and the
// choice among the builds: made when the module is loaded (an ifunc), or, under
// the sanitizers, whose runtimes are not ready when the loader runs a
// resolver, at each call.
#include "gemmKernel.hpp"

namespace {

void multiplySubtractPlain(int32_t m, int32_t n, int32_t k, const double *a, std::ptrdiff_t aRow,
                           std::ptrdiff_t aColumn, const double *b, std::ptrdiff_t bRow, std::ptrdiff_t bColumn,
                           double *c, std::ptrdiff_t ldc, double *work)
{
    Product<2, 4, 2>::run(m, n, k, a, aRow, aColumn, b, bRow, bColumn, c, ldc, work);
}

using Kernel = void (*)(int32_t, int32_t, int32_t, const double *, std::ptrdiff_t, std::ptrdiff_t, const double *,
                        std::ptrdiff_t, std::ptrdiff_t, double *, std::ptrdiff_t, double *);

Kernel kernelOf(cmath_detail::ProductBuild build)
{
    switch (build) {
#if CMATH_X86_KERNELS
    case cmath_detail::ProductBuild::Avx512:
        return cmath_detail::multiplySubtractAvx512;
    case cmath_detail::ProductBuild::Avx2:
        return cmath_detail::multiplySubtractAvx2;
#endif
    default:
        return multiplySubtractPlain;
    }
}

Kernel bestKernel()
{
    if (cmath_detail::productBuildRuns(cmath_detail::ProductBuild::Avx512))
        return kernelOf(cmath_detail::ProductBuild::Avx512);
    if (cmath_detail::productBuildRuns(cmath_detail::ProductBuild::Avx2))
        return kernelOf(cmath_detail::ProductBuild::Avx2);
    return multiplySubtractPlain;
}

} // namespace

namespace cmath_detail {

std::size_t productWorkspace(int32_t order)
{
    return Product<2, 4, 2>::workspace(order); // the same for every build
}

bool productBuildRuns(ProductBuild build)
{
#if CMATH_X86_KERNELS
    __builtin_cpu_init();
    switch (build) {
    case ProductBuild::Avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("fma");
    case ProductBuild::Avx2:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case ProductBuild::Plain:
        return true;
    }
    return false;
#else
    return build == ProductBuild::Plain;
#endif
}

void multiplySubtractWith(ProductBuild build, int32_t m, int32_t n, int32_t k, const double *a, std::ptrdiff_t aRow,
                          std::ptrdiff_t aColumn, const double *b, std::ptrdiff_t bRow, std::ptrdiff_t bColumn,
                          double *c, std::ptrdiff_t ldc, double *work)
{
    kernelOf(build)(m, n, k, a, aRow, aColumn, b, bRow, bColumn, c, ldc, work);
}

} // namespace cmath_detail

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__ELF__) &&                 \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" {
// The loader's resolver: it runs before the module's constructors and
// initialises the processor model itself (productBuildRuns).
Kernel cmath_resolveMultiplySubtract()
{
    return bestKernel();
}
}

namespace cmath_detail {
void multiplySubtract(int32_t m, int32_t n, int32_t k, const double *a, std::ptrdiff_t aRow, std::ptrdiff_t aColumn,
                      const double *b, std::ptrdiff_t bRow, std::ptrdiff_t bColumn, double *c, std::ptrdiff_t ldc,
                      double *work)
    __attribute__((ifunc("cmath_resolveMultiplySubtract")));
} // namespace cmath_detail
#else
namespace cmath_detail {
void multiplySubtract(int32_t m, int32_t n, int32_t k, const double *a, std::ptrdiff_t aRow, std::ptrdiff_t aColumn,
                      const double *b, std::ptrdiff_t bRow, std::ptrdiff_t bColumn, double *c, std::ptrdiff_t ldc,
                      double *work)
{
    bestKernel()(m, n, k, a, aRow, aColumn, b, bRow, bColumn, c, ldc, work);
}
} // namespace cmath_detail
#endif
