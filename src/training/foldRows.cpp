// Block training (foldRows.hpp): the rows routed to their classes' tiles,
// each full tile folded through the tile kernels (scatter.hpp): the sets of
// one feature of a class all together, the other sets one by one; the
// statistics of every class and set merged into its density at the end, all
// or nothing (statisticsMerge.hpp).
#include "training/foldRows.hpp"

#include "frame/buffer.hpp"
#include "frame/frame.hpp"
#include "normal/density.hpp"
#include "normal/statisticsMerge.hpp"
#include "training/scatter.hpp"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

using mthb::Buffer;
using mthb::Frame;

// Rows per tile: 256, fewer when many classes would make the tiles larger
// than the statistics they feed (and than kTileBudget doubles), never fewer
// than 8.
constexpr int32_t kTileRows = 256;
constexpr int32_t kFewestTileRows = 8;
constexpr std::size_t kTileBudget = std::size_t{1} << 20;

// The exponent of a feature whose deviations have all been zero so far.
constexpr int32_t kUnset = INT32_MIN;
// The exponents of the scaling stay within these bounds, so that 2^-e is a
// normal double: a feature whose deviations are all below 2^-1000 is scaled
// by 2^1000 (its deviations then stay below 1), and one beyond 2^1000 by
// 2^-1000 (they stay below 2^24): nothing over- or underflows either way.
constexpr int kLowestExponent = -1000;
constexpr int kHighestExponent = 1000;

int exponentOf(double v)
{
    int e = 0;
    std::frexp(v, &e);
    return std::min(kHighestExponent, std::max(kLowestExponent, e));
}

// Copies n values, two at a time (one register of every x86-64 processor),
// telling whether some is a NaN or an infinity (x - x is not 0 for them
// alone).
bool copyValues(const double *from, double *to, int32_t n)
{
    typedef double Pair __attribute__((vector_size(2 * sizeof(double))));
    decltype(Pair{} != 0.0) odd{};
    int32_t u = 0;
    for (; u + 2 <= n; u += 2) {
        Pair v;
        std::memcpy(&v, from + u, sizeof v);
        std::memcpy(to + u, &v, sizeof v);
        odd |= (v - v) != 0.0;
    }
    bool any = (odd[0] | odd[1]) != 0;
    if (u < n) {
        to[u] = from[u];
        any |= from[u] - from[u] != 0.0;
    }
    return any;
}

// How far a magnitude lies from 1 on a logarithmic scale (0 for 0).
double extremeness(double magnitude)
{
    return magnitude == 0.0 ? 0.0 : std::fabs(std::log2(magnitude));
}

// A pointer rounded up to a cache line (buffers are obtained 8 doubles longer).
template <class T>
T *onLine(T *p)
{
    return reinterpret_cast<T *>((reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t{63});
}

// One set's features among a tile's columns.
struct SetPlan {
    int32_t d;
    int32_t first;          // columns first .. first + d - 1 of the tile, or -1:
    const int32_t *columns; // the tile column of each feature
    std::size_t stride;     // scatterStride(d)
    int32_t single;         // a set of one feature: its place among the class's, else -1
    int32_t column(int32_t k) const { return first >= 0 ? first + k : columns[k]; }
};

// The sets of one feature of a class, ordered by their tile columns: runs of
// consecutive columns, each folded by one call of the single-feature kernels.
struct SingleRun {
    int32_t first;  // tile column of its first set
    int32_t single; // the place of its first set among the class's sets of one feature
    int32_t count;
};

// Where the sets of one feature of a class are listed: their sets (in the
// order of their places) and their runs.
struct Singles {
    std::size_t sets;
    int32_t count;
    std::size_t runs;
    int32_t runCount;
};

// The statistics of one class and set in units (see ScaledStatistics): the
// rows so far, every feature's shift (its value in the set's first row) and
// exponent, the mean of the scaled deviations and their scatter about it
// (upper triangle, stride x stride).
struct Accumulator {
    int64_t n;
    double *shift;
    double *mean;
    int32_t *exponent;
    double *scatter;
};

class BlockFold {
public:
    BlockFold(const cmath_matrixView &X, const int32_t *labels, const mthb::LabelMap *classes,
              cmath_PDFMultivariateNormal *const *targets, const mthb::FoldSets *sets, bool perClass, bool nanIsMissing,
              mthb::RowFault *fault)
        : X_(X), labels_(labels), classes_(classes), targets_(targets), sets_(sets), perClass_(perClass),
          nanIsMissing_(nanIsMissing), fault_(fault), K_(classes != nullptr ? classes->count() : 1)
    {
    }

    int32_t run()
    {
        Frame<24> f; // a registration for each buffer of the call (18) that may leave its inline room
        MTHB_TRY(f, checkTargets());
        MTHB_TRY(f, plan(f));
        MTHB_TRY(f, route());
        for (int32_t c = 0; c < K_; ++c)
            if (fill_.data[c] > 0)
                MTHB_TRY(f, foldTile(c));
        MTHB_TRY(f, commit());
        return f.exit();
    }

private:
    const mthb::FoldSets &setsOf(int32_t c) const { return sets_[perClass_ ? c : 0]; }
    int32_t setCount(int32_t c) const { return setsOf(c).count; }
    Accumulator &acc(int32_t c, int32_t s) { return accs_.data[accStart_.data[c] + s]; }
    const SetPlan &planOf(int32_t c, int32_t s) const { return plans_.data[planStart_.data[c] + s]; }
    const Singles &singlesOf(int32_t c) const { return singles_.data[c]; }
    const double *rowOf(intptr_t r) const { return X_.data + r * X_.rowStride; }
    double *tileOf(int32_t c) { return tiles_.data + tileStart_.data[c]; }
    int32_t classOf(intptr_t r) const { return labels_ != nullptr ? classes_->find(labels_[r]) : 0; }

    int32_t refuse(int32_t status, intptr_t row, int32_t feature, double value, int32_t c, int32_t s)
    {
        fault_->row = row;
        fault_->feature = feature;
        fault_->value = value;
        fault_->classIndex = c;
        fault_->set = s;
        return status;
    }

    // A trained target must have its set's dimension.
    int32_t checkTargets()
    {
        for (int32_t c = 0; c < K_; ++c)
            for (int32_t s = 0; targets_[c] != nullptr && s < setCount(c); ++s) {
                const cmath_PDFMultivariateNormal *t = &targets_[c][s];
                if (t->sampleCount == 0)
                    continue;
                int32_t dimension = 0;
                const int32_t shaped = mthb::checkShape(t, &dimension);
                if (shaped < 0 || dimension != setsOf(c).sizes[s])
                    return refuse(shaped < 0 ? shaped : STATUS_DIMENSION_MISMATCH, -1, -1, 0.0, c, s);
            }
        return 0;
    }

    // The tile's columns (every column a set of a class with rows reads,
    // ascending), each set's features among them, the accumulators and the
    // tiles. Classes that share their sets share their plans.
    template <int N>
    int32_t plan(Frame<N> &f)
    {
        const int32_t lists = perClass_ ? K_ : 1;
        auto used = [&](int32_t list) { return !perClass_ || targets_[list] != nullptr; };
        std::size_t entries = 0, plans = 0;
        int32_t widest = 0;
        for (int32_t list = 0; list < lists; ++list) {
            if (!used(list))
                continue;
            const mthb::FoldSets &sets = sets_[list];
            plans += static_cast<std::size_t>(sets.count);
            for (int32_t s = 0; s < sets.count; ++s) {
                entries += static_cast<std::size_t>(sets.sizes[s]);
                widest = std::max(widest, sets.sizes[s]);
            }
        }
        MTHB_TRY(f, columns_.obtain(f, 2 * entries));
        int32_t *all = columns_.take(entries);
        std::size_t e = 0;
        for (int32_t list = 0; list < lists; ++list)
            for (int32_t s = 0; used(list) && s < sets_[list].count; ++s)
                for (int32_t k = 0; k < sets_[list].sizes[s]; ++k)
                    all[e++] = static_cast<int32_t>(sets_[list].columns[s][k]);
        std::sort(all, all + entries);
        U_ = 0;
        for (std::size_t i = 0; i < entries; ++i)
            if (U_ == 0 || all[i] != all[U_ - 1])
                all[U_++] = all[i];
        blockColumns_ = all;
        contiguous_ = U_ == 0 || blockColumns_[U_ - 1] - blockColumns_[0] == U_ - 1;

        MTHB_TRY(f, plans_.obtain(f, plans));
        MTHB_TRY(f, singleSets_.obtain(f, plans));
        MTHB_TRY(f, runs_.obtain(f, plans));
        MTHB_TRY(f, singles_.obtain(f, static_cast<std::size_t>(K_)));
        MTHB_TRY(f, planStart_.obtain(f, static_cast<std::size_t>(K_)));
        MTHB_TRY(f, accStart_.obtain(f, static_cast<std::size_t>(K_)));
        int32_t *positions = columns_.take(entries);
        std::size_t nextPlan = 0, accCount = 0, accDoubles = 0, exponentCount = 0, nextSingle = 0, nextRun = 0;
        int32_t active = 0, mostSingles = 0;
        for (int32_t c = 0; c < K_; ++c) {
            const mthb::FoldSets &sets = setsOf(c);
            if (c == 0 || perClass_) {
                planStart_.data[c] = nextPlan;
                for (int32_t s = 0; used(c) && s < sets.count; ++s) {
                    SetPlan &p = plans_.data[nextPlan++];
                    p.d = sets.sizes[s];
                    p.stride = mthb::scatterStride(p.d);
                    for (int32_t k = 0; k < p.d; ++k)
                        positions[k] = static_cast<int32_t>(
                            std::lower_bound(all, all + U_, static_cast<int32_t>(sets.columns[s][k])) - all);
                    bool run = p.d > 0;
                    for (int32_t k = 1; k < p.d && run; ++k)
                        run = positions[k] == positions[0] + k;
                    p.first = run ? positions[0] : -1;
                    p.columns = positions;
                    p.single = -1;
                    positions += p.d;
                }
                singles_.data[c] = used(c) ? listSingles(c, nextSingle, nextRun) : Singles{nextSingle, 0, nextRun, 0};
                mostSingles = std::max(mostSingles, singles_.data[c].count);
            } else {
                planStart_.data[c] = planStart_.data[0];
                singles_.data[c] = singles_.data[0];
            }
            accStart_.data[c] = accCount;
            accCount += static_cast<std::size_t>(sets.count);
            if (targets_[c] == nullptr)
                continue;
            ++active;
            for (int32_t s = 0; s < sets.count; ++s) {
                const SetPlan &p = planOf(c, s);
                accDoubles += p.stride * p.stride + 2 * static_cast<std::size_t>(p.d);
                exponentCount += static_cast<std::size_t>(p.d);
            }
        }
        const std::size_t budget = std::max(kTileBudget, accDoubles);
        const std::size_t perRow =
            static_cast<std::size_t>(std::max(U_, 1)) * static_cast<std::size_t>(std::max(active, 1));
        T_ = static_cast<int32_t>(
            std::min<std::size_t>(kTileRows, std::max<std::size_t>(kFewestTileRows, budget / perRow)));

        // The accumulators: one per class and set; the memory for those of
        // the classes that rows have.
        MTHB_TRY(f, accs_.obtain(f, accCount));
        MTHB_TRY(f, accMemory_.obtain(f, accDoubles + 8));
        MTHB_TRY(f, exponents_.obtain(f, exponentCount));
        double *next = onLine(accMemory_.data);
        int32_t *nextExponent = exponents_.data;
        for (int32_t c = 0; c < K_; ++c)
            for (int32_t s = 0; s < setCount(c); ++s) {
                Accumulator &a = acc(c, s);
                a = Accumulator{0, nullptr, nullptr, nullptr, nullptr};
                if (targets_[c] == nullptr)
                    continue;
                const SetPlan &p = planOf(c, s);
                a.scatter = next;
                next += p.stride * p.stride;
                std::fill(a.scatter, a.scatter + p.stride * p.stride, 0.0);
                a.shift = next;
                a.mean = next + p.d;
                next += 2 * static_cast<std::size_t>(p.d);
                a.exponent = nextExponent;
                nextExponent += p.d;
                std::fill(a.exponent, a.exponent + p.d, kUnset);
            }

        // The tiles, their fill and the rows that hold a NaN.
        const std::size_t tile = static_cast<std::size_t>(T_) * static_cast<std::size_t>(U_);
        MTHB_TRY(f, tiles_.obtain(f, tile * static_cast<std::size_t>(active) + 8));
        MTHB_TRY(f, tileStart_.obtain(f, static_cast<std::size_t>(K_)));
        MTHB_TRY(f, fill_.obtain(f, static_cast<std::size_t>(K_)));
        MTHB_TRY(f, flags_.obtain(f, static_cast<std::size_t>(K_) * static_cast<std::size_t>(T_ + 1)));
        const std::size_t first = static_cast<std::size_t>(onLine(tiles_.data) - tiles_.data);
        for (int32_t c = 0, a = 0; c < K_; ++c) {
            tileStart_.data[c] = first + tile * static_cast<std::size_t>(targets_[c] != nullptr ? a++ : 0);
            fill_.data[c] = 0;
        }
        std::fill(flags_.data, flags_.data + static_cast<std::size_t>(K_) * static_cast<std::size_t>(T_ + 1), '\0');

        // What a set's fold of a tile works in.
        const std::size_t pad = mthb::padFeatures(widest);
        MTHB_TRY(f, deviations_.obtain(f, mthb::deviationDoubles(T_, widest) + 8));
        MTHB_TRY(f, work_.obtain(f, 5 * static_cast<std::size_t>(widest) + 4 * pad));
        MTHB_TRY(f, pick_.obtain(f, static_cast<std::size_t>(T_)));
        sum_ = work_.take(static_cast<std::size_t>(widest));
        largest_ = work_.take(static_cast<std::size_t>(widest));
        scale_ = work_.take(static_cast<std::size_t>(widest));
        tileMean_ = work_.take(static_cast<std::size_t>(widest));
        deviationSum_ = work_.take(static_cast<std::size_t>(widest));
        extraA_ = work_.take(2 * pad);
        extraB_ = work_.take(2 * pad);

        // What the fold of the sets of one feature of a tile works in.
        const std::size_t singles = static_cast<std::size_t>(mostSingles);
        MTHB_TRY(f, singleWork_.obtain(f, 8 * singles));
        for (double **to : {&singleShift_, &singleCount_, &singleSum_, &singleLargest_, &singleScale_, &singleMean_,
                            &singleDeviationSum_, &singleSquares_})
            *to = singleWork_.take(singles);
        return 0;
    }

    // The sets of one feature of class c's list (its plans made), from
    // nextSingle and nextRun on: ordered by tile column, cut into runs of
    // consecutive columns; each plan given its place.
    Singles listSingles(int32_t c, std::size_t &nextSingle, std::size_t &nextRun)
    {
        Singles out{nextSingle, 0, nextRun, 0};
        SetPlan *plans = plans_.data + planStart_.data[c];
        int32_t *sets = singleSets_.data + nextSingle;
        for (int32_t s = 0; s < setCount(c); ++s)
            if (plans[s].d == 1)
                sets[out.count++] = s;
        std::sort(sets, sets + out.count, [plans](int32_t a, int32_t b) {
            return plans[a].first != plans[b].first ? plans[a].first < plans[b].first : a < b;
        });
        SingleRun *runs = runs_.data + nextRun;
        for (int32_t j = 0; j < out.count; ++j) {
            const SetPlan &p = plans[sets[j]];
            plans[sets[j]].single = j;
            if (out.runCount > 0 && runs[out.runCount - 1].first + runs[out.runCount - 1].count == p.first)
                ++runs[out.runCount - 1].count;
            else
                runs[out.runCount++] = SingleRun{p.first, j, 1};
        }
        nextSingle += static_cast<std::size_t>(out.count);
        nextRun += static_cast<std::size_t>(out.runCount);
        return out;
    }

    // The first set of class c holding tile column u.
    int32_t setHolding(int32_t c, int32_t u) const
    {
        for (int32_t s = 0; s < setCount(c); ++s)
            for (int32_t k = 0; k < planOf(c, s).d; ++k)
                if (planOf(c, s).column(k) == u)
                    return s;
        return -1;
    }

    // Every row into its class's tile, in order; a full tile is folded.
    int32_t route()
    {
        const intptr_t cs = X_.colStride;
        const bool direct = contiguous_ && cs == 1;
        const intptr_t firstColumn = U_ > 0 ? blockColumns_[0] : 0;
        for (intptr_t r = 0; r < X_.rows; ++r) {
            const int32_t c = classOf(r);
            if (c < 0 || targets_[c] == nullptr)
                return refuse(CSTD_STATUS_BAD_ARGUMENT, r, -1, 0.0, -1, -1);
            // No column read (every set empty): data may be null.
            const double *row = U_ > 0 ? rowOf(r) : nullptr;
            const int32_t t = fill_.data[c];
            double *to = tileOf(c) + static_cast<std::size_t>(t) * static_cast<std::size_t>(U_);
            bool odd = false;
            if (direct) {
                odd = copyValues(row + firstColumn, to, U_);
            } else {
                for (int32_t u = 0; u < U_; ++u) {
                    const double x = row[blockColumns_[u] * cs];
                    to[u] = x;
                    odd |= x - x != 0.0;
                }
            }
            if (odd) {
                // A NaN or an infinity: refused, or the row marked.
                for (int32_t u = 0; u < U_; ++u) {
                    if (std::isfinite(to[u]) || (std::isnan(to[u]) && nanIsMissing_))
                        continue;
                    const int32_t s = setHolding(c, u);
                    if (s >= 0) // classes of sets of their own read only their columns
                        return refuse(STATUS_NOT_FINITE, r, blockColumns_[u], to[u], c, s);
                }
                flags_.data[static_cast<std::size_t>(c) * (T_ + 1) + t] = 1;
                flags_.data[static_cast<std::size_t>(c) * (T_ + 1) + T_] = 1; // the tile has marked rows
            }
            if (++fill_.data[c] == T_) {
                const int32_t s = foldTile(c);
                if (s < 0)
                    return s;
            }
        }
        return 0;
    }

    // The rows of class c's tile that set s learns, into pick_; their number.
    int32_t pickRows(int32_t c, const SetPlan &p, const double *tile, int32_t m)
    {
        const char *flags = flags_.data + static_cast<std::size_t>(c) * (T_ + 1);
        int32_t n = 0;
        for (int32_t t = 0; t < m; ++t) {
            bool usable = true;
            if (flags[t] != 0) {
                const double *row = tile + static_cast<std::size_t>(t) * static_cast<std::size_t>(U_);
                for (int32_t k = 0; k < p.d && usable; ++k)
                    usable = !std::isnan(row[p.column(k)]);
            }
            if (usable)
                pick_.data[n++] = t;
        }
        return n;
    }

    // Feature k's exponent raised to e: its mean and its row and column of
    // the scatter follow (exactly, but for what falls below the smallest
    // double, which is negligible at the new scale).
    static void rescale(Accumulator &a, const SetPlan &p, int32_t k, int32_t e)
    {
        const double f = std::ldexp(1.0, a.exponent[k] - e);
        a.mean[k] *= f;
        for (int32_t i = 0; i < k; ++i)
            a.scatter[static_cast<std::size_t>(i) * p.stride + k] *= f;
        double *row = a.scatter + static_cast<std::size_t>(k) * p.stride;
        for (int32_t l = k; l < p.d; ++l)
            row[l] *= f;
        row[k] *= f;
        a.exponent[k] = e;
    }

    // Feature k of a set takes a tile's rows whose deviations from its shift
    // have this largest magnitude and sum: its exponent rises to the tile's if
    // need be, and the tile's scale and mean in the set's units follow. False:
    // a deviation or the sum is beyond the range of double, and so is the
    // variance (some two values differ by more than 2^1015).
    static bool takeTile(Accumulator &a, const SetPlan &p, int32_t k, double largest, double sum, double reciprocal,
                         double *scale, double *mean)
    {
        if (!(largest <= DBL_MAX) || !(std::fabs(sum) <= DBL_MAX))
            return false;
        if (largest > 0.0) {
            const int32_t e = exponentOf(largest);
            if (a.exponent[k] == kUnset)
                a.exponent[k] = e;
            else if (e > a.exponent[k])
                rescale(a, p, k, e);
        }
        *scale = a.exponent[k] == kUnset ? 1.0 : std::ldexp(1.0, -a.exponent[k]);
        *mean = (sum * *scale) * reciprocal;
        return true;
    }

    // The first pass of class c's sets of one feature over its tile: each
    // set's shift (its first value, for a set without rows so far), then the
    // counts, sums and largest deviations of every run.
    void singleSums(int32_t c, const double *tile, int32_t m, bool marked)
    {
        const Singles &g = singlesOf(c);
        const int32_t *sets = singleSets_.data + g.sets;
        for (int32_t j = 0; j < g.count; ++j) {
            Accumulator &a = acc(c, sets[j]);
            const int32_t column = planOf(c, sets[j]).first;
            int32_t t = 0;
            while (a.n == 0 && t < m && std::isnan(tile[static_cast<std::size_t>(t) * U_ + column]))
                ++t;
            if (a.n == 0 && t < m)
                a.shift[0] = tile[static_cast<std::size_t>(t) * U_ + column];
            singleShift_[j] = a.n == 0 && t == m ? 0.0 : a.shift[0]; // no rows: any finite shift
        }
        for (int32_t r = 0; r < g.runCount; ++r) {
            const SingleRun &run = runs_.data[g.runs + r];
            const mthb::TileView view{tile, static_cast<std::size_t>(U_), nullptr, m, run.first, nullptr, run.count};
            mthb::singleSums(view, marked, singleShift_ + run.single, singleCount_ + run.single,
                             singleSum_ + run.single, singleLargest_ + run.single);
        }
    }

    // The second pass, and the merge of each set's tile with the tiles before
    // (as the rank-k update makes it for a set of one feature).
    void singleMerge(int32_t c, const double *tile, int32_t m, bool marked)
    {
        const Singles &g = singlesOf(c);
        for (int32_t r = 0; r < g.runCount; ++r) {
            const SingleRun &run = runs_.data[g.runs + r];
            const mthb::TileView view{tile, static_cast<std::size_t>(U_), nullptr, m, run.first, nullptr, run.count};
            mthb::singleMoments(view, marked, singleShift_ + run.single, singleScale_ + run.single,
                                singleMean_ + run.single, singleDeviationSum_ + run.single,
                                singleSquares_ + run.single);
        }
        const int32_t *sets = singleSets_.data + g.sets;
        for (int32_t j = 0; j < g.count; ++j) {
            const double rows = singleCount_[j];
            if (rows == 0.0)
                continue;
            Accumulator &a = acc(c, sets[j]);
            const double total = static_cast<double>(a.n) + rows;
            const double w = rows / total;
            const double between = static_cast<double>(a.n) * w;
            const double delta = a.n > 0 ? singleMean_[j] - a.mean[0] : 0.0;
            const double sum = singleDeviationSum_[j];
            a.scatter[0] += (singleSquares_[j] + (between * delta) * delta) + (-(1.0 / rows) * sum) * sum;
            a.mean[0] = a.n > 0 ? a.mean[0] + delta * w : singleMean_[j];
            a.n += static_cast<int64_t>(rows);
        }
    }

    // Folds class c's tile into the accumulators of its sets: the sets of one
    // feature together (first pass, each set's range taken in the order of
    // the sets, second pass and merge), the others one by one.
    int32_t foldTile(int32_t c)
    {
        const int32_t m = fill_.data[c];
        double *tile = tileOf(c);
        char *flags = flags_.data + static_cast<std::size_t>(c) * (T_ + 1);
        const bool marked = flags[T_] != 0;
        const bool singles = singlesOf(c).count > 0;
        if (singles)
            singleSums(c, tile, m, marked);
        for (int32_t s = 0; s < setCount(c); ++s) {
            const SetPlan &p = planOf(c, s);
            Accumulator &a = acc(c, s);
            if (p.single >= 0) {
                const int32_t j = p.single;
                if (singleCount_[j] == 0.0) {
                    singleScale_[j] = 1.0; // read by the second pass, which takes no row of it
                    singleMean_[j] = 0.0;
                } else if (!takeTile(a, p, 0, singleLargest_[j], singleSum_[j], 1.0 / singleCount_[j],
                                     &singleScale_[j], &singleMean_[j])) {
                    return outOfRange(c, s);
                }
                continue;
            }
            const int32_t rows = marked ? pickRows(c, p, tile, m) : m;
            if (rows == 0)
                continue;
            if (p.d == 0) {
                a.n += rows;
                continue;
            }
            const mthb::TileView view{
                tile, static_cast<std::size_t>(U_), marked ? pick_.data : nullptr, rows, p.first, p.columns, p.d};
            if (a.n == 0) {
                const double *row = tile + static_cast<std::size_t>(marked ? pick_.data[0] : 0) * U_;
                for (int32_t k = 0; k < p.d; ++k)
                    a.shift[k] = row[p.column(k)];
            }
            mthb::tileSums(view, a.shift, sum_, largest_);
            const double reciprocal = 1.0 / static_cast<double>(rows);
            for (int32_t k = 0; k < p.d; ++k)
                if (!takeTile(a, p, k, largest_[k], sum_[k], reciprocal, &scale_[k], &tileMean_[k]))
                    return outOfRange(c, s);
            double *y = onLine(deviations_.data);
            mthb::tileDeviations(view, a.shift, scale_, tileMean_, y, T_, deviationSum_);
            // The merge with the tiles before, within the rank-k update: the
            // between-tile term n m / (n + m) delta delta^T and the
            // compensation -(1/m) s s^T of the corrected two-pass algorithm,
            // s the sum of the tile's deviations (its mean's rounding).
            const double total = static_cast<double>(a.n + rows);
            const double w = static_cast<double>(rows) / total;
            const double between = static_cast<double>(a.n) * w;
            for (std::size_t k = 0; k < p.stride; ++k) {
                const bool in = k < static_cast<std::size_t>(p.d);
                const double delta = in && a.n > 0 ? tileMean_[k] - a.mean[k] : 0.0;
                extraA_[k] = between * delta;
                extraB_[k] = delta;
                extraA_[p.stride + k] = in ? -reciprocal * deviationSum_[k] : 0.0;
                extraB_[p.stride + k] = in ? deviationSum_[k] : 0.0;
            }
            mthb::scatterUpdate(a.scatter, p.d, y, rows, T_, extraA_, extraB_);
            for (int32_t k = 0; k < p.d; ++k)
                a.mean[k] = a.n > 0 ? a.mean[k] + extraB_[k] * w : tileMean_[k];
            a.n += rows;
        }
        if (singles)
            singleMerge(c, tile, m, marked);
        fill_.data[c] = 0;
        if (marked)
            std::fill(flags, flags + T_ + 1, '\0');
        return 0;
    }

    // STATUS_OUT_OF_RANGE for class c and set s, naming the set's feature
    // whose largest magnitude over the rows it learns lies farthest from 1.
    int32_t outOfRange(int32_t c, int32_t s)
    {
        const SetPlan &p = planOf(c, s);
        int32_t widest = -1;
        double magnitude = 0.0;
        for (int32_t k = 0; k < p.d; ++k) {
            const intptr_t column = blockColumns_[p.column(k)];
            double most = 0.0;
            for (intptr_t r = 0; r < X_.rows; ++r) {
                if (classOf(r) != c)
                    continue;
                bool usable = true;
                for (int32_t j = 0; j < p.d && usable; ++j)
                    usable = !std::isnan(rowOf(r)[blockColumns_[p.column(j)] * X_.colStride]);
                if (usable)
                    most = std::max(most, std::fabs(rowOf(r)[column * X_.colStride]));
            }
            if (widest < 0 || extremeness(most) > extremeness(magnitude)) {
                widest = k;
                magnitude = most;
            }
        }
        return refuse(STATUS_OUT_OF_RANGE, -1, widest >= 0 ? blockColumns_[p.column(widest)] : -1, magnitude, c, s);
    }

    // The statistics of class c and set s, their scatter made tidy: a
    // variance that rounding left below zero is zero, and a feature of zero
    // variance covaries with nothing.
    mthb::ScaledStatistics statistics(int32_t c, int32_t s)
    {
        const SetPlan &p = planOf(c, s);
        Accumulator &a = acc(c, s);
        for (int32_t k = 0; k < p.d; ++k) {
            double *row = a.scatter + static_cast<std::size_t>(k) * p.stride;
            row[k] = std::fmax(row[k], 0.0);
            if (a.exponent[k] == kUnset)
                a.exponent[k] = 0;
        }
        for (int32_t k = 0; k < p.d; ++k) {
            if (a.scatter[static_cast<std::size_t>(k) * p.stride + k] != 0.0)
                continue;
            for (int32_t i = 0; i < k; ++i)
                a.scatter[static_cast<std::size_t>(i) * p.stride + k] = 0.0;
            for (int32_t l = k; l < p.d; ++l)
                a.scatter[static_cast<std::size_t>(k) * p.stride + l] = 0.0;
        }
        mthb::ScaledStatistics out;
        out.count = a.n;
        out.d = p.d;
        out.reference = a.shift;
        out.exponent = a.exponent;
        out.mean = a.mean;
        out.scatter = a.scatter;
        out.stride = p.stride;
        return out;
    }

    // Every fold decided, then the untrained targets shaped, then every fold
    // made (which can no longer fail).
    int32_t commit()
    {
        for (int32_t c = 0; c < K_; ++c)
            for (int32_t s = 0; targets_[c] != nullptr && s < setCount(c); ++s) {
                if (acc(c, s).n == 0)
                    continue;
                const int32_t checked = mthb::checkFoldScaled(&targets_[c][s], statistics(c, s));
                if (checked == STATUS_OUT_OF_RANGE)
                    return outOfRange(c, s);
                if (checked < 0)
                    return refuse(checked, -1, -1, 0.0, c, s);
            }
        for (int32_t c = 0; c < K_; ++c)
            for (int32_t s = 0; targets_[c] != nullptr && s < setCount(c); ++s)
                if (acc(c, s).n > 0) {
                    const int32_t shaped = mthb::shapeForFold(&targets_[c][s], planOf(c, s).d);
                    if (shaped < 0)
                        return shaped;
                }
        for (int32_t c = 0; c < K_; ++c)
            for (int32_t s = 0; targets_[c] != nullptr && s < setCount(c); ++s)
                if (acc(c, s).n > 0) {
                    const mthb::ScaledStatistics st{acc(c, s).n,        planOf(c, s).d, acc(c, s).shift,
                                                    acc(c, s).exponent, acc(c, s).mean, acc(c, s).scatter,
                                                    planOf(c, s).stride};
                    const int32_t folded = mthb::foldScaled(&targets_[c][s], st);
                    if (folded < 0)
                        return folded;
                }
        return 0;
    }

    const cmath_matrixView &X_;
    const int32_t *labels_;
    const mthb::LabelMap *classes_;
    cmath_PDFMultivariateNormal *const *targets_;
    const mthb::FoldSets *sets_;
    const bool perClass_;
    const bool nanIsMissing_;
    mthb::RowFault *fault_;
    const int32_t K_;

    int32_t U_ = 0, T_ = kTileRows;
    bool contiguous_ = true;
    const int32_t *blockColumns_ = nullptr;
    Buffer<int32_t, 64> columns_;
    Buffer<SetPlan, 8> plans_;
    Buffer<std::size_t, 8> planStart_, accStart_;
    Buffer<Accumulator, 8> accs_;
    Buffer<double, 0> accMemory_;
    Buffer<int32_t, 64> exponents_;
    Buffer<double, 0> tiles_;
    Buffer<std::size_t, 8> tileStart_;
    Buffer<int32_t, 8> fill_;
    Buffer<char, 0> flags_;
    Buffer<double, 0> deviations_;
    Buffer<double, 64> work_;
    Buffer<int32_t, 0> pick_;
    double *sum_ = nullptr, *largest_ = nullptr, *scale_ = nullptr, *tileMean_ = nullptr, *deviationSum_ = nullptr;
    double *extraA_ = nullptr, *extraB_ = nullptr;
    Buffer<int32_t, 64> singleSets_;
    Buffer<SingleRun, 16> runs_;
    Buffer<Singles, 8> singles_;
    Buffer<double, 0> singleWork_;
    double *singleShift_ = nullptr, *singleCount_ = nullptr, *singleSum_ = nullptr, *singleLargest_ = nullptr;
    double *singleScale_ = nullptr, *singleMean_ = nullptr, *singleDeviationSum_ = nullptr, *singleSquares_ = nullptr;
};

} // namespace

namespace mthb {

int32_t foldRows(const cmath_matrixView &X, const int32_t *labels, const LabelMap *classes,
                 cmath_PDFMultivariateNormal *const *targets, const FoldSets *sets, bool perClass, bool nanIsMissing,
                 RowFault *fault)
{
    RowFault local;
    RowFault found;
    BlockFold fold(X, labels, classes, targets, sets, perClass, nanIsMissing, &found);
    const int32_t s = fold.run();
    if (s < 0)
        *(fault != nullptr ? fault : &local) = found;
    return s;
}

} // namespace mthb
