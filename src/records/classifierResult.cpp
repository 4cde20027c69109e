// The classifier result, the conversion of log-likelihoods into probabilities
// and the ordering of result entries.
#include "records/classifierResult.hpp"

#include "frame/frame.hpp"

#include <mthb/cmath_double.h>

#include <cmath>
#include <cstdlib>
#include <limits>

extern "C" {

MTHB_API int32_t cmath_classifierResult_construct(cmath_classifierResult *result)
{
    mthb::Frame<1> f;
    MTHB_TRY(f, cstd_vector__constructWithVtable(result, 0, sizeof(cmath_categoryResult), nullptr));
    f.onFailure<cstd_vector__destruct>(result);
    return f.exit();
}

MTHB_API int32_t cmath_classifierResult_constructCopy(cmath_classifierResult *result,
                                                      const cmath_classifierResult *source)
{
    return mthb::constructCopy<cmath_classifierResult, cmath_classifierResult_construct,
                               cstd_vector__assign, cmath_classifierResult_destruct>(result, source);
}

MTHB_API int32_t cmath_classifierResult_assign(cmath_classifierResult *result,
                                               const cmath_classifierResult *source)
{
    if (result == source)
        return 0;
    return cstd_vector__assign(result, source);
}

MTHB_API int32_t cmath_classifierResult_destruct(cmath_classifierResult *result)
{
    return cstd_vector__destruct(result);
}

MTHB_API int32_t cmath_computeProbabilitiesFromLikelihoods(const cstd_vectord *logLikelihoods,
                                                           cstd_vectord *probabilities)
{
    mthb::Frame<1> f;
    int32_t n = 0;
    const double *l = nullptr;
    MTHB_TRY(f, cstd_vectord_getSize(logLikelihoods, &n));
    MTHB_TRY(f, cstd_vectord_getBeginConst(logLikelihoods, &l));

    // Shifting by the maximum makes the largest exponential exp(0) = 1 and the
    // others lie in [0, 1], so the sum lies in [1, n] for finite inputs.
    double m = -std::numeric_limits<double>::infinity();
    for (int32_t i = 0; i < n; ++i)
        m = cmath_double_max(m, l[i]);

    cstd_vectord e;
    MTHB_TRY(f, cstd_vectord_construct(&e, n));
    f.always<cstd_vectord_destruct>(&e);
    double *ev = nullptr;
    MTHB_TRY(f, cstd_vectord_getBegin(&e, &ev));
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        ev[i] = std::exp(l[i] - m);
        sum += ev[i];
    }

    // probabilities may be logLikelihoods itself: l is not read past this point.
    MTHB_TRY(f, cstd_vectord_resize(probabilities, n));
    double *p = nullptr;
    MTHB_TRY(f, cstd_vectord_getBegin(probabilities, &p));
    const double reciprocal = 1.0 / sum;
    for (int32_t i = 0; i < n; ++i)
        p[i] = reciprocal * ev[i];
    return f.exit();
}

} // extern "C"

namespace mthb {

namespace {

// The largest of n logs into *m, and the sum of exp(l[i] - m), each term
// stored in e[i] when e is not null (e may be l). Shifting by the maximum
// makes the largest exponential exp(0) = 1 and the others lie in [0, 1], so
// the sum lies in [1, n] for finite inputs.
double shiftedExponentials(const double *l, int32_t n, double *m, double *e)
{
    double largest = -std::numeric_limits<double>::infinity();
    for (int32_t i = 0; i < n; ++i)
        largest = cmath_double_max(largest, l[i]);
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const double term = std::exp(l[i] - largest);
        if (e != nullptr)
            e[i] = term;
        sum += term;
    }
    *m = largest;
    return sum;
}

} // namespace

void probabilitiesFromLogs(const double *l, int32_t n, double *p)
{
    double m = 0.0;
    const double reciprocal = 1.0 / shiftedExponentials(l, n, &m, p);
    for (int32_t i = 0; i < n; ++i)
        p[i] = reciprocal * p[i];
}

void logProbabilitiesFromLogs(const double *l, int32_t n, double *lp)
{
    double m = 0.0;
    const double logSum = std::log(shiftedExponentials(l, n, &m, nullptr));
    for (int32_t i = 0; i < n; ++i)
        lp[i] = (l[i] - m) - logSum;
}

void rankEntries(cmath_categoryResult *entries, const int32_t *category, const double *probability, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) {
        entries[i].category = category[i];
        entries[i].probability = probability[i];
    }
    // A handful of candidates is sorted by insertion, with the same order as
    // the library sort below uses for longer lists (neither is stable).
    if (n <= 16) {
        for (int32_t i = 1; i < n; ++i) {
            const cmath_categoryResult e = entries[i];
            int32_t j = i;
            for (; j > 0 && compareCategoryResults(&entries[j - 1], &e) > 0; --j)
                entries[j] = entries[j - 1];
            entries[j] = e;
        }
        return;
    }
    std::qsort(entries, static_cast<size_t>(n), sizeof(cmath_categoryResult), compareCategoryResults);
}

int compareCategoryResults(const void *a, const void *b)
{
    const double d = static_cast<const cmath_categoryResult *>(b)->probability -
                     static_cast<const cmath_categoryResult *>(a)->probability;
    if (d > 0)
        return 1;
    if (d < 0)
        return -1;
    return 0;
}

} // namespace mthb
