// Block training (foldRows.hpp): tiles of a class's rows gathered into
// contiguous scratch memory, each tile's statistics formed in two passes over
// it and merged exactly, then the library's exact centred merge into the
// set's density.
#include "training/foldRows.hpp"

#include "frame/frame.hpp"
#include "normal/density.hpp"
#include "normal/statisticsMerge.hpp"

#include <cmath>
#include <cstring>

namespace {

// The tiles are folded in the caller's units while every value is zero or of
// a magnitude within 2^-400 .. 2^400: a deviation from the mean is then at most
// 2^401, a product of two at most 2^802 and a sum of 2^31 of them below
// 2^833, so nothing overflows; and two such values that differ differ by at
// least 2^-452 (a multiple of the smaller one's last place), so a product of
// nonzero deviations is at least 2^-904 and a nonzero variance stays above the
// smallest normal double. Other rows go through the library's shifted and
// scaled merge.
constexpr double kHigh = 0x1p400;
constexpr double kLow = 0x1p-400;

bool moderate(double magnitude)
{
    return magnitude == 0.0 || (magnitude >= kLow && magnitude <= kHigh);
}

// How far a magnitude lies from 1 on a logarithmic scale (0 for 0).
double extremeness(double magnitude)
{
    return magnitude == 0.0 ? 0.0 : std::fabs(std::log2(magnitude));
}

// Doubles gathered per tile: 256 KiB of rows, from 8 to 256 rows per tile.
constexpr std::size_t kTileDoubles = 32768;

int32_t tileRows(int32_t d)
{
    const std::size_t rows = kTileDoubles / static_cast<std::size_t>(d > 0 ? d : 1);
    return rows < 8 ? 8 : rows > 256 ? 256 : static_cast<int32_t>(rows);
}

int32_t reserveScratch(mthb::FoldWorkspace *w, std::size_t doubles)
{
    if (doubles <= w->capacity)
        return 0;
    if (doubles > static_cast<std::size_t>(INTPTR_MAX) / sizeof(double))
        return CSYS_STATUS_OUT_OF_MEMORY;
    void *block = nullptr;
    const int32_t s = csys_memory_alloc_internal(static_cast<intptr_t>(doubles * sizeof(double)), &block);
    if (s < 0)
        return s;
    const int32_t released = csys_memory_free_internal(&w->scratch);
    if (released < 0) {
        // The old block stays the workspace's, to be released with it.
        csys_memory_free_internal(&block);
        return released;
    }
    w->scratch = block;
    w->capacity = doubles;
    return s;
}

// Reads the rows of one class restricted to one set, a tile at a time.
struct RowReader {
    const cmath_matrixView &X;
    const intptr_t *rows;
    intptr_t count;
    const uint32_t *set;
    int32_t d;
    bool nanIsMissing;
    intptr_t next = 0;

    // Gathers up to capacity usable rows from the next ones into tile (row
    // after row, d values each); *gathered receives their number, 0 at the
    // end. A refused value fails with STATUS_NOT_FINITE, written to fault.
    int32_t gather(double *tile, int32_t capacity, int32_t *gathered, mthb::RowFault *fault)
    {
        int32_t n = 0;
        while (n < capacity && next < count) {
            const intptr_t r = rows[next++];
            const double *row = X.data + r * X.rowStride;
            double *out = tile + static_cast<std::size_t>(n) * static_cast<std::size_t>(d);
            bool missing = false;
            for (int32_t k = 0; k < d; ++k) {
                const double x = row[static_cast<intptr_t>(set[k]) * X.colStride];
                out[k] = x;
                if (std::isfinite(x))
                    continue;
                if (std::isnan(x) && nanIsMissing) {
                    missing = true;
                    continue;
                }
                fault->row = r;
                fault->feature = static_cast<int32_t>(set[k]);
                fault->value = x;
                return STATUS_NOT_FINITE;
            }
            if (!missing)
                ++n;
        }
        *gathered = n;
        return 0;
    }
};

// scatter += D D^T over the first n of the tile's T columns, D feature-major
// (feature k's deviations at D + k T), scatter the packed upper triangle.
// Four columns of the triangle at a time, each a dot product over the tile.
void addScatter(double *scatter, const double *D, int32_t d, int32_t T, int32_t n)
{
    for (int32_t k = 0; k < d; ++k) {
        const double *dk = D + static_cast<std::size_t>(k) * T;
        double *row = scatter + mthb::packedRow(d, k) - k;
        int32_t l = k;
        for (; l + 4 <= d; l += 4) {
            const double *d0 = D + static_cast<std::size_t>(l) * T;
            const double *d1 = d0 + T, *d2 = d1 + T, *d3 = d2 + T;
            double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
            for (int32_t t = 0; t < n; ++t) {
                const double a = dk[t];
                s0 += a * d0[t];
                s1 += a * d1[t];
                s2 += a * d2[t];
                s3 += a * d3[t];
            }
            row[l] += s0;
            row[l + 1] += s1;
            row[l + 2] += s2;
            row[l + 3] += s3;
        }
        for (; l < d; ++l) {
            const double *dl = D + static_cast<std::size_t>(l) * T;
            double s = 0.0;
            for (int32_t t = 0; t < n; ++t)
                s += dk[t] * dl[t];
            row[l] += s;
        }
    }
}

// The rows of a tile as samples of the library's merge (values only).
class TileSource : public mthb::SampleSource {
public:
    TileSource(const double *tile, int32_t n, int32_t d) : tile_(tile), n_(n), d_(d) {}
    double scale() const override { return 1.0; }

protected:
    // The tile is plain memory: both readings are the same.
    int32_t run(Callback callback, void *context, mthb::Reading) const override
    {
        for (int32_t i = 0; i < n_; ++i) {
            const int32_t s = callback(context, tile_ + static_cast<std::size_t>(i) * static_cast<std::size_t>(d_),
                                       nullptr);
            if (s < 0)
                return s;
        }
        return 0;
    }

private:
    const double *tile_;
    int32_t n_;
    int32_t d_;
};

// The statistics of the rows folded so far: count, mean and the packed upper
// triangle of the scatter about the mean. Every value is taken as its
// deviation from the first row learnt (the shift), exact for data near it, so
// that the means of the tiles and their differences keep the digits of the
// spread even far from the origin (1e8 +- 1e-6 is 67 units in the last place
// of 1e8: its own means could not tell the tiles apart).
struct Accumulator {
    int32_t d = 0;
    int32_t T = 0;
    int64_t n = 0;
    double *shift = nullptr;
    double *mean = nullptr;         // of the deviations from the shift
    double *scatter = nullptr;
    double *deviations = nullptr;   // T x d, feature-major
    double *tileMean = nullptr;
    double *delta = nullptr;
    double *deviationSum = nullptr;

    // Folds a tile of m rows (row-major, d values each): the tile's mean, its
    // scatter about that mean with the compensation of the corrected
    // two-pass algorithm (minus the square of the deviations' sum over m,
    // which removes the rounding error of the mean), then the exact centred
    // merge of the two sets of statistics. A feature constant over the rows
    // keeps exactly its constant as mean and exactly zero spread: every
    // deviation from the shift is exactly zero.
    void fold(const double *tile, int32_t m)
    {
        const std::size_t dd = static_cast<std::size_t>(d);
        if (n == 0)
            std::memcpy(shift, tile, dd * sizeof(double));
        const double reciprocal = 1.0 / static_cast<double>(m);
        for (std::size_t k = 0; k < dd; ++k) {
            double sum = 0.0;
            for (int32_t t = 0; t < m; ++t)
                sum += tile[static_cast<std::size_t>(t) * dd + k] - shift[k];
            tileMean[k] = sum * reciprocal;
            deviationSum[k] = 0.0;
        }
        for (int32_t t = 0; t < m; ++t) {
            const double *x = tile + static_cast<std::size_t>(t) * dd;
            for (std::size_t k = 0; k < dd; ++k) {
                const double v = (x[k] - shift[k]) - tileMean[k];
                deviations[k * static_cast<std::size_t>(T) + static_cast<std::size_t>(t)] = v;
                deviationSum[k] += v;
            }
        }
        addScatter(scatter, deviations, d, T, m);
        const double total = static_cast<double>(n + m);
        const double between = static_cast<double>(n) * (static_cast<double>(m) / total);
        for (std::size_t k = 0; k < dd; ++k)
            delta[k] = n > 0 ? tileMean[k] - mean[k] : 0.0;
        for (int32_t k = 0; k < d; ++k) {
            double *row = scatter + mthb::packedRow(d, k) - k;
            const double bk = between * delta[k], ck = deviationSum[k] * reciprocal;
            for (int32_t l = k; l < d; ++l)
                row[l] += bk * delta[l] - ck * deviationSum[l];
        }
        for (std::size_t k = 0; k < dd; ++k)
            mean[k] = n > 0 ? mean[k] + delta[k] * (static_cast<double>(m) / total) : tileMean[k];
        n += m;
    }

    // Writes count, mean and covariance (scatter times 1 / count) into the
    // block density, whose matrices have been shaped d x 1 and d x d. A
    // variance that rounding left below zero is zero, and a feature of zero
    // variance covaries with nothing.
    void write(cmath_PDFMultivariateNormal *block) const
    {
        const double reciprocal = 1.0 / static_cast<double>(n);
        double *const *mu = block->mean.rowPointers;
        double *const *c = block->covariance.rowPointers;
        for (int32_t k = 0; k < d; ++k) {
            mu[k][0] = shift[k] + mean[k];
            const double *row = scatter + mthb::packedRow(d, k) - k;
            for (int32_t l = k; l < d; ++l) {
                const double v = l == k ? std::fmax(reciprocal * row[l], 0.0) : reciprocal * row[l];
                c[k][l] = v;
                c[l][k] = v;
            }
        }
        for (int32_t k = 0; k < d; ++k)
            if (c[k][k] == 0.0)
                for (int32_t l = 0; l < d; ++l)
                    c[k][l] = c[l][k] = 0.0;
        block->sampleCount = static_cast<int32_t>(n);
        block->inverseValid = 0;
    }
};

int32_t shapeBlock(cmath_PDFMultivariateNormal *block, int32_t d)
{
    mthb::Frame<0> f;
    MTHB_TRY(f, cmath_nmmatrix_resize(&block->mean, d, 1));
    MTHB_TRY(f, cmath_nmmatrix_resize(&block->covariance, d, d));
    return f.exit();
}

} // namespace

namespace mthb {

int32_t constructFoldWorkspace(FoldWorkspace *workspace)
{
    workspace->scratch = nullptr;
    workspace->capacity = 0;
    return cmath_PDFMultivariateNormal_construct(&workspace->block);
}

int32_t destructFoldWorkspace(FoldWorkspace *workspace)
{
    Frame<0> f;
    MTHB_TRY(f, csys_memory_free_internal(&workspace->scratch));
    workspace->capacity = 0;
    MTHB_TRY(f, cmath_PDFMultivariateNormal_destruct(&workspace->block));
    return f.exit();
}

int32_t foldRows(cmath_PDFMultivariateNormal *density, FoldWorkspace *workspace, const cmath_matrixView &X,
                 const intptr_t *rows, intptr_t count, const uint32_t *set, int32_t d, bool nanIsMissing,
                 RowFault *fault)
{
    Frame<0> f;
    RowFault local;
    RowFault *at = fault != nullptr ? fault : &local;
    RowFault found;
    if (density->sampleCount != 0) {
        int32_t dimension = 0;
        MTHB_TRY(f, checkShape(density, &dimension));
        if (dimension != d)
            MTHB_FAIL(f, STATUS_DIMENSION_MISMATCH);
    }
    if (count == 0)
        return f.exit();

    const int32_t T = tileRows(d);
    const std::size_t dd = static_cast<std::size_t>(d);
    const std::size_t tileSize = static_cast<std::size_t>(T) * dd;
    MTHB_TRY(f, reserveScratch(workspace, 2 * tileSize + 6 * dd + packedSize(d)));
    Accumulator acc;
    double *tile = static_cast<double *>(workspace->scratch);
    acc.deviations = tile + tileSize;
    acc.shift = acc.deviations + tileSize;
    acc.mean = acc.shift + dd;
    acc.tileMean = acc.mean + dd;
    acc.delta = acc.tileMean + dd;
    acc.deviationSum = acc.delta + dd;
    double *largest = acc.deviationSum + dd;
    acc.scatter = largest + dd;
    acc.d = d;
    acc.T = T;
    for (std::size_t k = 0; k < dd; ++k)
        largest[k] = 0.0;
    std::memset(acc.scatter, 0, packedSize(d) * sizeof(double));

    // The feature named when a statistic leaves the range of double: the one
    // whose magnitude lies farthest from 1, huge or tiny.
    auto outOfRange = [&](int32_t status) {
        if (status == STATUS_OUT_OF_RANGE) {
            int32_t widest = 0;
            for (int32_t k = 1; k < d; ++k)
                if (extremeness(largest[k]) > extremeness(largest[widest]))
                    widest = k;
            at->row = -1;
            at->feature = static_cast<int32_t>(set[widest]);
            at->value = largest[widest];
        }
        return status;
    };

    // One pass over the rows, a tile at a time: every value checked, each
    // tile's statistics folded into the accumulator while every value so far
    // is moderate, through the library's merge from the first tile that is
    // not.
    cmath_PDFMultivariateNormal *block = &workspace->block;
    block->sampleCount = 0; // what it held belongs to an earlier call
    block->inverseValid = 0;
    RowReader reader{X, rows, count, set, d, nanIsMissing};
    int64_t total = 0;
    bool fast = true;
    for (;;) {
        int32_t got = 0;
        if (f.failed(reader.gather(tile, T, &got, &found))) {
            *at = found;
            return f.exit();
        }
        if (got == 0)
            break;
        total += got;
        if (total > static_cast<int64_t>(INT32_MAX) - density->sampleCount)
            MTHB_FAIL(f, STATUS_COUNT_OVERFLOW);
        bool moderateTile = true;
        for (int32_t t = 0; t < got; ++t) {
            const double *x = tile + static_cast<std::size_t>(t) * dd;
            for (std::size_t k = 0; k < dd; ++k) {
                const double magnitude = std::fabs(x[k]);
                if (magnitude > largest[k])
                    largest[k] = magnitude;
                moderateTile = moderateTile && moderate(magnitude);
            }
        }
        if (fast && !moderateTile) {
            // The rows so far become the block's statistics.
            fast = false;
            if (acc.n > 0) {
                MTHB_TRY(f, shapeBlock(block, d));
                acc.write(block);
            }
        }
        if (fast)
            acc.fold(tile, got);
        else
            MTHB_TRY(f, outOfRange(foldSamples(block, TileSource(tile, got, d), d)));
    }
    if (total == 0)
        return f.exit(); // no usable row: nothing changes
    if (fast) {
        MTHB_TRY(f, shapeBlock(block, d));
        acc.write(block);
    }
    MTHB_TRY(f, outOfRange(foldDensity(density, block)));
    return f.exit();
}

} // namespace mthb
