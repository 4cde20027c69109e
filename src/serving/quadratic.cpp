// The quadratic forms of a block, a tile of rows at a time: for each tile one
// pass over the upper triangle of A, each entry A_kl read once and multiplied
// by the tile's deviations, in loops the compiler turns into vector
// instructions.
#include "serving/quadratic.hpp"

#include "frame/dispatch.hpp"

namespace {

constexpr int32_t kTile = mthb::kQuadraticTile;

// q[t] = delta_t^T A delta_t for one tile: sum_k d_k (A_kk d_k + 2 sum_{l>k} A_kl d_l).
// Built twice where the compiler and the C library support it: for processors
// with AVX2 and FMA, chosen when the library is loaded on such a processor,
// and for every x86-64 processor.
#if MTHB_DISPATCH_KERNELS
__attribute__((target_clones("arch=x86-64-v3", "default"), noinline))
#endif
void tileQuadratic(double *const *a, const double *delta, std::size_t stride, int32_t n, double *q)
{
    double total[kTile] = {};
    for (int32_t k = 0; k < n; ++k) {
        const double *row = a[k];
        double off[kTile] = {};
        for (int32_t l = k + 1; l < n; ++l) {
            const double akl = row[l];
            const double *dl = delta + static_cast<std::size_t>(l) * stride;
            for (int32_t t = 0; t < kTile; ++t)
                off[t] += akl * dl[t];
        }
        const double *dk = delta + static_cast<std::size_t>(k) * stride;
        const double akk = row[k];
        for (int32_t t = 0; t < kTile; ++t)
            total[t] += dk[t] * (akk * dk[t] + 2.0 * off[t]);
    }
    for (int32_t t = 0; t < kTile; ++t)
        q[t] = total[t];
}

} // namespace

namespace mthb {

void quadraticForms(double *const *a, int32_t p, const double *delta, std::size_t stride, int32_t rows,
                    double *q)
{
    for (int32_t first = 0; first < rows; first += kTile) {
        double tile[kTile];
        tileQuadratic(a, delta + first, stride, p, tile);
        const int32_t count = rows - first < kTile ? rows - first : kTile;
        for (int32_t t = 0; t < count; ++t)
            q[first + t] = tile[t];
    }
}

} // namespace mthb
