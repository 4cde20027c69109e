// The exact merge of sample statistics behind training, adaptation and the
// merge of two densities.
//
// A density holds the count m, the mean mu and the population covariance C of
// what it has learnt. Folding in j samples with mean b and centred scatter S
// (the sum of (x - b)(x - b)^T, uncertainties' u u^T included) gives, with
// n = m + j and delta = b - mu,
//     mu' = mu + (j / n) delta
//     C'  = (m / n) C + (1 / n) S + (m j / n^2) delta delta^T,
// the centred form: no sum of raw squares, so data far from the origin (an
// offset of 1e8 with unit spread) keeps its digits, and a feature that is
// constant gives exactly zero spread whatever the constant (b - mu is then
// exactly 0 and so is every deviation).
//
// Magnitudes. The arithmetic runs directly in the caller's units when every
// magnitude involved is moderate (values, uncertainties and spreads within
// 2^-400 .. 2^400, variances within 2^-800 .. 2^800, or zero): no product can
// then overflow and no nonzero variance can fall below the smallest normal
// double, so the result is representable and can be written in place once the
// inputs are validated. Otherwise each feature is shifted by a reference value
// and scaled by a power of two of its spread (exact), the statistics are
// formed in those units, scaled back and checked: a mean, variance or
// covariance that cannot be represented fails with STATUS_OUT_OF_RANGE and
// nothing is changed.
//
// The running mean. Rounded to double after every sample, a mean learnt one
// sample per call drifts by a random walk of its roundings (about
// sqrt(n / 3) / 4 ulps after n samples), which is the whole spread of data far
// from the origin. Training therefore carries the mean as an unevaluated sum
// hi + lo: hi is the `mean` the density shows, lo the part below its last
// bit, and each sample is measured against hi + lo. lo is kept in the
// density's inverse storage while the cache is invalid (see
// statisticsMerge.cpp), so a copy carries it and filling the cache drops it.
//
// Where the work is done. Every failure comes before the first write into the
// density, and nothing is released after it: a release that failed then could
// not be undone. Workspaces live in the frame, or, for a batch of many
// features, in the density's own inverse storage, taken only once the fold can
// no longer fail.
#pragma once

#include "normal/density.hpp"

#include <mthb/mthb.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace mthb {

// Features up to which the workspace of a batch update lives in the frame
// entirely (the frame holds a little more: a batch of 46 features fits).
inline constexpr int32_t kStackDimensions = 32;

// Entries of the packed upper triangle of a d x d matrix, row by row.
inline constexpr std::size_t packedSize(int32_t d)
{
    return static_cast<std::size_t>(d) * static_cast<std::size_t>(d + 1) / 2;
}

// Where row k of a packed upper triangle starts: element (k, l), l >= k, is at
// packedRow(d, k) + (l - k).
inline constexpr std::size_t packedRow(int32_t d, int32_t k)
{
    return static_cast<std::size_t>(k) * static_cast<std::size_t>(d) -
           static_cast<std::size_t>(k) * static_cast<std::size_t>(k - 1) / 2;
}

// How a pass reads the samples of a batch: through the container module's
// queries, checking every sample (the first pass), or, once such a pass has
// gone through the whole batch, through its inline views, which give the same
// answers and cannot fail.
enum class Reading { Checked, Known };

// Reads the usable samples of an update, once per pass. The values and
// uncertainties are the patterns' own; every one is multiplied by scale()
// (the update's 1 / x) where it is used.
class SampleSource {
public:
    virtual ~SampleSource() = default;
    virtual double scale() const = 0;
    // Calls visit(x, u) for every usable sample in order (u null: no
    // uncertainties); stops at the first negative status of visit or of a
    // query (or of a check of a sample) and returns it.
    template <class Visit>
    int32_t forEach(Visit &&visit, Reading reading = Reading::Checked) const
    {
        return run(
            [](void *context, const double *x, const double *u) {
                return (*static_cast<std::remove_reference_t<Visit> *>(context))(x, u);
            },
            &visit, reading);
    }

protected:
    using Callback = int32_t (*)(void *context, const double *x, const double *u);
    virtual int32_t run(Callback callback, void *context, Reading reading) const = 0;
};

// Folds the samples of source (j >= 1 of them, every one checked as it is
// read: d values, 0 or d uncertainties, all finite but for the one-feature
// +infinity uncertainty) into density, whose shapes are already checked. All
// or nothing: a failure (a sample refused, STATUS_OUT_OF_RANGE,
// STATUS_COUNT_OVERFLOW, a memory failure) leaves the density's statistics
// and cache as they were (an untrained density may have had its empty
// matrices resized).
int32_t foldSamples(cmath_PDFMultivariateNormal *density, const SampleSource &source, int32_t d);

// Folds one sample, d values x and uncertainties u (or null) each times s,
// checked as above, into density: the rank-one case of foldSamples, written in
// place, all or nothing as foldSamples.
int32_t foldSample(cmath_PDFMultivariateNormal *density, const double *x, const double *u, int32_t d, double s);

// foldSample in the usual case, its checks fused with the arithmetic: a
// trained density of at most kFusedFeatures features whose count is below
// INT32_MAX, whose statistics are moderate (see above) and not the one-feature
// density without information, and whose inverse storage already has room for
// the low parts; and a sample whose values and uncertainties (times s) are
// moderate. Then the sample is folded in (the same result as foldSample) and
// the answer is true; otherwise nothing is changed and the answer is false,
// foldSample deciding. Value k of the sample is x[indices[k]] (x[k] without
// indices), its uncertainty u[indices[k]] (u[k]); x and u (when given) hold
// limit entries at least, and a list with an index not below limit is not
// read at all (the answer is false). The density's shapes must have been
// checked; x and u need not be finite.
inline constexpr int32_t kFusedFeatures = 64;
bool foldSampleFused(cmath_PDFMultivariateNormal *density, const double *x, const double *u,
                     const uint32_t *indices, uint32_t limit, int32_t d, double s);

// Folds the statistics of other (trained, of density's dimension, shapes
// checked, finite) into density, as if density had learnt other's samples.
// All or nothing as foldSamples; it takes no scratch memory, so the density's
// cache survives every failure.
int32_t foldDensity(cmath_PDFMultivariateNormal *density, const cmath_PDFMultivariateNormal *other);

// What foldDensity(density, other) would return (STATUS_COUNT_OVERFLOW,
// STATUS_OUT_OF_RANGE or 0), decided without writing anything and without
// calling a service. After it, giving an untrained density its shapes
// (shapeForFold) is the only step of the fold that can fail; so several
// densities can be merged all or nothing.
int32_t checkFoldDensity(const cmath_PDFMultivariateNormal *density, const cmath_PDFMultivariateNormal *other);

// Gives an untrained density the matrix shapes of d features (no statistics;
// a trained density is left alone). Matrix failures are returned unchanged.
int32_t shapeForFold(cmath_PDFMultivariateNormal *density, int32_t d);

// Statistics formed in units (block training): count rows of d features; per
// feature k a reference r_k (one of the rows' values of feature k), an
// exponent e_k within [-1000, 1000], and the mean m_k of the scaled deviations
// y_k = (x_k - r_k) 2^-e_k; the centred scatter S of the y (entry (k, l),
// l >= k, at scatter[k * stride + l]; only the upper triangle is read, its
// diagonal not negative, and a feature of zero scatter has zero scatter with
// every other). The largest |y_k| lies in [1/2, 1) unless feature k is
// constant or e_k is at a bound (then it lies below 2^24), so the statistics
// lie in the moderate range whenever every e_k lies within [-300, 300] and
// every |r_k| below 2^400.
struct ScaledStatistics {
    int64_t count = 0;
    int32_t d = 0;
    const double *reference = nullptr;
    const int32_t *exponent = nullptr;
    const double *mean = nullptr;
    const double *scatter = nullptr;
    std::size_t stride = 0;
};

// What foldScaled(density, s) would return (STATUS_COUNT_OVERFLOW,
// STATUS_OUT_OF_RANGE or 0), decided without writing anything and without
// calling a service.
int32_t checkFoldScaled(const cmath_PDFMultivariateNormal *density, const ScaledStatistics &s);

// Folds s into density (trained with dimension s.d, or untrained and given its
// shapes by shapeForFold), as if it had learnt the rows: the exact centred
// merge. After checkFoldScaled it cannot fail: it takes no scratch memory and
// calls no service. The running mean keeps its low-order part where the
// density's inverse storage has room for it.
int32_t foldScaled(cmath_PDFMultivariateNormal *density, const ScaledStatistics &s);

} // namespace mthb
