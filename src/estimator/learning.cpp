// Learning: fit, partialFit, accumulate, merge and finalize. Each builds the
// estimator's next statistics (and scoring models) aside and commits them at
// the end (estimator.hpp).
#include "estimator/classes.hpp"
#include "estimator/diagnosis.hpp"
#include "estimator/estimator.hpp"
#include "estimator/finalize.hpp"
#include "estimator/report.hpp"

#include "frame/buffer.hpp"
#include "training/foldRows.hpp"

#include <algorithm>

using namespace mthb::est;
using mthb::Buffer;
using mthb::Frame;

namespace {

// Gives the member function the plain function form that f.always takes as a template argument, so
// learnAside's label map is released on success and on failure alike.
int32_t releaseLabels(mthb::LabelMap *map)
{
    return map->release();
}

// The status is the same for each caller and only the recorded cause differs: checkRows passes
// CMATH_CAUSE_NO_ROWS for an empty block.
int32_t badArgument(Report &report, int32_t cause = CMATH_CAUSE_BAD_ARGUMENT)
{
    report.cause(cause);
    return CSTD_STATUS_BAD_ARGUMENT;
}

// A block of rows to learn from, and its labels.
int32_t checkRows(const cmath_matrixView *X, const int32_t *labels, Report &report)
{
    // The order of the checks matters: the pointer comes before its fields, and the shape before
    // the data, so a block of 0 rows is reported as such even when its data pointer is null.
    if (X == nullptr) {
        report.say("no block of rows");
        return badArgument(report);
    }
    if (X->rows < 0 || X->cols < 0) {
        report.say("a block of %lld rows of %lld values", static_cast<long long>(X->rows),
                   static_cast<long long>(X->cols));
        return badArgument(report);
    }
    if (X->rows == 0) {
        report.say("no rows to learn from");
        return badArgument(report, CMATH_CAUSE_NO_ROWS);
    }
    // The upper bound is what lets learnAside narrow cols to int32_t without loss.
    if (X->cols == 0 || X->cols > INT32_MAX) {
        report.say("rows of %lld values: a row needs from 1 to %ld", static_cast<long long>(X->cols),
                   static_cast<long>(INT32_MAX));
        return badArgument(report);
    }
    // Both pointers share one status; when both are null, the message names the missing data.
    if (X->data == nullptr || labels == nullptr) {
        report.say(X->data == nullptr ? "the block of rows has no data" : "no labels");
        return badArgument(report);
    }
    return 0;
}

// The feature sets of e's options for rows of cols values, into sets.
int32_t optionSets(const cmath_estimator &e, int32_t cols, cstd_vector_vector32 *sets, Report &report)
{
    // The joint and naive kinds append to the sets with pushBack, so sets must arrive empty, as in
    // the new record that learnAside passes.
    Frame<0> f;
    if (e.featureSetKind == CMATH_FEATURE_SETS_GROUPS) {
        const OptionLists &lists = *e.lists;
        const int32_t groups = static_cast<int32_t>(cstd_vector32s_sizeOf(&lists.groupSizes));
        const int32_t *sizes = cstd_vector32s_entriesOf(&lists.groupSizes);
        const int32_t *indices = cstd_vector32s_entriesOf(&lists.groupIndices);
        MTHB_TRY(f, cstd_vector_vector32_resize(sets, groups));
        // The groups lie end to end in indices. The step adds the size of the group just done
        // before g moves on: with sizes 2 and 3, group 0 reads entries 0 to 1 and group 1 reads
        // entries 2 to 4.
        for (int32_t g = 0; g < groups; indices += sizes[g], ++g) {
            // The upper bound can only be tested here, where the width of the rows is known;
            // setFeatureSets has already refused negative indices.
            for (int32_t q = 0; q < sizes[g]; ++q)
                if (indices[q] >= cols) {
                    report.cause(CMATH_CAUSE_BAD_ARGUMENT);
                    report.record.set = g;
                    report.record.feature = indices[q];
                    report.say("feature set %ld holds feature %ld; the rows have features 0 to %ld",
                               static_cast<long>(g), static_cast<long>(indices[q]), static_cast<long>(cols) - 1);
                    MTHB_FAIL(f, STATUS_DIMENSION_MISMATCH);
                }
            cstd_vector32 *set = nullptr;
            MTHB_TRY(f, cstd_vector_vector32_getElement(sets, g, &set));
            // The cast keeps each value, since the indices are not negative.
            MTHB_TRY(f, cstd_vector32_assignElements(set, reinterpret_cast<const uint32_t *>(indices), sizes[g]));
        }
        return f.exit();
    }
    const bool naive = e.featureSetKind == CMATH_FEATURE_SETS_NAIVE;
    // For 3 columns, naive gives the sets {0}, {1} and {2}, while joint gives the one set {0, 1,
    // 2}.
    MTHB_TRY(f, cstd_vector_vector32_resize(sets, naive ? cols : 1));
    for (int32_t j = 0; j < cols; ++j) {
        cstd_vector32 *set = nullptr;
        const uint32_t index = static_cast<uint32_t>(j);
        MTHB_TRY(f, cstd_vector_vector32_getElement(sets, naive ? j : 0, &set));
        MTHB_TRY(f, cstd_vector32_pushBack(set, &index));
    }
    return f.exit();
}

// Counts n more rows for class k; a class holds at most INT32_MAX rows.
int32_t addRows(Learnt &learnt, int32_t k, int64_t n, Report &report)
{
    int64_t &rows = rowsOf(learnt)[k];
    // The sum is formed in 64 bits, so it is compared before it could wrap. With 2147483000 rows
    // held, 1000 more would make 2147484000, above 2147483647: the call fails and the count stays
    // as it was.
    if (rows + n <= INT32_MAX) {
        rows += n;
        return 0;
    }
    report.cause(CMATH_CAUSE_TOO_MANY_ROWS);
    report.forClass(learnt, k);
    report.record.found = rows + n;
    report.record.expected = INT32_MAX;
    report.say("class '%s' would hold %lld rows, more than %ld", quoteClass(learnt, k).text,
               static_cast<long long>(rows + n), static_cast<long>(INT32_MAX));
    return STATUS_COUNT_OVERFLOW;
}

// The statistics that learning X gives, built aside: from e's (unless fresh)
// and the options, folded with the rows, finalized when asked.
int32_t learnAside(const cmath_estimator &e, const cmath_matrixView *X, const int32_t *labels,
                   const cmath_classNames *names, bool fresh, bool finalize, Learnt **out, Report &report)
{
    Frame<8> f;
    // Must come first: the lines below read X->cols and narrow it without a check of their own.
    MTHB_TRY(f, checkRows(X, labels, report));
    const Learnt *old = fresh ? nullptr : e.learnt;
    if (old != nullptr && X->cols != old->width) {
        report.cause(CMATH_CAUSE_WIDTH);
        report.record.expected = old->width;
        report.record.found = X->cols;
        report.say("rows of %lld values; the estimator learnt rows of %ld", static_cast<long long>(X->cols),
                   static_cast<long>(old->width));
        MTHB_FAIL(f, STATUS_DIMENSION_MISMATCH);
    }
    const auto cols = static_cast<int32_t>(X->cols);

    Learnt *next = nullptr;
    MTHB_TRY(f, create(&next));
    // Registered as soon as next exists, so a failure in a later step releases the half-built
    // record while e keeps its statistics. On success exitWriting hands next to the caller.
    f.onFailure<releaseLearnt>(next);
    // Earlier statistics bring their own feature sets, and the options are not consulted. Sets
    // chosen after a first fit therefore take effect at the next fresh learning.
    if (old != nullptr) {
        next->width = old->width;
        next->setKind = old->setKind;
        MTHB_TRY(f, cstd_vector_vector32_assign(&next->sets, &old->sets));
    } else {
        next->width = cols;
        next->setKind = e.featureSetKind;
        MTHB_TRY(f, optionSets(e, cols, &next->sets, report));
    }

    // The classes of the rows, their names, and the union with the classes
    // the estimator has.
    mthb::LabelMap rows;
    // Registered before ofRows runs, so whatever a failed call has already obtained is released
    // too.
    f.always<releaseLabels>(&rows);
    MTHB_TRY(f, rows.ofRows(labels, X->rows));
    // Names are optional; an empty list stands in for a null pointer, so the steps below need no
    // separate path.
    const cmath_classNames none{0, nullptr, nullptr};
    const cmath_classNames &given = names != nullptr ? *names : none;
    Buffer<int32_t, 16> givenLabels;
    Buffer<const char *, 16> givenNames;
    // A negative count asks for an empty buffer, as converting it to size_t would give a huge
    // size. checkNames still receives the list with its count as given.
    MTHB_TRY(f, givenLabels.obtain(f, given.count > 0 ? static_cast<std::size_t>(given.count) : 0));
    MTHB_TRY(f, givenNames.obtain(f, given.count > 0 ? static_cast<std::size_t>(given.count) : 0));
    MTHB_TRY(f, checkNames(given, givenLabels.data, givenNames.data, report));
    const IncomingNames incoming{givenLabels.data, givenNames.data, given.count};
    // The results of findClass are used below as indexes without a check, so this union has to
    // hold each label of the rows.
    MTHB_TRY(f, uniteClasses(next, old, rows.labels(), rows.count(), incoming, e.memoryLimit, report));

    // Every class's rows, every set, in one pass over the block.
    const int32_t classes = classCount(*next);
    const int32_t sets = setCount(next->sets);
    Buffer<cmath_PDFMultivariateNormal *, 16> targets;
    Buffer<const uint32_t *, 16> setColumns;
    Buffer<int32_t, 16> setSizes;
    MTHB_TRY(f, targets.obtain(f, static_cast<std::size_t>(rows.count())));
    MTHB_TRY(f, setColumns.obtain(f, static_cast<std::size_t>(sets)));
    MTHB_TRY(f, setSizes.obtain(f, static_cast<std::size_t>(sets)));
    for (int32_t c = 0; c < rows.count(); ++c) {
        // Two numberings meet here: c counts the classes of this block, k those of next. If the
        // block has labels 3 and 7 and next has 1, 3 and 7, then c = 0 maps to k = 1. The targets
        // are stored by c, the block's numbering.
        const int32_t k = findClass(labelsOf(*next), classes, rows.labels()[c]);
        // Counting before the fold refuses too many rows before the pass over the data. Should the
        // fold then fail, the raised counts go away with next.
        MTHB_TRY(f, addRows(*next, k, rows.rows()[c], report));
        targets.data[c] = densitiesOf(statisticsOf(*next)[k]);
    }
    for (int32_t s = 0; s < sets; ++s) {
        const cstd_vector32 &set = setAt(next->sets, s);
        // This borrows the storage of next->sets, which must not change until foldRows has
        // returned.
        setColumns.data[s] = cstd_vector32_entriesOf(&set);
        setSizes.data[s] = static_cast<int32_t>(cstd_vector32_sizeOf(&set));
    }
    mthb::RowFault fault;
    const mthb::FoldSets every{sets, setColumns.data, setSizes.data};
    // The status is kept instead of being tried at once, because a fault has to be described
    // before MTHB_TRY leaves the function.
    const int32_t folded = mthb::foldRows(*X, labels, &rows, targets.data, &every, false, nanIsMissing(e), &fault);
    if (folded < 0 && fault.classIndex >= 0)
        describeRowFault(report, folded, fault, *next,
                         findClass(labelsOf(*next), classes, rows.labels()[fault.classIndex]), fault.set);
    MTHB_TRY(f, folded);
    // Without this step the call builds no scoring models; accumulate leaves them to a later
    // finalize.
    if (finalize)
        MTHB_TRY(f, finalizeAside(e, *next, &next->ready, report));
    return f.exitWriting(out, next);
}

// Commits new statistics: the old ones are retired.
void commitLearnt(cmath_estimator *e, Learnt *next)
{
    // The commit returns no status: whatever can fail has been done before it, so e moves from the
    // old record to the new one in a single step.
    retire(e, e->learnt);
    e->learnt = next;
}

// The shared body of fit, partialFit and accumulate. What earlier calls retired is drained first,
// and a failure there ends the call before any row is read. The new record is committed only when
// learnAside succeeds.
int32_t learn(cmath_estimator *e, const cmath_matrixView *X, const int32_t *labels, const cmath_classNames *names,
              bool fresh, bool finalize, cmath_estimatorFailure *failure)
{
    Report report(failure);
    int32_t s = drainRetired(e);
    if (s < 0)
        return report.finish(s);
    Learnt *next = nullptr;
    // An estimator that has learnt nothing counts as fresh, so partialFit and accumulate may also
    // be the first call.
    s = learnAside(*e, X, labels, names, fresh || e->learnt == nullptr, finalize, &next, report);
    if (s >= 0)
        commitLearnt(e, next);
    return report.finish(s);
}

// The statistics of e's with other's folded in, built aside.
int32_t mergeAside(const cmath_estimator &e, const Learnt &other, Learnt **out, Report &report)
{
    Frame<3> f;
    const Learnt *mine = e.learnt;
    Learnt *next = nullptr;
    // With nothing learnt yet, e takes over a copy of the other's statistics along with its width
    // and feature sets, whatever its own options say. The memory limit applied is still e's own.
    if (mine == nullptr) {
        MTHB_TRY(f, copyLearnt(&other, false, &next));
        f.onFailure<releaseLearnt>(next);
        MTHB_TRY(f, checkMemory(next->sets, classCount(*next), e.memoryLimit, report));
        return f.exitWriting(out, next);
    }
    // The sets are compared only when the widths agree. A difference in either is refused, because
    // the densities are merged pairwise by set below.
    if (mine->width != other.width || !sameSets(mine->sets, other.sets)) {
        report.cause(CMATH_CAUSE_MISMATCH);
        // The widths are recorded in both cases; when only the sets differ, the two numbers are
        // equal.
        report.record.expected = mine->width;
        report.record.found = other.width;
        if (mine->width != other.width)
            report.say("the estimators learnt rows of %ld and of %ld values", static_cast<long>(mine->width),
                       static_cast<long>(other.width));
        else
            report.say("the estimators learnt over other feature sets");
        MTHB_FAIL(f, STATUS_MODEL_MISMATCH);
    }
    MTHB_TRY(f, create(&next));
    f.onFailure<releaseLearnt>(next);
    next->width = mine->width;
    next->setKind = mine->setKind;
    MTHB_TRY(f, cstd_vector_vector32_assign(&next->sets, &mine->sets));
    const int32_t otherClasses = classCount(other);
    Buffer<const char *, 16> otherNames;
    MTHB_TRY(f, otherNames.obtain(f, static_cast<std::size_t>(otherClasses)));
    for (int32_t j = 0; j < otherClasses; ++j)
        otherNames.data[j] = nameOf(other, j);
    // The labels and names are borrowed from other, which must stay unchanged until the merge is
    // done.
    const IncomingNames incoming{labelsOf(other), otherNames.data, otherClasses};
    MTHB_TRY(f, uniteClasses(next, mine, labelsOf(other), otherClasses, incoming, e.memoryLimit, report));
    const int32_t classes = classCount(*next);
    const int32_t sets = setCount(next->sets);
    for (int32_t j = 0; j < otherClasses; ++j) {
        const int32_t k = findClass(labelsOf(*next), classes, labelsOf(other)[j]);
        // Applies the same row limit as learning, before the densities of this class are merged.
        MTHB_TRY(f, addRows(*next, k, rowsOf(other)[j], report));
        cmath_PDFMultivariateNormal *densities = densitiesOf(statisticsOf(*next)[k]);
        const cmath_PDFMultivariateNormal *theirs = densitiesOf(statisticsOf(other)[j]);
        for (int32_t s = 0; s < sets; ++s) {
            // A class has one density per set, in set order, so the index s pairs the same set on
            // both sides. This relies on the sameSets test above.
            const int32_t merged = cmath_PDFMultivariateNormal_merge(&densities[s], &theirs[s]);
            // Only this failure gets a description of class and set; others leave through MTHB_TRY
            // with their status alone.
            if (merged == STATUS_OUT_OF_RANGE) {
                const cstd_vector32 &set = setAt(next->sets, s);
                describeOutOfRange(report, *next, k, s, theirs[s], cstd_vector32_entriesOf(&set),
                                   static_cast<int32_t>(cstd_vector32_sizeOf(&set)));
            }
            MTHB_TRY(f, merged);
        }
    }
    return f.exitWriting(out, next);
}

} // namespace

extern "C" {

// Learns afresh from the options and the rows. The earlier statistics are not read, yet they stay
// in place if the call fails.
MTHB_API int32_t cmath_estimator_fit(cmath_estimator *estimator, const cmath_matrixView *X, const int32_t *labels,
                                     const cmath_classNames *names, cmath_estimatorFailure *failure)
{
    return learn(estimator, X, labels, names, true, true, failure);
}

// Folds the rows into what was learnt before and finalizes at once, so each call pays for new
// scoring models.
MTHB_API int32_t cmath_estimator_partialFit(cmath_estimator *estimator, const cmath_matrixView *X,
                                            const int32_t *labels, const cmath_classNames *names,
                                            cmath_estimatorFailure *failure)
{
    return learn(estimator, X, labels, names, false, true, failure);
}

// Like partialFit but without finalizing, which suits many blocks in a row followed by one
// finalize.
MTHB_API int32_t cmath_estimator_accumulate(cmath_estimator *estimator, const cmath_matrixView *X,
                                            const int32_t *labels, const cmath_classNames *names,
                                            cmath_estimatorFailure *failure)
{
    return learn(estimator, X, labels, names, false, false, failure);
}

// An other that has learnt nothing is no error: the call succeeds and changes no statistics.
// Merging does not finalize, so the scoring models have to be derived afterwards.
MTHB_API int32_t cmath_estimator_merge(cmath_estimator *estimator, const cmath_estimator *other,
                                       cmath_estimatorFailure *failure)
{
    Report report(failure);
    int32_t s = drainRetired(estimator);
    if (s < 0 || other->learnt == nullptr)
        return report.finish(s);
    Learnt *next = nullptr;
    s = mergeAside(*estimator, *other->learnt, &next, report);
    if (s >= 0)
        commitLearnt(estimator, next);
    return report.finish(s);
}

// Works from the stored statistics alone, so a new prior strength or new class priors can be
// applied without the rows being learnt again.
MTHB_API int32_t cmath_estimator_finalize(cmath_estimator *estimator, cmath_estimatorFailure *failure)
{
    Report report(failure);
    // Tested first, as the pointer is dereferenced below.
    if (estimator->learnt == nullptr) {
        report.cause(CMATH_CAUSE_NOT_FITTED);
        report.say("the estimator has learnt nothing to finalize");
        return report.finish(STATUS_NOT_FITTED);
    }
    int32_t s = drainRetired(estimator);
    if (s < 0)
        return report.finish(s);
    Ready *ready = nullptr;
    s = finalizeAside(*estimator, *estimator->learnt, &ready, report);
    if (s >= 0) {
        // Only the models are exchanged and the statistics stay. After a failure the earlier
        // models remain in use.
        retire(estimator, estimator->learnt->ready);
        estimator->learnt->ready = ready;
    }
    return report.finish(s);
}

} // extern "C"
