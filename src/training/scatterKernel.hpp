// The tile kernels of block training as templates over the vector width and
// the register shape, compiled once per instruction set by the files that
// include them (each with its set's compiler options). Everything here has
// internal linkage.
//
// The product: the scatter's upper triangle is cut into blocks of MR rows and
// NR = NV W columns; a block's MR x NR sums stay in MR * NV registers while the
// rows of the tile stream past: per row, NV vectors of features (the block's
// columns, one sliver) and MR broadcasts (its rows, within one sliver, as MR
// divides NR), MR * NV independent multiply-adds. The tile is walked in panels
// of slivers that stay in the second-level cache while every block row meets
// them. Small sets take a narrower sliver (NV = 1), so that a set of 8
// features is one block of 8 x 8.
#pragma once

#include "training/scatter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

template <int W>
struct Lanes {
    typedef double type __attribute__((vector_size(sizeof(double) * W)));
};

template <int W>
inline typename Lanes<W>::type load(const double *p)
{
    typename Lanes<W>::type v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <int W>
inline void store(double *p, typename Lanes<W>::type v)
{
    std::memcpy(p, &v, sizeof v);
}

template <int W>
inline typename Lanes<W>::type magnitude(typename Lanes<W>::type v)
{
    return v < 0.0 ? -v : v;
}

template <int W>
inline typename Lanes<W>::type larger(typename Lanes<W>::type a, typename Lanes<W>::type b)
{
    return a > b ? a : b;
}

inline const double *rowOf(const mthb::TileView &tile, int32_t t)
{
    const int32_t r = tile.pick != nullptr ? tile.pick[t] : t;
    return tile.rows + static_cast<std::size_t>(r) * tile.stride;
}

// Where feature k of row t goes among slivers of NR features.
template <int NR>
inline std::size_t sliverAt(int32_t k, int32_t t, int32_t capacity)
{
    const std::size_t q = static_cast<std::size_t>(k / NR);
    return (q * static_cast<std::size_t>(capacity) + static_cast<std::size_t>(t)) * NR +
           static_cast<std::size_t>(k % NR);
}

template <int W>
struct Totals {
    using Vec = typename Lanes<W>::type;

    static void run(const mthb::TileView &tile, const double *shift, double *sum, double *largest)
    {
        int32_t k = 0;
        if (tile.first >= 0) {
            for (; k + W <= tile.d; k += W) {
                const Vec s = load<W>(shift + k);
                Vec total{}, most{};
                for (int32_t t = 0; t < tile.m; ++t) {
                    const Vec e = load<W>(rowOf(tile, t) + tile.first + k) - s;
                    total += e;
                    most = larger<W>(most, magnitude<W>(e));
                }
                store<W>(sum + k, total);
                store<W>(largest + k, most);
            }
        }
        for (; k < tile.d; ++k) {
            const int32_t column = tile.first >= 0 ? tile.first + k : tile.columns[k];
            double total = 0.0, most = 0.0;
            for (int32_t t = 0; t < tile.m; ++t) {
                const double e = rowOf(tile, t)[column] - shift[k];
                total += e;
                most = std::fabs(e) > most ? std::fabs(e) : most;
            }
            sum[k] = total;
            largest[k] = most;
        }
    }
};

// The sets of one feature each, taken together: feature k of the tile's run
// of columns is a set of its own, the features in the lanes. Groups of V
// vectors of W features while they last (V independent sums per row), then
// single vectors, then narrower ones down to one lane. Masked: a NaN value
// counts for nothing in its feature's sums (the row still counts for the
// others).
template <bool Masked>
struct Singles {
    template <int W>
    using Vec = typename Lanes<W>::type;

    template <int W>
    static inline Vec<W> kept(Vec<W> x, Vec<W> v)
    {
        if constexpr (Masked)
            return x == x ? v : Vec<W>{};
        else
            return v;
    }

    template <int W, int V>
    static void sums(const mthb::TileView &tile, int32_t k, const double *shift, double *count, double *sum,
                     double *largest)
    {
        for (; k + V * W <= tile.d; k += V * W) {
            Vec<W> s[V], total[V], most[V], n[V];
#pragma GCC unroll 4
            for (int v = 0; v < V; ++v) {
                s[v] = load<W>(shift + k + v * W);
                total[v] = most[v] = n[v] = Vec<W>{};
            }
            for (int32_t t = 0; t < tile.m; ++t) {
                const double *row = rowOf(tile, t) + tile.first + k;
#pragma GCC unroll 4
                for (int v = 0; v < V; ++v) {
                    const Vec<W> x = load<W>(row + v * W);
                    const Vec<W> e = kept<W>(x, x - s[v]);
                    total[v] += e;
                    most[v] = larger<W>(most[v], magnitude<W>(e));
                    if constexpr (Masked)
                        n[v] += kept<W>(x, Vec<W>{} + 1.0);
                }
            }
#pragma GCC unroll 4
            for (int v = 0; v < V; ++v) {
                store<W>(sum + k + v * W, total[v]);
                store<W>(largest + k + v * W, most[v]);
                store<W>(count + k + v * W, Masked ? n[v] : Vec<W>{} + static_cast<double>(tile.m));
            }
        }
        if constexpr (V > 1)
            sums<W, 1>(tile, k, shift, count, sum, largest);
        else if constexpr (W > 1)
            sums<W / 2, 1>(tile, k, shift, count, sum, largest);
    }

    template <int W, int V>
    static void moments(const mthb::TileView &tile, int32_t k, const double *shift, const double *scale,
                        const double *mean, double *sum, double *squares)
    {
        for (; k + V * W <= tile.d; k += V * W) {
            Vec<W> s[V], f[V], c[V], total[V], square[V];
#pragma GCC unroll 4
            for (int v = 0; v < V; ++v) {
                s[v] = load<W>(shift + k + v * W);
                f[v] = load<W>(scale + k + v * W);
                c[v] = load<W>(mean + k + v * W);
                total[v] = square[v] = Vec<W>{};
            }
            for (int32_t t = 0; t < tile.m; ++t) {
                const double *row = rowOf(tile, t) + tile.first + k;
#pragma GCC unroll 4
                for (int v = 0; v < V; ++v) {
                    const Vec<W> x = load<W>(row + v * W);
                    const Vec<W> y = kept<W>(x, (x - s[v]) * f[v] - c[v]);
                    total[v] += y;
                    square[v] += y * y;
                }
            }
#pragma GCC unroll 4
            for (int v = 0; v < V; ++v) {
                store<W>(sum + k + v * W, total[v]);
                store<W>(squares + k + v * W, square[v]);
            }
        }
        if constexpr (V > 1)
            moments<W, 1>(tile, k, shift, scale, mean, sum, squares);
        else if constexpr (W > 1)
            moments<W / 2, 1>(tile, k, shift, scale, mean, sum, squares);
    }
};

template <int W, int MR, int NV>
struct Scatter {
    using Vec = typename Lanes<W>::type;
    static constexpr int NR = W * NV;
    static_assert(NR % MR == 0 && mthb::kSliverPad % NR == 0, "a block's rows lie in one sliver");

    static void deviations(const mthb::TileView &tile, const double *shift, const double *scale, const double *mean,
                           double *y, int32_t capacity, double *sum)
    {
        const int32_t d = tile.d;
        int32_t k = 0;
        if (tile.first >= 0) {
            for (; k + W <= d; k += W) {
                const Vec s = load<W>(shift + k), f = load<W>(scale + k), c = load<W>(mean + k);
                Vec total{};
                for (int32_t t = 0; t < tile.m; ++t) {
                    const Vec v = (load<W>(rowOf(tile, t) + tile.first + k) - s) * f - c;
                    store<W>(y + sliverAt<NR>(k, t, capacity), v);
                    total += v;
                }
                store<W>(sum + k, total);
            }
        }
        for (; k < d; ++k) {
            const int32_t column = tile.first >= 0 ? tile.first + k : tile.columns[k];
            double total = 0.0;
            for (int32_t t = 0; t < tile.m; ++t) {
                const double v = (rowOf(tile, t)[column] - shift[k]) * scale[k] - mean[k];
                y[sliverAt<NR>(k, t, capacity)] = v;
                total += v;
            }
            sum[k] = total;
        }
        // The features past d in the last sliver are zero.
        for (int32_t z = d; z % NR != 0; ++z)
            for (int32_t t = 0; t < tile.m; ++t)
                y[sliverAt<NR>(z, t, capacity)] = 0.0;
    }

    // The block of rows i0 .. i0 + MR - 1 and columns j0 .. j0 + NR - 1: a
    // points at feature i0 of row 0 of its sliver, b at row 0 of sliver j0.
    static __attribute__((always_inline)) inline void block(const double *a, const double *b, int32_t m,
                                                            const double *ea, const double *eb, std::size_t stride,
                                                            double *s)
    {
        Vec acc[MR][NV];
#pragma GCC unroll 16
        for (int i = 0; i < MR; ++i)
#pragma GCC unroll 4
            for (int v = 0; v < NV; ++v)
                acc[i][v] = Vec{};
        for (int32_t t = 0; t < m; ++t) {
            Vec bv[NV];
#pragma GCC unroll 4
            for (int v = 0; v < NV; ++v)
                bv[v] = load<W>(b + static_cast<std::size_t>(t) * NR + v * W);
#pragma GCC unroll 16
            for (int i = 0; i < MR; ++i) {
                const Vec ai = a[static_cast<std::size_t>(t) * NR + i] - Vec{}; // one broadcast
#pragma GCC unroll 4
                for (int v = 0; v < NV; ++v)
                    acc[i][v] += ai * bv[v];
            }
        }
        for (int e = 0; e < 2; ++e) {
            Vec bv[NV];
#pragma GCC unroll 4
            for (int v = 0; v < NV; ++v)
                bv[v] = load<W>(eb + e * stride + v * W);
#pragma GCC unroll 16
            for (int i = 0; i < MR; ++i) {
                const Vec ai = ea[e * stride + i] - Vec{};
#pragma GCC unroll 4
                for (int v = 0; v < NV; ++v)
                    acc[i][v] += ai * bv[v];
            }
        }
#pragma GCC unroll 16
        for (int i = 0; i < MR; ++i)
#pragma GCC unroll 4
            for (int v = 0; v < NV; ++v) {
                double *to = s + i * stride + v * W;
                store<W>(to, load<W>(to) + acc[i][v]);
            }
    }

    // A narrow set, entry by entry (stride d).
    static void updateEntries(double *s, int32_t d, const double *y, int32_t m, int32_t capacity,
                              const double *extraA, const double *extraB)
    {
        const std::size_t stride = static_cast<std::size_t>(d);
        for (int32_t k = 0; k < d; ++k)
            for (int32_t l = k; l < d; ++l) {
                double total = 0.0;
                for (int32_t t = 0; t < m; ++t)
                    total += y[sliverAt<NR>(k, t, capacity)] * y[sliverAt<NR>(l, t, capacity)];
                for (int e = 0; e < 2; ++e)
                    total += extraA[e * stride + k] * extraB[e * stride + l];
                s[k * stride + l] += total;
            }
    }

    static void update(double *s, int32_t d, const double *y, int32_t m, int32_t capacity, const double *extraA,
                       const double *extraB)
    {
        if (d < mthb::kNarrowSet) {
            updateEntries(s, d, y, m, capacity, extraA, extraB);
            return;
        }
        const std::size_t stride = mthb::padFeatures(d);
        const int32_t slivers = (d + NR - 1) / NR;
        const std::size_t sliver = static_cast<std::size_t>(capacity) * NR;
        // Panels of about 256 KiB of slivers.
        const int32_t panel = std::max<int32_t>(1, static_cast<int32_t>(32768 / sliver));
        for (int32_t p0 = 0; p0 < slivers; p0 += panel) {
            const int32_t p1 = std::min(slivers, p0 + panel);
            for (int32_t i0 = 0; i0 < d && i0 < p1 * NR; i0 += MR) {
                const double *a = y + static_cast<std::size_t>(i0 / NR) * sliver + i0 % NR;
                for (int32_t q = std::max(p0, i0 / NR); q < p1; ++q)
                    block(a, y + static_cast<std::size_t>(q) * sliver, m, extraA + i0, extraB + q * NR, stride,
                          s + static_cast<std::size_t>(i0) * stride + static_cast<std::size_t>(q) * NR);
            }
        }
    }
};

// A build: the sliver of small sets (up to W * NVs features) and of the others.
template <int W, int MRs, int NVs, int MRl, int NVl>
struct Build {
    using Small = Scatter<W, MRs, NVs>;
    using Large = Scatter<W, MRl, NVl>;

    static void sums(const mthb::TileView &tile, const double *shift, double *sum, double *largest)
    {
        Totals<W>::run(tile, shift, sum, largest);
    }
    static void singleSums(const mthb::TileView &tile, bool masked, const double *shift, double *count,
                           double *sum, double *largest)
    {
        if (masked)
            Singles<true>::sums<W, 4>(tile, 0, shift, count, sum, largest);
        else
            Singles<false>::sums<W, 4>(tile, 0, shift, count, sum, largest);
    }
    static void singleMoments(const mthb::TileView &tile, bool masked, const double *shift, const double *scale,
                              const double *mean, double *sum, double *squares)
    {
        if (masked)
            Singles<true>::moments<W, 4>(tile, 0, shift, scale, mean, sum, squares);
        else
            Singles<false>::moments<W, 4>(tile, 0, shift, scale, mean, sum, squares);
    }
    static mthb::ScatterKernels kernels() { return {sums, deviations, update, singleSums, singleMoments}; }
    static void deviations(const mthb::TileView &tile, const double *shift, const double *scale, const double *mean,
                           double *y, int32_t capacity, double *sum)
    {
        if (tile.d <= Small::NR)
            Small::deviations(tile, shift, scale, mean, y, capacity, sum);
        else
            Large::deviations(tile, shift, scale, mean, y, capacity, sum);
    }
    static void update(double *s, int32_t d, const double *y, int32_t m, int32_t capacity, const double *extraA,
                       const double *extraB)
    {
        if (d <= Small::NR)
            Small::update(s, d, y, m, capacity, extraA, extraB);
        else
            Large::update(s, d, y, m, capacity, extraA, extraB);
    }
};

} // namespace
