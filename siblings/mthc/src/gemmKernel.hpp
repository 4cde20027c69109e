// The product kernel as a template over the register shape, compiled once per
// instruction set by the files that include it (each with its set's compiler
// options). Everything here has internal linkage.
//
// The usual blocking: B is packed kc rows at a time into column slivers of NR
// (NV vectors of W lanes), A into row slivers of MR, and a micro-kernel keeps
// an MR x NR tile of C in MR * NV registers: per step of k it loads NV vectors
// of B, broadcasts MR entries of A and makes MR * NV independent
// multiply-adds. Slivers are padded with zeros, so the micro-kernel always
// computes a whole tile and only the valid part is subtracted from C.
#pragma once

#include "gemm.hpp"

#include <cstring>

namespace {

constexpr int32_t kDepth = 256;   // kc: rows of B (columns of A) per packed block
constexpr int32_t kRowBlock = 96; // mc: rows of A per packed block (a multiple of every MR)
constexpr int32_t kColumnBlock = 2048; // nc: columns of B per packed block (a multiple of every NR)
// Multiples of the NR and of the MR of every build (4, 8, 16 and 4, 6, 12), to
// which the packing space of a product is rounded, so one size serves all.
constexpr std::size_t kSliverColumns = 16;
constexpr std::size_t kSliverRows = 12;

constexpr std::size_t roundUp(std::size_t x, std::size_t multiple)
{
    return (x + multiple - 1) / multiple * multiple;
}

template <int W>
struct VectorOf {
    typedef double type __attribute__((vector_size(sizeof(double) * W)));
};

template <int W, int MR, int NV>
struct Product {
    using Vec = typename VectorOf<W>::type;
    static constexpr int NR = W * NV;
    static_assert(kRowBlock % MR == 0 && kColumnBlock % NR == 0, "packed blocks are whole slivers");
    static_assert(kSliverColumns % NR == 0 && kSliverRows % MR == 0, "one packing size serves every build");

    // Doubles of packed B for a product of n columns and depth k: kc rows of
    // whole slivers of every build (NR divides kSliverColumns).
    static std::size_t packedBSize(int32_t n, int32_t k)
    {
        const std::size_t kc = static_cast<std::size_t>(k < kDepth ? k : kDepth);
        const std::size_t nc = static_cast<std::size_t>(n < kColumnBlock ? n : kColumnBlock);
        return kc * roundUp(nc, kSliverColumns);
    }
    // Packing space for every product whose m, n and k are at most order:
    // packed B, then packed A (mc rows of whole slivers of every build).
    static std::size_t workspace(int32_t order)
    {
        const int32_t o = order > 0 ? order : 0;
        const std::size_t kc = static_cast<std::size_t>(o < kDepth ? o : kDepth);
        const std::size_t mc = static_cast<std::size_t>(o < kRowBlock ? o : kRowBlock);
        return packedBSize(o, o) + kc * roundUp(mc, kSliverRows);
    }

    // C (MR x NR at c, rows ldc apart) -= a sliver (kc x MR) times b sliver
    // (kc x NR) when the tile lies wholly inside C; otherwise the product goes
    // to tile and the caller subtracts its valid part.
    static __attribute__((always_inline)) inline void micro(const double *a, const double *b, int32_t kc,
                                                            double *tile, double *c, std::ptrdiff_t ldc, bool whole)
    {
        Vec acc[MR][NV];
#pragma GCC unroll 16
        for (int i = 0; i < MR; ++i)
#pragma GCC unroll 4
            for (int v = 0; v < NV; ++v)
                acc[i][v] = Vec{};
        for (int32_t p = 0; p < kc; ++p) {
            Vec bv[NV];
#pragma GCC unroll 4
            for (int v = 0; v < NV; ++v)
                std::memcpy(&bv[v], b + p * NR + v * W, sizeof(Vec));
#pragma GCC unroll 16
            for (int i = 0; i < MR; ++i) {
                const Vec ai = a[p * MR + i] - Vec{}; // one broadcast
#pragma GCC unroll 4
                for (int v = 0; v < NV; ++v)
                    acc[i][v] += ai * bv[v];
            }
        }
        if (whole) {
#pragma GCC unroll 16
            for (int i = 0; i < MR; ++i)
#pragma GCC unroll 4
                for (int v = 0; v < NV; ++v) {
                    Vec x;
                    std::memcpy(&x, c + i * ldc + v * W, sizeof(Vec));
                    x -= acc[i][v];
                    std::memcpy(c + i * ldc + v * W, &x, sizeof(Vec));
                }
            return;
        }
#pragma GCC unroll 16
        for (int i = 0; i < MR; ++i)
#pragma GCC unroll 4
            for (int v = 0; v < NV; ++v)
                std::memcpy(tile + i * NR + v * W, &acc[i][v], sizeof(Vec));
    }

    static __attribute__((always_inline)) inline void run(int32_t m, int32_t n, int32_t k, const double *a,
                                                          std::ptrdiff_t aRow, std::ptrdiff_t aColumn,
                                                          const double *b, std::ptrdiff_t bRow,
                                                          std::ptrdiff_t bColumn, double *c, std::ptrdiff_t ldc,
                                                          double *work)
    {
        double *packedB = work;
        double *packedA = work + packedBSize(n, k);
        double tile[MR * NR];
        for (int32_t jc = 0; jc < n; jc += kColumnBlock) {
            const int32_t nc = n - jc < kColumnBlock ? n - jc : kColumnBlock;
            for (int32_t pc = 0; pc < k; pc += kDepth) {
                const int32_t kc = k - pc < kDepth ? k - pc : kDepth;
                // B: slivers of NR columns, row after row, zero past n.
                for (int32_t jr = 0; jr < nc; jr += NR) {
                    double *to = packedB + static_cast<std::size_t>(jr) * kc;
                    const int32_t cols = nc - jr < NR ? nc - jr : NR;
                    for (int32_t p = 0; p < kc; ++p) {
                        const double *from = b + (pc + p) * bRow + (jc + jr) * bColumn;
                        for (int32_t j = 0; j < cols; ++j)
                            to[p * NR + j] = from[j * bColumn];
                        for (int32_t j = cols; j < NR; ++j)
                            to[p * NR + j] = 0.0;
                    }
                }
                for (int32_t ic = 0; ic < m; ic += kRowBlock) {
                    const int32_t mc = m - ic < kRowBlock ? m - ic : kRowBlock;
                    // A: slivers of MR rows, column after column, zero past m.
                    for (int32_t ir = 0; ir < mc; ir += MR) {
                        double *to = packedA + static_cast<std::size_t>(ir) * kc;
                        const int32_t rows = mc - ir < MR ? mc - ir : MR;
                        for (int32_t i = 0; i < rows; ++i) {
                            const double *from = a + (ic + ir + i) * aRow + pc * aColumn;
                            for (int32_t p = 0; p < kc; ++p)
                                to[p * MR + i] = from[p * aColumn];
                        }
                        for (int32_t i = rows; i < MR; ++i)
                            for (int32_t p = 0; p < kc; ++p)
                                to[p * MR + i] = 0.0;
                    }
                    for (int32_t jr = 0; jr < nc; jr += NR) {
                        const int32_t cols = nc - jr < NR ? nc - jr : NR;
                        for (int32_t ir = 0; ir < mc; ir += MR) {
                            const int32_t rows = mc - ir < MR ? mc - ir : MR;
                            double *to = c + (ic + ir) * ldc + jc + jr;
                            const bool whole = rows == MR && cols == NR;
                            micro(packedA + static_cast<std::size_t>(ir) * kc,
                                  packedB + static_cast<std::size_t>(jr) * kc, kc, tile, to, ldc, whole);
                            if (whole)
                                continue;
                            for (int32_t i = 0; i < rows; ++i)
                                for (int32_t j = 0; j < cols; ++j)
                                    to[i * ldc + j] -= tile[i * NR + j];
                        }
                    }
                }
            }
        }
    }
};

} // namespace
