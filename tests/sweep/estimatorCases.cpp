// Failure-path cases of the estimator: at every failure point (allocations
// and releases) the injected status comes back, the failure record says so,
// and the estimator is exactly as it was: its state, options, classes,
// stored form and the log-likelihoods it gives. The fixtures hold something
// retired by an earlier call, so that its release is walked too.
#include <mthb/estimator.h>

#include "estimators.hpp"
#include "fixtures.hpp"
#include "sweep.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace sweep {
namespace {

using testing_support::Estimator;
using testing_support::FaultPoint;
using testing_support::Rows;
using testing_support::snapshot;

// count rows of features values in classes classes (labels 10, 20, ...),
// each class shifted apart; row 1 misses feature 0 when withMissing.
Rows sample(int32_t count, int32_t features, int32_t classes, uint32_t seed, bool withMissing = false)
{
    // Builds the rows in row-major order. Row i belongs to class c = i % classes and gets label 10
    // * (c + 1), so with three classes row 4 is of class 1 and has label 20.
    Rows r;
    r.rows = count;
    r.cols = features;
    const std::vector<std::vector<double>> values = randomRows(count, features, seed, 0.0, 0x1p-20);
    for (int32_t i = 0; i < count; ++i) {
        // The classes take turns, so any run of as many rows as there are classes holds each of
        // them once. The short slice learnt in fitted relies on this.
        const int32_t c = i % classes;
        r.labels.push_back(10 * (c + 1));
        // Only odd features are shifted, by 3.0 for each class: class 2 gains 6.0 in features 1
        // and 3, while features 0 and 2 have the same spread in every class.
        for (int32_t j = 0; j < features; ++j)
            r.values.push_back(values[static_cast<size_t>(i)][static_cast<size_t>(j)] + 3.0 * c * (j % 2));
    }
    // A missing value is a quiet NaN. This needs at least two rows, and with two or more classes
    // it falls in the class labelled 20.
    if (withMissing)
        r.at(1, 0) = std::numeric_limits<double>::quiet_NaN();
    return r;
}

// Runs parallel to kLabels: entry k names label 10 * (k + 1). Callers pass the first few entries
// of both arrays, so the two must keep the same order and length.
const char *const kNames[] = {"ten", "twenty", "thirty", "forty"};
const int32_t kLabels[] = {10, 20, 30, 40};

// Fits e on rows, then learns a few more rows, so that the first statistics
// are retired and released by the next call.
void fitted(cmath_estimator *e, const Rows &rows)
{
    // The class count is derived from the highest label, so labels 10, 20 and 30 give 30 / 10 = 3.
    // This holds only for labels made by sample, where no class below the highest is left out.
    int32_t classes = 0;
    for (int32_t label : rows.labels)
        classes = std::max(classes, label / 10);
    const cmath_classNames names{classes, kLabels, kNames};
    const cmath_matrixView v = rows.view();
    // ASSERT_EQ leaves only this helper, which is why it returns void. The calling case carries
    // on, with the failure already recorded.
    ASSERT_EQ(0, cmath_estimator_fit(e, &v, rows.labels.data(), &names, nullptr));
    // Six rows hold two of each class when there are three, so this call brings no new class. It
    // is there for what it retires: without it the next call would have nothing old to release.
    const Rows more = rows.slice(0, 6);
    const cmath_matrixView w = more.view();
    ASSERT_EQ(0, cmath_estimator_partialFit(e, &w, more.labels.data(), nullptr, nullptr));
}

const Rows &trainingRows()
{
    // Ten rows for each of three classes, with row 1 missing feature 0. The rows are built once on
    // first use and shared as const, so the cases start from identical data.
    static const Rows rows = sample(30, 4, 3, 11, true);
    return rows;
}

// Rows to score: complete ones, one missing a feature, one missing all.
const Rows &probeRows()
{
    // Row 1 misses feature 2 and row 3 misses all four, while rows 0, 2 and 4 are complete. One
    // small matrix thus reaches the full, the partial and the empty way of scoring a row.
    static const Rows rows = [] {
        Rows r = sample(5, 4, 3, 77);
        r.at(1, 2) = std::numeric_limits<double>::quiet_NaN();
        for (intptr_t j = 0; j < 4; ++j)
            r.at(3, j) = std::numeric_limits<double>::quiet_NaN();
        return r;
    }();
    return rows;
}

// A failure record that a successful call must leave untouched.
cmath_estimatorFailure untouchedRecord()
{
    // The bytes are filled with a value other than zero, so even a call that merely clears the
    // record is noticed when it is compared with the sentinel.
    cmath_estimatorFailure r;
    std::memset(&r, 0x5a, sizeof r);
    return r;
}

// The shape of most cases: set up an estimator, run the call armed, then
// check that a failure changed nothing and (for the calls that take a failure
// record) said so, and that a success did what it should.
int32_t changeCase(const FaultPoint &f, const std::function<void(cmath_estimator *)> &setUp,
                   const std::function<int32_t(cmath_estimator *, cmath_estimatorFailure *)> &call,
                   const std::function<void(cmath_estimator *)> &afterSuccess, bool describes = true)
{
    // Each run starts from a new estimator, so nothing left by one fault point reaches the next.
    // Setting up and taking the snapshot come before arming, which leaves the call as the only
    // place for the fault to strike.
    Estimator e;
    setUp(e);
    const testing_support::Snapshot before = snapshot(e, &probeRows());
    const cmath_estimatorFailure sentinel = untouchedRecord();
    cmath_estimatorFailure failure = sentinel;
    const int32_t s = armed(f, [&] { return call(e, &failure); });
    if (s < 0) {
        EXPECT_TRUE(before == snapshot(e, &probeRows())) << "a failed call changed the estimator";
        // Reset, setFeatureSets and setClassPriors take no failure record. Their cases pass false
        // for describes, since the record would still hold its filler bytes after a failure.
        if (describes) {
            EXPECT_EQ(s, failure.status);
            EXPECT_NE(CMATH_CAUSE_NONE, failure.cause);
            EXPECT_NE('\0', failure.text[0]);
        }
    } else {
        // Checked before afterSuccess runs. For the calls that ignore the record this holds by
        // itself.
        EXPECT_EQ(0, std::memcmp(&sentinel, &failure, sizeof failure)) << "a success wrote the failure record";
        afterSuccess(e);
    }
    return s;
}

// Both outputs start at -1, which is not an expected value here, so a getter that returns 0
// without writing anything is caught.
void expectState(cmath_estimator *e, int32_t expected, int32_t classes)
{
    int32_t state = -1, k = -1;
    EXPECT_EQ(0, cmath_estimator_getState(e, &state));
    EXPECT_EQ(0, cmath_estimator_getClassCount(e, &k));
    EXPECT_EQ(expected, state);
    EXPECT_EQ(classes, k);
}

// 300 rows to score: more than the frame holds of labels and scores.
const Rows &manyRows()
{
    // Every seventh row misses one feature, and the feature changes from row to row: row 0 misses
    // feature 0, row 7 feature 3, row 14 feature 2 and row 21 feature 1. Complete and incomplete
    // rows are therefore mixed throughout the matrix.
    static const Rows rows = [] {
        Rows r = sample(300, 4, 3, 79);
        for (intptr_t i = 0; i < r.rows; i += 7)
            r.at(i, i % 4) = std::numeric_limits<double>::quiet_NaN();
        return r;
    }();
    return rows;
}

// A prediction call on a ready estimator: outputs untouched on failure, the
// faultless results on success.
int32_t predictionCase(const FaultPoint &f, int32_t kind, const Rows &probe = probeRows(), bool naive = false)
{
    // The two estimators are set up alike. The reference makes the same prediction without a
    // fault, so the expected results come from the library itself and need no stored numbers.
    Estimator e, reference;
    for (cmath_estimator *est : {e.e, reference.e}) {
        if (naive) {
            // The option is set before the fit, so that the models are built for naive sets from
            // the start.
            EXPECT_EQ(0, cmath_estimator_setFeatureSets(est, CMATH_FEATURE_SETS_NAIVE, nullptr, nullptr, 0));
        }
        fitted(est, trainingRows());
    }
    const cmath_matrixView v = probe.view();
    const size_t n = static_cast<size_t>(probe.rows);
    auto run = [&](cmath_estimator *est, std::vector<double> &out, std::vector<int32_t> &labels,
                   cmath_estimatorFailure *why) {
        // Kind 0 writes only labels, 1 and 2 write scores and labels, and 3 writes only scores. A
        // buffer that a kind does not use keeps its filler in both runs, so the comparisons below
        // hold for every kind.
        switch (kind) {
        case 0:
            return cmath_estimator_predict(est, &v, labels.data(), why);
        case 1:
            return cmath_estimator_predictProba(est, &v, out.data(), labels.data(), why);
        case 2:
            return cmath_estimator_predictLogProba(est, &v, out.data(), labels.data(), why);
        default:
            return cmath_estimator_logLikelihoods(est, &v, out.data(), why);
        }
    };
    // There are n * 3 scores because trainingRows has three classes: 15 for the five probe rows
    // and 900 for the 300 rows. More classes in the fixture would need larger buffers here.
    std::vector<double> expected(n * 3, -77.0), out(n * 3, -77.0);
    std::vector<int32_t> expectedLabels(n, -7), labels(n, -7);
    // The faultless run comes first and outside armed, so it neither meets the fault nor depends
    // on what the failing call does.
    EXPECT_EQ(0, run(reference, expected, expectedLabels, nullptr));
    const testing_support::Snapshot before = snapshot(e, &probe);
    cmath_estimatorFailure failure = untouchedRecord();
    const int32_t s = armed(f, [&] { return run(e, out, labels, &failure); });
    if (s < 0) {
        // But for a release failing after the outputs were complete.
        if (!releaseMode) {
            // The outputs must still hold their filler in full, so a call that fails after scoring
            // some of the rows may not have written those either.
            EXPECT_EQ(std::vector<double>(n * 3, -77.0), out) << "a failed prediction wrote its output";
            EXPECT_EQ(std::vector<int32_t>(n, -7), labels);
        }
        EXPECT_EQ(s, failure.status);
    } else {
        // Scores are compared through bitsOf rather than as doubles, since a NaN does not equal
        // itself under ==. The results must match exactly, with no tolerance.
        EXPECT_EQ(testing_support::bitsOf(expected), testing_support::bitsOf(out));
        EXPECT_EQ(expectedLabels, labels);
    }
    // Checked after a success too: a prediction only reads the estimator, whatever its outcome.
    // The snapshot uses the same rows as the prediction.
    EXPECT_TRUE(before == snapshot(e, &probe)) << "a prediction changed the estimator";
    return s;
}

void addEstimatorCases(std::vector<Case> &cases)
{
    // Puts the common prefix before the short name, so "fit" is registered as cmath_estimator_fit.
    // The body is moved into the case, which outlives this function.
    auto add = [&cases](const char *name, const char *fixture, std::function<int32_t(const FaultPoint &)> body) {
        cases.push_back(Case{std::string("cmath_estimator_") + name, fixture, std::move(body), true});
    };

    // The estimator starts with three classes and the new rows have four, so a count of 4
    // afterwards shows that the new fit took effect. The lambdas may hold rows by reference
    // because changeCase calls them before it returns.
    add("fit", "a fitted estimator, 4 classes of new rows with names", [](const FaultPoint &f) {
        const Rows rows = sample(40, 4, 4, 5);
        return changeCase(
            f, [](cmath_estimator *e) { fitted(e, trainingRows()); },
            [&](cmath_estimator *e, cmath_estimatorFailure *why) {
                const cmath_classNames names{4, kLabels, kNames};
                const cmath_matrixView v = rows.view();
                return cmath_estimator_fit(e, &v, rows.labels.data(), &names, why);
            },
            [](cmath_estimator *e) { expectState(e, CMATH_ESTIMATOR_READY, 4); });
    });
    // Naive sets of 18 features give many small densities for each class, and the missing value in
    // row 1 affects only one of them. No names are passed, so the fit also runs without them.
    add("fit", "an empty estimator, 18 features, naive sets, a row missing a feature", [](const FaultPoint &f) {
        const Rows rows = sample(60, 18, 2, 9, true);
        return changeCase(
            f, [](cmath_estimator *e) { ASSERT_EQ(0, cmath_estimator_setFeatureSets(e, CMATH_FEATURE_SETS_NAIVE, nullptr, nullptr, 0)); },
            [&](cmath_estimator *e, cmath_estimatorFailure *why) {
                const cmath_matrixView v = rows.view();
                return cmath_estimator_fit(e, &v, rows.labels.data(), nullptr, why);
            },
            [](cmath_estimator *e) { expectState(e, CMATH_ESTIMATOR_READY, 2); });
    });
    // The feature sets are left at their default, which joins all features. Each class gets 45
    // rows for its 40 features, so there are more samples than dimensions.
    add("fit", "an empty estimator, one joint set of 40 features", [](const FaultPoint &f) {
        const Rows rows = sample(90, 40, 2, 13);
        return changeCase(
            f, [](cmath_estimator *) {},
            [&](cmath_estimator *e, cmath_estimatorFailure *why) {
                const cmath_matrixView v = rows.view();
                return cmath_estimator_fit(e, &v, rows.labels.data(), nullptr, why);
            },
            [](cmath_estimator *e) { expectState(e, CMATH_ESTIMATOR_READY, 2); });
    });
    // Twelve rows give three of each label from 10 to 40. The first three classes are known and 40
    // is new, so the count grows from 3 to 4, and the estimator is ready again without a finalize.
    add("partialFit", "a fitted estimator, rows of a new class", [](const FaultPoint &f) {
        const Rows rows = sample(12, 4, 4, 21);
        return changeCase(
            f, [](cmath_estimator *e) { fitted(e, trainingRows()); },
            [&](cmath_estimator *e, cmath_estimatorFailure *why) {
                const cmath_matrixView v = rows.view();
                return cmath_estimator_partialFit(e, &v, rows.labels.data(), nullptr, why);
            },
            [](cmath_estimator *e) { expectState(e, CMATH_ESTIMATOR_READY, 4); });
    });
    // Accumulating leaves the estimator in the statistics state although it was ready before, and
    // a finalize has to follow before it is ready again. The nine rows bring no new class.
    add("accumulate", "a fitted estimator, more rows", [](const FaultPoint &f) {
        const Rows rows = sample(9, 4, 3, 23);
        return changeCase(
            f, [](cmath_estimator *e) { fitted(e, trainingRows()); },
            [&](cmath_estimator *e, cmath_estimatorFailure *why) {
                const cmath_matrixView v = rows.view();
                return cmath_estimator_accumulate(e, &v, rows.labels.data(), nullptr, why);
            },
            [](cmath_estimator *e) { expectState(e, CMATH_ESTIMATOR_STATISTICS, 3); });
    });
    // The other estimator has only accumulated and was not finalized, which is enough for a merge.
    // Its labels 10 to 40 joined with the target's 10 to 30 make four classes, and the target is
    // left with statistics only.
    add("merge", "a fitted estimator and one with a new class", [](const FaultPoint &f) {
        Estimator other;
        const Rows rows = sample(16, 4, 4, 31);
        const cmath_matrixView v = rows.view();
        EXPECT_EQ(0, cmath_estimator_accumulate(other, &v, rows.labels.data(), nullptr, nullptr));
        return changeCase(
            f, [](cmath_estimator *e) { fitted(e, trainingRows()); },
            [&](cmath_estimator *e, cmath_estimatorFailure *why) { return cmath_estimator_merge(e, other, why); },
            [](cmath_estimator *e) { expectState(e, CMATH_ESTIMATOR_STATISTICS, 4); });
    });
    // The accumulate must come after fitted, because fitted ends in the ready state and finalize
    // would then have no new statistics to turn into models.
    add("finalize", "statistics after fit and accumulate", [](const FaultPoint &f) {
        return changeCase(
            f,
            [](cmath_estimator *e) {
                fitted(e, trainingRows());
                const Rows more = sample(6, 4, 3, 41);
                const cmath_matrixView v = more.view();
                ASSERT_EQ(0, cmath_estimator_accumulate(e, &v, more.labels.data(), nullptr, nullptr));
            },
            [](cmath_estimator *e, cmath_estimatorFailure *why) { return cmath_estimator_finalize(e, why); },
            [](cmath_estimator *e) { expectState(e, CMATH_ESTIMATOR_READY, 3); });
    });
    // Success means no classes at all, not merely an estimator that has to be finalized. The call
    // has no parameter for a failure record, hence the false at the end.
    add("reset", "a fitted estimator", [](const FaultPoint &f) {
        return changeCase(
            f, [](cmath_estimator *e) { fitted(e, trainingRows()); },
            [](cmath_estimator *e, cmath_estimatorFailure *) { return cmath_estimator_reset(e); },
            [](cmath_estimator *e) { expectState(e, CMATH_ESTIMATOR_EMPTY, 0); }, false);
    });
    // The setup stores priors and naive sets first, so the armed call has to replace one option
    // while the other stays. Afterwards the kind must be groups and the two priors must still be
    // there.
    add("setFeatureSets", "groups {0, 1} {3, 2} over given class priors", [](const FaultPoint &f) {
        return changeCase(
            f,
            [](cmath_estimator *e) {
                const double priors[] = {0.5, 0.25};
                ASSERT_EQ(0, cmath_estimator_setClassPriors(e, CMATH_CLASS_PRIORS_GIVEN, kLabels, priors, 2));
                ASSERT_EQ(0, cmath_estimator_setFeatureSets(e, CMATH_FEATURE_SETS_NAIVE, nullptr, nullptr, 0));
            },
            [](cmath_estimator *e, cmath_estimatorFailure *) {
                // The groups are passed as one flat list with their sizes: the first two indices
                // form {0, 1} and the next two {3, 2}. The sizes must add up to the number of
                // indices.
                const int32_t indices[] = {0, 1, 3, 2}, sizes[] = {2, 2};
                return cmath_estimator_setFeatureSets(e, CMATH_FEATURE_SETS_GROUPS, indices, sizes, 2);
            },
            [](cmath_estimator *e) {
                int32_t kind = -1, groups = -1, count = -1;
                EXPECT_EQ(0, cmath_estimator_getFeatureSetsOption(e, &kind, &groups, nullptr, nullptr));
                EXPECT_EQ(0, cmath_estimator_getClassPriorsOption(e, nullptr, &count, nullptr, nullptr));
                EXPECT_EQ(CMATH_FEATURE_SETS_GROUPS, kind);
                EXPECT_EQ(2, groups);
                EXPECT_EQ(2, count);
            },
            false);
    });
    // The mirror of the case above: priors are set for labels 10, 20 and 30 while the two groups
    // stored earlier must survive.
    add("setClassPriors", "given priors over groups", [](const FaultPoint &f) {
        return changeCase(
            f,
            [](cmath_estimator *e) {
                const int32_t indices[] = {0, 1, 3, 2}, sizes[] = {2, 2};
                ASSERT_EQ(0, cmath_estimator_setFeatureSets(e, CMATH_FEATURE_SETS_GROUPS, indices, sizes, 2));
            },
            [](cmath_estimator *e, cmath_estimatorFailure *) {
                const double priors[] = {0.5, 0.25, 0.25};
                return cmath_estimator_setClassPriors(e, CMATH_CLASS_PRIORS_GIVEN, kLabels, priors, 3);
            },
            [](cmath_estimator *e) {
                int32_t kind = -1, count = -1, groups = -1;
                EXPECT_EQ(0, cmath_estimator_getClassPriorsOption(e, &kind, &count, nullptr, nullptr));
                EXPECT_EQ(0, cmath_estimator_getFeatureSetsOption(e, nullptr, &groups, nullptr, nullptr));
                EXPECT_EQ(CMATH_CLASS_PRIORS_GIVEN, kind);
                EXPECT_EQ(3, count);
                EXPECT_EQ(2, groups);
            },
            false);
    });
    // The source differs from the target in its prior strength and its four classes, so the stored
    // forms differ too. Equal bytes after the load therefore show that options and classes were
    // both taken over.
    add("load", "a fitted estimator, the record of another", [](const FaultPoint &f) {
        Estimator source;
        EXPECT_EQ(0, cmath_estimator_setPriorStrength(source, 0));
        const Rows rows = sample(40, 4, 4, 51);
        const cmath_matrixView v = rows.view();
        EXPECT_EQ(0, cmath_estimator_fit(source, &v, rows.labels.data(), nullptr, nullptr));
        const std::vector<uint8_t> bytes = testing_support::storedForm(source);
        return changeCase(
            f, [](cmath_estimator *e) { fitted(e, trainingRows()); },
            [&](cmath_estimator *e, cmath_estimatorFailure *why) {
                return cmath_estimator_load(e, bytes.data(), static_cast<intptr_t>(bytes.size()), why);
            },
            [&](cmath_estimator *e) { EXPECT_EQ(bytes, testing_support::storedForm(e)); });
    });
    // Reads a stored file instead of bytes written by this build, so the older form must still
    // load. The estimator is ready straight away, with two classes.
    add("load", "an empty estimator, the golden version-1 list", [](const FaultPoint &f) {
        const std::vector<uint8_t> bytes = testing_support::readFile(MTHB_TEST_DATA_DIR "/golden/models-v1.mthb");
        return changeCase(
            f, [](cmath_estimator *) {},
            [&](cmath_estimator *e, cmath_estimatorFailure *why) {
                return cmath_estimator_load(e, bytes.data(), static_cast<intptr_t>(bytes.size()), why);
            },
            [](cmath_estimator *e) { expectState(e, CMATH_ESTIMATOR_READY, 2); });
    });
    // Does not use changeCase, since the result goes into a separate buffer and the estimator must
    // be unchanged after a success as well. The expected bytes are taken before the fault is
    // armed.
    add("serialize", "a fitted estimator", [](const FaultPoint &f) {
        Estimator e;
        fitted(e, trainingRows());
        const std::vector<uint8_t> expected = testing_support::storedForm(e);
        const testing_support::Snapshot before = snapshot(e, &probeRows());
        testing_support::Bytes out;
        const int32_t s = armed(f, [&] { return cmath_estimator_serialize(e, &out.v); });
        if (s >= 0) {
            EXPECT_EQ(expected, out.contents());
        }
        EXPECT_TRUE(before == snapshot(e, &probeRows()));
        return s;
    });
    add("getFeatureSets", "a fitted estimator, into one set", [](const FaultPoint &f) {
        Estimator e;
        fitted(e, trainingRows());
        // The output starts with the set {9}, so the call has old contents to replace. A success
        // must leave exactly {0, 1, 2, 3}, with no trace of the 9.
        Sets out({{9}});
        const int32_t s = armed(f, [&] { return cmath_estimator_getFeatureSets(e, &out.v); });
        if (s >= 0) {
            EXPECT_EQ((testing_support::FeatureSets{{0, 1, 2, 3}}), Sets::read(out.v));
        }
        return s;
    });
    // The number passed to predictionCase picks the call in its switch, so it has to match the
    // name registered beside it.
    add("predict", "a fitted estimator, rows with missing values", [](const FaultPoint &f) { return predictionCase(f, 0); });
    add("predictProba", "a fitted estimator, rows with missing values", [](const FaultPoint &f) { return predictionCase(f, 1); });
    add("predictLogProba", "a fitted estimator, rows with missing values",
        [](const FaultPoint &f) { return predictionCase(f, 2); });
    add("logLikelihoods", "a fitted estimator, rows with missing values",
        [](const FaultPoint &f) { return predictionCase(f, 3); });
    add("predict", "a fitted estimator, 300 rows", [](const FaultPoint &f) { return predictionCase(f, 0, manyRows()); });
    add("predictProba", "a fitted estimator of naive sets, rows with missing values",
        [](const FaultPoint &f) { return predictionCase(f, 1, probeRows(), true); });
    add("predictProba", "a fitted estimator, 300 rows",
        [](const FaultPoint &f) { return predictionCase(f, 1, manyRows()); });
    add("new", "a variable holding a fitted estimator", [](const FaultPoint &f) {
        cmath_estimator *e = nullptr;
        EXPECT_EQ(0, cmath_estimator_new(&e));
        fitted(e, trainingRows());
        const int32_t s = armed(f, [&] { return cmath_estimator_new(&e); });
        if (s >= 0) {
            expectState(e, CMATH_ESTIMATOR_EMPTY, 0);
        } else if (!releaseMode) {
            // A failed new leaves the variable null, which means the old estimator is given up
            // before the new one exists. A failing release is exempt from this check.
            EXPECT_EQ(nullptr, e) << "a failed new left an estimator";
        }
        EXPECT_EQ(0, cmath_estimator_delete(&e));
        return s;
    });
    // The source has two classes and the variable's estimator three, so their snapshots differ and
    // the checks can tell a finished clone from an untouched variable. Unlike new, a failed clone
    // keeps the old estimator.
    add("newClone", "a variable holding a fitted estimator, another fitted one as source", [](const FaultPoint &f) {
        cmath_estimator *e = nullptr;
        EXPECT_EQ(0, cmath_estimator_new(&e));
        fitted(e, trainingRows());
        Estimator source;
        fitted(source, sample(20, 4, 2, 61));
        const testing_support::Snapshot mine = snapshot(e, &probeRows()), theirs = snapshot(source, &probeRows());
        const int32_t s = armed(f, [&] { return cmath_estimator_newClone(&e, source); });
        if (s >= 0) {
            EXPECT_TRUE(theirs == snapshot(e, &probeRows())) << "the clone differs from its source";
        } else if (!releaseMode) {
            EXPECT_TRUE(mine == snapshot(e, &probeRows())) << "a failed clone changed the variable";
        }
        // The source is only read, so it must be the same after a success, a failure or a failing
        // release.
        EXPECT_TRUE(theirs == snapshot(source, &probeRows()));
        EXPECT_EQ(0, cmath_estimator_delete(&e));
        return s;
    });
    add("delete", "a variable holding a fitted estimator", [](const FaultPoint &f) {
        cmath_estimator *e = nullptr;
        EXPECT_EQ(0, cmath_estimator_new(&e));
        fitted(e, trainingRows());
        const int32_t s = armed(f, [&] { return cmath_estimator_delete(&e); });
        if (s >= 0) {
            EXPECT_EQ(nullptr, e);
        } else {
            EXPECT_NE(nullptr, e);
            // A failed delete keeps the pointer, so the caller can try again. This second call
            // runs without a fault and must finish the work; were the variable null by then, the
            // rest could not be reached.
            EXPECT_EQ(0, cmath_estimator_delete(&e)) << "a second delete does not finish the release";
        }
        return s;
    });
}

// Both this and the list below run during static initialisation. A newly added export of the
// estimator needs either a case above or, if it uses no service that can fail, an entry in that
// list.
const bool registered = registerCases(addEstimatorCases);

// Plain fields, read or set without any service.
const bool quiet = registerQuietExports({
    "cmath_estimator_setPriorStrength", "cmath_estimator_setMissingValues", "cmath_estimator_setMemoryLimit",
    "cmath_estimator_getFeatureSetsOption", "cmath_estimator_getPriorStrength",
    "cmath_estimator_getClassPriorsOption", "cmath_estimator_getMissingValues", "cmath_estimator_getMemoryLimit",
    "cmath_estimator_getState", "cmath_estimator_getFeatureCount", "cmath_estimator_getClassCount",
    "cmath_estimator_getClasses", "cmath_estimator_getClassName", "cmath_estimator_getLeftOut",
    "cmath_estimator_getModels",
});

} // namespace
} // namespace sweep
