// The exact merge of sample statistics (see statisticsMerge.hpp): a fast path
// in the caller's units, written in place, and a shifted and scaled path for
// magnitudes near the ends of the range of double.
#include "normal/statisticsMerge.hpp"

#include "frame/buffer.hpp"
#include "frame/frame.hpp"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace mthb {

bool isUninformative(const cmath_nmmatrix *covariance)
{
    // Exactly +infinity: a NaN variance is not the marker but a broken
    // statistic, which every reader refuses.
    return covariance->rows == 1 && covariance->cols == 1 &&
           covariance->rowPointers[0][0] == std::numeric_limits<double>::infinity();
}

} // namespace mthb

namespace {

using mthb::packedRow;
using mthb::packedSize;

// The moderate range: magnitudes whose products and sums of up to 2^31 terms
// neither overflow nor leave a nonzero variance below the smallest normal
// double.
constexpr double kHigh = 0x1p400;
constexpr double kLow = 0x1p-400;

bool moderate(double magnitude)
{
    return magnitude == 0.0 || (magnitude >= kLow && magnitude <= kHigh);
}

bool moderateVariance(double variance)
{
    return variance == 0.0 || (variance >= 0x1p-800 && variance <= 0x1p800);
}

// Samples per chunk of a batch: their pointers stay in the frame while the
// chunk's mean and scatter are formed.
constexpr int32_t kChunk = 256;
// Samples per block of the chunk's rank-k update of the scatter.
constexpr int32_t kBlock = 4;

// Scratch memory of the merges: enough in the frame for kStackDimensions
// features on every path.
constexpr std::size_t kScratchInline =
    mthb::packedSize(mthb::kStackDimensions) * 2 + 10 * static_cast<std::size_t>(mthb::kStackDimensions) +
    kBlock * static_cast<std::size_t>(mthb::kStackDimensions);
using Scratch = mthb::Buffer<double, kScratchInline>;

// The workspace of an update of density: in the frame, or else in the rows of
// the density's own inverse matrix, whose cache the new statistics invalidate
// anyway. A block of the memory service would be released after the new
// statistics are written, and a failure of that release could not be undone;
// the density's own storage needs no release. (So a failed update of a density
// of more than kStackDimensions features drops its cache; its statistics stay
// as they were.)
int32_t obtainWorkspace(cmath_PDFMultivariateNormal *density, Scratch &scratch, std::size_t needed)
{
    mthb::Frame<0> f;
    if (scratch.useInline(needed))
        return f.exit();
    // One row, so the elements are one contiguous run.
    if (needed > static_cast<std::size_t>(INT32_MAX))
        MTHB_FAIL(f, CMATH_STATUS_SIZE_OVERFLOW);
    density->inverseValid = 0;
    MTHB_TRY(f, cmath_nmmatrix_resize(&density->inverseCovariance, 1, static_cast<int32_t>(needed)));
    scratch.borrow(density->inverseCovariance.rowPointers[0]);
    return f.exit();
}

// Statistics being formed: count, mean and centred scatter (packed upper
// triangle), the largest magnitudes seen per feature, and whether a sample
// carried the +infinity uncertainty of a one-feature density.
struct Accumulator {
    int32_t d = 0;
    int64_t n = 0;
    double *mean = nullptr;
    double *scatter = nullptr;
    double *largestValue = nullptr;
    double *largestUncertainty = nullptr;
    bool infinite = false;

    void init(Scratch &scratch, int32_t dimensions)
    {
        d = dimensions;
        mean = scratch.take(static_cast<std::size_t>(d));
        scatter = scratch.take(packedSize(d));
        largestValue = scratch.take(static_cast<std::size_t>(d));
        largestUncertainty = scratch.take(static_cast<std::size_t>(d));
        std::memset(scatter, 0, packedSize(d) * sizeof(double));
        for (int32_t k = 0; k < d; ++k) {
            mean[k] = 0.0;
            largestValue[k] = 0.0;
            largestUncertainty[k] = 0.0;
        }
    }
};

// The one-feature sample whose uncertainty (times the update's factor s) is
// +infinity: it marks the density as carrying no information.
bool isInfiniteUncertainty(int32_t d, const double *u, double s)
{
    return d == 1 && u != nullptr && u[0] * s == std::numeric_limits<double>::infinity();
}

// scatter += sum over the block's rows r of v_r v_r^T (rows of d entries).
void addOuterProducts(double *scatter, int32_t d, const double *v, int32_t rows)
{
    for (int32_t k = 0; k < d; ++k) {
        double *row = scatter + packedRow(d, k) - k;
        if (rows == kBlock) {
            const double a0 = v[k], a1 = v[d + k], a2 = v[2 * d + k], a3 = v[3 * d + k];
            const double *v0 = v, *v1 = v + d, *v2 = v + 2 * d, *v3 = v + 3 * d;
            for (int32_t l = k; l < d; ++l)
                row[l] += (a0 * v0[l] + a1 * v1[l]) + (a2 * v2[l] + a3 * v3[l]);
        } else {
            for (int32_t r = 0; r < rows; ++r) {
                const double a = v[r * d + k];
                const double *vr = v + r * d;
                for (int32_t l = k; l < d; ++l)
                    row[l] += a * vr[l];
            }
        }
    }
}

// Folds one chunk of c samples (pointers to their raw values and
// uncertainties, factor s) into the accumulator: the chunk's mean by a sum
// shifted by its first sample (exact for a constant feature), its scatter
// about that mean by blocked rank-k updates, then the centred merge.
void foldChunk(Accumulator &acc, const double *const *xs, const double *const *us, int32_t c, double s,
               double *chunkMean, double *block)
{
    const int32_t d = acc.d;
    for (int32_t k = 0; k < d; ++k) {
        const double shift = xs[0][k] * s;
        double sum = 0.0;
        for (int32_t i = 1; i < c; ++i)
            sum += xs[i][k] * s - shift;
        chunkMean[k] = shift + sum * (1.0 / static_cast<double>(c));
    }
    for (int32_t i = 0; i < c; i += kBlock) {
        const int32_t rows = c - i < kBlock ? c - i : kBlock;
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t k = 0; k < d; ++k) {
                const double x = xs[i + r][k] * s;
                block[r * d + k] = x - chunkMean[k];
                const double a = std::fabs(x);
                if (a > acc.largestValue[k])
                    acc.largestValue[k] = a;
            }
        addOuterProducts(acc.scatter, d, block, rows);
        int32_t withU = 0;
        for (int32_t r = 0; r < rows; ++r) {
            const double *u = us[i + r];
            if (u == nullptr)
                continue;
            if (isInfiniteUncertainty(d, u, s)) {
                acc.infinite = true;
                continue;
            }
            for (int32_t k = 0; k < d; ++k) {
                const double w = u[k] * s;
                block[withU * d + k] = w;
                const double a = std::fabs(w);
                if (a > acc.largestUncertainty[k])
                    acc.largestUncertainty[k] = a;
            }
            ++withU;
        }
        if (withU > 0)
            addOuterProducts(acc.scatter, d, block, withU);
    }
    if (acc.n == 0) {
        std::memcpy(acc.mean, chunkMean, static_cast<std::size_t>(d) * sizeof(double));
    } else {
        const double total = static_cast<double>(acc.n + c);
        const double w = static_cast<double>(c) / total;
        const double f = static_cast<double>(acc.n) * w;
        for (int32_t k = 0; k < d; ++k)
            chunkMean[k] -= acc.mean[k]; // the difference of the means
        for (int32_t k = 0; k < d; ++k) {
            double *row = acc.scatter + packedRow(d, k) - k;
            const double fk = f * chunkMean[k];
            for (int32_t l = k; l < d; ++l)
                row[l] += fk * chunkMean[l];
        }
        for (int32_t k = 0; k < d; ++k)
            acc.mean[k] += w * chunkMean[k];
    }
    acc.n += c;
}

// Whether the old statistics of a trained density are moderate.
bool moderateDensity(const cmath_PDFMultivariateNormal *density)
{
    if (density->sampleCount == 0 || mthb::isUninformative(&density->covariance))
        return density->sampleCount == 0 || moderate(std::fabs(density->mean.rowPointers[0][0]));
    const int32_t d = density->mean.rows;
    for (int32_t k = 0; k < d; ++k)
        if (!moderate(std::fabs(density->mean.rowPointers[k][0])) ||
            !moderateVariance(density->covariance.rowPointers[k][k]))
            return false;
    return true;
}

int32_t checkCount(int32_t m, int64_t j, int32_t *total)
{
    const int64_t n = static_cast<int64_t>(m) + j;
    if (n > std::numeric_limits<int32_t>::max())
        return STATUS_COUNT_OVERFLOW;
    *total = static_cast<int32_t>(n);
    return 0;
}

// Gives an untrained density's matrices the shapes of dimension d.
int32_t shapeUntrained(cmath_PDFMultivariateNormal *density, int32_t d)
{
    mthb::Frame<0> f;
    if (density->covariance.rows != d || density->covariance.cols != d)
        MTHB_TRY(f, cmath_nmmatrix_resize(&density->covariance, d, d));
    if (density->mean.rows != d || density->mean.cols != 1)
        MTHB_TRY(f, cmath_nmmatrix_resize(&density->mean, d, 1));
    return f.exit();
}

// Writes new statistics into a density whose matrices have the right shapes:
// mean, the packed upper triangle of the covariance mirrored, the count.
void writeStatistics(cmath_PDFMultivariateNormal *density, int32_t d, const double *mean, const double *covariance,
                     bool infinite, int32_t count)
{
    double *const *mu = density->mean.rowPointers;
    double *const *c = density->covariance.rowPointers;
    for (int32_t k = 0; k < d; ++k) {
        mu[k][0] = mean[k];
        const double *row = covariance + packedRow(d, k) - k;
        for (int32_t l = k; l < d; ++l) {
            c[k][l] = row[l];
            c[l][k] = row[l];
        }
    }
    if (infinite)
        c[0][0] = std::numeric_limits<double>::infinity();
    density->sampleCount = count;
    density->inverseValid = 0;
}

// The merge of (m, mu, C) with (j, b, S) in place, moderate magnitudes: the
// density's covariance rows are read and written once, the lower triangle
// mirrored.
void mergeInPlace(cmath_PDFMultivariateNormal *density, int32_t d, int64_t j, const double *b, const double *scatter,
                  bool infinite, int32_t total)
{
    const int32_t m = density->sampleCount;
    double *const *mu = density->mean.rowPointers;
    double *const *c = density->covariance.rowPointers;
    const double reciprocal = 1.0 / static_cast<double>(total);
    const double a = static_cast<double>(m) * reciprocal;
    const double w = static_cast<double>(j) * reciprocal;
    const double g = a * w;
    const bool wasInfinite = mthb::isUninformative(&density->covariance);
    for (int32_t k = 0; k < d; ++k) {
        const double dk = g * (b[k] - mu[k][0]);
        const double *row = scatter + packedRow(d, k) - k;
        double *ck = c[k];
        for (int32_t l = k; l < d; ++l) {
            const double v = (a * ck[l] + reciprocal * row[l]) + dk * (b[l] - mu[l][0]);
            ck[l] = v;
            c[l][k] = v;
        }
    }
    for (int32_t k = 0; k < d; ++k)
        mu[k][0] += w * (b[k] - mu[k][0]);
    if (infinite || wasInfinite)
        c[0][0] = std::numeric_limits<double>::infinity();
    density->sampleCount = total;
    density->inverseValid = 0;
}

// ---- Shifted and scaled path ----------------------------------------------------

// What is folded in: samples, or the statistics of another density.
struct Incoming {
    const mthb::SampleSource *samples = nullptr;
    const cmath_PDFMultivariateNormal *other = nullptr;
};

// The exponent e with |v| * 2^-e in [1/2, 1); 0 for v = 0.
int exponentOf(double v)
{
    if (v == 0.0)
        return 0;
    int e = 0;
    std::frexp(v, &e);
    return e;
}

// Each feature k is represented as t = ldexp(0.5 v - 0.5 r_k, -e_k): shifted by
// a reference r_k (the old mean, or the first sample's value), halved so the
// difference cannot overflow, and scaled by a power of two of the largest
// spread, so that every deviation and uncertainty is at most 1 in magnitude
// and the statistics are formed without over- or underflow. Second moments
// scale by ldexp(., -2 - e_k - e_l), with one ldexp so that nothing underflows
// on the way.
int32_t foldScaled(cmath_PDFMultivariateNormal *density, const Incoming &in, int32_t d)
{
    mthb::Frame<1> f;
    const int32_t m = density->sampleCount;
    const bool trained = m != 0;
    const bool wasInfinite = trained && mthb::isUninformative(&density->covariance);
    const std::size_t dd = static_cast<std::size_t>(d);
    Scratch scratch;
    MTHB_TRY(f, obtainWorkspace(density, scratch, 9 * dd + 2 * packedSize(d)));
    double *reference = scratch.take(dd);
    double *spread = scratch.take(dd);
    double *z = scratch.take(dd);
    double *w = scratch.take(dd);
    double *oldT = scratch.take(packedSize(d));
    double *exponents = scratch.take(dd); // whole numbers, kept as doubles
    Accumulator acc;
    acc.init(scratch, d);
    auto exponent = [&](int32_t k) { return static_cast<int>(exponents[k]); };

    // The references and the largest spreads.
    const double s = in.samples != nullptr ? in.samples->scale() : 1.0;
    bool haveReference = trained;
    for (int32_t k = 0; k < d; ++k) {
        reference[k] = trained ? density->mean.rowPointers[k][0] : 0.0;
        spread[k] = trained && !wasInfinite ? 0.5 * std::sqrt(density->covariance.rowPointers[k][k]) : 0.0;
    }
    auto widen = [&](const double *x, const double *u, double factor) {
        if (!haveReference) {
            for (int32_t k = 0; k < d; ++k)
                reference[k] = x[k] * factor;
            haveReference = true;
        }
        for (int32_t k = 0; k < d; ++k) {
            spread[k] = std::fmax(spread[k], std::fabs(0.5 * (x[k] * factor) - 0.5 * reference[k]));
            if (u != nullptr && !isInfiniteUncertainty(d, u, factor))
                spread[k] = std::fmax(spread[k], std::fabs(0.5 * (u[k] * factor)));
        }
        return 0;
    };
    if (in.samples != nullptr) {
        MTHB_TRY(f, in.samples->forEach([&](const double *x, const double *u) { return widen(x, u, s); }));
    } else {
        const double *const *mo = in.other->mean.rowPointers;
        for (int32_t k = 0; k < d; ++k)
            z[k] = mo[k][0];
        widen(z, nullptr, 1.0);
        if (!mthb::isUninformative(&in.other->covariance))
            for (int32_t k = 0; k < d; ++k)
                spread[k] = std::fmax(spread[k], 0.5 * std::sqrt(in.other->covariance.rowPointers[k][k]));
    }
    for (int32_t k = 0; k < d; ++k)
        exponents[k] = exponentOf(spread[k]);

    // The incoming statistics in those units: Welford's one-sample merge per
    // sample (this path is rare; its cost is that of the fast path).
    auto toUnits = [&](const double *x, double factor, double *out) {
        for (int32_t k = 0; k < d; ++k)
            out[k] = std::ldexp(0.5 * (x[k] * factor) - 0.5 * reference[k], -exponent(k));
    };
    if (in.samples != nullptr) {
        MTHB_TRY(f, in.samples->forEach([&](const double *x, const double *u) {
            toUnits(x, s, z);
            const double count = static_cast<double>(acc.n + 1);
            const double keep = static_cast<double>(acc.n) / count;
            for (int32_t k = 0; k < d; ++k)
                z[k] -= acc.mean[k];
            for (int32_t k = 0; k < d; ++k) {
                double *row = acc.scatter + packedRow(d, k) - k;
                for (int32_t l = k; l < d; ++l)
                    row[l] += keep * z[k] * z[l];
            }
            for (int32_t k = 0; k < d; ++k)
                acc.mean[k] += z[k] / count;
            if (isInfiniteUncertainty(d, u, s)) {
                acc.infinite = true;
            } else if (u != nullptr) {
                for (int32_t k = 0; k < d; ++k)
                    w[k] = std::ldexp(0.5 * (u[k] * s), -exponent(k));
                for (int32_t k = 0; k < d; ++k) {
                    double *row = acc.scatter + packedRow(d, k) - k;
                    for (int32_t l = k; l < d; ++l)
                        row[l] += w[k] * w[l];
                }
            }
            ++acc.n;
            return 0;
        }));
    } else {
        const int32_t j = in.other->sampleCount;
        acc.n = j;
        const double *const *mo = in.other->mean.rowPointers;
        for (int32_t k = 0; k < d; ++k)
            z[k] = mo[k][0];
        toUnits(z, 1.0, acc.mean);
        if (mthb::isUninformative(&in.other->covariance)) {
            acc.infinite = true;
        } else {
            double *const *co = in.other->covariance.rowPointers;
            for (int32_t k = 0; k < d; ++k) {
                double *row = acc.scatter + packedRow(d, k) - k;
                for (int32_t l = k; l < d; ++l)
                    row[l] = static_cast<double>(j) * std::ldexp(co[k][l], -2 - exponent(k) - exponent(l));
            }
        }
    }

    int32_t total = 0;
    MTHB_TRY(f, checkCount(m, acc.n, &total));
    const double reciprocal = 1.0 / static_cast<double>(total);
    const double a = static_cast<double>(m) * reciprocal;
    const double wj = static_cast<double>(acc.n) * reciprocal;
    // The old mean is the reference, 0 in these units.
    for (int32_t k = 0; k < d; ++k) {
        double *row = oldT + packedRow(d, k) - k;
        for (int32_t l = k; l < d; ++l) {
            const double old = trained && !wasInfinite
                                   ? std::ldexp(density->covariance.rowPointers[k][l], -2 - exponent(k) - exponent(l))
                                   : 0.0;
            const double *sr = acc.scatter + packedRow(d, k) - k;
            row[l] = (a * old + reciprocal * sr[l]) + (a * wj * acc.mean[k]) * acc.mean[l];
        }
    }
    // Back to the caller's units, every value checked.
    const bool infinite = d == 1 && (acc.infinite || wasInfinite);
    for (int32_t k = 0; k < d; ++k) {
        const double offset = trained ? wj * acc.mean[k] : acc.mean[k];
        z[k] = reference[k] + std::ldexp(offset, 1 + exponent(k));
        if (!std::isfinite(z[k]))
            MTHB_FAIL(f, STATUS_OUT_OF_RANGE);
    }
    for (int32_t k = 0; k < d && !infinite; ++k) {
        double *row = oldT + packedRow(d, k) - k;
        for (int32_t l = k; l < d; ++l) {
            const double scaled = row[l];
            row[l] = std::ldexp(scaled, 2 + exponent(k) + exponent(l));
            if (!std::isfinite(row[l]) || (l == k && scaled > 0.0 && row[l] < DBL_MIN))
                MTHB_FAIL(f, STATUS_OUT_OF_RANGE);
        }
    }
    if (!trained)
        MTHB_TRY(f, shapeUntrained(density, d));
    writeStatistics(density, d, z, oldT, infinite, total);
    return f.exit();
}

// A source of one sample.
class OneSample : public mthb::SampleSource {
public:
    OneSample(const double *x, const double *u) : x_(x), u_(u) {}
    double scale() const override { return 1.0; }

protected:
    int32_t run(Callback callback, void *context) const override { return callback(context, x_, u_); }

private:
    const double *x_;
    const double *u_;
};

} // namespace

namespace mthb {

int32_t foldSamples(cmath_PDFMultivariateNormal *density, const SampleSource &source, int32_t d)
{
    Frame<0> f;
    Scratch scratch;
    const std::size_t dd = static_cast<std::size_t>(d);
    MTHB_TRY(f, obtainWorkspace(density, scratch, 5 * dd + packedSize(d) + kBlock * dd));
    Accumulator acc;
    acc.init(scratch, d);
    double *chunkMean = scratch.take(dd);
    double *block = scratch.take(kBlock * dd);

    const double s = source.scale();
    const double *xs[kChunk];
    const double *us[kChunk];
    int32_t c = 0;
    MTHB_TRY(f, source.forEach([&](const double *x, const double *u) {
        xs[c] = x;
        us[c] = u;
        if (++c == kChunk) {
            foldChunk(acc, xs, us, c, s, chunkMean, block);
            c = 0;
        }
        return 0;
    }));
    if (c > 0)
        foldChunk(acc, xs, us, c, s, chunkMean, block);
    if (acc.n == 0)
        return f.exit(); // no usable sample: nothing changes

    bool fast = moderateDensity(density);
    for (int32_t k = 0; k < d && fast; ++k)
        fast = moderate(acc.largestValue[k]) && moderate(acc.largestUncertainty[k]);
    if (!fast) {
        Incoming in;
        in.samples = &source;
        MTHB_TRY(f, foldScaled(density, in, d));
        return f.exit();
    }
    int32_t total = 0;
    MTHB_TRY(f, checkCount(density->sampleCount, acc.n, &total));
    if (density->sampleCount == 0) {
        MTHB_TRY(f, shapeUntrained(density, d));
        const double reciprocal = 1.0 / static_cast<double>(acc.n);
        for (std::size_t e = 0; e < packedSize(d); ++e)
            acc.scatter[e] *= reciprocal;
        writeStatistics(density, d, acc.mean, acc.scatter, d == 1 && acc.infinite, total);
    } else {
        mergeInPlace(density, d, acc.n, acc.mean, acc.scatter, d == 1 && acc.infinite, total);
    }
    return f.exit();
}

int32_t foldSample(cmath_PDFMultivariateNormal *density, const double *x, const double *u, int32_t d)
{
    Frame<0> f;
    const int32_t m = density->sampleCount;
    const bool infiniteU = isInfiniteUncertainty(d, u, 1.0);
    bool fast = moderateDensity(density);
    for (int32_t k = 0; k < d && fast; ++k)
        fast = moderate(std::fabs(x[k])) && (u == nullptr || infiniteU || moderate(std::fabs(u[k])));
    if (!fast) {
        const OneSample one(x, u);
        Incoming in;
        in.samples = &one;
        MTHB_TRY(f, foldScaled(density, in, d));
        return f.exit();
    }
    int32_t total = 0;
    MTHB_TRY(f, checkCount(m, 1, &total));
    if (m == 0) {
        MTHB_TRY(f, shapeUntrained(density, d));
        double *const *mu = density->mean.rowPointers;
        double *const *c = density->covariance.rowPointers;
        for (int32_t k = 0; k < d; ++k) {
            mu[k][0] = x[k];
            for (int32_t l = 0; l < d; ++l)
                c[k][l] = u != nullptr && !infiniteU ? u[k] * u[l] : 0.0;
        }
        if (infiniteU)
            c[0][0] = std::numeric_limits<double>::infinity();
        density->sampleCount = 1;
        density->inverseValid = 0;
        return f.exit();
    }
    // C' = (m C + (m / n) delta delta^T + u u^T) / n with n = m + 1.
    double *const *mu = density->mean.rowPointers;
    double *const *c = density->covariance.rowPointers;
    const bool wasInfinite = isUninformative(&density->covariance);
    const double reciprocal = 1.0 / static_cast<double>(total);
    const double a = static_cast<double>(m) * reciprocal;
    const double g = a * reciprocal;
    const bool widen = u != nullptr && !infiniteU;
    for (int32_t k = 0; k < d; ++k) {
        const double dk = g * (x[k] - mu[k][0]);
        const double uk = widen ? reciprocal * u[k] : 0.0;
        double *ck = c[k];
        if (widen) {
            for (int32_t l = k; l < d; ++l) {
                const double v = a * ck[l] + (dk * (x[l] - mu[l][0]) + uk * u[l]);
                ck[l] = v;
                c[l][k] = v;
            }
        } else {
            for (int32_t l = k; l < d; ++l) {
                const double v = a * ck[l] + dk * (x[l] - mu[l][0]);
                ck[l] = v;
                c[l][k] = v;
            }
        }
    }
    for (int32_t k = 0; k < d; ++k)
        mu[k][0] += reciprocal * (x[k] - mu[k][0]);
    if (infiniteU || wasInfinite)
        c[0][0] = std::numeric_limits<double>::infinity();
    density->sampleCount = total;
    density->inverseValid = 0;
    return f.exit();
}

bool foldIsModerate(const cmath_PDFMultivariateNormal *density, const cmath_PDFMultivariateNormal *other)
{
    return moderateDensity(density) && moderateDensity(other);
}

int32_t foldDensity(cmath_PDFMultivariateNormal *density, const cmath_PDFMultivariateNormal *other)
{
    Frame<1> f;
    const int32_t d = other->mean.rows;
    if (!foldIsModerate(density, other)) {
        Incoming in;
        in.other = other;
        MTHB_TRY(f, foldScaled(density, in, d));
        return f.exit();
    }
    int32_t total = 0;
    MTHB_TRY(f, checkCount(density->sampleCount, other->sampleCount, &total));
    const bool infinite = isUninformative(&other->covariance);
    if (density->sampleCount == 0) {
        MTHB_TRY(f, shapeUntrained(density, d));
        double *const *mu = density->mean.rowPointers;
        double *const *c = density->covariance.rowPointers;
        for (int32_t k = 0; k < d; ++k) {
            mu[k][0] = other->mean.rowPointers[k][0];
            for (int32_t l = 0; l < d; ++l)
                c[k][l] = other->covariance.rowPointers[k][l];
        }
        density->sampleCount = total;
        density->inverseValid = 0;
        return f.exit();
    }
    // C' = (m C + j C_other + (m j / n) delta delta^T) / n, read straight from
    // the other's rows: no scratch, so nothing is released after the writes.
    // When other is density itself delta is 0 and each entry is read before it
    // is written (the mirrored lower entries are never read again).
    double *const *mu = density->mean.rowPointers;
    double *const *c = density->covariance.rowPointers;
    double *const *mo = other->mean.rowPointers;
    double *const *co = other->covariance.rowPointers;
    const double reciprocal = 1.0 / static_cast<double>(total);
    const double a = static_cast<double>(density->sampleCount) * reciprocal;
    const double w = static_cast<double>(other->sampleCount) * reciprocal;
    const double g = a * w;
    const bool wasInfinite = isUninformative(&density->covariance);
    // The mean differences, once, in the frame for up to kStackDimensions
    // features (beyond, read as they are needed).
    double deltaFrame[kStackDimensions];
    const bool framed = d <= kStackDimensions;
    if (framed)
        for (int32_t k = 0; k < d; ++k)
            deltaFrame[k] = mo[k][0] - mu[k][0];
    auto delta = [&](int32_t k) { return framed ? deltaFrame[k] : mo[k][0] - mu[k][0]; };
    const double wc = infinite ? 0.0 : w;
    for (int32_t k = 0; k < d; ++k) {
        const double dk = g * delta(k);
        double *ck = c[k];
        const double *ok = co[k];
        if (framed) {
            for (int32_t l = k; l < d; ++l)
                ck[l] = (a * ck[l] + wc * ok[l]) + dk * deltaFrame[l];
        } else {
            for (int32_t l = k; l < d; ++l)
                ck[l] = (a * ck[l] + wc * ok[l]) + dk * delta(l);
        }
    }
    // The lower triangle mirrors the upper one.
    for (int32_t k = 0; k < d; ++k)
        for (int32_t l = k + 1; l < d; ++l)
            c[l][k] = c[k][l];
    for (int32_t k = 0; k < d; ++k)
        mu[k][0] += w * delta(k);
    if (infinite || wasInfinite)
        c[0][0] = std::numeric_limits<double>::infinity();
    density->sampleCount = total;
    density->inverseValid = 0;
    return f.exit();
}

} // namespace mthb
