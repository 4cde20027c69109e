// Block training (foldRows.hpp): tiles of a class's rows gathered into
// contiguous scratch memory, their statistics formed in two passes, and the
// exact centred merge of the library into the set's density.
#include "training/foldRows.hpp"

#include "frame/frame.hpp"
#include "normal/density.hpp"
#include "normal/statisticsMerge.hpp"

#include <cmath>
#include <cstring>

namespace {

// The two passes run in the caller's units when every value is zero or of a
// magnitude within 2^-400 .. 2^400: a deviation from the mean is then at most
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

    void rewind() { next = 0; }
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
    int32_t run(Callback callback, void *context) const override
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

// Writes count, mean and the packed scatter times 1 / count into the block
// density, whose matrices have been shaped d x 1 and d x d.
void writeBlock(cmath_PDFMultivariateNormal *block, int32_t d, int64_t count, const double *mean,
                const double *scatter)
{
    const double reciprocal = 1.0 / static_cast<double>(count);
    double *const *mu = block->mean.rowPointers;
    double *const *c = block->covariance.rowPointers;
    for (int32_t k = 0; k < d; ++k) {
        mu[k][0] = mean[k];
        const double *row = scatter + mthb::packedRow(d, k) - k;
        for (int32_t l = k; l < d; ++l) {
            const double v = reciprocal * row[l];
            c[k][l] = v;
            c[l][k] = v;
        }
    }
    block->sampleCount = static_cast<int32_t>(count);
    block->inverseValid = 0;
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
    double *tile = static_cast<double *>(workspace->scratch);
    double *deviations = tile + tileSize;
    double *shift = deviations + tileSize;
    double *sum = shift + dd;
    double *tileSum = sum + dd;
    double *mean = tileSum + dd;
    double *largest = mean + dd;
    double *deviationSum = largest + dd;
    double *scatter = deviationSum + dd;
    for (std::size_t k = 0; k < dd; ++k) {
        sum[k] = 0.0;
        largest[k] = 0.0;
        deviationSum[k] = 0.0;
    }
    std::memset(scatter, 0, packedSize(d) * sizeof(double));

    // Pass 1: every value checked, the sum of the deviations from the first
    // row learnt (tile by tile, so rounding grows with the tiles, not the
    // rows), the largest magnitudes.
    RowReader reader{X, rows, count, set, d, nanIsMissing};
    int64_t n = 0;
    for (;;) {
        int32_t got = 0;
        if (f.failed(reader.gather(tile, T, &got, &found))) {
            *at = found;
            return f.exit();
        }
        if (got == 0)
            break;
        if (n == 0)
            std::memcpy(shift, tile, dd * sizeof(double));
        for (std::size_t k = 0; k < dd; ++k)
            tileSum[k] = 0.0;
        for (int32_t t = 0; t < got; ++t) {
            const double *x = tile + static_cast<std::size_t>(t) * dd;
            for (std::size_t k = 0; k < dd; ++k) {
                tileSum[k] += x[k] - shift[k];
                largest[k] = std::fmax(largest[k], std::fabs(x[k]));
            }
        }
        for (std::size_t k = 0; k < dd; ++k)
            sum[k] += tileSum[k];
        n += got;
    }
    if (n == 0)
        return f.exit(); // no usable row: nothing changes
    if (n > static_cast<int64_t>(INT32_MAX) - density->sampleCount)
        MTHB_FAIL(f, STATUS_COUNT_OVERFLOW);

    // The feature named when a statistic leaves the range of double: the one
    // whose magnitude lies farthest from 1, huge or tiny.
    int32_t widest = 0;
    bool fast = true;
    for (int32_t k = 0; k < d; ++k) {
        fast = fast && moderate(largest[k]);
        if (extremeness(largest[k]) > extremeness(largest[widest]))
            widest = k;
    }
    auto outOfRange = [&](int32_t status) {
        if (status == STATUS_OUT_OF_RANGE) {
            at->row = -1;
            at->feature = static_cast<int32_t>(set[widest]);
            at->value = largest[widest];
        }
        return status;
    };

    cmath_PDFMultivariateNormal *block = &workspace->block;
    block->sampleCount = 0; // what it held belongs to an earlier call
    block->inverseValid = 0;
    reader.rewind();
    if (fast) {
        const double reciprocal = 1.0 / static_cast<double>(n);
        for (std::size_t k = 0; k < dd; ++k)
            mean[k] = shift[k] + sum[k] * reciprocal;
        // Pass 2: the scatter about the mean, deviations laid out feature by
        // feature so each entry of the triangle is a dot product over a tile.
        for (;;) {
            int32_t got = 0;
            MTHB_TRY(f, reader.gather(tile, T, &got, &found));
            if (got == 0)
                break;
            for (int32_t t = 0; t < got; ++t) {
                const double *x = tile + static_cast<std::size_t>(t) * dd;
                for (std::size_t k = 0; k < dd; ++k) {
                    const double v = x[k] - mean[k];
                    deviations[k * static_cast<std::size_t>(T) + static_cast<std::size_t>(t)] = v;
                    deviationSum[k] += v;
                }
            }
            addScatter(scatter, deviations, d, T, got);
        }
        // The corrected two-pass algorithm: the deviations' sum is n times
        // the rounding error of the mean, whose square the scatter holds.
        for (int32_t k = 0; k < d; ++k) {
            double *row = scatter + packedRow(d, k) - k;
            const double ck = deviationSum[k] * reciprocal;
            for (int32_t l = k; l < d; ++l)
                row[l] -= ck * deviationSum[l];
            row[k] = std::fmax(row[k], 0.0);
        }
        // A feature without spread covaries with nothing.
        for (int32_t k = 0; k < d; ++k)
            if (scatter[packedRow(d, k)] == 0.0)
                for (int32_t l = 0; l < d; ++l) {
                    const int32_t a = k < l ? k : l, b = k < l ? l : k;
                    scatter[packedRow(d, a) + static_cast<std::size_t>(b - a)] = 0.0;
                }
        MTHB_TRY(f, cmath_nmmatrix_resize(&block->mean, d, 1));
        MTHB_TRY(f, cmath_nmmatrix_resize(&block->covariance, d, d));
        writeBlock(block, d, n, mean, scatter);
    } else {
        for (;;) {
            int32_t got = 0;
            MTHB_TRY(f, reader.gather(tile, T, &got, &found));
            if (got == 0)
                break;
            const TileSource source(tile, got, d);
            MTHB_TRY(f, outOfRange(foldSamples(block, source, d)));
        }
    }
    MTHB_TRY(f, outOfRange(foldDensity(density, block)));
    return f.exit();
}

} // namespace mthb
