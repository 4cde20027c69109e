// Scoring a block of rows against a list of category models.
//
// Every density of every model is a term, paired with its feature set. Rows
// are scored a block at a time, term after term: the block's deviations from
// the term's mean are laid out feature by feature and the quadratic forms of
// the whole block come from one kernel call (serving/quadratic.hpp) on the
// term's inverse covariance; the terms of a model are added in their order,
// as the match score adds them.
//
// The sets of one feature of every model are scored together instead: their
// columns gathered once for all models, a chunk of columns at a time, and per
// model one kernel call (weightedSquares) adds the sum over its sets of
// -(x - mu)^2 / (2 var) to every row, and one constant the sum of their
// -(ln 2 pi + ln var) / 2.
//
// Rows with missing features (NaN, when they count as missing) are grouped by
// the columns they miss. For each group every term gets a plan of its own:
// the inverse and log-determinant of the marginal of its kept features,
// computed once for the group, and the group's rows reach the same kernel.
//
// The call works in two passes so that a refusal writes nothing. The first
// checks every value, builds every plan and scores what could still fail: the
// rows with missing features (into a scratch block, as many rows as have
// them) and the complete rows whose magnitude does not bound their score
// below overflow. The second scores the other complete rows straight into the
// output and copies the scratch rows; it allocates nothing and cannot fail.
#include "serving/scoreRows.hpp"

#include "serving/quadratic.hpp"

#include "frame/buffer.hpp"
#include "frame/frame.hpp"
#include "frame/views.hpp"
#include "normal/density.hpp"
#include "normal/statisticsMerge.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

using mthb::Buffer;
using mthb::Frame;

// Rows scored together: a multiple of the kernel's tile.
constexpr int32_t kBlock = 256;
static_assert(kBlock % mthb::kQuadraticTile == 0, "a block is whole tiles");
// Doubles from one feature of a block to the next: not a power of two, so
// that a tile's features do not all fall into the same sets of the cache.
constexpr std::size_t kStride = kBlock + 8;
// Columns of the sets of one feature gathered at a time: a kernel tile's rows
// of them (16 KiB) stay in the first-level cache while every model reads them.
constexpr int32_t kSingleChunk = 64;

// One density of one model with its set.
struct Term {
    const cmath_PDFMultivariateNormal *density;
    const uint32_t *columns; // the set's columns
    const int32_t *used;     // each column's position among the used columns
    int32_t size;
    int32_t model;
    bool uninformative; // adds 0 to every row
};

// A set of one feature, not uninformative: its term, and its column's place
// among the columns of all such sets.
struct SingleEntry {
    int32_t feature;
    int32_t term;
};

// The sets of one feature that a list of plans scores by the kernel, model by
// model (model m's from start[m] to start[m + 1], by feature): their column
// places, means and weights -1 / (2 var), and each model's constant.
struct SingleScores {
    int32_t *feature;
    double *mean;
    double *weight;
    int32_t *start;
    double *constant;
};

// How a term scores the rows of one group.
enum class Way : uint8_t {
    Zero,   // adds 0: no kept feature, or a density without information
    Kernel, // the kernel on a representable inverse
    Full,   // every feature, inverse not representable: the equilibrated factor per row
    Kept    // some features, marginal inverse not representable: likewise
};

struct Plan {
    Way way;
    double *const *inverse; // p x p, Kernel only
    double logDeterminant;
    const int32_t *kept; // the set's entries used, in order (null: all)
    int32_t p;
    // Rows whose values all have magnitude at most limit score finitely.
    double limit;
};

// A plan of p features that adds 0.
Plan zeroPlan(int32_t p)
{
    return Plan{Way::Zero, nullptr, 0.0, nullptr, p, std::numeric_limits<double>::infinity()};
}

// Matrices of a call: constructed one after the other, destructed together.
struct Matrices {
    cmath_nmmatrix *m = nullptr;
    int32_t count = 0;

    static int32_t release(Matrices *p)
    {
        int32_t first = 0;
        for (int32_t i = p->count; i-- > 0;) {
            const int32_t s = cmath_nmmatrix_destruct(&p->m[i]);
            if (s < 0) {
                first = first < 0 ? first : s;
                cmath_nmmatrix_destruct(&p->m[i]); // releases what the first try kept
            }
        }
        p->count = 0;
        return first;
    }
};

// count constructed matrices in memory, registered with f to be destructed.
template <int N>
int32_t constructMatrices(Frame<N> &f, Buffer<cmath_nmmatrix, 0> &memory, Matrices &matrices, int32_t count)
{
    const int32_t s = memory.obtain(f, static_cast<std::size_t>(count));
    if (s < 0)
        return s;
    matrices = Matrices{memory.data, 0};
    f.template always<Matrices::release>(&matrices);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t c = cmath_nmmatrix_construct(&matrices.m[i]);
        if (c < 0)
            return c;
        ++matrices.count;
    }
    return 0;
}

// The largest magnitude of a term's quadratic form that cannot make a model's
// sum overflow, whatever the number of terms: 2^1000 shared among them.
double quadraticCap(int32_t terms)
{
    return std::ldexp(1.0, 1000) / static_cast<double>(terms > 0 ? terms : 1);
}

// The magnitude bound of a kernel plan: with |x_j| <= M, every deviation is at
// most M + max|mu|, and delta^T A delta (as every partial sum the kernel forms)
// is at most G p (M + max|mu|)^2, G the largest absolute row sum of A (which
// bounds its eigenvalues). Below the cap, the row's score is finite.
double limitOf(const Plan &plan, const cmath_PDFMultivariateNormal *density, double cap)
{
    double g = 0.0;
    double mu = 0.0;
    for (int32_t a = 0; a < plan.p; ++a) {
        double sum = 0.0;
        for (int32_t b = 0; b < plan.p; ++b)
            sum += std::fabs(plan.inverse[a][b]);
        g = std::fmax(g, sum);
        const int32_t k = plan.kept != nullptr ? plan.kept[a] : a;
        mu = std::fmax(mu, std::fabs(density->mean.rowPointers[k][0]));
    }
    const double scale = g * static_cast<double>(plan.p);
    if (!(scale > 0.0))
        return std::numeric_limits<double>::infinity();
    return std::sqrt(cap / scale) - mu; // negative: every row is checked exactly
}

class Scorer {
public:
    Scorer(const cmath_matrixView &X, const Term *terms, int32_t termCount, int32_t models)
        : X_(X), terms_(terms), termCount_(termCount), models_(models)
    {
    }

    // Scratch of a block: the gathered values and the deviations of the
    // largest set, their columns, its mean, the forms, the values of one row
    // and the block's scores; and the sets of one feature, scored as the
    // plans of the complete rows (full) ask.
    template <int N>
    int32_t obtain(Frame<N> &f, int32_t largest, const Plan *full)
    {
        const std::size_t p = static_cast<std::size_t>(largest > 0 ? largest : 1);
        const std::size_t K = static_cast<std::size_t>(models_);
        int32_t s = memory_.obtain(f, 2 * p * kStride + kBlock + 2 * p + K * kBlock);
        if (s < 0)
            return s;
        s = columnMemory_.obtain(f, p);
        if (s < 0)
            return s;
        raw_ = memory_.take(p * kStride);
        delta_ = memory_.take(p * kStride);
        q_ = memory_.take(kBlock);
        x_ = memory_.take(p);
        mean_ = memory_.take(p);
        acc_ = memory_.take(K * kBlock);
        gathered_ = columnMemory_.data;
        return obtainSingles(f, full);
    }

    double value(intptr_t row, uint32_t column) const
    {
        return X_.data[row * X_.rowStride + static_cast<intptr_t>(column) * X_.colStride];
    }

    // The scores of count <= kBlock rows under plans (one per term), into
    // acc() (count x models, row-major). Fails only on a way of the
    // equilibrated factor.
    int32_t score(const Plan *plans, const intptr_t *rows, int32_t count)
    {
        Frame<0> f;
        const std::size_t K = static_cast<std::size_t>(models_);
        for (std::size_t e = 0; e < K * static_cast<std::size_t>(count); ++e)
            acc_[e] = 0.0;
        gatheredCount_ = -1; // nothing gathered for these rows yet
        for (int32_t t = 0; t < termCount_; ++t) {
            const Term &term = terms_[t];
            const Plan &plan = plans[t];
            double *acc = acc_ + term.model;
            if (plan.way == Way::Kernel && isSingle(term))
                continue; // with the other sets of one feature, below
            if (plan.way == Way::Kernel) {
                gather(term, plan, rows, count);
                double *const *mu = term.density->mean.rowPointers;
                for (int32_t a = 0; a < plan.p; ++a)
                    mean_[a] = mu[plan.kept != nullptr ? plan.kept[a] : a][0];
                mthb::quadraticForms(plan.inverse, plan.p, raw_, mean_, delta_, kStride, count, q_);
                const double constant = static_cast<double>(plan.p) * mthb::kLn2Pi;
                for (int32_t r = 0; r < count; ++r)
                    acc[static_cast<std::size_t>(r) * K] += ((constant + q_[r]) + plan.logDeterminant) * -0.5;
            } else if (plan.way != Way::Zero) {
                for (int32_t r = 0; r < count; ++r) {
                    for (int32_t k = 0; k < term.size; ++k)
                        x_[k] = value(rows[r], term.columns[k]);
                    double v = 0.0;
                    if (plan.way == Way::Full)
                        MTHB_TRY(f, mthb::logValueFullReadOnly(term.density, x_, &v));
                    else
                        MTHB_TRY(f, mthb::logValueKept(term.density, x_, nullptr, plan.kept, plan.p, &v));
                    acc[static_cast<std::size_t>(r) * K] += v;
                }
            }
        }
        if (singleCount_ > 0)
            scoreSingles(plans == full_ ? fullSingles_ : singlesOf(plans, groupSingles_), rows, count);
        return f.exit();
    }

    const double *acc() const { return acc_; }

private:
    static bool isSingle(const Term &term) { return term.size == 1 && !term.uninformative; }

    // The sets of one feature: their entries (model by model, by feature),
    // their columns (ascending, each once), the gathered chunk, and what the
    // complete rows' plans and a group's plans score of them.
    template <int N>
    int32_t obtainSingles(Frame<N> &f, const Plan *full)
    {
        full_ = full;
        singleCount_ = 0;
        for (int32_t t = 0; t < termCount_; ++t)
            singleCount_ += isSingle(terms_[t]) ? 1 : 0;
        if (singleCount_ == 0)
            return 0;
        const std::size_t E = static_cast<std::size_t>(singleCount_), K = static_cast<std::size_t>(models_);
        int32_t s = entryMemory_.obtain(f, E);
        if (s < 0)
            return s;
        s = singleIndices_.obtain(f, 3 * E + 3 * (K + 1) + K);
        if (s < 0)
            return s;
        s = singleDoubles_.obtain(f, kSingleChunk * kStride + 4 * E + 2 * K);
        if (s < 0)
            return s;
        singleColumns_ = reinterpret_cast<uint32_t *>(singleIndices_.take(E));
        entryStart_ = singleIndices_.take(K + 1);
        cursor_ = singleIndices_.take(K);
        singleRaw_ = singleDoubles_.take(kSingleChunk * kStride);
        for (SingleScores *to : {&fullSingles_, &groupSingles_}) {
            to->feature = singleIndices_.take(E);
            to->start = singleIndices_.take(K + 1);
            to->mean = singleDoubles_.take(E);
            to->weight = singleDoubles_.take(E);
            to->constant = singleDoubles_.take(K);
        }
        SingleEntry *entries = entryMemory_.data;
        int32_t e = 0;
        for (int32_t m = 0, t = 0; m < models_; ++m) {
            entryStart_[m] = e;
            for (; t < termCount_ && terms_[t].model == m; ++t)
                if (isSingle(terms_[t])) {
                    singleColumns_[e] = terms_[t].columns[0];
                    entries[e++] = SingleEntry{0, t};
                }
        }
        entryStart_[models_] = e;
        std::sort(singleColumns_, singleColumns_ + E);
        singleColumnCount_ = static_cast<int32_t>(std::unique(singleColumns_, singleColumns_ + E) - singleColumns_);
        uint32_t *const columnsEnd = singleColumns_ + singleColumnCount_;
        for (std::size_t i = 0; i < E; ++i)
            entries[i].feature = static_cast<int32_t>(
                std::lower_bound(singleColumns_, columnsEnd, terms_[entries[i].term].columns[0]) - singleColumns_);
        for (int32_t m = 0; m < models_; ++m)
            std::sort(entries + entryStart_[m], entries + entryStart_[m + 1],
                      [](const SingleEntry &a, const SingleEntry &b) {
                          return a.feature != b.feature ? a.feature < b.feature : a.term < b.term;
                      });
        singlesOf(full, fullSingles_);
        return 0;
    }

    // What plans score of the sets of one feature by the kernel, into to.
    const SingleScores &singlesOf(const Plan *plans, SingleScores &to) const
    {
        const SingleEntry *entries = entryMemory_.data;
        int32_t n = 0;
        for (int32_t m = 0; m < models_; ++m) {
            to.start[m] = n;
            double constant = 0.0;
            for (int32_t e = entryStart_[m]; e < entryStart_[m + 1]; ++e) {
                const Plan &plan = plans[entries[e].term];
                if (plan.way != Way::Kernel)
                    continue; // missing (adds 0), or scored row by row
                to.feature[n] = entries[e].feature;
                to.mean[n] = terms_[entries[e].term].density->mean.rowPointers[0][0];
                to.weight[n] = plan.inverse[0][0] * -0.5;
                constant += (mthb::kLn2Pi + plan.logDeterminant) * -0.5;
                ++n;
            }
            to.constant[m] = constant;
        }
        to.start[models_] = n;
        return to;
    }

    // The sets of one feature of scores added to the rows' scores: the
    // columns gathered a chunk at a time, each model's sets in the chunk by
    // one kernel call; then the constants.
    void scoreSingles(const SingleScores &scores, const intptr_t *rows, int32_t count)
    {
        if (scores.start[models_] == 0)
            return;
        const std::size_t K = static_cast<std::size_t>(models_);
        int32_t *next = cursor_; // per model, its first set not yet scored
        for (int32_t m = 0; m < models_; ++m)
            next[m] = scores.start[m];
        for (int32_t c0 = 0; c0 < singleColumnCount_; c0 += kSingleChunk) {
            const int32_t c1 = std::min(singleColumnCount_, c0 + kSingleChunk);
            gatherInto(singleColumns_ + c0, c1 - c0, rows, count, singleRaw_);
            for (int32_t m = 0; m < models_; ++m) {
                const int32_t first = next[m];
                while (next[m] < scores.start[m + 1] && scores.feature[next[m]] < c1)
                    ++next[m];
                if (next[m] > first)
                    mthb::weightedSquares(singleRaw_, kStride, c0, scores.feature + first, scores.mean + first,
                                          scores.weight + first, next[m] - first, count, acc_ + m, K);
            }
        }
        for (int32_t m = 0; m < models_; ++m)
            if (scores.start[m + 1] > scores.start[m])
                for (int32_t r = 0; r < count; ++r)
                    acc_[static_cast<std::size_t>(r) * K + static_cast<std::size_t>(m)] += scores.constant[m];
    }

    // The rows' values at the plan's columns, feature by feature, into raw_
    // (padding rows zero), unless the previous term of this block read the
    // same columns: the classes of a list usually share their sets.
    void gather(const Term &term, const Plan &plan, const intptr_t *rows, int32_t count)
    {
        const int32_t p = plan.p;
        bool same = gatheredCount_ == p;
        for (int32_t a = 0; a < p; ++a) {
            const uint32_t column = term.columns[plan.kept != nullptr ? plan.kept[a] : a];
            same = same && gathered_[a] == column;
            gathered_[a] = column;
        }
        if (same)
            return;
        gatheredCount_ = p;
        gatherInto(gathered_, p, rows, count, raw_);
    }

    // The rows' values at p columns, feature by feature (kStride apart), into
    // to, padding rows zero.
    void gatherInto(const uint32_t *columns, int32_t p, const intptr_t *rows, int32_t count, double *to) const
    {
        const int32_t padded = (count + mthb::kQuadraticTile - 1) / mthb::kQuadraticTile * mthb::kQuadraticTile;
        if (X_.colStride == 1) {
            // Rows stored contiguously: along each row.
            for (int32_t r = 0; r < count; ++r) {
                const double *row = X_.data + rows[r] * X_.rowStride;
                for (int32_t a = 0; a < p; ++a)
                    to[static_cast<std::size_t>(a) * kStride + static_cast<std::size_t>(r)] = row[columns[a]];
            }
        } else {
            // Otherwise (columns stored contiguously, most often): down each column.
            for (int32_t a = 0; a < p; ++a) {
                const double *column = X_.data + static_cast<intptr_t>(columns[a]) * X_.colStride;
                double *into = to + static_cast<std::size_t>(a) * kStride;
                for (int32_t r = 0; r < count; ++r)
                    into[r] = column[rows[r] * X_.rowStride];
            }
        }
        for (int32_t a = 0; a < p; ++a)
            for (int32_t r = count; r < padded; ++r)
                to[static_cast<std::size_t>(a) * kStride + static_cast<std::size_t>(r)] = 0.0;
    }

    const cmath_matrixView &X_;
    const Term *terms_;
    int32_t termCount_;
    int32_t models_;
    Buffer<double, 0> memory_;
    Buffer<uint32_t, 64> columnMemory_;
    double *raw_ = nullptr;
    double *delta_ = nullptr;
    double *q_ = nullptr;
    double *x_ = nullptr;
    double *mean_ = nullptr;
    double *acc_ = nullptr;
    uint32_t *gathered_ = nullptr; // the columns in raw_
    int32_t gatheredCount_ = -1;   // their number; -1: none
    // The sets of one feature (obtainSingles): each buffer beside its parts.
    const Plan *full_ = nullptr; // the complete rows' plans
    int32_t singleCount_ = 0;
    Buffer<SingleEntry, 0> entryMemory_;
    Buffer<int32_t, 0> singleIndices_; // the columns, each model's first entry, the cursors, the scores' indices
    uint32_t *singleColumns_ = nullptr;
    int32_t singleColumnCount_ = 0;
    int32_t *entryStart_ = nullptr, *cursor_ = nullptr;
    Buffer<double, 0> singleDoubles_; // the gathered chunk, the scores' means, weights and constants
    double *singleRaw_ = nullptr;
    SingleScores fullSingles_{}, groupSingles_{};
};

int compareColumns(const void *a, const void *b)
{
    const int32_t x = *static_cast<const int32_t *>(a), y = *static_cast<const int32_t *>(b);
    return (x > y) - (x < y);
}

// Where column stands in the sorted list of count distinct columns (it is there).
int32_t positionOf(const int32_t *columns, int32_t count, int32_t column)
{
    int32_t low = 0, high = count - 1;
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        if (columns[middle] < column)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// Whether any score in count x K is not finite; *which receives the first row.
bool anyNonFinite(const double *acc, int32_t count, int32_t K, int32_t *which)
{
    for (int32_t r = 0; r < count; ++r)
        for (int32_t m = 0; m < K; ++m)
            if (!std::isfinite(acc[static_cast<std::size_t>(r) * K + m])) {
                *which = r;
                return true;
            }
    return false;
}

} // namespace

namespace mthb {

namespace {

// A failure that belongs to the rows that meet it (their values or the
// marginals their missing features ask for), not to the call.
bool rowsFault(int32_t status)
{
    return status == STATUS_OUT_OF_RANGE || status == STATUS_NOT_FINITE || status == STATUS_DEGENERATE ||
           status == CMATH_STATUS_SINGULAR;
}

// Scores X into out, or only checks it when out is null.
int32_t scoreChecked(const cstd_vector_cmath_categoryModelBayesian *models, const cmath_matrixView &X,
                     bool nanIsMissing, double *out, intptr_t &blamed)
{
    Frame<20> f; // a registration for each buffer and set of matrices (16) that may leave its inline room
    auto refuse = [&](int32_t status) {
        f.set(status);
        return f.exit();
    };
    if (X.rows < 0 || X.cols < 0 || (X.data == nullptr && X.rows > 0 && X.cols > 0))
        return refuse(CSTD_STATUS_BAD_ARGUMENT);
    int32_t modelCount = 0;
    if (int32_t s = narrow(cstd_vector__sizeOf(models), &modelCount); s < 0)
        return refuse(s);
    const auto *model =
        static_cast<const cmath_categoryModelBayesian *>(cstd_vector__elementsOf(const_cast<cstd_vector *>(models)));

    // The terms, in the order of the match scores: model by model, density by
    // density. Each is checked once for the whole block.
    int32_t termCount = 0;
    std::size_t entries = 0; // set entries of every term
    for (int32_t m = 0; m < modelCount; ++m) {
        int32_t densities = 0, sets = 0;
        if (int32_t s = narrow(cstd_vector__sizeOf(&model[m].densities), &densities); s < 0)
            return refuse(s);
        if (int32_t s = narrow(cstd_vector_vector32_sizeOf(&model[m].dependentFeatureSets), &sets); s < 0)
            return refuse(s);
        if (densities > sets)
            return refuse(STATUS_MODEL_INCONSISTENT);
        if (densities > INT32_MAX - termCount)
            return refuse(CSTD_STATUS_SIZE_OVERFLOW);
        termCount += densities;
        const cstd_vector32 *set = cstd_vector_vector32_setsOf(&model[m].dependentFeatureSets);
        for (int32_t i = 0; i < densities; ++i)
            entries += static_cast<std::size_t>(cstd_vector32_sizeOf(&set[i]));
    }
    Buffer<Term, 16> terms;
    MTHB_TRY(f, terms.obtain(f, static_cast<std::size_t>(termCount)));
    Buffer<int32_t, 256> indexMemory; // used columns, then each entry's position among them
    MTHB_TRY(f, indexMemory.obtain(f, 2 * entries));
    int32_t *usedColumns = indexMemory.take(entries);
    int32_t *positions = indexMemory.take(entries);
    int32_t largest = 0;
    {
        int32_t next = 0;
        std::size_t entry = 0;
        for (int32_t m = 0; m < modelCount; ++m) {
            const int32_t densities = static_cast<int32_t>(cstd_vector__sizeOf(&model[m].densities));
            const auto *density =
                static_cast<const cmath_PDFMultivariateNormal *>(cstd_vector__elementsOf(&model[m].densities));
            const cstd_vector32 *set = cstd_vector_vector32_setsOf(&model[m].dependentFeatureSets);
            for (int32_t i = 0; i < densities; ++i) {
                Term &t = terms.data[next++];
                t.density = &density[i];
                t.model = m;
                t.columns = cstd_vector32_entriesOf(&set[i]);
                t.used = positions + entry;
                MTHB_TRY(f, narrow(cstd_vector32_sizeOf(&set[i]), &t.size));
                for (int32_t k = 0; k < t.size; ++k) {
                    const int32_t j = static_cast<int32_t>(t.columns[k]);
                    if (j < 0 || j >= X.cols)
                        return refuse(STATUS_DIMENSION_MISMATCH);
                    usedColumns[entry + static_cast<std::size_t>(k)] = j;
                }
                entry += static_cast<std::size_t>(t.size);
                if (t.density->sampleCount == 0)
                    return refuse(STATUS_DEGENERATE);
                int32_t d = 0;
                if (int32_t s = checkShape(t.density, &d); s < 0)
                    return refuse(s);
                t.uninformative = isUninformative(&t.density->covariance);
                if (!t.uninformative && d != t.size)
                    return refuse(CMATH_STATUS_SHAPE_MISMATCH); // as the full evaluation reports it
                largest = t.size > largest ? t.size : largest;
            }
        }
    }
    // The columns some set reads, each once, and where each entry's column stands among them.
    std::qsort(usedColumns, entries, sizeof(int32_t), compareColumns);
    int32_t usedCount = 0;
    for (std::size_t e = 0; e < entries; ++e)
        if (usedCount == 0 || usedColumns[usedCount - 1] != usedColumns[e])
            usedColumns[usedCount++] = usedColumns[e];
    for (int32_t t = 0; t < termCount; ++t) {
        int32_t *pos = positions + (terms.data[t].used - positions);
        for (int32_t k = 0; k < terms.data[t].size; ++k)
            pos[k] = positionOf(usedColumns, usedCount, static_cast<int32_t>(terms.data[t].columns[k]));
    }

    // A temporary inverse per term, when some density has no cache (prepared
    // lists need none).
    bool uncached = false;
    for (int32_t t = 0; t < termCount; ++t)
        uncached = uncached || (!terms.data[t].uninformative && !terms.data[t].density->inverseValid);
    Buffer<cmath_nmmatrix, 0> inverseMemory;
    Matrices inverses{nullptr, 0};
    if (uncached)
        MTHB_TRY(f, constructMatrices(f, inverseMemory, inverses, termCount));

    // Plans of the complete rows (every feature of each set) and of the group
    // in hand; kept entries of the group's plans.
    Buffer<Plan, 16> planMemory;
    MTHB_TRY(f, planMemory.obtain(f, 2 * static_cast<std::size_t>(termCount)));
    Plan *full = planMemory.take(static_cast<std::size_t>(termCount));
    Plan *group = planMemory.take(static_cast<std::size_t>(termCount));
    Buffer<int32_t, 256> keptMemory;
    MTHB_TRY(f, keptMemory.obtain(f, entries));
    const double cap = quadraticCap(termCount);
    double completeLimit = std::numeric_limits<double>::infinity();
    bool fullByFactor = false; // some term scores complete rows through the equilibrated factor
    for (int32_t t = 0; t < termCount; ++t) {
        const Term &term = terms.data[t];
        Plan &plan = full[t];
        plan = zeroPlan(term.size);
        if (term.uninformative)
            continue;
        if (term.density->inverseValid) {
            plan.way = Way::Kernel;
            plan.inverse = term.density->inverseCovariance.rowPointers;
            plan.logDeterminant = term.density->logDeterminant;
        } else {
            // Not prepared: the inverse the cache would hold, for this call only.
            bool representable = false;
            double logDeterminant = 0.0;
            MTHB_TRY(f, inverseOf(term.density, &inverses.m[t], &logDeterminant, &representable));
            plan.way = representable ? Way::Kernel : Way::Full;
            plan.inverse = inverses.m[t].rowPointers;
            plan.logDeterminant = logDeterminant;
        }
        if (plan.way == Way::Kernel)
            plan.limit = limitOf(plan, term.density, cap);
        else
            fullByFactor = true;
        completeLimit = std::fmin(completeLimit, plan.limit);
    }

    Scorer scorer(X, terms.data, termCount, modelCount);
    MTHB_TRY(f, scorer.obtain(f, largest, full));
    const intptr_t n = X.rows;
    const int32_t K = modelCount;

    // First pass: every used value. A row with a missing feature is deferred
    // (as is every row when a term needs the equilibrated factor); a complete
    // row whose magnitude passes the limit is scored now to see that it is
    // finite. The first fault ends the pass: no later row can come first.
    intptr_t limit = n; // rows from here on are not scored: the first fault is here
    int32_t fault = 0;
    intptr_t deferred = 0;
    intptr_t pending[kBlock];
    int32_t pendingCount = 0;
    // Pending rows use kernel plans only (with a factor plan every row is
    // deferred), so scoring them cannot fail; a score that is not finite can.
    auto checkPending = [&]() -> int32_t {
        if (pendingCount == 0)
            return 0;
        const int32_t s = scorer.score(full, pending, pendingCount);
        if (s < 0)
            return s;
        int32_t which = 0;
        if (anyNonFinite(scorer.acc(), pendingCount, K, &which) && pending[which] < limit) {
            limit = pending[which];
            fault = STATUS_OUT_OF_RANGE;
        }
        pendingCount = 0;
        return 0;
    };
    // When the used columns are one run of each row (contiguous, unit column
    // stride), a row's values are read as one array by the vector pass; and
    // when the whole block then has no NaN, no infinity and no magnitude past
    // the limit, no row needs more.
    const bool runs = usedCount > 0 && X.colStride == 1 && usedColumns[usedCount - 1] - usedColumns[0] + 1 == usedCount;
    auto statsOf = [&](intptr_t i) {
        ValueStats stats{0.0, false, false};
        if (runs) {
            valueStats(&X.data[i * X.rowStride + usedColumns[0]], static_cast<std::size_t>(usedCount), &stats);
            return stats;
        }
        for (int32_t u = 0; u < usedCount; ++u) {
            const double v = scorer.value(i, static_cast<uint32_t>(usedColumns[u]));
            const double a = std::fabs(v);
            stats.nan = stats.nan || std::isnan(v);
            stats.infinite = stats.infinite || std::isinf(v);
            stats.magnitude = a > stats.magnitude && !std::isinf(a) ? a : stats.magnitude;
        }
        return stats;
    };
    // Columns stored contiguously (unit row stride) are read the same way, a
    // column at a time.
    bool clean = false;
    if ((runs || X.rowStride == 1) && usedCount > 0 && !fullByFactor && n > 0) {
        ValueStats whole{0.0, false, false};
        if (runs && X.rowStride == usedCount)
            valueStats(&X.data[usedColumns[0]], static_cast<std::size_t>(n) * static_cast<std::size_t>(usedCount), &whole);
        else if (runs)
            for (intptr_t i = 0; i < n; ++i)
                valueStats(&X.data[i * X.rowStride + usedColumns[0]], static_cast<std::size_t>(usedCount), &whole);
        else
            for (int32_t u = 0; u < usedCount; ++u)
                valueStats(&X.data[static_cast<intptr_t>(usedColumns[u]) * X.colStride], static_cast<std::size_t>(n),
                           &whole);
        clean = !whole.nan && !whole.infinite && whole.magnitude <= completeLimit;
    }
    for (intptr_t i = 0; i < limit && usedCount > 0 && !clean; ++i) {
        const ValueStats stats = statsOf(i);
        const bool missing = stats.nan;
        const bool bad = stats.infinite || (stats.nan && !nanIsMissing);
        const double magnitude = stats.magnitude;
        if (bad) {
            MTHB_TRY(f, checkPending());
            if (i < limit) {
                limit = i;
                fault = STATUS_NOT_FINITE;
            }
            break;
        }
        if (missing || fullByFactor) {
            ++deferred;
            continue;
        }
        if (magnitude > completeLimit) {
            pending[pendingCount++] = i;
            if (pendingCount == kBlock)
                MTHB_TRY(f, checkPending());
        }
    }
    MTHB_TRY(f, checkPending());

    // The deferred rows, in row order, with the columns each misses; scored
    // group by group into scratch.
    Buffer<intptr_t, 64> deferredMemory;
    MTHB_TRY(f, deferredMemory.obtain(f, 2 * static_cast<std::size_t>(deferred)));
    intptr_t *late = deferredMemory.take(static_cast<std::size_t>(deferred));
    intptr_t *order = deferredMemory.take(static_cast<std::size_t>(deferred));
    const std::size_t words = (static_cast<std::size_t>(usedCount) + 63) / 64;
    Buffer<uint64_t, 64> maskMemory;
    MTHB_TRY(f, maskMemory.obtain(f, words * static_cast<std::size_t>(deferred)));
    uint64_t *masks = maskMemory.data;
    Buffer<double, 64> lateScores;
    MTHB_TRY(f, lateScores.obtain(f, static_cast<std::size_t>(K) * static_cast<std::size_t>(deferred)));
    intptr_t lateCount = 0;
    Buffer<cmath_nmmatrix, 0> marginalMemory; // registered with f: lives as long
    Matrices marginals{nullptr, 0};
    if (deferred > 0) {
        for (intptr_t i = 0; i < limit && lateCount < deferred; ++i) {
            uint64_t *mask = masks + static_cast<std::size_t>(lateCount) * words;
            bool missing = false;
            for (std::size_t w = 0; w < words; ++w)
                mask[w] = 0;
            for (int32_t u = 0; u < usedCount; ++u)
                if (std::isnan(scorer.value(i, static_cast<uint32_t>(usedColumns[u])))) {
                    mask[static_cast<std::size_t>(u) / 64] |= uint64_t{1} << (u % 64);
                    missing = true;
                }
            if (missing || fullByFactor) {
                late[lateCount] = i;
                order[lateCount] = lateCount;
                ++lateCount;
            }
        }
        auto maskOf = [&](intptr_t e) { return masks + static_cast<std::size_t>(e) * words; };
        std::sort(order, order + lateCount, [&](intptr_t a, intptr_t b) {
            const uint64_t *ma = maskOf(a), *mb = maskOf(b);
            for (std::size_t w = 0; w < words; ++w)
                if (ma[w] != mb[w])
                    return ma[w] < mb[w];
            return a < b;
        });
        // Every density passed the full evaluation's test above (a cache, or
        // an inverse of this call), so the degeneracy test of its full
        // covariance would pass: the marginals need only their own factor.
        // Matrices: a marginal inverse per term and the kept block inverted.
        int32_t *keptStore = keptMemory.data;
        MTHB_TRY(f, constructMatrices(f, marginalMemory, marginals, termCount + 1));
        cmath_nmmatrix *block = &marginals.m[termCount];
        for (intptr_t g = 0; g < lateCount;) {
            intptr_t end = g + 1;
            const uint64_t *mask = maskOf(order[g]);
            while (end < lateCount && std::memcmp(mask, maskOf(order[end]), words * sizeof(uint64_t)) == 0)
                ++end;
            const intptr_t firstRow = late[order[g]];
            if (firstRow >= limit) {
                g = end;
                continue;
            }
            // The group's plans: a set that misses none of its features keeps
            // the complete rows' plan; one that misses all adds 0.
            int32_t status = 0;
            std::size_t used = 0;
            for (int32_t t = 0; t < termCount && status >= 0; ++t) {
                const Term &term = terms.data[t];
                Plan &plan = group[t];
                int32_t *kept = keptStore + used;
                int32_t p = 0;
                for (int32_t k = 0; k < term.size; ++k)
                    if ((mask[static_cast<std::size_t>(term.used[k]) / 64] >> (term.used[k] % 64) & 1u) == 0)
                        kept[p++] = k;
                used += static_cast<std::size_t>(term.size);
                if (p == term.size) {
                    plan = full[t];
                    continue;
                }
                plan = zeroPlan(p);
                if (p == 0 || term.uninformative)
                    continue;
                plan.kept = kept;
                cmath_nmmatrix *inverse = &marginals.m[t];
                status = cmath_nmmatrix_resize(block, p, p);
                if (status < 0)
                    break;
                double *const *c = term.density->covariance.rowPointers;
                for (int32_t a = 0; a < p; ++a)
                    for (int32_t b = 0; b < p; ++b)
                        block->rowPointers[a][b] = c[kept[a]][kept[b]];
                double logAbs = 0.0;
                int32_t sign = 0;
                status = cmath_nmmatrix_inverseLogDeterminant(block, inverse, &logAbs, &sign);
                if (status < 0)
                    break;
                if (sign <= 0) {
                    status = CMATH_STATUS_SINGULAR; // as the marginal evaluation finds it
                    break;
                }
                bool representable = std::isfinite(logAbs);
                for (int32_t a = 0; a < p && representable; ++a)
                    for (int32_t b = 0; b < p; ++b)
                        representable = representable && std::isfinite(inverse->rowPointers[a][b]);
                plan.way = representable ? Way::Kernel : Way::Kept;
                plan.inverse = inverse->rowPointers;
                plan.logDeterminant = logAbs;
            }
            if (status < 0) {
                if (!rowsFault(status))
                    return refuse(status);
                limit = firstRow;
                fault = status;
                g = end;
                continue;
            }
            // The group's rows (those before the first fault), a block at a time.
            for (intptr_t e = g; e < end;) {
                intptr_t rows[kBlock];
                intptr_t slot[kBlock];
                int32_t count = 0;
                for (; e < end && count < kBlock; ++e)
                    if (late[order[e]] < limit) {
                        rows[count] = late[order[e]];
                        slot[count++] = order[e];
                    }
                if (count == 0)
                    break;
                const int32_t s = scorer.score(group, rows, count);
                if (s < 0 && !rowsFault(s))
                    return refuse(s);
                int32_t which = 0;
                if (s < 0 || anyNonFinite(scorer.acc(), count, K, &which)) {
                    const intptr_t row = s < 0 ? rows[0] : rows[which];
                    if (row < limit) {
                        limit = row;
                        fault = s < 0 ? s : STATUS_OUT_OF_RANGE;
                    }
                    break;
                }
                for (int32_t r = 0; r < count; ++r)
                    std::copy(scorer.acc() + static_cast<std::size_t>(r) * K,
                              scorer.acc() + static_cast<std::size_t>(r + 1) * K,
                              lateScores.data + static_cast<std::size_t>(slot[r]) * K);
            }
            g = end;
        }
    }
    if (limit < n) {
        blamed = limit;
        return refuse(fault);
    }
    if (out == nullptr)
        return f.exit(); // checked only

    // Second pass: every check has passed. The complete rows are scored into
    // out a block at a time, the deferred rows copied from scratch.
    intptr_t nextLate = 0;
    intptr_t rows[kBlock];
    int32_t count = 0;
    auto flush = [&]() -> int32_t {
        if (count == 0)
            return 0;
        const int32_t s = scorer.score(full, rows, count);
        if (s < 0)
            return s;
        for (int32_t r = 0; r < count; ++r)
            std::copy(scorer.acc() + static_cast<std::size_t>(r) * K, scorer.acc() + static_cast<std::size_t>(r + 1) * K,
                      out + static_cast<std::size_t>(rows[r]) * K);
        count = 0;
        return 0;
    };
    for (intptr_t i = 0; i < n && K > 0; ++i) {
        if (nextLate < lateCount && late[nextLate] == i) {
            std::copy(lateScores.data + static_cast<std::size_t>(nextLate) * K,
                      lateScores.data + static_cast<std::size_t>(nextLate + 1) * K, out + static_cast<std::size_t>(i) * K);
            ++nextLate;
            continue;
        }
        rows[count++] = i;
        if (count == kBlock)
            MTHB_TRY(f, flush());
    }
    MTHB_TRY(f, flush());
    return f.exit();
}

} // namespace

int32_t scoreRows(const cstd_vector_cmath_categoryModelBayesian *models, const cmath_matrixView &X,
                  bool nanIsMissing, double *out, intptr_t *failedRow)
{
    intptr_t blamed = -1;
    const int32_t status = out == nullptr && X.rows > 0 && cstd_vector__sizeOf(models) > 0
                               ? CSTD_STATUS_BAD_ARGUMENT
                               : scoreChecked(models, X, nanIsMissing, out, blamed);
    if (status < 0 && failedRow != nullptr)
        *failedRow = blamed;
    return status;
}

int32_t checkRows(const cstd_vector_cmath_categoryModelBayesian *models, const cmath_matrixView &X,
                  bool nanIsMissing, intptr_t *failedRow)
{
    intptr_t blamed = -1;
    const int32_t status = scoreChecked(models, X, nanIsMissing, nullptr, blamed);
    if (status < 0 && failedRow != nullptr)
        *failedRow = blamed;
    return status;
}

} // namespace mthb
