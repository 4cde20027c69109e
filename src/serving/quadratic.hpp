// The quadratic forms of a block of deviations under one symmetric matrix:
// the arithmetic kernel of block scoring.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mthb {

// Rows of a block are handled in groups of this many; a block's deviations are
// padded with zeros to a multiple of it, so that every row takes the same
// arithmetic wherever it stands in a block.
inline constexpr int32_t kQuadraticTile = 32;

// q[r] = delta_r^T A delta_r for the rows r < rows of a block, A (p x p,
// symmetric) read from its upper triangle through its row pointers, delta_r
// = x_r - mean. The values are stored feature by feature: x[k * stride + r] is
// feature k of row r, stride at least rows rounded up to kQuadraticTile, the
// padding rows finite (their forms are not written).
// The deviations are formed in delta (p x stride); with mean null, x holds
// them already and delta is not used.
// What a pass over values found: the largest magnitude of the finite ones, and
// whether some are NaN or infinite.
struct ValueStats {
    double magnitude;
    bool nan;
    bool infinite;
};

// Folds x[0 .. count) into stats (stats keeps what it held).
void valueStats(const double *x, std::size_t count, ValueStats *stats);

// The build chosen for this processor does the work.
void quadraticForms(double *const *a, int32_t p, const double *x, const double *mean, double *delta,
                    std::size_t stride, int32_t rows, double *q);

// For the rows r < rows of a block, out[r * outStride] += the sum over j <
// count of weight[j] (x_jr - mean[j])^2, x_jr = x[(feature[j] - first) *
// stride + r]: sets of one feature each, stored feature by feature as above
// (stride at least rows rounded up to kQuadraticTile, padding rows finite).
void weightedSquares(const double *x, std::size_t stride, int32_t first, const int32_t *feature, const double *mean,
                     const double *weight, int32_t count, int32_t rows, double *out, std::size_t outStride);

// The kernels of one build, each compiled for its instruction set.
struct QuadraticKernels {
    void (*forms)(double *const *, int32_t, const double *, const double *, double *, std::size_t, int32_t, double *);
    void (*stats)(const double *, std::size_t, ValueStats *);
    void (*squares)(const double *, std::size_t, int32_t, const int32_t *, const double *, const double *, int32_t,
                    int32_t, double *, std::size_t);
};

// Whether the builds for AVX2 and AVX-512 are compiled in (x86-64 with GCC or
// Clang); each lives in a file compiled for its instruction set.
#if defined(__x86_64__) && defined(__GNUC__)
#define MTHB_X86_KERNELS 1
QuadraticKernels quadraticKernelsAvx512();
QuadraticKernels quadraticKernelsAvx2();
#else
#define MTHB_X86_KERNELS 0
#endif

// The builds of the kernel, for tests and benchmarks that compare them.
enum class QuadraticBuild { Plain, Avx2, Avx512 };
bool quadraticBuildRuns(QuadraticBuild build); // built in and supported by this processor
QuadraticBuild bestQuadraticBuild();
void quadraticFormsWith(QuadraticBuild build, double *const *a, int32_t p, const double *x, const double *mean,
                        double *delta, std::size_t stride, int32_t rows, double *q);
void valueStatsWith(QuadraticBuild build, const double *x, std::size_t count, ValueStats *stats);
void weightedSquaresWith(QuadraticBuild build, const double *x, std::size_t stride, int32_t first,
                         const int32_t *feature, const double *mean, const double *weight, int32_t count,
                         int32_t rows, double *out, std::size_t outStride);

} // namespace mthb
