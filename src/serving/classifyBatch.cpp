// Batch classification: many patterns (a row-major block of values) against a
// list of category models, writing one row of probabilities per pattern.
//
// The patterns are taken a tile at a time. For each density the tile's
// deviations are laid out feature by feature, tile-wide (delta[l][t]), so the
// quadratic forms of the whole tile come from one pass over the upper
// triangle of the cached inverse: each entry A_kl is read once and multiplies
// kTile deviations, in a loop the compiler turns into vector instructions.
// The arithmetic is that of one-by-one classification, only reordered.
#include "bayes/categoryModel.hpp"

#include "frame/buffer.hpp"
#include "frame/dispatch.hpp"
#include "frame/frame.hpp"
#include "normal/density.hpp"
#include "normal/statisticsMerge.hpp"
#include "records/classifierResult.hpp"

#include <cmath>

namespace {

constexpr int32_t kTile = 8;

// One density of one model, as the batch reads it.
struct Term {
    cmath_PDFMultivariateNormal *density;
    const uint32_t *indices;
    int32_t size;
    int32_t model;
    bool cached;        // evaluated with the cached inverse
    bool uninformative; // adds 0
};

// q[t] = delta_t^T A delta_t for the tile, A from its upper triangle. Built
// twice where the compiler and the C library support it: for processors with
// AVX2 and FMA, chosen when the library is loaded on such a processor, and for
// every x86-64 processor.
#if MTHB_DISPATCH_KERNELS
__attribute__((target_clones("arch=x86-64-v3", "default"), noinline))
#endif
void tileQuadratic(double *const *a, const double *delta, int32_t n, double *q)
{
    double total[kTile] = {};
    for (int32_t k = 0; k < n; ++k) {
        const double *row = a[k];
        double off[kTile] = {};
        for (int32_t l = k + 1; l < n; ++l) {
            const double akl = row[l];
            const double *dl = delta + static_cast<std::size_t>(l) * kTile;
            for (int32_t t = 0; t < kTile; ++t)
                off[t] += akl * dl[t];
        }
        const double *dk = delta + static_cast<std::size_t>(k) * kTile;
        const double akk = row[k];
        for (int32_t t = 0; t < kTile; ++t)
            total[t] += dk[t] * (akk * dk[t] + 2.0 * off[t]);
    }
    for (int32_t t = 0; t < kTile; ++t)
        q[t] = total[t];
}

// Why pattern row's log-likelihood is not finite.
int32_t nonFinite(const double *row, int32_t dimension)
{
    for (int32_t j = 0; j < dimension; ++j)
        if (!std::isfinite(row[j]))
            return STATUS_NOT_FINITE;
    return STATUS_OUT_OF_RANGE;
}

} // namespace

extern "C" {

MTHB_API int32_t cmath_categoryModelBayesian_classifyBatch(cstd_vector_cmath_categoryModelBayesian *models,
                                                           const double *values, intptr_t count,
                                                           int32_t dimension, double *probabilities,
                                                           int32_t *best)
{
    mthb::Frame<4> f;
    if (count < 0 || dimension < 0 || (values == nullptr && count > 0) || probabilities == nullptr)
        MTHB_FAIL(f, CSTD_STATUS_BAD_ARGUMENT);
    int32_t modelCount = 0;
    void *modelStart = nullptr;
    MTHB_TRY(f, cstd_vector__getBeginSize32(models, &modelStart, &modelCount));
    auto *model = static_cast<cmath_categoryModelBayesian *>(modelStart);

    // The terms: every density of every model with its set, checked once.
    int32_t termCount = 0;
    for (int32_t m = 0; m < modelCount; ++m) {
        int32_t densities = 0, sets = 0;
        MTHB_TRY(f, cstd_vector__getSize32(&model[m].densities, &densities));
        MTHB_TRY(f, cstd_vector_vector32_getSize(&model[m].dependentFeatureSets, &sets));
        if (densities > sets)
            MTHB_FAIL(f, STATUS_MODEL_INCONSISTENT);
        termCount += densities;
    }
    mthb::Buffer<Term, 64> terms;
    MTHB_TRY(f, terms.obtain(f, static_cast<std::size_t>(termCount)));
    int32_t largest = 0;
    int32_t next = 0;
    for (int32_t m = 0; m < modelCount; ++m) {
        int32_t densities = 0;
        void *start = nullptr;
        const cstd_vector32 *sets = nullptr;
        MTHB_TRY(f, cstd_vector__getBeginSize32(&model[m].densities, &start, &densities));
        MTHB_TRY(f, cstd_vector_vector32_getBeginConst(&model[m].dependentFeatureSets, &sets));
        auto *density = static_cast<cmath_PDFMultivariateNormal *>(start);
        for (int32_t i = 0; i < densities; ++i) {
            Term &t = terms.data[next++];
            t.density = &density[i];
            t.model = m;
            MTHB_TRY(f, cstd_vector32_getSize(&sets[i], &t.size));
            MTHB_TRY(f, cstd_vector32_getBeginConst(&sets[i], &t.indices));
            for (int32_t k = 0; k < t.size; ++k)
                if (static_cast<int32_t>(t.indices[k]) < 0 || static_cast<int32_t>(t.indices[k]) >= dimension)
                    MTHB_FAIL(f, STATUS_DIMENSION_MISMATCH);
            if (t.density->sampleCount == 0)
                MTHB_FAIL(f, STATUS_DEGENERATE);
            int32_t d = 0;
            MTHB_TRY(f, mthb::checkShape(t.density, &d));
            t.uninformative = mthb::isUninformative(&t.density->covariance);
            if (!t.uninformative && d != t.size)
                MTHB_FAIL(f, CMATH_STATUS_SHAPE_MISMATCH); // as the full way reports it
            if (!t.uninformative && !t.density->inverseValid)
                MTHB_TRY(f, mthb::fillCache(t.density));
            t.cached = t.density->inverseValid != 0;
            largest = t.size > largest ? t.size : largest;
        }
    }

    // The tile's deviations, one density at a time, and its log-likelihoods.
    const std::size_t room = static_cast<std::size_t>(largest) * kTile;
    mthb::Buffer<double, 64 * kTile> deviations;
    MTHB_TRY(f, deviations.obtain(f, room > static_cast<std::size_t>(largest) ? room : largest));
    mthb::Buffer<double, 16 * kTile> logs;
    MTHB_TRY(f, logs.obtain(f, static_cast<std::size_t>(modelCount) * kTile));
    double *delta = deviations.data;
    double *l = logs.data;

    for (intptr_t first = 0; first < count; first += kTile) {
        const int32_t tile = count - first < kTile ? static_cast<int32_t>(count - first) : kTile;
        for (int32_t e = 0; e < modelCount * kTile; ++e)
            l[e] = 0.0;
        for (int32_t i = 0; i < termCount; ++i) {
            const Term &t = terms.data[i];
            double *lm = l + static_cast<std::size_t>(t.model) * kTile;
            if (t.uninformative)
                continue;
            if (!t.cached) {
                // An inverse that is not representable: one pattern at a time
                // through the equilibrated factor.
                for (int32_t p = 0; p < tile; ++p) {
                    const double *row = values + (first + p) * dimension;
                    for (int32_t k = 0; k < t.size; ++k)
                        delta[k] = row[t.indices[k]];
                    double v = 0.0;
                    MTHB_TRY(f, mthb::logValueFullValues(t.density, delta, t.size, &v));
                    lm[p] += v;
                }
                continue;
            }
            double *const *mu = t.density->mean.rowPointers;
            for (int32_t k = 0; k < t.size; ++k) {
                const double mean = mu[k][0];
                const uint32_t j = t.indices[k];
                double *dk = delta + static_cast<std::size_t>(k) * kTile;
                for (int32_t p = 0; p < tile; ++p)
                    dk[p] = values[(first + p) * dimension + j] - mean;
                for (int32_t p = tile; p < kTile; ++p)
                    dk[p] = 0.0;
            }
            double q[kTile];
            tileQuadratic(t.density->inverseCovariance.rowPointers, delta, t.size, q);
            const double constant = static_cast<double>(t.size) * mthb::kLn2Pi;
            for (int32_t p = 0; p < tile; ++p)
                lm[p] += ((constant + q[p]) + t.density->logDeterminant) * -0.5;
        }
        for (int32_t p = 0; p < tile; ++p) {
            double *row = probabilities + (first + p) * modelCount;
            int32_t top = 0;
            for (int32_t m = 0; m < modelCount; ++m) {
                row[m] = l[static_cast<std::size_t>(m) * kTile + p];
                if (!std::isfinite(row[m]))
                    MTHB_FAIL(f, nonFinite(values + (first + p) * dimension, dimension));
            }
            mthb::probabilitiesFromLogs(row, modelCount, row);
            for (int32_t m = 1; m < modelCount; ++m)
                if (row[m] > row[top])
                    top = m;
            if (best != nullptr && modelCount > 0)
                best[first + p] = top;
        }
    }
    return f.exit();
}

} // extern "C"
