// Finalizing (finalize.hpp): features left out, the prior, the class priors,
// preparation and the diagnosis of a class that cannot score.
#include "estimator/finalize.hpp"

#include "estimator/diagnosis.hpp"
#include "frame/buffer.hpp"
#include "frame/vtables.hpp"
#include "normal/density.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace mthb::est {
namespace {

// One feature of one set: set s holds feature at position.
struct Entry {
    // The first sort key: all entries of one feature stand together and form the group that pooled
    // receives.
    int32_t feature;
    int32_t set;
    // Also the row and column of the feature in the mean and covariance of the set's density.
    int32_t position;
};

// A feature's moments over the rows of every class, pooled from the classes'
// statistics: count N, mean, within-class variance sum_c n_c var_c / N and
// variance over all rows (within plus between classes).
struct Moments {
    // Each class adds the count of one set only, the one pick chooses, so a feature held by
    // several sets is not counted twice.
    double count;
    double mean;
    double within;
    double overall;
    // Set from the overall variance, not the within-class one.
    bool leftOut;
};

// The statistics class model holds of the feature of a group of entries (in
// set order): the first set that learnt a row. Null when none did.
const cmath_PDFMultivariateNormal *pick(const cmath_categoryModelBayesian &model, const Entry *group, int32_t n,
                                        int32_t *position)
{
    // The choice depends only on the class and the group, so the repeated passes in pooled read
    // the same density each time.
    const cmath_PDFMultivariateNormal *densities = densitiesOf(model);
    for (int32_t g = 0; g < n; ++g) {
        const cmath_PDFMultivariateNormal &d = densities[group[g].set];
        // An untrained density has no moments to read, so it is passed over for the next set
        // holding the feature.
        if (d.sampleCount > 0) {
            *position = group[g].position;
            return &d;
        }
    }
    return nullptr;
}

// Works in passes over the classes: count, mean and within-class variance, largest deviation,
// variance between classes. Two classes of 2 rows with means 0 and 8 and variance 1 give N = 4,
// mean 4, within 1 and overall 1 + 16 = 17.
Moments pooled(const Learnt &learnt, const Entry *group, int32_t n)
{
    const int32_t classes = classCount(learnt);
    const cmath_categoryModelBayesian *models = statisticsOf(learnt);
    Moments m{0.0, 0.0, 0.0, 0.0, false};
    double reference = 0.0;
    bool first = true;
    for (int32_t k = 0; k < classes; ++k) {
        int32_t q = 0;
        if (const cmath_PDFMultivariateNormal *d = pick(models[k], group, n, &q)) {
            m.count += d->sampleCount;
            if (first)
                reference = d->mean.rowPointers[q][0];
            first = false;
        }
    }
    // Without a row the moments stay zero and leftOut false: the feature remains in its scoring
    // sets, and finalizeAside finds no prior for them by this zero count.
    if (m.count == 0.0)
        return m;
    // The mean as a shift of the first class's: equal class means give
    // exactly that mean, so a constant feature has exactly zero spread.
    double shift = 0.0, spread = 0.0;
    for (int32_t k = 0; k < classes; ++k) {
        int32_t q = 0;
        if (const cmath_PDFMultivariateNormal *d = pick(models[k], group, n, &q)) {
            // Dividing first keeps each weight at most 1, so the weighted sums stay on the scale
            // of the classes' own values.
            const double w = d->sampleCount / m.count;
            shift += w * (d->mean.rowPointers[q][0] - reference);
            m.within += w * d->covariance.rowPointers[q][q];
        }
    }
    m.mean = reference + shift;
    for (int32_t k = 0; k < classes; ++k) {
        int32_t q = 0;
        // Both terms are halved before the subtraction, so that two means near the largest double
        // with opposite signs cannot overflow.
        if (const cmath_PDFMultivariateNormal *d = pick(models[k], group, n, &q))
            spread = std::fmax(spread, std::fabs(0.5 * d->mean.rowPointers[q][0] - 0.5 * m.mean));
    }
    // Between classes, scaled by a power of two of the largest deviation so
    // that nothing over- or underflows on the way.
    int e = 0;
    // The exponent e puts spread between 2^(e-1) and 2^e, so the scaled deviations below are at
    // most 1 in magnitude. A spread of zero gives e = 0.
    std::frexp(spread, &e);
    double between = 0.0;
    for (int32_t k = 0; k < classes; ++k) {
        int32_t q = 0;
        if (const cmath_PDFMultivariateNormal *d = pick(models[k], group, n, &q)) {
            const double t = std::ldexp(0.5 * d->mean.rowPointers[q][0] - 0.5 * m.mean, -e);
            between += (d->sampleCount / m.count) * t * t;
        }
    }
    // Squaring doubles the exponent, and the halved deviations cost a factor 4, hence 2e + 2. For
    // means 0 and 8 the half deviation is 2, e is 2, t is 0.5 in magnitude, between is 0.25, and
    // 0.25 * 2^6 = 16.
    m.overall = m.within + std::ldexp(between, 2 * e + 2);
    // Judging the overall variance keeps a feature that is constant within each class but differs
    // between classes, which is just what separates them.
    m.leftOut = isNoiseVariance(m.overall, m.mean);
    return m;
}

// The statistics of the p features at positions of source, into target.
int32_t restrict(cmath_PDFMultivariateNormal *target, const cmath_PDFMultivariateNormal &source,
                 const int32_t *positions, int32_t p)
{
    Frame<0> f;
    MTHB_TRY(f, cmath_nmmatrix_resize(&target->mean, p, 1));
    MTHB_TRY(f, cmath_nmmatrix_resize(&target->covariance, p, p));
    // Positions 0 and 2 of a three-feature source give a 2 x 2 covariance from its entries (0,0),
    // (0,2), (2,0) and (2,2).
    for (int32_t a = 0; a < p; ++a) {
        target->mean.rowPointers[a][0] = source.mean.rowPointers[positions[a]][0];
        for (int32_t b = 0; b < p; ++b)
            target->covariance.rowPointers[a][b] = source.covariance.rowPointers[positions[a]][positions[b]];
    }
    target->sampleCount = source.sampleCount;
    // No inverse is carried over, since the source's would belong to the wider covariance; prepare
    // runs on the target later.
    target->inverseValid = 0;
    return f.exit();
}

// The class priors and their logs into ready, in class order.
int32_t classPriors(const cmath_estimator &e, const Learnt &learnt, Ready *ready, Report &report)
{
    Frame<1> f;
    // The number of classes here, whereas K in finalizeAside is the prior strength.
    const int32_t K = classCount(learnt);
    MTHB_TRY(f, cstd_vectord_resize(&ready->priors, K));
    MTHB_TRY(f, cstd_vectord_resize(&ready->logPriors, K));
    double *p = nullptr, *lp = nullptr;
    MTHB_TRY(f, cstd_vectord_getBegin(&ready->priors, &p));
    MTHB_TRY(f, cstd_vectord_getBegin(&ready->logPriors, &lp));
    // Rows 30 and 10 give log 30 - log 40, a prior of 0.75. A class with 0 rows beside others that
    // have some gets a log of minus infinity and a prior of 0.
    if (e.classPriorKind == CMATH_CLASS_PRIORS_FREQUENCIES) {
        double total = 0.0;
        for (int32_t k = 0; k < K; ++k)
            total += static_cast<double>(rowsOf(learnt)[k]);
        for (int32_t k = 0; k < K; ++k)
            lp[k] = std::log(static_cast<double>(rowsOf(learnt)[k])) - std::log(total);
    } else if (e.classPriorKind == CMATH_CLASS_PRIORS_GIVEN) {
        const OptionLists *lists = e.lists;
        const int32_t n = lists != nullptr ? static_cast<int32_t>(cstd_vector32s_sizeOf(&lists->givenLabels)) : 0;
        const int32_t *labels = n > 0 ? cstd_vector32s_entriesOf(&lists->givenLabels) : nullptr;
        const double *given = n > 0 ? cstd_vectord_entriesOf(&lists->givenPriors) : nullptr;
        // Sorting indices instead of the lists leaves the estimator's options in the order they
        // were given and keeps each label with its prior.
        Buffer<int32_t, 64> order;
        MTHB_TRY(f, order.obtain(f, static_cast<std::size_t>(n)));
        for (int32_t i = 0; i < n; ++i)
            order.data[i] = i;
        std::sort(order.data, order.data + n, [&](int32_t a, int32_t b) { return labels[a] < labels[b]; });
        // The logs are formed from the priors themselves, not from their
        // normalised quotients, which could underflow.
        double largest = 0.0;
        for (int32_t k = 0; k < K; ++k) {
            const int32_t label = labelsOf(learnt)[k];
            const int32_t *at = std::lower_bound(order.data, order.data + n, label,
                                                 [&](int32_t i, int32_t l) { return labels[i] < l; });
            // Every class needs a given prior, but a given label that matches no class is simply
            // not looked up.
            if (at == order.data + n || labels[*at] != label) {
                report.cause(CMATH_CAUSE_BAD_ARGUMENT);
                report.forClass(learnt, k);
                report.say("class '%s' has no given class prior", quoteClass(learnt, k).text);
                MTHB_FAIL(f, CSTD_STATUS_BAD_ARGUMENT);
            }
            // Holds the raw given value for now; the loop at the end overwrites it with the
            // normalised prior.
            p[k] = given[*at];
            largest = std::fmax(largest, p[k]);
        }
        // Each quotient is at most 1, so the sum cannot overflow however large the given priors
        // are. For 2 and 6 the total is 4/3, and log 2 - log 6 - log(4/3) is log 0.25.
        double total = 0.0;
        for (int32_t k = 0; k < K; ++k)
            total += p[k] / largest;
        for (int32_t k = 0; k < K; ++k)
            lp[k] = std::log(p[k]) - std::log(largest) - std::log(total);
    } else {
        // Any other kind gives equal priors of 1/K.
        for (int32_t k = 0; k < K; ++k)
            lp[k] = -std::log(static_cast<double>(K));
    }
    // Taken from the logs for every kind, so the two vectors agree. A prior too small for a double
    // becomes 0 here while its log stays usable.
    for (int32_t k = 0; k < K; ++k)
        p[k] = std::exp(lp[k]);
    return f.exit();
}

} // namespace

// Reads the estimator and the statistics without changing them and builds a separate record, so a
// failure leaves both as they were and the same statistics can be finalized again with other
// options.
int32_t finalizeAside(const cmath_estimator &e, const Learnt &learnt, Ready **ready, Report &report)
{
    Frame<6> f;
    const int32_t S = setCount(learnt.sets);
    const int32_t classes = classCount(learnt);
    // The prior strength in pseudo-samples; 0 means that no prior is built or merged.
    const int32_t K = e.priorStrength;

    // The sets laid out flat, and their entries ordered by feature.
    int64_t entryCount = 0;
    for (int32_t s = 0; s < S; ++s)
        entryCount += cstd_vector32_sizeOf(&setAt(learnt.sets, s));
    // Positions in the flat layout are kept as int32_t, so the total must fit one.
    if (entryCount > INT32_MAX)
        MTHB_FAIL(f, CSTD_STATUS_SIZE_OVERFLOW);
    const auto E = static_cast<std::size_t>(entryCount);
    const auto SS = static_cast<std::size_t>(S);
    Buffer<int32_t, 256> ints;
    // The sum of the six takes below, which must change together with it. Sets {0,1} and {1,2}
    // have E = 4 and S = 2 and need 12 + 6 + 3 = 21.
    MTHB_TRY(f, ints.obtain(f, 3 * E + 3 * SS + 3));
    int32_t *setStart = ints.take(SS + 1);  // where set s starts in the flat layout
    int32_t *slot = ints.take(E);           // the distinct feature of each flat entry
    int32_t *groupStart = ints.take(E + 1); // where feature i's entries start in entries
    int32_t *origin = ints.take(SS);        // the set of each scoring set
    int32_t *kept = ints.take(E);           // the positions each scoring set keeps
    int32_t *keptStart = ints.take(SS + 1);
    Buffer<Entry, 64> entries;
    MTHB_TRY(f, entries.obtain(f, E));
    // For sets {0,1} and {1,2}, setStart becomes 0, 2, 4.
    setStart[0] = 0;
    for (int32_t s = 0; s < S; ++s) {
        const cstd_vector32 &set = setAt(learnt.sets, s);
        const int32_t size = static_cast<int32_t>(cstd_vector32_sizeOf(&set));
        const uint32_t *indices = cstd_vector32_entriesOf(&set);
        for (int32_t q = 0; q < size; ++q)
            entries.data[setStart[s] + q] = Entry{static_cast<int32_t>(indices[q]), s, q};
        setStart[s + 1] = setStart[s] + size;
    }
    // std::sort is not stable, so set and position are explicit keys; pick needs each group in set
    // order to choose the first set with rows.
    std::sort(entries.data, entries.data + E, [](const Entry &a, const Entry &b) {
        return a.feature != b.feature ? a.feature < b.feature : a.set != b.set ? a.set < b.set : a.position < b.position;
    });
    int32_t features = 0;
    // With sets {0,1} and {1,2} the sorted features are 0, 1, 1, 2, so groupStart becomes 0, 1, 3,
    // 4 and slot, in flat order, 0, 1, 1, 2. The closing entry lets each group's length be a
    // difference.
    for (std::size_t t = 0; t < E; ++t) {
        if (t == 0 || entries.data[t].feature != entries.data[t - 1].feature)
            groupStart[features++] = static_cast<int32_t>(t);
        slot[setStart[entries.data[t].set] + entries.data[t].position] = features - 1;
    }
    groupStart[features] = static_cast<int32_t>(E);

    // 1. Every feature's moments, and the features left out.
    Buffer<Moments, 64> moments;
    MTHB_TRY(f, moments.obtain(f, static_cast<std::size_t>(features)));
    for (int32_t i = 0; i < features; ++i)
        moments.data[i] = pooled(learnt, entries.data + groupStart[i], groupStart[i + 1] - groupStart[i]);

    Ready *r = nullptr;
    MTHB_TRY(f, create(&r));
    // Registered at once, so that a later failure releases the half-built record.
    f.onFailure<releaseReady>(r);
    // Groups run in ascending feature order, which gives leftOut the ascending order its record
    // promises.
    for (int32_t i = 0; i < features; ++i)
        if (moments.data[i].leftOut)
            MTHB_TRY(f, cstd_vector32s_pushBack(&r->leftOut, &entries.data[groupStart[i]].feature));

    // The scoring sets.
    Buffer<uint32_t, 256> setFeatures;
    MTHB_TRY(f, setFeatures.obtain(f, E));
    int32_t J = 0;
    keptStart[0] = 0;
    // Scoring sets are numbered by J and statistics sets by s, and the two part as soon as a set
    // is dropped. With feature 1 left out of {0,1}, {1} and {1,2}, the scoring sets are {0} and
    // {2}, origin is 0, 2, kept is 0, 1 and keptStart 0, 1, 2.
    for (int32_t s = 0; s < S; ++s) {
        const cstd_vector32 &set = setAt(learnt.sets, s);
        const uint32_t *indices = cstd_vector32_entriesOf(&set);
        int32_t p = 0;
        for (int32_t q = 0; q < setStart[s + 1] - setStart[s]; ++q)
            if (!moments.data[slot[setStart[s] + q]].leftOut) {
                kept[keptStart[J] + p] = q;
                setFeatures.data[p++] = indices[q];
            }
        // An emptied set does not advance J, so the next set takes its place and no scoring set is
        // empty.
        if (p == 0)
            continue;
        origin[J] = s;
        keptStart[J + 1] = keptStart[J] + p;
        cstd_vector32 *scoring = nullptr;
        MTHB_TRY(f, cstd_vector_vector32_pushBack(&r->sets, nullptr));
        MTHB_TRY(f, cstd_vector_vector32_getElement(&r->sets, J, &scoring));
        MTHB_TRY(f, cstd_vector32_assignElements(scoring, setFeatures.data, p));
        ++J;
    }
    if (J == 0) {
        // Every feature is left out (the sets hold at least one).
        report.cause(CMATH_CAUSE_CONSTANT_FEATURE);
        // The first sorted entry and the first moments both belong to the lowest feature, which
        // serves as the example in the sentence.
        if (features > 0) {
            report.record.feature = entries.data[0].feature;
            report.record.value = moments.data[0].mean;
            report.say("every feature of the feature sets is constant over the rows learnt (feature %ld is %.10g), "
                       "so nothing tells the classes apart",
                       static_cast<long>(entries.data[0].feature), moments.data[0].mean);
        } else {
            report.say("no feature set holds a feature");
        }
        MTHB_FAIL(f, STATUS_DEGENERATE);
    }

    // 2. The prior of each scoring set, where every class's rows give its
    // moments (a set whose features no class learnt has none).
    cstd_vector priors;
    // With strength 0 the vector is empty, so every later use of prior[j] must test K first.
    MTHB_TRY(f, cstd_vector__constructWithVtable(&priors, K > 0 ? J : 0, sizeof(cmath_PDFMultivariateNormal),
                                                 &densityVtable));
    f.always<cstd_vector__destruct>(&priors);
    auto *prior = static_cast<cmath_PDFMultivariateNormal *>(cstd_vector__elementsOf(&priors));
    for (int32_t j = 0; j < (K > 0 ? J : 0); ++j) {
        const int32_t s = origin[j], p = keptStart[j + 1] - keptStart[j];
        bool available = true;
        // One feature without rows makes the prior of the whole set unavailable; it is skipped
        // with its sampleCount as constructed, which the merge below tests.
        for (int32_t a = 0; a < p && available; ++a)
            available = moments.data[slot[setStart[s] + kept[keptStart[j] + a]]].count > 0.0;
        if (!available)
            continue;
        MTHB_TRY(f, cmath_nmmatrix_resize(&prior[j].mean, p, 1));
        MTHB_TRY(f, cmath_nmmatrix_resize(&prior[j].covariance, p, p));
        for (int32_t a = 0; a < p; ++a) {
            const Moments &m = moments.data[slot[setStart[s] + kept[keptStart[j] + a]]];
            // If every class is constant in a feature but the classes differ, the within variance
            // is no usable spread and the overall one is taken: equal classes at 1 and 3 give 1
            // instead of 0.
            const double variance = isNoiseVariance(m.within, m.mean) ? m.overall : m.within;
            // Below DBL_MIN a double loses digits, so such a variance is refused along with
            // infinities and NaN before it reaches a merge.
            if (!std::isfinite(m.mean) || !std::isfinite(variance) || variance < DBL_MIN) {
                const int32_t feature = static_cast<int32_t>(cstd_vector32_entriesOf(&setAt(r->sets, j))[a]);
                report.cause(CMATH_CAUSE_OUT_OF_RANGE, CMATH_ADVICE_RESCALE);
                report.record.feature = feature;
                report.record.value = variance;
                report.say("feature %ld: its variance over the rows learnt (%g) lies beyond the range of double "
                           "precision, so the prior cannot take it",
                           static_cast<long>(feature), variance);
                MTHB_FAIL(f, STATUS_OUT_OF_RANGE);
            }
            prior[j].mean.rowPointers[a][0] = m.mean;
            // Only the diagonal is written; the entries between different features are left as the
            // resize made them.
            prior[j].covariance.rowPointers[a][a] = variance;
        }
        // The count is the prior's weight: it enters the merge as K rows of its own.
        prior[j].sampleCount = K;
    }

    // 3. The scoring models.
    MTHB_TRY(f, cstd_vector__resize(&r->models, classes));
    for (int32_t k = 0; k < classes; ++k) {
        cmath_categoryModelBayesian &model = modelsOf(*r)[k];
        const int32_t label = labelsOf(learnt)[k];
        model.identifier = label;
        // The model takes the scoring sets rather than the statistics' sets, so its densities
        // below are indexed by j, not s.
        MTHB_TRY(f, cmath_categoryModelBayesian_setDependentFeatureSets(&model, &r->sets));
        MTHB_TRY(f, cstd_vector__resize(&model.densities, J));
        const cmath_PDFMultivariateNormal *statistics = densitiesOf(statisticsOf(learnt)[k]);
        for (int32_t j = 0; j < J; ++j) {
            const int32_t s = origin[j], p = keptStart[j + 1] - keptStart[j];
            const uint32_t *scoringFeatures = cstd_vector32_entriesOf(&setAt(r->sets, j));
            const cmath_PDFMultivariateNormal &stats = statistics[s];
            cmath_PDFMultivariateNormal *target = &densitiesOf(model)[j];
            // A set that learnt nothing leaves the target untrained, and the prior, if there is
            // one, becomes the whole density.
            if (stats.sampleCount > 0) {
                // Equal sizes mean that no feature of the set was left out, so the statistics can
                // be copied whole.
                if (p == setStart[s + 1] - setStart[s])
                    MTHB_TRY(f, cmath_PDFMultivariateNormal_assign(target, &stats));
                else
                    MTHB_TRY(f, restrict(target, stats, kept + keptStart[j], p));
            }
            if (K > 0 && prior[j].sampleCount > 0) {
                const int32_t merged = target->sampleCount > 0 ? cmath_PDFMultivariateNormal_merge(target, &prior[j])
                                                               : cmath_PDFMultivariateNormal_assign(target, &prior[j]);
                // Described before the next line leaves with the status; if the target holds no
                // rows, the prior is examined in its place.
                if (merged == STATUS_OUT_OF_RANGE)
                    describeOutOfRange(report, learnt, k, s, target->sampleCount > 0 ? *target : prior[j],
                                       scoringFeatures, p);
                MTHB_TRY(f, merged);
            }
            // Reached only when neither the class's rows nor a prior filled the target, so the
            // density could not be prepared.
            if (target->sampleCount == 0) {
                report.cause(CMATH_CAUSE_NO_SAMPLES,
                             (K > 0 ? 0 : CMATH_ADVICE_PRIOR) | CMATH_ADVICE_SMALLER_SETS | CMATH_ADVICE_MORE_ROWS);
                report.forClass(learnt, k);
                report.record.set = s;
                if (K == 0)
                    report.say("class '%s': feature set %ld learnt no row (every row of the class misses one of its "
                               "features), and no prior stands in",
                               quoteClass(learnt, k).text, static_cast<long>(s));
                else
                    report.say("class '%s': feature set %ld learnt no row, and no row of any class has all its "
                               "features, so the prior cannot stand in",
                               quoteClass(learnt, k).text, static_cast<long>(s));
                MTHB_FAIL(f, STATUS_DEGENERATE);
            }
            target->identifier = label;
            const int32_t prepared = cmath_PDFMultivariateNormal_prepare(target);
            // The diagnosis gets the density with the prior folded in, but the row count of the
            // statistics alone, so pseudo-samples are not reported as rows. The set number s is
            // that of the statistics, while the features are those kept for scoring.
            if (prepared == STATUS_DEGENERATE)
                describeSingular(report, learnt, k, s, scoringFeatures, p, *target, stats.sampleCount, K, S);
            MTHB_TRY(f, prepared);
        }
    }

    // 4. The class priors.
    MTHB_TRY(f, classPriors(e, learnt, r, report));
    // Stored with the models, because the estimator's own options may differ by the time the
    // models are read.
    r->priorStrength = K;
    r->classPriorKind = e.classPriorKind;
    // The caller receives the record only here, once every class is prepared and the priors are
    // set.
    return f.exitWriting(ready, r);
}

} // namespace mthb::est
