// The stored form: the estimator as a version-2 list record of the stored
// format (its statistics, names and classifier fields), and the loader of
// such records and of the version-1 lists the tools wrote before.
#include "estimator/classes.hpp"
#include "estimator/estimator.hpp"
#include "estimator/finalize.hpp"
#include "estimator/report.hpp"

#include "frame/buffer.hpp"
#include "normal/statisticsMerge.hpp"
#include "serialize/classifierRecord.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace mthb::est;
using mthb::Buffer;
using mthb::Frame;
using mthb::format::ClassifierFields;
using mthb::format::FormatProblem;

namespace {

// Fills in the record's cause, reason and offset but no sentence, so a caller pairs it with
// report.say, before or after. It returns the status, which lets a caller write MTHB_FAIL(f,
// badFormat(...)) in one step. An offset of -1 means that no single byte is to blame.
int32_t badFormat(Report &report, int32_t reason, int64_t offset)
{
    report.cause(CMATH_CAUSE_BAD_FORMAT);
    report.record.formatReason = reason;
    report.record.offset = offset;
    return STATUS_BAD_FORMAT;
}

// A list that no estimator can hold; the sentence is the caller's.
int32_t badClasses(Report &report) { return badFormat(report, CMATH_FORMAT_BAD_CLASSES, -1); }

// The largest feature index of the sets plus one.
int64_t widthOfSets(const cstd_vector_vector32 &sets)
{
    int64_t width = 0;
    for (int32_t s = 0; s < setCount(sets); ++s) {
        const cstd_vector32 &set = setAt(sets, s);
        // The entry is widened to 64 bits before 1 is added, so the largest 32-bit index cannot
        // wrap; the caller then rejects a width above INT32_MAX. Sets {0, 3} and {2} give 4, and
        // sets without entries give 0.
        for (intptr_t q = 0; q < cstd_vector32_sizeOf(&set); ++q)
            width = std::max<int64_t>(width, static_cast<int64_t>(cstd_vector32_entriesOf(&set)[q]) + 1);
    }
    return width;
}

// The version-1 convention of the tools (docs/format.md, section 9): every
// model's last set {d - 1} with a density without information records the
// width d. Drops it and gives d, or 0 when the models do not carry it.
int32_t dropWidthMarker(cmath_categoryModelBayesian *models, int32_t count, int64_t *width)
{
    // Works in two passes: the first only looks, the second removes, so models that do not all
    // carry the marker stay as they were. The early exits return success with a width of 0,
    // because no step has failed by then.
    Frame<0> f;
    *width = 0;
    int64_t marked = -1;
    for (int32_t k = 0; k < count; ++k) {
        const cstd_vector_vector32 &sets = models[k].dependentFeatureSets;
        const int32_t n = setCount(sets);
        // A model with a single set is never taken as marked, since dropping that set would leave
        // it with none. The equal counts also make n - 1 a valid index into the densities.
        if (n < 2 || cstd_vector__sizeOf(&models[k].densities) != n)
            return f.exit();
        const cstd_vector32 &last = setAt(sets, n - 1);
        const cmath_PDFMultivariateNormal &d = densitiesOf(models[k])[n - 1];
        if (cstd_vector32_sizeOf(&last) != 1 || d.sampleCount == 0 || !mthb::isUninformative(&d.covariance))
            return f.exit();
        const int64_t index = cstd_vector32_entriesOf(&last)[0];
        // Every model has to name the same index; marked is still -1 for the first one, which sets
        // the value for the rest. Sets {0, 1}, {2}, {4} in each model give a width of 5 and leave
        // {0, 1}, {2}, although the largest index left is 2.
        if (marked >= 0 && index != marked)
            return f.exit();
        marked = index;
    }
    if (marked < 0)
        return f.exit();
    // Set and density are removed together, to keep the two lists of a model equally long. A pop
    // that fails can leave some models trimmed and others not, so the caller has to give up the
    // whole list then; the width is written only after the last pop.
    for (int32_t k = 0; k < count; ++k) {
        MTHB_TRY(f, cstd_vector_vector32_popBack(&models[k].dependentFeatureSets));
        MTHB_TRY(f, cstd_vector__popBack(&models[k].densities));
    }
    *width = marked + 1;
    return f.exit();
}

// The largest dimension a density may have under the memory limit: a class of
// one set of s features takes at least 24 s^2 bytes (estimator.hpp).
int32_t dimensionBound(int64_t memoryLimit)
{
    // Solves 24 s^2 <= memoryLimit for s: a limit of 2400 bytes gives sqrt(100) = 10 features. The
    // result 0 is kept for the case where memory is not the tighter bound, so a limit too small
    // for even one feature gives 1 and not 0.
    const double s = std::floor(std::sqrt(static_cast<double>(memoryLimit) / 24.0));
    return s >= kMaxSetFeatures ? 0 : std::max(1, static_cast<int32_t>(s));
}

// What a load gives, before it is committed.
struct Loaded {
    // Both pointers are owned by this struct until cmath_estimator_load moves them into the
    // estimator; lists stays null when the options need no lists.
    Learnt *learnt = nullptr;
    OptionLists *lists = nullptr;
    int32_t featureSetKind = CMATH_FEATURE_SETS_GROUPS;
    int32_t priorStrength = 0;
    int32_t classPriorKind = CMATH_CLASS_PRIORS_UNIFORM;
    int32_t missingPolicy = CMATH_MISSING_MARGINALISE;
};

// Each pointer is cleared as soon as its release has succeeded. Frame::exit calls a failed release
// once more, and without the clearing a failure at the lists would hand the already released
// learnt to releaseLearnt again.
int32_t releaseLoaded(Loaded *l)
{
    Frame<0> f;
    MTHB_TRY(f, releaseLearnt(l->learnt));
    l->learnt = nullptr;
    MTHB_TRY(f, releaseOptionLists(l->lists));
    l->lists = nullptr;
    return f.exit();
}

// Builds the whole result beside the estimator, which it takes as const, and writes out only on
// success. The frame gets at most six entries (fields, names, models, loaded and the two buffers);
// a registration beyond its capacity of 8 aborts the process, so raise the number when adding
// more.
int32_t loadAside(const cmath_estimator &e, const void *data, intptr_t size, Loaded *out, Report &report)
{
    Frame<8> f;
    ClassifierFields fields;
    MTHB_TRY(f, mthb::format::constructClassifierFields(&fields));
    f.always<mthb::format::destructClassifierFields>(&fields);
    cstd_vector names;
    MTHB_TRY(f, cstd_vector__constructWithVtable(&names, 0, 1, nullptr));
    f.always<cstd_vector__destruct>(&names);
    const int32_t bound = dimensionBound(e.memoryLimit);
    cstd_vector models;
    int32_t version = 0;
    FormatProblem problem{CMATH_FORMAT_OK, -1};
    // The status is held back from MTHB_TRY until a bad format has been described, because
    // MTHB_TRY would leave at once with an empty report.
    const int32_t read =
        mthb::format::constructClassifierFromBytes(&models, &names, &fields, &version, data, size, bound, &problem);
    if (read == STATUS_BAD_FORMAT) {
        // The same reason has two meanings. With a bound derived from the memory limit, the record
        // is too large for this estimator and the status is out of memory; with bound 0, memory
        // was not the limit, and it is reported as a bad format like the others.
        if (problem.reason == CMATH_FORMAT_DIMENSION_LIMIT && bound != 0) {
            report.cause(CMATH_CAUSE_TOO_LARGE);
            report.record.formatReason = problem.reason;
            report.record.offset = problem.offset;
            report.record.expected = e.memoryLimit;
            report.say("the bytes hold a density of more than %ld features, more than the memory limit of %s "
                       "allows",
                       static_cast<long>(bound), formatBytes(static_cast<double>(e.memoryLimit)).text);
            MTHB_FAIL(f, CSYS_STATUS_OUT_OF_MEMORY);
        }
        badFormat(report, problem.reason, problem.offset);
        if (problem.offset >= 0)
            report.say("the bytes are not a stored estimator: %s (at byte %lld)", cmath_format_reasonText(problem.reason),
                       static_cast<long long>(problem.offset));
        else
            report.say("the bytes are not a stored estimator: %s", cmath_format_reasonText(problem.reason));
    }
    // Other failures of the read leave here too. The models are registered for release only after
    // this line, when they are known to be constructed.
    MTHB_TRY(f, read);
    f.always<cstd_vector__destruct>(&models);

    const int32_t K = static_cast<int32_t>(cstd_vector__sizeOf(&models));
    auto *model = static_cast<cmath_categoryModelBayesian *>(cstd_vector__elementsOf(&models));
    if (K == 0) {
        report.say("the list holds no class");
        MTHB_FAIL(f, badClasses(report));
    }
    int64_t width = version >= 2 ? fields.width : 0;
    // The marker has to go before the sets are compared, counted and copied below, or it would be
    // taken for a feature set of the classes. A list without it leaves width at 0, to be derived
    // from the sets further down.
    if (version < 2)
        MTHB_TRY(f, dropWidthMarker(model, K, &width));

    // One set of sets, one label per class, every class learnt something.
    Buffer<int32_t, 64> ints;
    MTHB_TRY(f, ints.obtain(f, static_cast<std::size_t>(K)));
    int32_t *order = ints.data;
    for (int32_t k = 0; k < K; ++k) {
        order[k] = k;
        // Comparing each model with the first is enough to make all equal, which is why the sets
        // of model 0 can later stand for every class.
        if (!sameSets(model[k].dependentFeatureSets, model[0].dependentFeatureSets)) {
            report.say("the classes of labels %ld and %ld have other feature sets", static_cast<long>(model[0].identifier),
                       static_cast<long>(model[k].identifier));
            MTHB_FAIL(f, badClasses(report));
        }
        // Past this test each model has one density per set, and the loops below rely on it when
        // they index densities by set.
        if (setCount(model[k].dependentFeatureSets) == 0 ||
            cstd_vector__sizeOf(&model[k].densities) != setCount(model[k].dependentFeatureSets)) {
            report.say("the class of label %ld has %s", static_cast<long>(model[k].identifier),
                       setCount(model[k].dependentFeatureSets) == 0 ? "no feature set" : "learnt nothing");
            MTHB_FAIL(f, badClasses(report));
        }
    }
    // Sorts indices and leaves the models in place, since the names, stored rows and class priors
    // are read by the model's stored position. Labels 7, 2, 5 give the order 1, 2, 0.
    std::sort(order, order + K, [&](int32_t a, int32_t b) { return model[a].identifier < model[b].identifier; });
    // Equal labels are neighbours after the sort, so one pass over adjacent pairs finds every
    // duplicate.
    for (int32_t i = 1; i < K; ++i)
        if (model[order[i]].identifier == model[order[i - 1]].identifier) {
            report.say("two classes have the label %ld", static_cast<long>(model[order[i]].identifier));
            MTHB_FAIL(f, badClasses(report));
        }
    if (width == 0)
        width = widthOfSets(model[0].dependentFeatureSets);
    // Guards the narrowing to int32_t below. A width of 0 gets this far when the sets hold no
    // entries.
    if (width > INT32_MAX || width < 1) {
        report.say("the feature sets read %lld values per row", static_cast<long long>(width));
        MTHB_FAIL(f, badClasses(report));
    }

    // The learnt record, in ascending label order.
    Loaded loaded;
    MTHB_TRY(f, create(&loaded.learnt));
    // Registered for failure only, as success passes ownership to out. The entry refers to the
    // whole struct, so it also covers the lists created later.
    f.onFailure<releaseLoaded>(&loaded);
    Learnt &learnt = *loaded.learnt;
    learnt.width = static_cast<int32_t>(width);
    learnt.setKind = fields.featureSetKind;
    MTHB_TRY(f, cstd_vector_vector32_assign(&learnt.sets, &model[0].dependentFeatureSets));
    MTHB_TRY(f, checkMemory(learnt.sets, K, e.memoryLimit, report));
    const auto *storedRows = static_cast<const int64_t *>(cstd_vector__elementsOf(&fields.rows));
    const char *nameBytes = static_cast<const char *>(cstd_vector__elementsOf(&names));
    const bool named = cstd_vector__sizeOf(&names) > 0;
    Buffer<const char *, 16> nameOfModel;
    MTHB_TRY(f, nameOfModel.obtain(f, static_cast<std::size_t>(K)));
    // The names lie one after another in stored model order, each ended by a zero byte: the bytes
    // of "a" and "bc" start at 0 and 2. Without names every class gets a null pointer.
    for (int32_t k = 0, at = 0; k < K; ++k) {
        nameOfModel.data[k] = named ? nameBytes + at : nullptr;
        if (named)
            at += static_cast<int32_t>(std::strlen(nameBytes + at)) + 1;
    }
    bool sorted = true;
    for (int32_t i = 0; i < K; ++i) {
        const int32_t k = order[i];
        // Stays true only while the order is the identity, that is, when the models were stored in
        // ascending label order.
        sorted = sorted && k == i;
        // Version 1 stores no rows: the densities' counts, the prior's
        // pseudo-samples in them, stand in.
        int64_t rows = 0;
        int32_t learntMost = 0;
        for (int32_t s = 0; s < setCount(learnt.sets); ++s)
            learntMost = std::max(learntMost, densitiesOf(model[k])[s].sampleCount);
        rows = version >= 2 ? storedRows[k] : learntMost;
        // A class must have at least as many rows as its best-filled density: counts 40 and 38
        // with 39 stored rows are refused. As learntMost starts at 0, a negative stored count is
        // refused too. For version 1 only the zero test can apply, rows being learntMost itself.
        if (rows == 0 || learntMost > rows) {
            report.say(rows == 0 ? "the class of label %ld learnt nothing"
                                 : "the class of label %ld has a feature set that learnt more rows than the class",
                       static_cast<long>(model[k].identifier));
            MTHB_FAIL(f, badClasses(report));
        }
        MTHB_TRY(f, cstd_vector32s_pushBack(&learnt.labels, &model[k].identifier));
        MTHB_TRY(f, cstd_vector__pushBack(&learnt.rows, &rows));
        MTHB_TRY(f, appendName(&learnt, model[k].identifier, nameOfModel.data[k]));
    }
    if (checkUniqueNames(learnt, report) < 0)
        MTHB_FAIL(f, badClasses(report));
    // In the sorted case the vectors trade contents, and the registered release of models then
    // deals with what learnt.statistics held before. The pointer model is still read further down,
    // so the elements must stay where they are in memory.
    if (sorted) {
        MTHB_TRY(f, cstd_vector__swap(&learnt.statistics, &models));
    } else {
        MTHB_TRY(f, cstd_vector__reserve(&learnt.statistics, K));
        for (int32_t i = 0; i < K; ++i)
            MTHB_TRY(f, cstd_vector__pushBack(&learnt.statistics, &model[order[i]]));
    }

    // The options the record stores: groups are its sets, given priors are
    // one per class.
    loaded.featureSetKind = fields.featureSetKind;
    loaded.priorStrength = fields.priorStrength;
    loaded.classPriorKind = fields.classPriorKind;
    loaded.missingPolicy = fields.missingPolicy;
    if (loaded.featureSetKind == CMATH_FEATURE_SETS_GROUPS || loaded.classPriorKind == CMATH_CLASS_PRIORS_GIVEN) {
        MTHB_TRY(f, create(&loaded.lists));
        if (loaded.featureSetKind == CMATH_FEATURE_SETS_GROUPS)
            for (int32_t s = 0; s < setCount(learnt.sets); ++s) {
                // The sets are flattened into one index list plus a size per set: {0, 3} and {2}
                // become indices 0, 3, 2 and sizes 2, 1.
                const cstd_vector32 &set = setAt(learnt.sets, s);
                const auto n = static_cast<int32_t>(cstd_vector32_sizeOf(&set));
                for (int32_t q = 0; q < n; ++q) {
                    const auto index = static_cast<int32_t>(cstd_vector32_entriesOf(&set)[q]);
                    MTHB_TRY(f, cstd_vector32s_pushBack(&loaded.lists->groupIndices, &index));
                }
                MTHB_TRY(f, cstd_vector32s_pushBack(&loaded.lists->groupSizes, &n));
            }
        if (loaded.classPriorKind == CMATH_CLASS_PRIORS_GIVEN)
            for (int32_t i = 0; i < K; ++i) {
                // Label and prior are both read at order[i], which keeps the pairs together:
                // labels 7, 2 with priors 0.6, 0.4 become 2, 7 with 0.4, 0.6.
                MTHB_TRY(f, cstd_vector32s_pushBack(&loaded.lists->givenLabels, &model[order[i]].identifier));
                MTHB_TRY(f, cstd_vectord_pushBack(&loaded.lists->givenPriors,
                                                  &cstd_vectord_entriesOf(&fields.classPriors)[order[i]]));
            }
    }

    // Ready to predict when the statistics can score with those options;
    // otherwise (a part of a training in parts, say) the statistics state,
    // whose finalize tells why.
    cmath_estimator staged = e;
    // The copy shows finalizeAside the options as they will be after the commit, while the
    // estimator itself keeps its present ones. It only borrows the lists, which loaded still owns.
    staged.priorStrength = loaded.priorStrength;
    staged.classPriorKind = loaded.classPriorKind;
    staged.lists = loaded.lists;
    const int32_t finalized = finalizeAside(staged, learnt, &learnt.ready, report);
    // The two tolerated statuses never enter the frame, so its status remains that of the last
    // successful step and the load succeeds. Anything else, such as a lack of memory, fails the
    // load.
    if (finalized < 0 && finalized != STATUS_DEGENERATE && finalized != STATUS_OUT_OF_RANGE)
        MTHB_FAIL(f, finalized);
    // The temporaries are released before out is written; should one of those releases fail,
    // loaded is released as well and out stays untouched.
    return f.exitWriting(out, loaded);
}

} // namespace

extern "C" {

MTHB_API int32_t cmath_estimator_serialize(const cmath_estimator *estimator, cstd_vector *bytes)
{
    Frame<2> f;
    const Learnt *learnt = estimator->learnt;
    if (learnt == nullptr)
        MTHB_FAIL(f, STATUS_NOT_FITTED);
    const Ready *ready = learnt->ready;
    const int32_t K = classCount(*learnt);
    ClassifierFields fields;
    MTHB_TRY(f, mthb::format::constructClassifierFields(&fields));
    f.always<mthb::format::destructClassifierFields>(&fields);
    fields.width = learnt->width;
    // Taken from what was learnt and not from the options, which may have been changed since the
    // training.
    fields.featureSetKind = learnt->setKind;
    fields.missingPolicy = estimator->missingPolicy;
    // The prior and class priors the scoring models were made with, so that
    // the record stands up predicting as the estimator does.
    fields.priorStrength = ready != nullptr ? ready->priorStrength : estimator->priorStrength;
    fields.classPriorKind = ready != nullptr ? ready->classPriorKind : estimator->classPriorKind;
    if (fields.classPriorKind == CMATH_CLASS_PRIORS_GIVEN) {
        // The given priors as the options hold them when they are those of
        // every class; else (options changed since) the priors of the models.
        const OptionLists *lists = estimator->classPriorKind == CMATH_CLASS_PRIORS_GIVEN ? estimator->lists : nullptr;
        // When the options no longer give priors, n is 0 and the search runs over an empty range,
        // so no class is found and every turns false.
        const auto n = lists != nullptr ? static_cast<int32_t>(cstd_vector32s_sizeOf(&lists->givenLabels)) : 0;
        const int32_t *labels = n > 0 ? cstd_vector32s_entriesOf(&lists->givenLabels) : nullptr;
        bool every = true;
        for (int32_t k = 0; k < K && every; ++k)
            every = std::find(labels, labels + n, labelsOf(*learnt)[k]) != labels + n;
        // Without scoring models there is nothing to fall back on: classes 1, 2, 3 with priors
        // given for 1 and 2 only cannot be stored.
        if (!every && ready == nullptr)
            MTHB_FAIL(f, CSTD_STATUS_BAD_ARGUMENT);
        if (every) {
            for (int32_t k = 0; k < K; ++k) {
                // The priors are written in class order, whatever order the options list them in:
                // given labels 5, 2 for the classes 2, 5 store the second prior first.
                const int32_t *at = std::find(labels, labels + n, labelsOf(*learnt)[k]);
                MTHB_TRY(f, cstd_vectord_pushBack(&fields.classPriors, &cstd_vectord_entriesOf(&lists->givenPriors)[at - labels]));
            }
        } else {
            MTHB_TRY(f, cstd_vectord_assign(&fields.classPriors, &ready->priors));
        }
    }
    MTHB_TRY(f, cstd_vector__assign(&fields.rows, &learnt->rows));
    if (ready != nullptr)
        MTHB_TRY(f, cstd_vector32s_assign(&fields.leftOut, &ready->leftOut));
    MTHB_TRY(f, mthb::format::serializeClassifier(&learnt->statistics, &learnt->names, &fields, bytes));
    return f.exit();
}

// Replaces the estimator's learnt state and options in one go, after every step that can fail. On
// failure it still has its former learnt state, lists and options. The memory limit is not part of
// the stored record and stays the estimator's own.
MTHB_API int32_t cmath_estimator_load(cmath_estimator *estimator, const void *data, intptr_t size,
                                      cmath_estimatorFailure *failure)
{
    Report report(failure);
    int32_t s = drainRetired(estimator);
    if (s < 0)
        return report.finish(s);
    Loaded loaded;
    s = loadAside(*estimator, data, size, &loaded, report);
    if (s < 0)
        return report.finish(s);
    // The old objects are retired before their pointers are overwritten, as nothing else here
    // refers to them. No status is checked from here on, so the exchange cannot stop halfway.
    retire(estimator, estimator->learnt);
    retire(estimator, estimator->lists);
    estimator->learnt = loaded.learnt;
    estimator->lists = loaded.lists;
    estimator->featureSetKind = loaded.featureSetKind;
    estimator->priorStrength = loaded.priorStrength;
    estimator->classPriorKind = loaded.classPriorKind;
    estimator->missingPolicy = loaded.missingPolicy;
    // The status is a success here, so a description that finalizeAside may have left in the
    // report is not copied to the caller.
    return report.finish(s);
}

} // extern "C"
