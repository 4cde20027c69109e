// The arithmetic of block training on one tile of rows of one feature set:
// the deviations' sums, the scaled deviations laid out for the product
// kernel, and the symmetric rank-k update of the scatter.
//
// A tile holds up to a few hundred rows of a class, row after row; a feature
// set reads d of its columns, either a contiguous run or any positions, from
// the rows a pick list names (all rows when there is none). The deviations
// y = (x - shift) * scale - mean are stored in slivers of NR features: sliver
// q holds features q NR .. q NR + NR - 1 of every row, row after row, so that
// the product kernel reads NR features of a row as whole vectors and MR of
// them as broadcasts, without packing. Features past d are zero.
//
// Three builds, as for block scoring: AVX-512 (8 lanes), AVX2 with FMA (4)
// and SSE2 (2), chosen when the library is loaded (under the sanitizers, at
// each call). Every build takes the same values to the same sums, in the same
// order per entry; the builds differ in rounding only (FMA).
#pragma once

#include <cstddef>
#include <cstdint>

namespace mthb {

// The widest sliver of any build, to which the deviations' rows and the
// scatter's rows and columns are rounded up: one layout of memory serves every
// build (each fills it with its own sliver width, which divides this one).
inline constexpr int32_t kSliverPad = 16;

constexpr std::size_t padFeatures(int32_t d)
{
    return (static_cast<std::size_t>(d) + kSliverPad - 1) / kSliverPad * kSliverPad;
}

// Doubles of deviations for a tile of capacity rows of d features.
constexpr std::size_t deviationDoubles(int32_t capacity, int32_t d)
{
    return static_cast<std::size_t>(capacity) * padFeatures(d);
}

// Sets of fewer features take the scatter entry by entry, stored as d x d;
// the others in register blocks, stored as padFeatures(d) squared (the blocks
// write whole rows and columns of every build's slivers).
inline constexpr int32_t kNarrowSet = 8;

constexpr std::size_t scatterStride(int32_t d)
{
    return d < kNarrowSet ? static_cast<std::size_t>(d) : padFeatures(d);
}

// One feature set's rows of a tile.
struct TileView {
    const double *rows;  // row t of the tile at rows + t * stride
    std::size_t stride;  // doubles from one row to the next
    const int32_t *pick; // the m rows of the tile to read, or null for rows 0 .. m - 1
    int32_t m;
    int32_t first;          // the set's features are columns first .. first + d - 1, or -1:
    const int32_t *columns; // the columns of the set's features, when first is -1
    int32_t d;
};

// For every feature k: sum[k] = the sum over the rows of x_k - shift[k], and
// largest[k] = the largest |x_k - shift[k]| (both overwritten).
void tileSums(const TileView &tile, const double *shift, double *sum, double *largest);

// y_k = (x_k - shift[k]) * scale[k] - mean[k] for every row into y (slivers
// of capacity rows; see above), and sum[k] = the sum of the y_k.
void tileDeviations(const TileView &tile, const double *shift, const double *scale, const double *mean, double *y,
                    int32_t capacity, double *sum);

// The sets of one feature each of a tile, taken together: feature k of the
// tile's run of columns (first >= 0, no pick list) is a set of its own, over
// the rows where its value is not NaN when masked (a NaN skips that feature
// only), else over all m rows. count[k] = those rows, sum[k] = the sum of
// x_k - shift[k] and largest[k] = the largest |x_k - shift[k]| over them.
void singleSums(const TileView &tile, bool masked, const double *shift, double *count, double *sum,
                double *largest);

// Over the same rows, y_k = (x_k - shift[k]) * scale[k] - mean[k]: sum[k] =
// the sum of the y_k, squares[k] = the sum of their squares (in row order,
// as scatterUpdate takes them).
void singleMoments(const TileView &tile, bool masked, const double *shift, const double *scale, const double *mean,
                   double *sum, double *squares);

// The upper triangle of the scatter (rows and columns 0 .. d - 1 of s, row i
// at s + i * stride, stride = scatterStride(d); the entries below the
// diagonal within a block of the kernel are written too, and mean nothing) +=
// sum over the m rows of y y^T + a_0 b_0^T + a_1 b_1^T, where a_e and b_e are
// rows of d features at extraA + e * stride and extraB + e * stride (zero
// past d). s holds stride rows.
void scatterUpdate(double *s, int32_t d, const double *y, int32_t m, int32_t capacity, const double *extraA,
                   const double *extraB);

// The builds, for the tests that compare them.
enum class ScatterBuild { Plain, Avx2, Avx512 };
bool scatterBuildRuns(ScatterBuild build);
void tileDeviationsWith(ScatterBuild build, const TileView &tile, const double *shift, const double *scale,
                        const double *mean, double *y, int32_t capacity, double *sum);
void scatterUpdateWith(ScatterBuild build, double *s, int32_t d, const double *y, int32_t m, int32_t capacity,
                       const double *extraA, const double *extraB);
void singleSumsWith(ScatterBuild build, const TileView &tile, bool masked, const double *shift, double *count,
                    double *sum, double *largest);
void singleMomentsWith(ScatterBuild build, const TileView &tile, bool masked, const double *shift,
                       const double *scale, const double *mean, double *sum, double *squares);

// The kernels of one build, each compiled for its instruction set.
struct ScatterKernels {
    void (*sums)(const TileView &, const double *, double *, double *);
    void (*deviations)(const TileView &, const double *, const double *, const double *, double *, int32_t, double *);
    void (*update)(double *, int32_t, const double *, int32_t, int32_t, const double *, const double *);
    void (*singleSums)(const TileView &, bool, const double *, double *, double *, double *);
    void (*singleMoments)(const TileView &, bool, const double *, const double *, const double *, double *, double *);
};

#if defined(__x86_64__) && defined(__GNUC__)
#define MTHB_SCATTER_X86 1
ScatterKernels scatterKernelsAvx512();
ScatterKernels scatterKernelsAvx2();
#else
#define MTHB_SCATTER_X86 0
#endif

} // namespace mthb
