// Scoring a block of rows against a list of category models.
//
// Every density of every model is a term, paired with its feature set. Rows
// are scored a block at a time, term after term: the block's deviations from
// the term's mean are laid out feature by feature and the quadratic forms of
// the whole block come from one kernel call (serving/quadratic.hpp) on the
// term's inverse covariance; the terms of a model are added in their order,
// as the match score adds them.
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

// One density of one model with its set.
struct Term {
    const cmath_PDFMultivariateNormal *density;
    const uint32_t *columns; // the set's columns
    const int32_t *used;     // each column's position among the used columns
    int32_t size;
    int32_t model;
    bool uninformative; // adds 0 to every row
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

    // Scratch of a block: deviations, forms, the values of one row, row indices
    // and the block's scores.
    template <int N>
    int32_t obtain(Frame<N> &f, int32_t largest)
    {
        const std::size_t p = static_cast<std::size_t>(largest > 0 ? largest : 1);
        const int32_t s = memory_.obtain(f, p * kBlock + kBlock + p + static_cast<std::size_t>(models_) * kBlock);
        if (s < 0)
            return s;
        delta_ = memory_.take(p * kBlock);
        q_ = memory_.take(kBlock);
        x_ = memory_.take(p);
        acc_ = memory_.take(static_cast<std::size_t>(models_) * kBlock);
        return s;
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
        const int32_t padded = (count + mthb::kQuadraticTile - 1) / mthb::kQuadraticTile * mthb::kQuadraticTile;
        for (int32_t t = 0; t < termCount_; ++t) {
            const Term &term = terms_[t];
            const Plan &plan = plans[t];
            double *acc = acc_ + term.model;
            if (plan.way == Way::Kernel) {
                double *const *mu = term.density->mean.rowPointers;
                for (int32_t a = 0; a < plan.p; ++a) {
                    const int32_t k = plan.kept != nullptr ? plan.kept[a] : a;
                    const double mean = mu[k][0];
                    const uint32_t column = term.columns[k];
                    double *d = delta_ + static_cast<std::size_t>(a) * kBlock;
                    for (int32_t r = 0; r < count; ++r)
                        d[r] = value(rows[r], column) - mean;
                    for (int32_t r = count; r < padded; ++r)
                        d[r] = 0.0;
                }
                mthb::quadraticForms(plan.inverse, plan.p, delta_, kBlock, count, q_);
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
        return f.exit();
    }

    const double *acc() const { return acc_; }

private:
    const cmath_matrixView &X_;
    const Term *terms_;
    int32_t termCount_;
    int32_t models_;
    Buffer<double, 0> memory_;
    double *delta_ = nullptr;
    double *q_ = nullptr;
    double *x_ = nullptr;
    double *acc_ = nullptr;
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

int32_t scoreChecked(const cstd_vector_cmath_categoryModelBayesian *models, const cmath_matrixView &X,
                     bool nanIsMissing, double *out, intptr_t &blamed)
{
    Frame<16> f;
    auto refuse = [&](int32_t status) {
        f.set(status);
        return f.exit();
    };
    if (X.rows < 0 || X.cols < 0 || (X.data == nullptr && X.rows > 0 && X.cols > 0))
        return refuse(CSTD_STATUS_BAD_ARGUMENT);
    int32_t modelCount = 0;
    if (int32_t s = narrow(cstd_vector__sizeOf(models), &modelCount); s < 0)
        return refuse(s);
    if (out == nullptr && modelCount > 0 && X.rows > 0)
        return refuse(CSTD_STATUS_BAD_ARGUMENT);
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

    // Matrices: a temporary inverse per term (densities without a cache), a
    // marginal inverse per term, and the kept block being inverted.
    Buffer<cmath_nmmatrix, 0> matrixMemory;
    MTHB_TRY(f, matrixMemory.obtain(f, 2 * static_cast<std::size_t>(termCount) + 1));
    Matrices matrices{matrixMemory.data, 0};
    f.always<Matrices::release>(&matrices);
    for (int32_t i = 0; i < 2 * termCount + 1; ++i) {
        MTHB_TRY(f, cmath_nmmatrix_construct(&matrices.m[i]));
        ++matrices.count;
    }
    cmath_nmmatrix *block = &matrices.m[2 * termCount];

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
            MTHB_TRY(f, inverseOf(term.density, &matrices.m[t], &logDeterminant, &representable));
            plan.way = representable ? Way::Kernel : Way::Full;
            plan.inverse = matrices.m[t].rowPointers;
            plan.logDeterminant = logDeterminant;
        }
        if (plan.way == Way::Kernel)
            plan.limit = limitOf(plan, term.density, cap);
        else
            fullByFactor = true;
        completeLimit = std::fmin(completeLimit, plan.limit);
    }

    Scorer scorer(X, terms.data, termCount, modelCount);
    MTHB_TRY(f, scorer.obtain(f, largest));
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
    for (intptr_t i = 0; i < limit && usedCount > 0; ++i) {
        bool missing = false;
        bool bad = false;
        double magnitude = 0.0;
        for (int32_t u = 0; u < usedCount; ++u) {
            const double v = scorer.value(i, static_cast<uint32_t>(usedColumns[u]));
            if (std::isnan(v)) {
                missing = true;
                bad = bad || !nanIsMissing;
            } else if (std::isinf(v)) {
                bad = true;
            } else {
                magnitude = std::fmax(magnitude, std::fabs(v));
            }
        }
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
        int32_t *keptStore = keptMemory.data;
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
                cmath_nmmatrix *inverse = &matrices.m[termCount + t];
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
    const int32_t status = scoreChecked(models, X, nanIsMissing, out, blamed);
    if (status < 0 && failedRow != nullptr)
        *failedRow = blamed;
    return status;
}

} // namespace mthb
