// The diagnoses of diagnosis.hpp.
#include "estimator/diagnosis.hpp"

#include "normal/density.hpp"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace mthb::est {
namespace {

// Fills everything of the failure but the set; both callers store record.set afterwards. The
// magnitude goes into the record as well as the sentence.
void outOfRange(Report &report, const Learnt &learnt, int32_t k, int32_t feature, double magnitude)
{
    report.cause(CMATH_CAUSE_OUT_OF_RANGE, CMATH_ADVICE_RESCALE);
    report.forClass(learnt, k);
    report.record.feature = feature;
    report.record.value = magnitude;
    report.say("class '%s': the statistics of feature %ld (values of magnitude up to %g) cannot be represented "
               "in double precision",
               quoteClass(learnt, k).text, static_cast<long>(feature), magnitude);
}

// The slope and offset of b = slope a + offset, and how the sentence says it.
void describePair(Report &report, const char *name, uint32_t a, uint32_t b, double slope, double offset,
                  double scale)
{
    // Ten significant digits take at most 17 characters, as in -1.234567891e-308, so 32 bytes are
    // ample.
    char slopeText[32];
    std::snprintf(slopeText, sizeof slopeText, "%.10g", slope);
    // An offset below what ten significant digits of the terms show is none.
    const bool shifted = std::fabs(offset) > 1e-10 * scale;
    // The slope is compared as it prints, not as a number: 1 + 1e-12 prints as "1" and is told as
    // a copy, where a numeric test would give the odd sentence "is 1 times feature".
    if (!shifted && std::strcmp(slopeText, "1") == 0)
        report.say("class '%s': feature %lu is a copy of feature %lu within the class, so its covariance is singular",
                   name, static_cast<unsigned long>(b), static_cast<unsigned long>(a));
    else if (!shifted)
        report.say("class '%s': feature %lu is %s times feature %lu within the class, so its covariance is singular",
                   name, static_cast<unsigned long>(b), slopeText, static_cast<unsigned long>(a));
    else
        report.say("class '%s': feature %lu is %s times feature %lu %s %.10g within the class, so its covariance "
                   "is singular",
                   name, static_cast<unsigned long>(b), slopeText, static_cast<unsigned long>(a),
                   offset < 0.0 ? "minus" : "plus", std::fabs(offset));
}

} // namespace

void describeRowFault(Report &report, int32_t status, const RowFault &fault, const Learnt &learnt, int32_t k,
                      int32_t s)
{
    // Here the fault lies in a statistic rather than in one value, so no row is recorded.
    if (status == STATUS_OUT_OF_RANGE) {
        outOfRange(report, learnt, k, fault.feature, fault.value);
        report.record.set = s;
        return;
    }
    // Any other status leaves the report untouched, so a failure that is not about a value is not
    // described as one.
    if (status != STATUS_NOT_FINITE)
        return;
    report.cause(CMATH_CAUSE_NOT_FINITE);
    report.forClass(learnt, k);
    report.record.set = s;
    report.record.row = fault.row;
    report.record.feature = fault.feature;
    report.record.value = fault.value;
    // Infinities take the other branch, where %g still shows their sign.
    if (std::isnan(fault.value))
        report.say("row %lld, feature %ld (class '%s'): the value is NaN, and missing values are refused",
                   static_cast<long long>(fault.row), static_cast<long>(fault.feature), quoteClass(learnt, k).text);
    else
        report.say("row %lld, feature %ld (class '%s'): the value %g is not finite", static_cast<long long>(fault.row),
                   static_cast<long>(fault.feature), quoteClass(learnt, k).text, fault.value);
}

// Distance from 1 is measured in powers of two, so 2^-500 and 2^500 count as equally far. The
// spread is the square root of the variance, which puts it on the same scale as the mean.
void describeOutOfRange(Report &report, const Learnt &learnt, int32_t k, int32_t s,
                        const cmath_PDFMultivariateNormal &density, const uint32_t *features, int32_t p)
{
    // The feature whose mean or spread lies farthest from 1, huge or tiny.
    int32_t widest = 0;
    // Starting below zero lets the first candidate win even at distance 0, so a density whose
    // means and spreads are all 0 or 1 still reports a feature of its own.
    double farthest = -1.0, magnitude = 0.0;
    // With no rows, or matrices not sized for p features, the entries are not read; the first
    // feature is then reported with magnitude 0.
    if (density.sampleCount > 0 && density.mean.rows == p && density.covariance.rows == p)
        for (int32_t j = 0; j < p; ++j)
            for (double m : {std::fabs(density.mean.rowPointers[j][0]),
                             std::sqrt(std::fabs(density.covariance.rowPointers[j][j]))}) {
                // log2 of 0 is minus infinity and would beat every real candidate, so a zero
                // counts as distance 0. For a mean of 1024 (distance 10) and a spread of 1e-160
                // (distance about 531), the spread is reported.
                const double distance = m == 0.0 ? 0.0 : std::fabs(std::log2(m));
                if (distance > farthest) {
                    farthest = distance;
                    magnitude = m;
                    widest = j;
                }
            }
    // With p = 0 there is no feature to look up, and -1 stands for none.
    outOfRange(report, learnt, k, p > 0 ? static_cast<int32_t>(features[widest]) : -1, magnitude);
    report.record.set = s;
}

// The first test that matches reports and returns, so their order matters. Two rows of two varying
// features always correlate perfectly, so the row count must be tested before the pairs, or too
// few rows would be told as a copied feature. Features without spread must go before the pairs
// too, because the pair test divides by a variance.
void describeSingular(Report &report, const Learnt &learnt, int32_t k, int32_t s, const uint32_t *features,
                      int32_t p, const cmath_PDFMultivariateNormal &density, int32_t rowsLearnt,
                      int32_t priorStrength, int32_t setCount)
{
    report.forClass(learnt, k);
    report.record.set = s;
    const Quoted name = quoteClass(learnt, k);
    const bool prior = priorStrength > 0;
    // Advice to use a prior is dropped when one is already in use.
    const int32_t withPrior = prior ? 0 : CMATH_ADVICE_PRIOR;

    // 1. Too few rows for the set.
    if (!prior && rowsLearnt <= p) {
        // A single joint set can be split into separate features, several sets into smaller ones;
        // a set of one feature can be split no further and gets neither advice.
        const int32_t smaller = setCount == 1 ? CMATH_ADVICE_NAIVE : CMATH_ADVICE_SMALLER_SETS;
        report.cause(CMATH_CAUSE_TOO_FEW_SAMPLES, CMATH_ADVICE_PRIOR | CMATH_ADVICE_MORE_ROWS | (p > 1 ? smaller : 0));
        report.record.found = rowsLearnt;
        report.record.expected = static_cast<int64_t>(p) + 1;
        // finalizeAside reports a class without rows before it prepares the density, so from there
        // this case has exactly one row, hence the fixed singular.
        if (p == 1)
            report.say("class '%s' has %ld row for feature %lu: a variance needs at least 2", name.text,
                       static_cast<long>(rowsLearnt), static_cast<unsigned long>(features[0]));
        else if (setCount == 1)
            report.say("class '%s' has %ld row%s for %ld features: a joint covariance needs at least %ld", name.text,
                       static_cast<long>(rowsLearnt), rowsLearnt == 1 ? "" : "s", static_cast<long>(p),
                       static_cast<long>(p) + 1);
        else
            report.say("class '%s' has %ld row%s for the %ld features of feature set %ld: a joint covariance needs "
                       "at least %ld",
                       name.text, static_cast<long>(rowsLearnt), rowsLearnt == 1 ? "" : "s", static_cast<long>(p),
                       static_cast<long>(s), static_cast<long>(p) + 1);
        return;
    }

    // From here on the density must be trained, with a mean and covariance of p rows.
    const double *const *c = density.covariance.rowPointers;
    const double *const *mean = density.mean.rowPointers;
    // 2. A feature without spread.
    for (int32_t j = 0; j < p; ++j) {
        const double v = c[j][j], m = mean[j][0];
        if (!isNoiseVariance(v, m))
            continue;
        report.record.feature = static_cast<int32_t>(features[j]);
        report.record.value = m;
        // An exact zero can be cured by a prior, so that advice is kept if none is in use.
        // Rounding noise gets the advice to rescale instead, and its mean is printed with 17
        // digits, enough to tell neighbouring doubles apart.
        if (v == 0.0) {
            report.cause(CMATH_CAUSE_CONSTANT_FEATURE, withPrior | CMATH_ADVICE_LEAVE_OUT);
            report.say("class '%s': feature %lu is constant (%.10g) within the class, so its covariance is singular",
                       name.text, static_cast<unsigned long>(features[j]), m);
        } else {
            report.cause(CMATH_CAUSE_CONSTANT_FEATURE, CMATH_ADVICE_RESCALE | CMATH_ADVICE_LEAVE_OUT);
            report.say("class '%s': feature %lu varies only by rounding noise about %.17g within the class, so its "
                       "covariance is singular",
                       name.text, static_cast<unsigned long>(features[j]), m);
        }
        return;
    }

    // 3. Two features that copy each other.
    const double tolerance = 4.0 * static_cast<double>(p) * DBL_EPSILON;
    // Each pair is visited once with a before b: for p = 3 the order is (0,1), (0,2), (1,2). The
    // later feature is therefore told in terms of the earlier one.
    for (int32_t b = 1; b < p; ++b)
        for (int32_t a = 0; a < b; ++a) {
            const double cab = c[a][b], caa = c[a][a], cbb = c[b][b];
            // Squaring catches negative slopes too and needs no root. The test is negated so that
            // a NaN, which fails every comparison, skips the pair.
            if (!(cab * cab >= (1.0 - tolerance) * caa * cbb))
                continue;
            // The regression slope of b on a; caa is not zero, since a feature without spread has
            // returned above. With caa = 2, cab = 6, cbb = 18 and means 1 and 5, 36 reaches 2 *
            // 18, the slope is 3 and the offset 5 - 3 = 2.
            const double slope = cab / caa;
            const double ma = mean[a][0], mb = mean[b][0];
            const double offset = mb - slope * ma;
            report.cause(CMATH_CAUSE_DUPLICATE_FEATURES, withPrior | CMATH_ADVICE_LEAVE_OUT);
            report.record.feature = static_cast<int32_t>(features[a]);
            report.record.otherFeature = static_cast<int32_t>(features[b]);
            report.record.value = slope;
            // The offset is the difference of these two terms, so the larger one sets the size
            // below which it is only rounding.
            describePair(report, name.text, features[a], features[b], slope, offset,
                         std::fmax(std::fabs(mb), std::fabs(slope * ma)));
            return;
        }

    // 4. Features in linear combination.
    if (!prior) {
        report.cause(CMATH_CAUSE_SINGULAR, CMATH_ADVICE_PRIOR | CMATH_ADVICE_NAIVE | CMATH_ADVICE_SMALLER_SETS);
        report.say("class '%s': the features of feature set %ld are linearly dependent within the class, so its "
                   "covariance is singular",
                   name.text, static_cast<long>(s));
    } else {
        // More of the same prior is not advised here; what remains is to change the features
        // themselves.
        report.cause(CMATH_CAUSE_SINGULAR, CMATH_ADVICE_RESCALE | CMATH_ADVICE_LEAVE_OUT);
        report.say("class '%s': the covariance of feature set %ld is singular even with %ld pseudo-samples of the "
                   "prior",
                   name.text, static_cast<long>(s), static_cast<long>(priorStrength));
    }
}

} // namespace mthb::est
