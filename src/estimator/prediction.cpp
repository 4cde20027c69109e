// Prediction: the class log-likelihoods of a block of rows (the scoring
// kernel), plus the log class priors, turned into labels, probabilities or
// log-probabilities. A ready estimator is only read.
#include "estimator/estimator.hpp"
#include "estimator/report.hpp"

#include "frame/buffer.hpp"
#include "records/classifierResult.hpp"
#include "serving/scoreRows.hpp"

#include <algorithm>
#include <cmath>

using namespace mthb::est;
using mthb::Buffer;
using mthb::Frame;

namespace {

// Selects how far finish takes a row: logLikelihoods leaves the scores untouched, labels stops
// once the best class is found, and the other two go on to normalize the row.
enum class Output { labels, logLikelihoods, probabilities, logProbabilities };

// Rows scored at a time when only labels are asked for.
constexpr intptr_t kTileRows = 256;

// The checks run in a fixed order because later ones read what earlier ones proved: the width
// comparison needs both a learnt record and a block. The estimator itself must not be null. A
// return of 0 means the block can be scored, or that it is empty.
int32_t checkInput(const cmath_estimator &e, const cmath_matrixView *X, const void *out, Report &report)
{
    if (e.learnt == nullptr || e.learnt->ready == nullptr) {
        report.cause(CMATH_CAUSE_NOT_FITTED);
        report.say(e.learnt == nullptr ? "the estimator has not learnt anything yet"
                                       : "the estimator's statistics have not been finalized");
        return STATUS_NOT_FITTED;
    }
    if (X == nullptr || X->rows < 0 || X->cols < 0) {
        report.cause(CMATH_CAUSE_BAD_ARGUMENT);
        report.say(X == nullptr ? "no block of rows" : "a block of a negative number of rows or values");
        return CSTD_STATUS_BAD_ARGUMENT;
    }
    // The width is compared even for a block of no rows, so an empty block with the wrong number
    // of columns is still refused.
    if (X->cols != e.learnt->width) {
        report.cause(CMATH_CAUSE_WIDTH);
        report.record.expected = e.learnt->width;
        report.record.found = X->cols;
        report.say("rows of %lld values; the estimator reads rows of %ld", static_cast<long long>(X->cols),
                   static_cast<long>(e.learnt->width));
        return STATUS_DIMENSION_MISMATCH;
    }
    // Null pointers matter only when there are rows to read and write; an empty block may come
    // without data and without an output array.
    if (X->rows > 0 && (X->data == nullptr || out == nullptr)) {
        report.cause(CMATH_CAUSE_BAD_ARGUMENT);
        report.say(X->data == nullptr ? "the block of rows has no data" : "no output array");
        return CSTD_STATUS_BAD_ARGUMENT;
    }
    return 0;
}

// What the scoring kernel refused in row of X (row relative to first).
void describeRefusal(const cmath_estimator &e, const cmath_matrixView &X, int32_t status, intptr_t first,
                     intptr_t row, Report &report)
{
    // A negative row means the kernel named none. The report then keeps no cause, and
    // Report::finish fills in a general one from the status.
    if (row < 0 || (status != STATUS_NOT_FINITE && status != STATUS_OUT_OF_RANGE))
        return;
    // The kernel counts from the start of the part it was given, so with first = 256 and row = 3
    // the caller reads row 259.
    report.record.row = first + row;
    if (status == STATUS_OUT_OF_RANGE) {
        report.cause(CMATH_CAUSE_OUT_OF_RANGE, CMATH_ADVICE_RESCALE);
        report.say("row %lld lies too far from every class for its log-likelihoods to be represented in double "
                   "precision",
                   static_cast<long long>(first + row));
        return;
    }
    report.cause(CMATH_CAUSE_NOT_FINITE);
    // The kernel gives only the row, so the offending value is looked for again here, and only
    // among the features that belong to a set. A bad value in another column is not named.
    const cstd_vector_vector32 &sets = e.learnt->ready->sets;
    for (int32_t s = 0; s < setCount(sets); ++s) {
        const cstd_vector32 &set = setAt(sets, s);
        for (intptr_t q = 0; q < cstd_vector32_sizeOf(&set); ++q) {
            const uint32_t j = cstd_vector32_entriesOf(&set)[q];
            // Both strides count doubles, not bytes: with a row stride of 10 and a column stride
            // of 1, feature 3 of row 2 is data[23].
            const double v = X.data[(first + row) * X.rowStride + static_cast<intptr_t>(j) * X.colStride];
            // A NaN is passed over only when it stands for a missing value; an infinity is named
            // in either case.
            if (std::isfinite(v) || (std::isnan(v) && nanIsMissing(e)))
                continue;
            // The first offending value in set order is the one recorded, and the search ends with
            // it.
            report.record.feature = static_cast<int32_t>(j);
            report.record.value = v;
            if (std::isnan(v))
                report.say("row %lld, feature %lu: the value is NaN, and missing values are refused",
                           static_cast<long long>(first + row), static_cast<unsigned long>(j));
            else
                report.say("row %lld, feature %lu: the value %g is not finite", static_cast<long long>(first + row),
                           static_cast<unsigned long>(j), v);
            return;
        }
    }
}

// Scores rows [first, first + count) of X into out (count x K).
int32_t score(const cmath_estimator &e, const cmath_matrixView &X, intptr_t first, intptr_t count, double *out,
              Report &report)
{
    // The part shares the caller's data and strides; only the start pointer and the row count
    // differ. Nothing is copied.
    const cmath_matrixView part{X.data + first * X.rowStride, count, X.cols, X.rowStride, X.colStride};
    // Starts at -1 so that describeRefusal can tell a failure tied to a row from one that is not.
    intptr_t row = -1;
    const int32_t s = mthb::scoreRows(&e.learnt->ready->models, part, nanIsMissing(e), out, &row);
    if (s < 0)
        describeRefusal(e, X, s, first, row, report);
    return s;
}

// One row of K log-likelihoods becomes the asked output in place; the label
// is that of the largest posterior, the first of equal ones.
void finish(const double *logPriors, int32_t K, const int32_t *classLabels, Output output, double *row,
            int32_t *label)
{
    // Leaves before the priors are added: this output is the bare log-likelihoods, and no label is
    // written for it.
    if (output == Output::logLikelihoods)
        return;
    int32_t best = 0;
    for (int32_t k = 0; k < K; ++k) {
        // The prior goes in before the comparison, and row[best] already has its own because best
        // never exceeds k. Log-likelihoods -3.0 and -2.5 with log priors -0.1 and -2.4 become -3.1
        // and -4.9, so class 0 wins although class 1 has the larger likelihood.
        row[k] += logPriors[k];
        // The strict comparison keeps the earlier class when two are equal.
        if (row[k] > row[best])
            best = k;
    }
    if (label != nullptr)
        *label = classLabels[best];
    // Normalizing would shift all K values of the row by the same amount in the log domain and
    // could not change the winner, so it is skipped when only the label is wanted.
    if (output == Output::labels)
        return;
    if (output == Output::probabilities)
        mthb::probabilitiesFromLogs(row, K, row);
    else
        mthb::logProbabilitiesFromLogs(row, K, row);
}

// Scores straight into the caller's array, which must hold rows x K doubles, then converts it row
// by row in place. Labels are optional here and are written only after the whole block has been
// scored.
int32_t predictInto(const cmath_estimator *e, const cmath_matrixView *X, Output output, double *out, int32_t *labels,
                    cmath_estimatorFailure *failure)
{
    Report report(failure);
    int32_t s = checkInput(*e, X, out, report);
    // An empty block ends here with status 0 and leaves both outputs untouched.
    if (s < 0 || X->rows == 0)
        return report.finish(s);
    s = score(*e, *X, 0, X->rows, out, report);
    if (s < 0)
        return report.finish(s);
    const Ready &ready = *e->learnt->ready;
    const int32_t K = classCount(*e->learnt);
    const double *logPriors = cstd_vectord_entriesOf(&ready.logPriors);
    // Row i owns the K values from out + i * K; with K = 3, row 2 occupies entries 6 to 8.
    for (intptr_t i = 0; i < X->rows; ++i)
        finish(logPriors, K, labelsOf(*e->learnt), output, out + i * K, labels != nullptr ? labels + i : nullptr);
    return report.finish(s);
}

// The labels alone: a tile of log-likelihoods at a time, the labels written
// when every row has been scored.
int32_t predictLabels(const cmath_estimator &e, const cmath_matrixView *X, int32_t *labels, Report &report)
{
    Frame<2> f;
    MTHB_TRY(f, checkInput(e, X, labels, report));
    if (X->rows == 0)
        return f.exit();
    const int32_t K = classCount(*e.learnt);
    const double *logPriors = cstd_vectord_entriesOf(&e.learnt->ready->logPriors);
    Buffer<double, 1024> tile;
    // The scratch space is bounded by the tile, not by the block: 1000 rows and 10 classes need
    // 2560 doubles instead of 10000.
    MTHB_TRY(f, tile.obtain(f, static_cast<std::size_t>(std::min(X->rows, kTileRows)) * static_cast<std::size_t>(K)));
    Buffer<int32_t, kTileRows> found;
    MTHB_TRY(f, found.obtain(f, static_cast<std::size_t>(X->rows)));
    // The last tile may be short: 600 rows are scored as 256, 256 and 88.
    for (intptr_t first = 0; first < X->rows; first += kTileRows) {
        const intptr_t count = std::min(X->rows - first, kTileRows);
        // Each tile overwrites the scores of the one before, so its labels must be taken before
        // the next call.
        MTHB_TRY(f, score(e, *X, first, count, tile.data, report));
        for (intptr_t i = 0; i < count; ++i)
            finish(logPriors, K, labelsOf(*e.learnt), Output::labels, tile.data + i * K, found.data + first + i);
    }
    // The caller's array is touched only here, so a refusal in a late tile leaves it as it was.
    std::copy(found.data, found.data + X->rows, labels);
    return f.exit();
}

} // namespace

extern "C" {

// One report serves the whole call: predictLabels records the cause in it, and finish hands it to
// the caller if the status is negative.
MTHB_API int32_t cmath_estimator_predict(const cmath_estimator *estimator, const cmath_matrixView *X,
                                         int32_t *labels, cmath_estimatorFailure *failure)
{
    Report report(failure);
    return report.finish(predictLabels(*estimator, X, labels, report));
}

MTHB_API int32_t cmath_estimator_predictProba(const cmath_estimator *estimator, const cmath_matrixView *X,
                                              double *probabilities, int32_t *labels,
                                              cmath_estimatorFailure *failure)
{
    return predictInto(estimator, X, Output::probabilities, probabilities, labels, failure);
}

MTHB_API int32_t cmath_estimator_predictLogProba(const cmath_estimator *estimator, const cmath_matrixView *X,
                                                 double *logProbabilities, int32_t *labels,
                                                 cmath_estimatorFailure *failure)
{
    return predictInto(estimator, X, Output::logProbabilities, logProbabilities, labels, failure);
}

MTHB_API int32_t cmath_estimator_logLikelihoods(const cmath_estimator *estimator, const cmath_matrixView *X,
                                                double *logLikelihoods, cmath_estimatorFailure *failure)
{
    return predictInto(estimator, X, Output::logLikelihoods, logLikelihoods, nullptr, failure);
}

} // extern "C"
