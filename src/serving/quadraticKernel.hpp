// The quadratic-form kernel as a template over the register shape, compiled
// once per instruction set by the files that include it (each with the
// compiler options of its set, so that the vector code is that set's own).
// Everything here has internal linkage: no build shares code with another.
#pragma once

#include "serving/quadratic.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

#define MTHB_ALWAYS_INLINE __attribute__((always_inline)) inline

// W doubles in one register.
template <int W>
struct VectorOf {
    typedef double type __attribute__((vector_size(sizeof(double) * W)));
    typedef long long mask __attribute__((vector_size(sizeof(long long) * W)));
};

template <int W, int R, int C>
struct Kernel {
    using Vec = typename VectorOf<W>::type;
    static_assert(sizeof(Vec) == sizeof(double) * W, "a vector of W doubles");
    static constexpr int kRows = W * R;
    static_assert(mthb::kQuadraticTile % kRows == 0, "a tile of the interface is whole kernel tiles");

    // Every lane s (one broadcast).
    // s - 0 is s exactly (a negative zero included): one broadcast.
    static MTHB_ALWAYS_INLINE void splat(Vec &v, double s) { v = s - Vec{}; }

    // The k in [k0, k0 + c) of one tile: their off-diagonal sums, then their
    // share of the forms, added to total.
    template <int c>
    static MTHB_ALWAYS_INLINE void step(double *const *a, int32_t p, int32_t k0, const double *delta,
                                        std::size_t stride, Vec (&total)[R])
    {
        const double *rowK[c];
#pragma GCC unroll 8
        for (int j = 0; j < c; ++j)
            rowK[j] = a[k0 + j];
        Vec off[c][R];
#pragma GCC unroll 8
        for (int j = 0; j < c; ++j)
#pragma GCC unroll 8
            for (int r = 0; r < R; ++r)
                off[j][r] = Vec{};
        // Within the block of k: l from k0 + 1 to k0 + c - 1, for the k below l.
#pragma GCC unroll 8
        for (int l = 1; l < c; ++l) {
            const double *dl = delta + static_cast<std::size_t>(k0 + l) * stride;
            Vec d[R];
#pragma GCC unroll 8
            for (int r = 0; r < R; ++r)
                std::memcpy(&d[r], dl + r * W, sizeof(Vec));
#pragma GCC unroll 8
            for (int j = 0; j < l; ++j) {
                Vec b;
                splat(b, rowK[j][k0 + l]);
#pragma GCC unroll 8
                for (int r = 0; r < R; ++r)
                    off[j][r] += b * d[r];
            }
        }
        // Past the block: every l.
        for (int32_t l = k0 + c; l < p; ++l) {
            const double *dl = delta + static_cast<std::size_t>(l) * stride;
            Vec d[R];
#pragma GCC unroll 8
            for (int r = 0; r < R; ++r)
                std::memcpy(&d[r], dl + r * W, sizeof(Vec));
#pragma GCC unroll 8
            for (int j = 0; j < c; ++j) {
                Vec b;
                splat(b, rowK[j][l]);
#pragma GCC unroll 8
                for (int r = 0; r < R; ++r)
                    off[j][r] += b * d[r];
            }
        }
#pragma GCC unroll 8
        for (int j = 0; j < c; ++j) {
            const double *dk = delta + static_cast<std::size_t>(k0 + j) * stride;
            Vec akk;
            splat(akk, rowK[j][k0 + j]);
#pragma GCC unroll 8
            for (int r = 0; r < R; ++r) {
                Vec d;
                std::memcpy(&d, dk + r * W, sizeof(Vec));
                total[r] += d * (akk * d + 2.0 * off[j][r]);
            }
        }
    }

    static MTHB_ALWAYS_INLINE void run(double *const *a, int32_t p, const double *x, const double *mean,
                                       double *delta, std::size_t stride, int32_t rows, double *q)
    {
        // The deviations, feature by feature over the padded rows.
        const std::size_t padded = (static_cast<std::size_t>(rows) + mthb::kQuadraticTile - 1) /
                                   mthb::kQuadraticTile * mthb::kQuadraticTile;
        if (mean != nullptr) {
            for (int32_t k = 0; k < p; ++k) {
                Vec mu;
                splat(mu, mean[k]);
                const double *from = x + static_cast<std::size_t>(k) * stride;
                double *to = delta + static_cast<std::size_t>(k) * stride;
                for (std::size_t r = 0; r < padded; r += W) {
                    Vec v;
                    std::memcpy(&v, from + r, sizeof v);
                    v -= mu;
                    std::memcpy(to + r, &v, sizeof v);
                }
            }
        } else {
            delta = const_cast<double *>(x);
        }
        for (int32_t first = 0; first < rows; first += kRows) {
            Vec total[R];
#pragma GCC unroll 8
            for (int r = 0; r < R; ++r)
                total[r] = Vec{};
            const double *tile = delta + first;
            int32_t k0 = 0;
            for (; k0 + C <= p; k0 += C)
                step<C>(a, p, k0, tile, stride, total);
            static_assert(C <= 4, "the remainder below covers C up to 4");
            switch (p - k0) {
            case 3:
                step<3>(a, p, k0, tile, stride, total);
                break;
            case 2:
                step<2>(a, p, k0, tile, stride, total);
                break;
            case 1:
                step<1>(a, p, k0, tile, stride, total);
                break;
            default:
                break;
            }
            double forms[kRows];
            std::memcpy(forms, total, sizeof forms);
            const int32_t count = rows - first < kRows ? rows - first : kRows;
            for (int32_t t = 0; t < count; ++t)
                q[first + t] = forms[t];
        }
    }
};

// The sum over sets of one feature each of their weighted squared deviations,
// rows in the lanes as above: tiles of W * R rows, each set's deviations of a
// tile loaded once, its mean and weight broadcast, R independent sums.
template <int W, int R>
struct WeightedSquares {
    using Vec = typename VectorOf<W>::type;
    static constexpr int kRows = W * R;
    static_assert(mthb::kQuadraticTile % kRows == 0, "a tile of the interface is whole kernel tiles");

    static MTHB_ALWAYS_INLINE void splat(Vec &v, double s) { v = s - Vec{}; }

    static MTHB_ALWAYS_INLINE void run(const double *x, std::size_t stride, int32_t first, const int32_t *feature,
                                       const double *mean, const double *weight, int32_t count, int32_t rows,
                                       double *out, std::size_t outStride)
    {
        for (int32_t r0 = 0; r0 < rows; r0 += kRows) {
            Vec total[R];
#pragma GCC unroll 8
            for (int r = 0; r < R; ++r)
                total[r] = Vec{};
            for (int32_t j = 0; j < count; ++j) {
                const double *xj = x + static_cast<std::size_t>(feature[j] - first) * stride + r0;
                Vec mu, w;
                splat(mu, mean[j]);
                splat(w, weight[j]);
#pragma GCC unroll 8
                for (int r = 0; r < R; ++r) {
                    Vec d;
                    std::memcpy(&d, xj + r * W, sizeof d);
                    d -= mu;
                    total[r] += (w * d) * d;
                }
            }
            double sums[kRows];
            std::memcpy(sums, total, sizeof sums);
            const int32_t n = rows - r0 < kRows ? rows - r0 : kRows;
            for (int32_t t = 0; t < n; ++t)
                out[static_cast<std::size_t>(r0 + t) * outStride] += sums[t];
        }
    }
};

// The pass over values of block scoring's check: two registers of W values a
// step, the magnitudes' maximum and the NaN and infinity tests lane by lane,
// reduced once at the end.
template <int W>
struct Stats {
    using Vec = typename VectorOf<W>::type;
    using Mask = typename VectorOf<W>::mask;

    static MTHB_ALWAYS_INLINE void run(const double *x, std::size_t count, mthb::ValueStats *stats)
    {
        const Mask magnitudeBits = Mask{} + 0x7fffffffffffffffLL;
        const Vec infinity = __builtin_inf() - Vec{};
        Vec high[2] = {Vec{}, Vec{}};
        Mask nan{}, infinite{};
        std::size_t i = 0;
        for (; i + 2 * W <= count; i += 2 * W) {
#pragma GCC unroll 2
            for (int h = 0; h < 2; ++h) {
                Vec v;
                std::memcpy(&v, x + i + static_cast<std::size_t>(h * W), sizeof v);
                const Vec a = (Vec)((Mask)v & magnitudeBits);
                nan |= a != a;
                infinite |= a == infinity;
                high[h] = a > high[h] ? a : high[h]; // a NaN compares false
            }
        }
        double magnitude = stats->magnitude;
        bool anyNan = stats->nan, anyInfinite = stats->infinite;
        for (int l = 0; l < W; ++l) {
            for (int h = 0; h < 2; ++h)
                magnitude = high[h][l] > magnitude && high[h][l] != __builtin_inf() ? high[h][l] : magnitude;
            anyNan = anyNan || nan[l] != 0;
            anyInfinite = anyInfinite || infinite[l] != 0;
        }
        for (; i < count; ++i) {
            const double a = __builtin_fabs(x[i]);
            anyNan = anyNan || a != a;
            anyInfinite = anyInfinite || a == __builtin_inf();
            magnitude = a > magnitude && a != __builtin_inf() ? a : magnitude;
        }
        *stats = mthb::ValueStats{magnitude, anyNan, anyInfinite};
    }
};

// A build: the kernels for vectors of W doubles, the quadratic forms in
// tiles of R rows by C values of k, the weighted squares in tiles of RS rows.
template <int W, int R, int C, int RS>
struct Build {
    static void forms(double *const *a, int32_t p, const double *x, const double *mean, double *delta,
                      std::size_t stride, int32_t rows, double *q)
    {
        Kernel<W, R, C>::run(a, p, x, mean, delta, stride, rows, q);
    }
    static void stats(const double *x, std::size_t count, mthb::ValueStats *stats) { Stats<W>::run(x, count, stats); }
    static void squares(const double *x, std::size_t stride, int32_t first, const int32_t *feature, const double *mean,
                        const double *weight, int32_t count, int32_t rows, double *out, std::size_t outStride)
    {
        WeightedSquares<W, RS>::run(x, stride, first, feature, mean, weight, count, rows, out, outStride);
    }
    static mthb::QuadraticKernels kernels() { return {forms, stats, squares}; }
};

} // namespace
