// The exact merge of sample statistics (see statisticsMerge.hpp): a fast path
// in the caller's units, written in place, and a shifted and scaled path for
// magnitudes near the ends of the range of double.
#include "normal/statisticsMerge.hpp"

#include "frame/buffer.hpp"
#include "frame/dispatch.hpp"
#include "frame/frame.hpp"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace {

using mthb::packedRow;
using mthb::packedSize;
using mthb::Reading;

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

// The workspace of a batch of d features: the accumulator (mean, packed
// scatter, two arrays of largest magnitudes), the chunk's mean and a block of
// kBlock deviations. The scaled path reuses it for its references, exponents
// and accumulator.
std::size_t batchWorkspace(int32_t d)
{
    const std::size_t dd = static_cast<std::size_t>(d);
    return 5 * dd + packedSize(d) + kBlock * dd;
}

// Scratch memory of a batch: in the frame up to 46 features (with a little
// room to spare over kStackDimensions).
constexpr std::size_t kScratchInline =
    mthb::packedSize(mthb::kStackDimensions) * 2 + 10 * static_cast<std::size_t>(mthb::kStackDimensions) +
    kBlock * static_cast<std::size_t>(mthb::kStackDimensions);
using Scratch = mthb::Buffer<double, kScratchInline>;

bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof(double)) == 0;
}

// ---- The running mean's low-order part ------------------------------------------
//
// While the cache is invalid the inverse storage holds nothing, and training
// keeps there, for each feature k, hi_k (a repetition of mean k) and lo_k, the
// part of the running mean below the last bit of hi_k: hi in the first d
// elements of row 0, lo in the next d of row 0 or, in a matrix whose rows are
// shorter than 2d (a d x d cache left behind), in row 1. A feature's lo counts
// only while its hi equals mean k bit for bit and the cache is invalid, so a
// mean written by anything else (a caller, a copy that failed half way, the
// cache) simply has no low-order part. A valid cache is never read as one.
struct LowParts {
    double *hi = nullptr; // null: no room
    double *lo = nullptr;
};

LowParts lowParts(cmath_PDFMultivariateNormal *density, int32_t d)
{
    cmath_nmmatrix &m = density->inverseCovariance;
    if (d == 0 || m.rows < 1 || m.cols < d)
        return {};
    if (m.cols / 2 >= d)
        return {m.rowPointers[0], m.rowPointers[0] + d};
    if (m.rows >= 2)
        return {m.rowPointers[0], m.rowPointers[1]};
    return {};
}

// Gives the inverse storage room for the low-order parts (one row of 2d). It
// is the last step that can fail before statistics are written in place, so a
// valid cache it replaces would have been dropped by the write anyway, and a
// failed resize leaves the matrix, cache included, as it was.
int32_t makeRoomForLowParts(cmath_PDFMultivariateNormal *density, int32_t d, LowParts *parts)
{
    *parts = lowParts(density, d);
    if (d == 0 || parts->hi != nullptr)
        return 0;
    if (d > INT32_MAX / 2)
        return CMATH_STATUS_SIZE_OVERFLOW;
    const int32_t s = cmath_nmmatrix_resize(&density->inverseCovariance, 1, 2 * d);
    *parts = lowParts(density, d);
    return s;
}

// After the mean was written by a path that does not carry a low-order part:
// the parts (where there is room) say that mean k is exact as it stands.
void resetLowParts(cmath_PDFMultivariateNormal *density, int32_t d)
{
    const LowParts p = lowParts(density, d);
    if (p.hi == nullptr)
        return;
    double *const *mu = density->mean.rowPointers;
    for (int32_t k = 0; k < d; ++k) {
        p.hi[k] = mu[k][0];
        p.lo[k] = 0.0;
    }
}

// The start of an update in place of a trained density, whose low parts have
// room: delta_k = b(k) - (hi_k + lo_k), the deviation of the incoming mean
// from the running mean, is written over the repeated hi_k (the density's own
// storage: nothing can fail), lo_k (0 when it does not count) beside it.
template <class Incoming>
const double *deviations(cmath_PDFMultivariateNormal *density, const LowParts &p, int32_t d, Incoming b)
{
    const bool carried = density->inverseValid == 0;
    double *const *mu = density->mean.rowPointers;
    for (int32_t k = 0; k < d; ++k) {
        const double hi = mu[k][0];
        const double lo = carried && sameBits(p.hi[k], hi) ? p.lo[k] : 0.0;
        p.lo[k] = lo;
        p.hi[k] = (b(k) - hi) - lo;
    }
    return p.hi;
}

// The exact two-sum: sum is old + step rounded, error the part of old + step
// below sum's last bit. For a double, and lane by lane for four.
template <class T>
MTHB_KERNEL_INLINE void twoSum(const T &old, const T &step, T &sum, T &error)
{
    sum = old + step;
    const T back = sum - old;
    error = (old - (sum - back)) + (step - back);
}

// One feature's running mean moves: *mean + step, step holding the old low
// part too, renormalised by the two-sum, leaves the double nearest the new
// mean in *mean and in *hi, and the part below its last bit in *lo.
void advanceMean(double *mean, double *hi, double *lo, double step)
{
    double sum = 0.0, error = 0.0;
    twoSum(*mean, step, sum, error);
    *mean = sum;
    *hi = sum;
    *lo = error;
}

// The end of an update: each mean moves by w delta_k with its low part lo_k
// (the deviations and low parts that deviations() left in p, or copies).
void advanceMeans(cmath_PDFMultivariateNormal *density, const LowParts &p, int32_t d, double w, const double *delta,
                  const double *lo)
{
    double *const *mu = density->mean.rowPointers;
    for (int32_t k = 0; k < d; ++k)
        advanceMean(mu[k], p.hi + k, p.lo + k, lo[k] + w * delta[k]);
}

// ---- The rank-one update of one sample ------------------------------------------

// C <- a C + e e^T (+ v v^T when Widen), with e = sg delta and v = sv u (the
// rank-one update g delta delta^T + r w w^T of one sample, w = u s, by
// e = sqrt(g) delta and v = sqrt(r) w): two operations per entry. Entry
// (k, l) and entry (l, k) are formed by the same operations on equal numbers
// (e_k e_l and v_k v_l commute exactly, e_l is sg delta_l wherever it is
// formed), so an exactly symmetric covariance stays so. Each row is one
// contiguous run, taken four entries at a time; where d is not a multiple of
// 4 the last four entries are formed first from the old row and stored last,
// over entries the groups already gave the same values. e and v are formed
// as they are read; a caller that has them already passes them with sg and sv
// 1, which the compiler drops.
template <bool Widen>
MTHB_KERNEL_INLINE void rankOneRowsOf(double *const *c, int32_t d, const double *__restrict delta, double sg,
                                      const double *__restrict u, double sv, double a)
{
    using mthb::simd::Double4;
    const int32_t last = d - 4;
    const bool tail = d > 4 && (d & 3) != 0;
    // The last four of e and v, the same for every row.
    Double4 eTail{}, vTail{};
    if (tail) {
        mthb::simd::gatherLanes<true>(eTail, [&](int32_t i) { return sg * delta[last + i]; }, 4);
        if (Widen)
            mthb::simd::gatherLanes<true>(vTail, [&](int32_t i) { return sv * u[last + i]; }, 4);
    }
    // Entry (k, l) of the new row, in place, from the old one and e_l (and
    // v_l): for a double, and lane by lane for four.
    auto entry = [&](auto &ckl, const auto &el, const auto &vl, int32_t k) MTHB_KERNEL_LAMBDA {
        const double ek = sg * delta[k];
        if (Widen)
            ckl = a * ckl + (ek * el + (sv * u[k]) * vl);
        else
            ckl = a * ckl + ek * el;
    };
    if (d < 4) {
        for (int32_t k = 0; k < d; ++k)
            for (int32_t l = 0; l < d; ++l)
                entry(c[k][l], sg * delta[l], Widen ? sv * u[l] : 0.0, k);
        return;
    }
    auto groups = [&](double *__restrict row, int32_t k) MTHB_KERNEL_LAMBDA {
#pragma GCC unroll 2
        for (int32_t l = 0; l + 4 <= d; l += 4) {
            Double4 ckl, el, vl{};
            mthb::simd::load(ckl, row + l);
            mthb::simd::load(el, delta + l);
            el *= sg;
            if (Widen) {
                mthb::simd::load(vl, u + l);
                vl *= sv;
            }
            entry(ckl, el, vl, k);
            mthb::simd::store(row + l, ckl);
        }
    };
    if (!tail) {
        for (int32_t k = 0; k < d; ++k)
            groups(c[k], k);
        return;
    }
    for (int32_t k = 0; k < d; ++k) {
        double *__restrict row = c[k];
        Double4 rowTail;
        mthb::simd::load(rowTail, row + last);
        entry(rowTail, eTail, vTail, k);
        groups(row, k);
        mthb::simd::store(row + last, rowTail);
    }
}

// Built twice (see dispatch.hpp).
#if MTHB_DISPATCH_KERNELS
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
void rankOneRows(double *const *c, int32_t d, const double *__restrict delta, double sg, const double *__restrict u,
                 double sv, double a)
{
    if (u != nullptr)
        rankOneRowsOf<true>(c, d, delta, sg, u, sv, a);
    else
        rankOneRowsOf<false>(c, d, delta, sg, u, sv, a);
}

// The factors of one sample's update of a density of count m: the old
// covariance's weight a = m / n, and sqrt(g), g = m / n^2, and sqrt(r),
// r = 1 / n, that scale the deviations and the uncertainties (times s); n is
// m + 1.
struct OneSampleFactors {
    double reciprocal, a, sg, sv;
    OneSampleFactors(int32_t m, double s)
    {
        reciprocal = 1.0 / static_cast<double>(m + 1);
        a = static_cast<double>(m) * reciprocal;
        sg = std::sqrt(a * reciprocal);
        sv = std::sqrt(reciprocal) * s;
    }
};

// ---- One moderate sample, its checks fused ---------------------------------------

// Lanes of a comparison of Double4: all bits set where it holds.
typedef long long Mask4 __attribute__((vector_size(4 * sizeof(long long))));

// Where |v| is not moderate (moderate(), variance: moderateVariance() for
// v >= 0; a negative variance is not moderate), lane by lane.
MTHB_KERNEL_INLINE void flagNotModerate(Mask4 &outside, const mthb::simd::Double4 &v, double low, double high,
                                        bool magnitude)
{
    using mthb::simd::Double4;
    const Double4 a = magnitude ? (Double4)((Mask4)v & 0x7FFFFFFFFFFFFFFFll) : v;
    Double4 l, h;
    mthb::simd::splat(l, low);
    mthb::simd::splat(h, high);
    // Not zero, and below the range or not within its top: NaN compares
    // unequal to 0 and not below the top.
    outside |= (Mask4)(a != Double4{}) & ((Mask4)(a < l) | (Mask4)!(a <= h));
}

// foldSampleFused, once the density and the indices are known to fit: the
// checks, the deviations from the running means and the update of the
// covariance and the means as foldSample's way in place makes them
// (rankOneRows, then the two-sums of the means), from a pass over the
// features four at a time that writes nothing. Values at indices when
// Indexed, uncertainties when Widen.
template <bool Indexed, bool Widen>
MTHB_KERNEL_INLINE bool foldModerateOf(cmath_PDFMultivariateNormal *density, const LowParts &p, const double *x,
                                       const double *u, const uint32_t *indices, int32_t d, double s)
{
    using mthb::simd::Double4;
    constexpr int32_t N = mthb::kFusedFeatures;
    const int32_t m = density->sampleCount;
    double *const *mu = density->mean.rowPointers;
    double *const *c = density->covariance.rowPointers;
    const long long counts = density->inverseValid == 0 ? -1 : 0;
    // The means and the steps they take (the deviation from the running mean
    // over n, with the low part it was measured with); the deviations and
    // uncertainties scaled for the rows' update.
    const OneSampleFactors f(m, s);
    double hi[N], step[N], e[N], v[N];
    Mask4 outside{};
    // Features [k, k + n): the checks, the deviations and their low parts.
    auto measure = [&](auto full, int32_t k, int32_t n) MTHB_KERNEL_LAMBDA {
        constexpr bool Full = decltype(full)::value;
        Double4 xk, hk, vk, phk, plk, uk{};
        auto at = [indices, k](int32_t i) { return Indexed ? indices[k + i] : k + i; };
        mthb::simd::gatherLanes<Full>(xk, [&](int32_t i) { return x[at(i)]; }, n);
        mthb::simd::loadLanes<Full>(phk, p.hi + k, n);
        mthb::simd::loadLanes<Full>(plk, p.lo + k, n);
        if (Widen)
            mthb::simd::gatherLanes<Full>(uk, [&](int32_t i) { return u[at(i)]; }, n);
        mthb::simd::gatherLanes<Full>(hk, [&](int32_t i) { return mu[k + i][0]; }, n);
        mthb::simd::gatherLanes<Full>(vk, [&](int32_t i) { return c[k + i][k + i]; }, n);
        xk *= s;
        flagNotModerate(outside, xk, kLow, kHigh, true);
        flagNotModerate(outside, hk, kLow, kHigh, true);
        flagNotModerate(outside, vk, 0x1p-800, 0x1p800, false);
        if (Widen) {
            const Double4 scaled = uk * s;
            flagNotModerate(outside, scaled, kLow, kHigh, true);
        }
        // A low part counts where its repeated mean is the mean bit for bit.
        const Double4 low = (Double4)((Mask4)plk & ((Mask4)((Mask4)phk == (Mask4)hk) & counts));
        const Double4 dk = (xk - hk) - low;
        mthb::simd::storeLanes<Full>(hi + k, hk, n);
        mthb::simd::storeLanes<Full>(step + k, low + f.reciprocal * dk, n);
        mthb::simd::storeLanes<Full>(e + k, f.sg * dk, n);
        if (Widen)
            mthb::simd::storeLanes<Full>(v + k, f.sv * uk, n);
    };
    // Whole groups of four; the last d mod 4 features in the lanes of a group
    // of the last four when there are that many (its lanes that the groups
    // already took are formed again from the same inputs, to the same
    // values), else in a group of their own.
    auto byGroups = [d](auto group) MTHB_KERNEL_LAMBDA {
        for (int32_t k = 0; k + 4 <= d; k += 4)
            group(std::true_type{}, k, 4);
        if (d < 4)
            group(std::false_type{}, 0, d);
        else if ((d & 3) != 0)
            group(std::true_type{}, d - 4, 4);
    };
    byGroups(measure);
    if ((outside[0] | outside[1] | outside[2] | outside[3]) != 0)
        return false;

    rankOneRowsOf<Widen>(c, d, e, 1.0, v, 1.0, f.a);
    // Features [k, k + n): the means take their steps.
    auto advance = [&](auto full, int32_t k, int32_t n) MTHB_KERNEL_LAMBDA {
        constexpr bool Full = decltype(full)::value;
        Double4 hk, sk, sum, error;
        mthb::simd::loadLanes<Full>(hk, hi + k, n);
        mthb::simd::loadLanes<Full>(sk, step + k, n);
        twoSum(hk, sk, sum, error);
        double sums[4];
        mthb::simd::store(sums, sum);
        for (int32_t i = 0; i < (Full ? 4 : n); ++i)
            mu[k + i][0] = sums[i];
        mthb::simd::storeLanes<Full>(p.hi + k, sum, n);
        mthb::simd::storeLanes<Full>(p.lo + k, error, n);
    };
    byGroups(advance);
    density->sampleCount = m + 1;
    density->inverseValid = 0;
    return true;
}

// foldSampleFused. Built twice (see dispatch.hpp); of internal linkage, since
// the loader's choice between the builds of a function of external linkage
// would be exported.
#if MTHB_DISPATCH_KERNELS
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
bool foldModerate(cmath_PDFMultivariateNormal *density, const double *x, const double *u, const uint32_t *indices,
                  uint32_t limit, int32_t d, double s)
{
    const int32_t m = density->sampleCount;
    if (m <= 0 || m == std::numeric_limits<int32_t>::max() || d > mthb::kFusedFeatures ||
        mthb::isUninformative(&density->covariance))
        return false;
    const LowParts p = lowParts(density, d);
    if (p.hi == nullptr)
        return false;
    if (indices == nullptr)
        return u != nullptr ? foldModerateOf<false, true>(density, p, x, u, indices, d, s)
                            : foldModerateOf<false, false>(density, p, x, u, indices, d, s);
    // Every index below the limit before anything is read at one.
    uint32_t outsideIndex = 0;
    for (int32_t k = 0; k < d; ++k)
        outsideIndex |= static_cast<uint32_t>(indices[k] >= limit);
    if (outsideIndex != 0)
        return false;
    return u != nullptr ? foldModerateOf<true, true>(density, p, x, u, indices, d, s)
                        : foldModerateOf<true, false>(density, p, x, u, indices, d, s);
}

// ---- Statistics being formed ----------------------------------------------------

// Count, mean and centred scatter (packed upper triangle), the largest
// magnitudes seen per feature, and whether a sample carried the +infinity
// uncertainty of a one-feature density.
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
    double *const *mu = density->mean.rowPointers;
    double *const *c = density->covariance.rowPointers;
    for (int32_t k = 0; k < d; ++k)
        if (!moderate(std::fabs(mu[k][0])) || !moderateVariance(c[k][k]))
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

// Writes the first statistics of a density whose matrices have the right
// shapes: mean, the packed upper triangle of the covariance mirrored, the
// count; the mean is exact as it stands.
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
    resetLowParts(density, d);
}

// The merge of (m, mu, C) with (j, b, S) in place, moderate magnitudes, the
// low parts' room made: the density's covariance rows are read and written
// once, the lower triangle mirrored.
void mergeInPlace(cmath_PDFMultivariateNormal *density, const LowParts &p, int32_t d, int64_t j, const double *b,
                  const double *scatter, bool infinite, int32_t total)
{
    const int32_t m = density->sampleCount;
    double *const *c = density->covariance.rowPointers;
    const double reciprocal = 1.0 / static_cast<double>(total);
    const double a = static_cast<double>(m) * reciprocal;
    const double w = static_cast<double>(j) * reciprocal;
    const double g = a * w;
    const bool wasInfinite = mthb::isUninformative(&density->covariance);
    const double *delta = deviations(density, p, d, [b](int32_t k) { return b[k]; });
    for (int32_t k = 0; k < d; ++k) {
        const double dk = g * delta[k];
        const double *row = scatter + packedRow(d, k) - k;
        double *ck = c[k];
        for (int32_t l = k; l < d; ++l) {
            const double v = (a * ck[l] + reciprocal * row[l]) + dk * delta[l];
            ck[l] = v;
            c[l][k] = v;
        }
    }
    advanceMeans(density, p, d, w, p.hi, p.lo);
    if (infinite || wasInfinite)
        c[0][0] = std::numeric_limits<double>::infinity();
    density->sampleCount = total;
    density->inverseValid = 0;
}

// ---- Shifted and scaled path ----------------------------------------------------
//
// Each feature k is represented as t = ldexp(0.5 v - 0.5 r_k, -e_k): shifted by
// a reference r_k (the old mean, or the incoming one for an untrained
// density), halved so the difference cannot overflow, and scaled by a power of
// two of the largest spread, so that every deviation and uncertainty is at
// most 1 in magnitude and the statistics are formed without over- or
// underflow. Second moments scale by ldexp(., -2 - e_k - e_l), with one ldexp
// so that nothing underflows on the way. The merged statistics are formed
// entry by entry, checked in a first pass and written in a second, so that
// this path needs no scratch memory beyond what the incoming statistics
// occupy.

// The exponent e with |v| * 2^-e in [1/2, 1); 0 for v = 0.
int exponentOf(double v)
{
    if (v == 0.0)
        return 0;
    int e = 0;
    std::frexp(v, &e);
    return e;
}

// Feature k in those units: its reference, its exponent and the incoming
// mean of the feature, ldexp(0.5 b_k - 0.5 r_k, -e_k).
struct Units {
    double reference;
    int exponent;
    double mean;
};

// Incoming statistics of the scaled merge. Each kind answers:
//  count(), infinite()   how many samples, whether one marked a one-feature
//                        density as without information;
//  reference(k)          feature k's incoming value, the reference of an
//                        untrained target;
//  units(k, r, spread)   feature k in units with reference r, spread being
//                        the target's own (half its standard deviation, or 0);
//  scatter(k, l, uk, ul) entry (k, l), l >= k, of the incoming centred
//                        scatter (uncertainties included) in units.

// One sample: values x and uncertainties u (or null), each times s.
class OneSampleIn {
public:
    OneSampleIn(const double *x, const double *u, double s, int32_t d)
        : x_(x), u_(isInfiniteUncertainty(d, u, s) ? nullptr : u), s_(s), infinite_(isInfiniteUncertainty(d, u, s))
    {
    }
    int64_t count() const { return 1; }
    bool infinite() const { return infinite_; }
    double reference(int32_t k) const { return x_[k] * s_; }
    Units units(int32_t k, double r, double spread) const
    {
        const double v = x_[k] * s_;
        double own = std::fabs(0.5 * v - 0.5 * r);
        if (u_ != nullptr)
            own = std::fmax(own, std::fabs(0.5 * (u_[k] * s_)));
        const int e = exponentOf(std::fmax(spread, own));
        return Units{r, e, std::ldexp(0.5 * v - 0.5 * r, -e)};
    }
    double scatter(int32_t k, int32_t l, const Units &uk, const Units &ul) const
    {
        if (u_ == nullptr)
            return 0.0;
        return std::ldexp(0.5 * (u_[k] * s_), -uk.exponent) * std::ldexp(0.5 * (u_[l] * s_), -ul.exponent);
    }

private:
    const double *x_;
    const double *u_; // null: no uncertainty to add
    double s_;
    bool infinite_;
};

// Another density's statistics (it may be the target itself).
class DensityIn {
public:
    explicit DensityIn(const cmath_PDFMultivariateNormal *other)
        : mean_(other->mean.rowPointers), covariance_(other->covariance.rowPointers), count_(other->sampleCount),
          infinite_(mthb::isUninformative(&other->covariance))
    {
    }
    int64_t count() const { return count_; }
    bool infinite() const { return infinite_; }
    double reference(int32_t k) const { return mean_[k][0]; }
    Units units(int32_t k, double r, double spread) const
    {
        const double v = mean_[k][0];
        double own = std::fabs(0.5 * v - 0.5 * r);
        if (!infinite_)
            own = std::fmax(own, 0.5 * std::sqrt(covariance_[k][k]));
        const int e = exponentOf(std::fmax(spread, own));
        return Units{r, e, std::ldexp(0.5 * v - 0.5 * r, -e)};
    }
    double scatter(int32_t k, int32_t l, const Units &uk, const Units &ul) const
    {
        if (infinite_)
            return 0.0;
        return static_cast<double>(count_) * std::ldexp(covariance_[k][l], -2 - uk.exponent - ul.exponent);
    }

private:
    double *const *mean_;
    double *const *covariance_;
    int64_t count_;
    bool infinite_;
};

// A batch already formed in units (foldBatchScaled): references, exponents
// (whole numbers kept as doubles), mean and packed scatter.
class BatchIn {
public:
    BatchIn(const Accumulator &acc, const double *references, const double *exponents)
        : acc_(acc), references_(references), exponents_(exponents)
    {
    }
    int64_t count() const { return acc_.n; }
    bool infinite() const { return acc_.infinite; }
    double reference(int32_t k) const { return references_[k]; }
    Units units(int32_t k, double r, double) const
    {
        return Units{r, static_cast<int>(exponents_[k]), acc_.mean[k]};
    }
    double scatter(int32_t k, int32_t l, const Units &, const Units &) const
    {
        return acc_.scatter[packedRow(acc_.d, k) + static_cast<std::size_t>(l - k)];
    }

private:
    const Accumulator &acc_;
    const double *references_;
    const double *exponents_;
};

// Statistics formed in units by block training (statisticsMerge.hpp). The
// incoming mean is measured against r as (0.5 r_k - 0.5 r) + m_k 2^(e_k - 1),
// so that a reference near r keeps the digits of the mean's deviation.
class ScaledIn {
public:
    explicit ScaledIn(const mthb::ScaledStatistics &s) : s_(s) {}
    int64_t count() const { return s_.count; }
    bool infinite() const { return false; }
    double reference(int32_t k) const { return s_.reference[k] + std::ldexp(s_.mean[k], s_.exponent[k]); }
    Units units(int32_t k, double r, double spread) const
    {
        const double half = (0.5 * s_.reference[k] - 0.5 * r) + std::ldexp(s_.mean[k], s_.exponent[k] - 1);
        const double ownSpread =
            std::ldexp(0.5 * std::sqrt(entry(k, k) / static_cast<double>(s_.count)), s_.exponent[k]);
        const int e = exponentOf(std::fmax(spread, std::fmax(std::fabs(half), ownSpread)));
        return Units{r, e, std::ldexp(half, -e)};
    }
    double scatter(int32_t k, int32_t l, const Units &uk, const Units &ul) const
    {
        return std::ldexp(entry(k, l), s_.exponent[k] + s_.exponent[l] - 2 - uk.exponent - ul.exponent);
    }

private:
    double entry(int32_t k, int32_t l) const { return s_.scatter[static_cast<std::size_t>(k) * s_.stride + l]; }
    const mthb::ScaledStatistics &s_;
};

// The merged statistics of a density and incoming statistics, entry by entry,
// from the density as it is before the merge.
template <class In>
class ScaledMerge {
public:
    ScaledMerge(const cmath_PDFMultivariateNormal *density, const In &in, int32_t d, int32_t total)
        : in_(in), mu_(density->mean.rowPointers), c_(density->covariance.rowPointers),
          trained_(density->sampleCount != 0)
    {
        const bool wasInfinite = trained_ && mthb::isUninformative(&density->covariance);
        oldSpread_ = trained_ && !wasInfinite;
        reciprocal_ = 1.0 / static_cast<double>(total);
        a_ = static_cast<double>(density->sampleCount) * reciprocal_;
        wj_ = static_cast<double>(in.count()) * reciprocal_;
        g_ = a_ * wj_;
        infinite_ = d == 1 && (in.infinite() || wasInfinite);
    }

    // Whether the covariance becomes the one-feature [+infinity].
    bool infinite() const { return infinite_; }

    Units units(int32_t k) const
    {
        const double r = trained_ ? mu_[k][0] : in_.reference(k);
        return in_.units(k, r, oldSpread_ ? 0.5 * std::sqrt(c_[k][k]) : 0.0);
    }

    double mean(const Units &u) const
    {
        return u.reference + std::ldexp(trained_ ? wj_ * u.mean : u.mean, 1 + u.exponent);
    }

    // Entry (k, l), l >= k, of the new covariance; *scaled receives it in
    // units.
    double covariance(int32_t k, int32_t l, const Units &uk, const Units &ul, double *scaled) const
    {
        const int shift = uk.exponent + ul.exponent;
        const double old = oldSpread_ ? std::ldexp(c_[k][l], -2 - shift) : 0.0;
        const double t = (a_ * old + reciprocal_ * in_.scatter(k, l, uk, ul)) + (g_ * uk.mean) * ul.mean;
        *scaled = t;
        return std::ldexp(t, 2 + shift);
    }

private:
    const In &in_;
    double *const *mu_;
    double *const *c_;
    bool trained_;
    bool oldSpread_ = false;
    bool infinite_ = false;
    double reciprocal_ = 0.0, a_ = 0.0, wj_ = 0.0, g_ = 0.0;
};

// STATUS_OUT_OF_RANGE when a merged mean, variance or covariance cannot be
// represented (it overflows, or a nonzero variance falls below the smallest
// normal double), else 0. Reads only.
template <class In>
int32_t checkScaled(const ScaledMerge<In> &merge, int32_t d)
{
    for (int32_t k = 0; k < d; ++k) {
        const Units uk = merge.units(k);
        if (!std::isfinite(merge.mean(uk)))
            return STATUS_OUT_OF_RANGE;
        for (int32_t l = k; l < d && !merge.infinite(); ++l) {
            const Units ul = l == k ? uk : merge.units(l);
            double scaled = 0.0;
            const double v = merge.covariance(k, l, uk, ul, &scaled);
            if (!std::isfinite(v) || (l == k && scaled > 0.0 && v < DBL_MIN))
                return STATUS_OUT_OF_RANGE;
        }
    }
    return 0;
}

// The scaled merge of in into density: checked, then the density shaped
// (when untrained) and written in place. Row k's own units are taken before
// row k is written, and the rows after it read only the entries of theirs,
// which no earlier row writes (an earlier row writes (k', l) and its mirror
// (l, k') with k' < l), so the entries are formed from the old statistics even
// when in is the density itself.
template <class In>
__attribute__((noinline)) int32_t mergeScaled(cmath_PDFMultivariateNormal *density, const In &in, int32_t d)
{
    mthb::Frame<0> f;
    int32_t total = 0;
    MTHB_TRY(f, checkCount(density->sampleCount, in.count(), &total));
    MTHB_TRY(f, checkScaled(ScaledMerge<In>(density, in, d, total), d));
    if (density->sampleCount == 0)
        MTHB_TRY(f, shapeUntrained(density, d));
    const ScaledMerge<In> merge(density, in, d, total);
    double *const *mu = density->mean.rowPointers;
    double *const *c = density->covariance.rowPointers;
    for (int32_t k = 0; k < d; ++k) {
        const Units uk = merge.units(k);
        const double z = merge.mean(uk);
        for (int32_t l = k; l < d && !merge.infinite(); ++l) {
            const Units ul = l == k ? uk : merge.units(l);
            double scaled = 0.0;
            const double v = merge.covariance(k, l, uk, ul, &scaled);
            c[k][l] = v;
            c[l][k] = v;
        }
        mu[k][0] = z;
    }
    if (merge.infinite())
        c[0][0] = std::numeric_limits<double>::infinity();
    density->sampleCount = total;
    density->inverseValid = 0;
    resetLowParts(density, d);
    return f.exit();
}

// The batch on the scaled path, in the workspace of the batch: references
// (the old mean, or the first sample for an untrained density), the largest
// spreads and their exponents, then the batch's mean and scatter in those
// units by Welford's one-sample merge per sample (this path is rare; its cost
// is that of the fast path), merged into the density by mergeScaled. The
// samples were read and checked by an earlier pass.
int32_t foldBatchScaled(cmath_PDFMultivariateNormal *density, const mthb::SampleSource &source, int32_t d,
                        Scratch &scratch)
{
    mthb::Frame<0> f;
    const std::size_t dd = static_cast<std::size_t>(d);
    scratch.rewind();
    double *reference = scratch.take(dd);
    double *exponents = scratch.take(dd); // the spreads first, whole numbers after
    double *z = scratch.take(dd);
    Accumulator acc;
    acc.init(scratch, d);
    const bool trained = density->sampleCount != 0;
    const bool oldSpread = trained && !mthb::isUninformative(&density->covariance);
    const double s = source.scale();
    for (int32_t k = 0; k < d; ++k) {
        reference[k] = trained ? density->mean.rowPointers[k][0] : 0.0;
        exponents[k] = oldSpread ? 0.5 * std::sqrt(density->covariance.rowPointers[k][k]) : 0.0;
    }
    bool haveReference = trained;
    MTHB_TRY(f, source.forEach(
                    [&](const double *x, const double *u) {
                        if (!haveReference) {
                            for (int32_t k = 0; k < d; ++k)
                                reference[k] = x[k] * s;
                            haveReference = true;
                        }
                        const bool widen = u != nullptr && !isInfiniteUncertainty(d, u, s);
                        for (int32_t k = 0; k < d; ++k) {
                            exponents[k] = std::fmax(exponents[k], std::fabs(0.5 * (x[k] * s) - 0.5 * reference[k]));
                            if (widen)
                                exponents[k] = std::fmax(exponents[k], std::fabs(0.5 * (u[k] * s)));
                        }
                        return 0;
                    },
                    Reading::Known));
    for (int32_t k = 0; k < d; ++k)
        exponents[k] = exponentOf(exponents[k]);
    MTHB_TRY(f, source.forEach(
                    [&](const double *x, const double *u) {
                        for (int32_t k = 0; k < d; ++k)
                            z[k] = std::ldexp(0.5 * (x[k] * s) - 0.5 * reference[k], -static_cast<int>(exponents[k]));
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
                                z[k] = std::ldexp(0.5 * (u[k] * s), -static_cast<int>(exponents[k]));
                            for (int32_t k = 0; k < d; ++k) {
                                double *row = acc.scatter + packedRow(d, k) - k;
                                for (int32_t l = k; l < d; ++l)
                                    row[l] += z[k] * z[l];
                            }
                        }
                        ++acc.n;
                        return 0;
                    },
                    Reading::Known));
    MTHB_TRY(f, mergeScaled(density, BatchIn(acc, reference, exponents), d));
    return f.exit();
}

// ---- Batches of many features -----------------------------------------------------

// What a checked pass over a batch finds: its usable samples, and whether
// every value and uncertainty is moderate, in which case (with moderate old
// statistics) the fold takes the fast path and cannot fail once the count is
// checked.
struct Survey {
    int64_t usable = 0;
    bool moderate = true;
};

int32_t surveyBatch(const cmath_PDFMultivariateNormal *density, const mthb::SampleSource &source, int32_t d,
                    Survey *survey)
{
    const double s = source.scale();
    survey->moderate = moderateDensity(density);
    return source.forEach([&](const double *x, const double *u) {
        ++survey->usable;
        const bool withU = u != nullptr && !isInfiniteUncertainty(d, u, s);
        for (int32_t k = 0; k < d; ++k)
            if (!moderate(std::fabs(x[k] * s)) || (withU && !moderate(std::fabs(u[k] * s))))
                survey->moderate = false;
        return 0;
    });
}

// Runs fold on a copy of the density's statistics (not its cache) and returns
// its status: the verdict of a fold that would have to take the density's
// inverse storage before its outcome is known. The copy is released before the
// density is touched.
template <class Fold>
int32_t tryOnCopy(const cmath_PDFMultivariateNormal *density, Fold fold)
{
    mthb::Frame<1> f;
    cmath_PDFMultivariateNormal copy;
    MTHB_TRY(f, cmath_PDFMultivariateNormal_construct(&copy));
    f.always<cmath_PDFMultivariateNormal_destruct>(&copy);
    MTHB_TRY(f, cmath_nmmatrix_assign(&copy.mean, &density->mean));
    MTHB_TRY(f, cmath_nmmatrix_assign(&copy.covariance, &density->covariance));
    copy.sampleCount = density->sampleCount;
    MTHB_TRY(f, fold(&copy));
    return f.exit();
}

// The workspace of a batch in the density's inverse storage, behind the low
// parts (2d elements), which it keeps when the storage is already one row
// long enough (a workspace taken before); otherwise the row is made, the cache
// and the low parts dropped (a failed resize leaves them as they were).
int32_t borrowWorkspace(cmath_PDFMultivariateNormal *density, Scratch &scratch, std::size_t needed, int32_t d)
{
    mthb::Frame<0> f;
    const std::size_t lead = 2 * static_cast<std::size_t>(d);
    if (needed > static_cast<std::size_t>(INT32_MAX) - lead)
        MTHB_FAIL(f, CMATH_STATUS_SIZE_OVERFLOW);
    const int32_t length = static_cast<int32_t>(lead + needed);
    cmath_nmmatrix &m = density->inverseCovariance;
    if (density->inverseValid != 0 || m.rows < 1 || m.cols < length)
        MTHB_TRY(f, cmath_nmmatrix_resize(&m, 1, length));
    density->inverseValid = 0;
    scratch.borrow(m.rowPointers[0] + lead);
    return f.exit();
}

// foldSamples; spare: the fold is known to succeed (a trial on a copy did), or
// works on such a copy, so the density's inverse storage may be taken before
// the batch's magnitudes are known.
int32_t foldBatch(cmath_PDFMultivariateNormal *density, const mthb::SampleSource &source, int32_t d, bool spare)
{
    mthb::Frame<0> f;
    Scratch scratch;
    const std::size_t dd = static_cast<std::size_t>(d);
    const std::size_t needed = batchWorkspace(d);
    Reading reading = Reading::Checked;
    if (!scratch.useInline(needed)) {
        // Too large for the frame: the workspace is the density's inverse
        // storage, taken once nothing can fail any more. A block of the
        // memory service would be released after the new statistics are
        // written, and a failure of that release could not be undone. So
        // every sample is read and checked first, the count too, and a batch
        // whose magnitudes may need the scaled path (whose statistics may not
        // be representable) is tried on a copy of the statistics first.
        Survey survey;
        MTHB_TRY(f, surveyBatch(density, source, d, &survey));
        if (survey.usable == 0)
            return f.exit(); // no usable sample: nothing changes
        int32_t total = 0;
        MTHB_TRY(f, checkCount(density->sampleCount, survey.usable, &total));
        if (!spare && !survey.moderate)
            MTHB_TRY(f, tryOnCopy(density, [&](cmath_PDFMultivariateNormal *copy) {
                         return foldBatch(copy, source, d, true);
                     }));
        MTHB_TRY(f, borrowWorkspace(density, scratch, needed, d));
        reading = Reading::Known;
    }
    Accumulator acc;
    acc.init(scratch, d);
    double *chunkMean = scratch.take(dd);
    double *block = scratch.take(kBlock * dd);

    const double s = source.scale();
    const double *xs[kChunk];
    const double *us[kChunk];
    int32_t c = 0;
    MTHB_TRY(f, source.forEach(
                    [&](const double *x, const double *u) {
                        xs[c] = x;
                        us[c] = u;
                        if (++c == kChunk) {
                            foldChunk(acc, xs, us, c, s, chunkMean, block);
                            c = 0;
                        }
                        return 0;
                    },
                    reading));
    if (c > 0)
        foldChunk(acc, xs, us, c, s, chunkMean, block);
    if (acc.n == 0)
        return f.exit(); // no usable sample: nothing changes

    bool fast = moderateDensity(density);
    for (int32_t k = 0; k < d && fast; ++k)
        fast = moderate(acc.largestValue[k]) && moderate(acc.largestUncertainty[k]);
    if (!fast) {
        MTHB_TRY(f, foldBatchScaled(density, source, d, scratch));
        return f.exit();
    }
    int32_t total = 0;
    MTHB_TRY(f, checkCount(density->sampleCount, acc.n, &total));
    if (density->sampleCount == 0)
        MTHB_TRY(f, shapeUntrained(density, d));
    LowParts parts;
    MTHB_TRY(f, makeRoomForLowParts(density, d, &parts));
    if (density->sampleCount == 0) {
        const double reciprocal = 1.0 / static_cast<double>(acc.n);
        for (std::size_t e = 0; e < packedSize(d); ++e)
            acc.scatter[e] *= reciprocal;
        writeStatistics(density, d, acc.mean, acc.scatter, d == 1 && acc.infinite, total);
    } else {
        mergeInPlace(density, parts, d, acc.n, acc.mean, acc.scatter, d == 1 && acc.infinite, total);
    }
    return f.exit();
}

// The one-sample update of a trained density (count m) from the deviations
// delta_k of the sample from the running mean and the low parts lo_k they
// were measured with: C' = (m C + (m / n) delta delta^T + u u^T) / n and the
// means moved by delta / n, n = m + 1. Cannot fail.
void foldDeviations(cmath_PDFMultivariateNormal *density, const LowParts &p, int32_t d, const double *delta,
                    const double *lo, const double *u, double s)
{
    const int32_t m = density->sampleCount;
    const OneSampleFactors f(m, s);
    rankOneRows(density->covariance.rowPointers, d, delta, f.sg, u, f.sv, f.a);
    advanceMeans(density, p, d, f.reciprocal, delta, lo);
    density->sampleCount = m + 1;
    density->inverseValid = 0;
}

} // namespace

namespace mthb {

bool foldSampleFused(cmath_PDFMultivariateNormal *density, const double *x, const double *u, const uint32_t *indices,
                     uint32_t limit, int32_t d, double s)
{
    return foldModerate(density, x, u, indices, limit, d, s);
}

int32_t foldSamples(cmath_PDFMultivariateNormal *density, const SampleSource &source, int32_t d)
{
    return foldBatch(density, source, d, false);
}

int32_t foldSample(cmath_PDFMultivariateNormal *density, const double *x, const double *u, int32_t d, double s)
{
    Frame<0> f;
    if (foldSampleFused(density, x, u, nullptr, 0, d, s))
        return f.exit();
    const int32_t m = density->sampleCount;
    const bool infiniteU = isInfiniteUncertainty(d, u, s);
    bool fast = moderateDensity(density);
    for (int32_t k = 0; k < d && fast; ++k)
        fast = moderate(std::fabs(x[k] * s)) && (u == nullptr || infiniteU || moderate(std::fabs(u[k] * s)));
    if (!fast) {
        MTHB_TRY(f, mergeScaled(density, OneSampleIn(x, u, s, d), d));
        return f.exit();
    }
    int32_t total = 0;
    MTHB_TRY(f, checkCount(m, 1, &total));
    if (m == 0)
        MTHB_TRY(f, shapeUntrained(density, d));
    LowParts p;
    MTHB_TRY(f, makeRoomForLowParts(density, d, &p));
    double *const *mu = density->mean.rowPointers;
    double *const *c = density->covariance.rowPointers;
    const bool widen = u != nullptr && !infiniteU;
    if (m == 0) {
        for (int32_t k = 0; k < d; ++k) {
            mu[k][0] = x[k] * s;
            for (int32_t l = 0; l < d; ++l)
                c[k][l] = widen ? (u[k] * s) * (u[l] * s) : 0.0;
        }
        if (infiniteU)
            c[0][0] = std::numeric_limits<double>::infinity();
        density->sampleCount = 1;
        density->inverseValid = 0;
        resetLowParts(density, d);
        return f.exit();
    }
    const bool wasInfinite = isUninformative(&density->covariance);
    const double *delta = deviations(density, p, d, [x, s](int32_t k) { return x[k] * s; });
    foldDeviations(density, p, d, delta, p.lo, widen ? u : nullptr, s);
    if (infiniteU || wasInfinite)
        c[0][0] = std::numeric_limits<double>::infinity();
    return f.exit();
}

namespace {

// Whether statistics in units may be folded in the caller's units: then
// nothing overflows and no nonzero variance falls below the smallest normal
// double (see ScaledStatistics).
bool moderateUnits(const ScaledStatistics &s)
{
    for (int32_t k = 0; k < s.d; ++k)
        if (s.exponent[k] < -300 || s.exponent[k] > 300 || std::fabs(s.reference[k]) > kHigh)
            return false;
    return true;
}

// Statistics in units folded in the caller's units, in place: the mean
// differences measured against the running mean hi + lo (where the inverse
// storage holds lo), the covariance rows read and written once, the lower
// triangle mirrored.
void foldUnitsInPlace(cmath_PDFMultivariateNormal *density, const ScaledStatistics &s, int32_t total)
{
    const int32_t d = s.d, m = density->sampleCount;
    double *const *mu = density->mean.rowPointers;
    double *const *c = density->covariance.rowPointers;
    const double reciprocal = 1.0 / static_cast<double>(total);
    auto factor = [&](int32_t k) { return std::ldexp(1.0, s.exponent[k]); };
    auto row = [&](int32_t k) { return s.scatter + static_cast<std::size_t>(k) * s.stride; };
    if (m == 0) {
        for (int32_t k = 0; k < d; ++k) {
            const double fk = factor(k);
            mu[k][0] = s.reference[k] + s.mean[k] * fk;
            for (int32_t l = k; l < d; ++l) {
                const double v = ((row(k)[l] * reciprocal) * fk) * factor(l);
                c[k][l] = v;
                c[l][k] = v;
            }
        }
        density->sampleCount = total;
        density->inverseValid = 0;
        resetLowParts(density, d);
        return;
    }
    const LowParts p = lowParts(density, d);
    const bool carried = density->inverseValid == 0 && p.hi != nullptr;
    auto low = [&](int32_t k) { return carried && sameBits(p.hi[k], mu[k][0]) ? p.lo[k] : 0.0; };
    auto delta = [&](int32_t k) { return ((s.reference[k] - mu[k][0]) - low(k)) + s.mean[k] * factor(k); };
    const double a = static_cast<double>(m) * reciprocal;
    const double w = static_cast<double>(s.count) * reciprocal;
    const double g = a * w;
    const bool wasInfinite = isUninformative(&density->covariance);
    for (int32_t k = 0; k < d; ++k) {
        const double fk = factor(k), dk = g * delta(k);
        double *ck = c[k];
        for (int32_t l = k; l < d; ++l)
            ck[l] = (a * ck[l] + ((row(k)[l] * reciprocal) * fk) * factor(l)) + dk * delta(l);
    }
    for (int32_t k = 0; k < d; ++k)
        for (int32_t l = k + 1; l < d; ++l)
            c[l][k] = c[k][l];
    for (int32_t k = 0; k < d; ++k) {
        const double lk = low(k), dk = ((s.reference[k] - mu[k][0]) - lk) + s.mean[k] * factor(k);
        if (carried)
            advanceMean(mu[k], p.hi + k, p.lo + k, lk + w * dk);
        else
            mu[k][0] += w * dk;
    }
    if (wasInfinite)
        c[0][0] = std::numeric_limits<double>::infinity();
    density->sampleCount = total;
    density->inverseValid = 0;
    if (!carried)
        resetLowParts(density, d);
}

} // namespace

int32_t checkFoldScaled(const cmath_PDFMultivariateNormal *density, const ScaledStatistics &s)
{
    Frame<0> f;
    int32_t total = 0;
    MTHB_TRY(f, checkCount(density->sampleCount, s.count, &total));
    if (!moderateDensity(density) || !moderateUnits(s)) {
        const ScaledIn in(s);
        MTHB_TRY(f, checkScaled(ScaledMerge<ScaledIn>(density, in, s.d, total), s.d));
    }
    return f.exit();
}

int32_t foldScaled(cmath_PDFMultivariateNormal *density, const ScaledStatistics &s)
{
    Frame<0> f;
    if (!moderateDensity(density) || !moderateUnits(s)) {
        MTHB_TRY(f, mergeScaled(density, ScaledIn(s), s.d));
        return f.exit();
    }
    int32_t total = 0;
    MTHB_TRY(f, checkCount(density->sampleCount, s.count, &total));
    if (density->sampleCount == 0)
        MTHB_TRY(f, shapeUntrained(density, s.d));
    foldUnitsInPlace(density, s, total);
    return f.exit();
}

int32_t checkFoldDensity(const cmath_PDFMultivariateNormal *density, const cmath_PDFMultivariateNormal *other)
{
    Frame<0> f;
    int32_t total = 0;
    MTHB_TRY(f, checkCount(density->sampleCount, other->sampleCount, &total));
    if (!moderateDensity(density) || !moderateDensity(other)) {
        const DensityIn in(other);
        const int32_t d = other->mean.rows;
        MTHB_TRY(f, checkScaled(ScaledMerge<DensityIn>(density, in, d, total), d));
    }
    return f.exit();
}

int32_t shapeForFold(cmath_PDFMultivariateNormal *density, int32_t d)
{
    if (density->sampleCount != 0)
        return 0;
    return shapeUntrained(density, d);
}

int32_t foldDensity(cmath_PDFMultivariateNormal *density, const cmath_PDFMultivariateNormal *other)
{
    Frame<0> f;
    const int32_t d = other->mean.rows;
    if (!moderateDensity(density) || !moderateDensity(other)) {
        MTHB_TRY(f, mergeScaled(density, DensityIn(other), d));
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
        resetLowParts(density, d);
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
    resetLowParts(density, d);
    return f.exit();
}

} // namespace mthb
