// libFuzzer harness: the input is a program of calls on patterns, densities,
// category models, their value vectors, a shareable vector and vectors of
// doubles. Every call keeps to the documented contract (valid pointers,
// constructed records) and assumes nothing else: values may be NaN, infinite or
// huge, lengths and invalid-feature lists arbitrary, feature-set indices out of
// range, divisors zero; sibling services may fail (or succeed with a positive
// status) at any call. Besides the sanitizers' reports, the harness stops on a
// broken promise: a scalar output written by a failing call, a density changed
// by a failed training, a result of the wrong size, a failed destruct, or a
// block left allocated when every record has been destructed.
#include <mthb/mthb.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Aborting makes libFuzzer stop and keep the input that led here. The text on standard error tells
// which promise it was.
void require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "broken promise: %s\n", what);
        std::abort();
    }
}

// Zero and positive statuses both count as success; only a negative one is a failure. The harness
// uses this for calls it makes without a fault armed, which therefore have to succeed.
void ok(int32_t status, const char *what) { require(status >= 0, what); }

const int kPatterns = 4, kDensities = 3, kModels = 3;
const int kMaxLength = 40; // beyond the stand-ins' inline storage of 32 entries

// The records live for one whole input, so what one step leaves behind is what later steps work
// on. They are constructed and destructed in LLVMFuzzerTestOneInput; a step may change them but
// must leave each one constructed.
struct Records {
    cmath_featurePattern patterns[kPatterns];
    cmath_PDFMultivariateNormal densities[kDensities];
    cmath_categoryModelBayesian models[kModels];
    cstd_vector batch, densityList, modelList;
    cmath_classifierResult result;
    cstd_vectord logs, probabilities;
    cstd_vectorShareable shared;
};

// The first byte chooses the kind of value. Below 100 it is a multiple of 0.25 from -5 to 5, which
// is exact and repeats often; below 200 it is one of the special values; from 200 on it is any bit
// pattern.
double pickDouble(FuzzedDataProvider &in)
{
    static const double special[] = {0.0,
                                     -0.0,
                                     1.0,
                                     -1.0,
                                     0.5,
                                     2.0,
                                     1e-300,
                                     1e300,
                                     -1e300,
                                     std::numeric_limits<double>::denorm_min(),
                                     std::numeric_limits<double>::max(),
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(),
                                     std::numeric_limits<double>::quiet_NaN()};
    const uint8_t kind = in.ConsumeIntegral<uint8_t>();
    if (kind < 100)
        return static_cast<double>(in.ConsumeIntegralInRange<int32_t>(-20, 20)) * 0.25;
    if (kind < 200)
        return special[in.ConsumeIntegralInRange<size_t>(0, sizeof special / sizeof special[0] - 1)];
    double raw = 0.0;
    // Near the end of the input fewer than eight bytes may come back. raw starts at zero, so the
    // bytes not copied stay zero and the value remains determined by the input alone.
    const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(sizeof raw);
    if (!bytes.empty())
        std::memcpy(&raw, bytes.data(), bytes.size());
    return raw;
}

int32_t pickIndex(FuzzedDataProvider &in)
{
    // Half of the indices lie close to the lengths in use, from -1 to 8, so that both valid and
    // just invalid ones turn up. The other half may be any 32-bit value.
    return in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(-1, 8) : in.ConsumeIntegral<int32_t>();
}

// Bitwise state of a density's statistics (and, separately, of its cache): a
// failed training or merge must leave every byte of the statistics, and a
// cache that is still valid afterwards must be the one it had.
std::vector<double> matrices(const cmath_PDFMultivariateNormal &d, bool cache)
{
    std::vector<double> s;
    // The order of these leading entries matters to others: Snapshot::kept reads the sample count
    // from statistics[1], and step reads inverseValid from cache[0]. The 32-bit integers convert
    // to double exactly, so no change in them is lost.
    if (cache)
        s = {static_cast<double>(d.inverseValid), d.logDeterminant};
    else
        s = {static_cast<double>(d.identifier), static_cast<double>(d.sampleCount)};
    const cmath_nmmatrix *const statistics[] = {&d.mean, &d.covariance};
    const cmath_nmmatrix *const inverse[] = {&d.inverseCovariance};
    for (const cmath_nmmatrix *m : cache ? std::vector<const cmath_nmmatrix *>(inverse, inverse + 1)
                                         : std::vector<const cmath_nmmatrix *>(statistics, statistics + 2)) {
        // The shape goes in before the elements, so that a matrix which changed its shape is
        // noticed even when it holds no elements.
        s.push_back(m->rows);
        s.push_back(m->cols);
        for (int32_t i = 0; i < m->rows; ++i)
            for (int32_t j = 0; j < m->cols; ++j)
                s.push_back(m->rowPointers[i][j]);
    }
    return s;
}

bool sameBits(const std::vector<double> &a, const std::vector<double> &b)
{
    // Comparing the bytes makes a NaN equal to itself and tells -0.0 from 0.0, which == would not
    // do. Empty vectors are settled first, because their data() may be null.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

struct Snapshot {
    explicit Snapshot(const cmath_PDFMultivariateNormal &d) : statistics(matrices(d, false)), cache(matrices(d, true)) {}
    // An untrained density stays untrained; a trained one keeps its statistics,
    // and its cache unless the failure dropped it.
    bool kept(const cmath_PDFMultivariateNormal &d) const
    {
        // For an untrained density only the sample count has to stay 0; its mean and covariance
        // are not compared. A cache that is valid afterwards must match in either case, and since
        // the saved cache includes inverseValid, a cache made valid by a failing call is rejected
        // too.
        if (statistics[1] == 0.0)
            return d.sampleCount == 0 && (d.inverseValid == 0 || sameBits(cache, matrices(d, true)));
        return sameBits(statistics, matrices(d, false)) && (d.inverseValid == 0 || sameBits(cache, matrices(d, true)));
    }
    std::vector<double> statistics, cache;
};

// A scalar output written on success is finite: no NaN or infinity comes back
// with a success status.
void finiteOnSuccess(int32_t status, double out, const char *what)
{
    // On failure the output is not looked at here; the callers that promise an untouched output
    // check that themselves.
    if (status >= 0)
        require(std::isfinite(out), what);
}

// Arms the next call's fault, if the program asks for one. Releases never fail:
// a failing release cannot give its storage back, which would hide real leaks.
struct Faults {
    int64_t target = 0;
    int32_t status = 0, mode = 0;
    void arm() const
    {
        if (target > 0)
            csys_faultInjection_arm(target, status, mode);
    }
    void disarm() { csys_faultInjection_disarm(), target = 0; }
};

// Runs one library call with the fault armed just around it. The harness's own calls before and
// after it thus meet no fault and can be required to succeed. When a step makes several of these
// calls, only the first meets the fault.
template <class Call>
int32_t call(Faults &faults, Call c)
{
    faults.arm();
    const int32_t s = c();
    faults.disarm();
    return s;
}

// The values are drawn first and assigned in one go, replacing what the vector held. The
// assignment does not go through call, so it has to succeed.
void fillValues(FuzzedDataProvider &in, cstd_vectord &v, int32_t count)
{
    std::vector<double> values;
    for (int32_t i = 0; i < count; ++i)
        values.push_back(pickDouble(in));
    ok(cstd_vectord_assignElements(&v, values.data(), count), "filling a vector of doubles");
}

int32_t sizeOf(const cstd_vectord &v)
{
    int32_t n = 0;
    ok(cstd_vectord_getSize(&v, &n), "size");
    return n;
}

// Whether a model holds densities and every one has learnt a sample.
bool hasLearnt(const cmath_categoryModelBayesian &m)
{
    // A model without densities counts as not having learnt, which is why the result also asks for
    // n above 0.
    const intptr_t n = cstd_vector__sizeOf(&m.densities);
    const auto *d = static_cast<const cmath_PDFMultivariateNormal *>(cstd_vector__elementsOf(&m.densities));
    for (intptr_t i = 0; i < n; ++i)
        if (d[i].sampleCount == 0)
            return false;
    return n > 0;
}

void checkResult(int32_t status, const cmath_classifierResult &r, int32_t expected)
{
    if (status < 0)
        return;
    int32_t n = -1;
    const void *b = nullptr;
    ok(cstd_vector__getSize32(&r, &n), "result size");
    require(n == expected, "a classification gives one entry per candidate");
    ok(cstd_vector__getBeginConst(&r, &b), "result start");
    const auto *e = static_cast<const cmath_categoryResult *>(b);
    // Finiteness is checked before the order, because a comparison with NaN is false and the test
    // below would let it pass. Equal neighbours are allowed by the order test.
    for (int32_t i = 0; i < n; ++i)
        require(std::isfinite(e[i].probability), "a classification succeeded with a probability that is not finite");
    for (int32_t i = 1; i < n; ++i)
        require(!(e[i - 1].probability < e[i].probability), "entries sorted by descending probability");
}

// Performs one operation of the program. Two patterns, two densities and two models are drawn
// before the operation is chosen, whether it uses them or not. Both of a pair may be the same
// record, so assignments and merges of a record with itself occur as well.
void step(FuzzedDataProvider &in, Records &r, Faults &faults)
{
    cmath_featurePattern &p = r.patterns[in.ConsumeIntegralInRange<int>(0, kPatterns - 1)];
    cmath_featurePattern &q = r.patterns[in.ConsumeIntegralInRange<int>(0, kPatterns - 1)];
    cmath_PDFMultivariateNormal &d = r.densities[in.ConsumeIntegralInRange<int>(0, kDensities - 1)];
    cmath_PDFMultivariateNormal &e = r.densities[in.ConsumeIntegralInRange<int>(0, kDensities - 1)];
    cmath_categoryModelBayesian &m = r.models[in.ConsumeIntegralInRange<int>(0, kModels - 1)];
    cmath_categoryModelBayesian &n = r.models[in.ConsumeIntegralInRange<int>(0, kModels - 1)];
    const double sentinel = -12345.678;

    // The operations 0 to 24 have a case of their own; default takes the remaining 25.
    switch (in.ConsumeIntegralInRange<int>(0, 25)) {
    case 0: // values
        fillValues(in, p.values, in.ConsumeIntegralInRange<int32_t>(0, kMaxLength));
        break;
    case 1: { // uncertainties: none, one per value, or any count
        const int32_t values = sizeOf(p.values);
        const int choice = in.ConsumeIntegralInRange<int>(0, 2);
        // The middle choice gives as many uncertainties as there are values, which independent
        // random counts would seldom hit.
        fillValues(in, p.uncertainties, choice == 0 ? 0 : choice == 1 ? values : in.ConsumeIntegralInRange<int32_t>(0, kMaxLength));
        break;
    }
    case 2: { // invalid features: repeats, negatives, indices past the end
        std::vector<int32_t> invalid;
        for (int k = in.ConsumeIntegralInRange<int>(0, 6); k > 0; --k)
            invalid.push_back(pickIndex(in));
        ok(cstd_vector32s_assignElements(&p.invalidFeatures, invalid.data(), static_cast<intptr_t>(invalid.size())), "invalid features");
        break;
    }
    case 3: { // pattern copies and the validity query
        call(faults, [&] { return cmath_featurePattern_assign(&p, &q); });
        // The copy is raw storage until constructCopy succeeds, so it is destructed only then.
        // After a failure there must be nothing to release, or the block count at the end of the
        // input would differ.
        cmath_featurePattern copy;
        if (call(faults, [&] { return cmath_featurePattern_constructCopy(&copy, &q); }) >= 0)
            ok(cmath_featurePattern_destruct(&copy), "destruct of a copied pattern");
        // 7 is neither answer the query may give, so a write on failure shows.
        int32_t valid = 7;
        if (call(faults, [&] { return cmath_featurePattern_isValid(&p, pickIndex(in), &valid); }) < 0)
            require(valid == 7, "isValid wrote its flag on failure");
        else
            require(valid == 0 || valid == 1, "isValid gives 0 or 1");
        break;
    }
    case 4: { // training with a batch of the patterns
        ok(cstd_vector__clear(&r.batch), "clearing the batch");
        for (int k = in.ConsumeIntegralInRange<int>(0, 4); k > 0; --k)
            ok(cstd_vector__pushBack(&r.batch, &r.patterns[in.ConsumeIntegralInRange<int>(0, kPatterns - 1)]), "batch");
        // Half of the trainings use 1.0, so that ordinary updates happen often. The others take
        // any double, zero, negative, infinite or NaN included.
        const double x = in.ConsumeBool() ? 1.0 : pickDouble(in);
        // Taken after the batch is filled and before the call, so it holds exactly the state that
        // a failure has to keep.
        const Snapshot before(d);
        if (call(faults, [&] { return cmath_PDFMultivariateNormal_updateWithDataNormalize(&d, &r.batch, x); }) < 0)
            require(before.kept(d), "a failed training changed the density");
        break;
    }
    case 5: { // log density
        double out = sentinel;
        const int32_t s = call(faults, [&] { return cmath_PDFMultivariateNormal_logValue(&d, &p, &out); });
        // The bytes are compared, so even a NaN written to the output would be seen.
        if (s < 0)
            require(std::memcmp(&out, &sentinel, sizeof out) == 0, "logValue wrote its output on failure");
        finiteOnSuccess(s, out, "logValue succeeded with a value that is not finite");
        break;
    }
    case 6: { // density copies
        call(faults, [&] { return cmath_PDFMultivariateNormal_assign(&d, &e); });
        cmath_PDFMultivariateNormal copy;
        if (call(faults, [&] { return cmath_PDFMultivariateNormal_constructCopy(&copy, &e); }) >= 0)
            ok(cmath_PDFMultivariateNormal_destruct(&copy), "destruct of a copied density");
        break;
    }
    case 7: { // density classification over a list of the densities
        // The same density may be chosen more than once, and each mention must give an entry of
        // its own: choosing 2, 2, 0 has to yield three entries. The list is left filled for later
        // steps.
        std::vector<int> chosen;
        for (int k = in.ConsumeIntegralInRange<int>(0, kDensities); k > 0; --k)
            chosen.push_back(in.ConsumeIntegralInRange<int>(0, kDensities - 1));
        ok(cstd_vector__clear(&r.densityList), "clearing the density list");
        for (int i : chosen)
            ok(cstd_vector__pushBack(&r.densityList, &r.densities[i]), "density list");
        const int32_t s = call(faults, [&] { return cmath_PDFMultivariateNormal_classify(&r.densityList, &p, &r.result); });
        checkResult(s, r.result, static_cast<int32_t>(chosen.size()));
        break;
    }
    case 8: { // dependent feature sets
        cstd_vector_vector32 sets;
        ok(cstd_vector_vector32_construct(&sets, 0), "sets");
        for (int k = in.ConsumeIntegralInRange<int>(0, 4); k > 0; --k) {
            std::vector<uint32_t> words;
            for (int j = in.ConsumeIntegralInRange<int>(0, 5); j > 0; --j)
                words.push_back(static_cast<uint32_t>(in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(0, 7) : pickIndex(in)));
            // The set is destructed right after the push, so the outer vector has to hold a copy
            // of its own.
            cstd_vector32 set;
            ok(cstd_vector32_construct(&set, 0), "set");
            ok(cstd_vector32_assignElements(&set, words.data(), static_cast<intptr_t>(words.size())), "set");
            ok(cstd_vector_vector32_pushBack(&sets, &set), "sets");
            ok(cstd_vector32_destruct(&set), "set");
        }
        call(faults, [&] { return cmath_categoryModelBayesian_setDependentFeatureSets(&m, &sets); });
        // sets still holds what was passed to the setter, so the getter meets a vector that is not
        // empty. n may be the same model as m.
        call(faults, [&] { return cmath_categoryModelBayesian_getDependentFeatureSets(&n, &sets); });
        ok(cstd_vector_vector32_destruct(&sets), "sets");
        break;
    }
    case 9: // adaptation
        // No state is compared here, whatever the status. The model stays as the call left it, and
        // later steps go on with it.
        call(faults, [&] { return cmath_categoryModelBayesian_adapt(&m, &p); });
        break;
    case 10: { // match score
        double out = sentinel;
        const int32_t s = call(faults, [&] { return cmath_categoryModelBayesian_matchScore(&m, &p, &out); });
        if (s < 0)
            require(std::memcmp(&out, &sentinel, sizeof out) == 0, "matchScore wrote its output on failure");
        finiteOnSuccess(s, out, "matchScore succeeded with a score that is not finite");
        break;
    }
    case 11: { // classification over a list of the models
        // The chosen indices are kept beside the list because the check after the call goes back
        // to the models themselves. If the classification succeeded, each of them must have
        // learnt; no model may be skipped silently.
        std::vector<int> chosen;
        for (int k = in.ConsumeIntegralInRange<int>(0, kModels); k > 0; --k)
            chosen.push_back(in.ConsumeIntegralInRange<int>(0, kModels - 1));
        ok(cstd_vector__clear(&r.modelList), "clearing the model list");
        for (int i : chosen)
            ok(cstd_vector__pushBack(&r.modelList, &r.models[i]), "model list");
        const int32_t s = call(faults, [&] { return cmath_categoryModelBayesian_classify(&r.modelList, &p, &r.result); });
        checkResult(s, r.result, static_cast<int32_t>(chosen.size()));
        for (int i : chosen)
            if (s >= 0)
                require(hasLearnt(r.models[i]), "a list holding a model that has not learnt was classified");
        break;
    }
    case 12: { // model copies
        call(faults, [&] { return cmath_categoryModelBayesian_assign(&m, &n); });
        cmath_categoryModelBayesian copy;
        if (call(faults, [&] { return cmath_categoryModelBayesian_constructCopy(&copy, &n); }) >= 0)
            ok(cmath_categoryModelBayesian_destruct(&copy), "destruct of a copied model");
        break;
    }
    case 13: { // probabilities from arbitrary log-likelihoods
        fillValues(in, r.logs, in.ConsumeIntegralInRange<int32_t>(0, kMaxLength));
        // The source is sometimes the output vector itself, so the function must cope with writing
        // over what it reads.
        const cstd_vectord *source = in.ConsumeBool() ? &r.logs : &r.probabilities;
        if (call(faults, [&] { return cmath_computeProbabilitiesFromLikelihoods(source, &r.probabilities); }) >= 0) {
            const double *l = nullptr, *pr = nullptr;
            require(sizeOf(r.probabilities) == sizeOf(*source), "one probability per log-likelihood");
            // Both pointers are fetched after the call, since the call may resize the output and
            // move its storage.
            ok(cstd_vectord_getBeginConst(source, &l), "logs");
            ok(cstd_vectord_getBeginConst(&r.probabilities, &pr), "probabilities");
            // An infinite or NaN entry excuses the sum. An empty vector is excused below, as its
            // sum is 0 and not 1.
            bool finite = true;
            for (int32_t i = 0; i < sizeOf(*source); ++i)
                finite = finite && std::isfinite(l[i]);
            double sum = 0.0;
            for (int32_t i = 0; i < sizeOf(r.probabilities); ++i)
                sum += pr[i];
            // n rounded products and sums of terms at most 1: relative 1e-12 covers them.
            if (finite && sizeOf(r.probabilities) > 0)
                require(std::fabs(sum - 1.0) <= 1e-12, "probabilities of finite log-likelihoods sum to 1");
        }
        break;
    }
    case 14: { // the batch through the value vector family
        // Positions from -1 to 5 fall before, inside and past the end of a batch. Only the resize
        // turns a negative one into 0.
        const int32_t position = in.ConsumeIntegralInRange<int32_t>(-1, 5);
        switch (in.ConsumeIntegralInRange<int>(0, 4)) {
        case 0: call(faults, [&] { return cstd_vector_cmath_featurePattern_pushBack(&r.batch, &p); }); break;
        case 1: call(faults, [&] { return cstd_vector_cmath_featurePattern_insertElement(&r.batch, position, &q); }); break;
        case 2: call(faults, [&] { return cstd_vector_cmath_featurePattern_erase(&r.batch, position, 1); }); break;
        case 3: call(faults, [&] { return cstd_vector_cmath_featurePattern_resize(&r.batch, position < 0 ? 0 : position); }); break;
        default: {
            cstd_vector *heap = nullptr;
            if (call(faults, [&] { return cstd_vector_cmath_featurePattern_newClone(&heap, &r.batch); }) >= 0)
                ok(cstd_vector_cmath_featurePattern_delete(&heap), "delete of a cloned batch");
            // This holds on both paths: a failed clone must leave the pointer null, and after a
            // successful one the delete must have reset it.
            require(heap == nullptr, "a failed newClone left a vector");
        }
        }
        break;
    }
    case 15: { // densities and models through their value vector families
        // The lists are kept short: an append of a list to itself doubles it.
        int32_t length = 0;
        ok(cstd_vector__getSize32(&r.densityList, &length), "density list size");
        // The lists persist between steps, hence the limit. With at most 8 densities, one push and
        // the append to itself give at most 18, and the next visit clears the list again.
        if (length > 8)
            ok(cstd_vector__clear(&r.densityList), "clearing the density list");
        ok(cstd_vector__getSize32(&r.modelList, &length), "model list size");
        if (length > 8)
            ok(cstd_vector__clear(&r.modelList), "clearing the model list");
        call(faults, [&] { return cstd_vector_cmath_PDFMultivariateNormal_pushBack(&r.densityList, &d); });
        call(faults, [&] { return cstd_vector_cmath_categoryModelBayesian_pushBack(&r.modelList, &m); });
        cstd_vector copy;
        if (call(faults, [&] { return cstd_vector_cmath_categoryModelBayesian_constructCopy(&copy, &r.modelList); }) >= 0)
            ok(cstd_vector_cmath_categoryModelBayesian_destruct(&copy), "destruct of a copied model list");
        call(faults, [&] { return cstd_vector_cmath_PDFMultivariateNormal_append(&r.densityList, &r.densityList); });
        break;
    }
    case 16: { // the shareable vector of patterns
        static const uint16_t own[] = {'c', 's', 't', 'd', '_', 'v', 'e', 'c', 't', 'o', 'r', '_', 'c', 'm', 'a',
                                       't', 'h', '_', 'f', 'e', 'a', 't', 'u', 'r', 'e', 'P', 'a', 't', 't', 'e',
                                       'r', 'n', 'S', 'h', 'a', 'r', 'e', 'a', 'b', 'l', 'e', 0};
        // The copy includes the terminating zero. Half of the time one unit is replaced, and that
        // may be the terminator.
        std::vector<uint16_t> name(own, own + sizeof own / sizeof own[0]);
        if (in.ConsumeBool())
            name[in.ConsumeIntegralInRange<size_t>(0, name.size() - 1)] = in.ConsumeIntegral<uint16_t>();
        // A second zero keeps the string terminated even when the replaced unit was the first one.
        // Without it the query could read past the end of the vector.
        name.push_back(0);
        // Points at itself, a value that is neither null nor the object, so an answer that was not
        // written is noticed. On failure it must have been set to null.
        void *found = &found;
        const int32_t s = call(faults, [&] {
            return cstd_vector_cmath_featurePatternShareable_queryInterfaceByTypename(&r.shared, name.data(), &found);
        });
        require(s < 0 ? found == nullptr : (found == nullptr || found == &r.shared), "a query answers null or the object");
        call(faults, [&] { return cstd_vector_cmath_featurePatternShareable_assignVector(&r.shared, &r.batch); });
        call(faults, [&] { return cstd_vector_cmath_featurePatternShareable_pushBack(&r.shared, &p); });
        break;
    }
    case 17: { // the next call meets a failing (or positively succeeding) service
        // The target is at least 1, so that arm() takes effect. One of the four statuses is 1,
        // which is a success and not a failure: callers have to treat positive values as such.
        faults.target = in.ConsumeIntegralInRange<int64_t>(1, 80);
        faults.mode = in.ConsumeBool() ? CSYS_FAULT_PERSISTENT : CSYS_FAULT_TRANSIENT;
        const int kind = in.ConsumeIntegralInRange<int>(0, 3);
        faults.status = kind == 0 ? CSYS_STATUS_OUT_OF_MEMORY : kind == 1 ? CSYS_STATUS_INJECTED_FAULT : kind == 2 ? CSTD_STATUS_BAD_ARGUMENT : 1;
        // Returning skips the disarm at the end of step, which would clear the fault before any
        // call could meet it.
        return; // kept for the next step
    }
    case 18: // identifiers, which callers set directly
        // Any value is allowed, also one another record already has, so lists with repeated
        // identifiers come up in later steps.
        d.identifier = in.ConsumeIntegral<int32_t>();
        m.identifier = in.ConsumeIntegral<int32_t>();
        break;
    case 19: { // merges, all or nothing
        const Snapshot before(d);
        if (call(faults, [&] { return cmath_PDFMultivariateNormal_merge(&d, &e); }) < 0)
            require(before.kept(d), "a failed merge changed the density");
        // A model merge can reach each density of the model, so each gets its own snapshot.
        // Checking only one would miss a merge that failed halfway through the list.
        std::vector<Snapshot> densities;
        const void *b = nullptr;
        int32_t count = 0;
        ok(cstd_vector__getSize32(&m.densities, &count), "densities");
        ok(cstd_vector__getBeginConst(&m.densities, &b), "densities");
        for (int32_t i = 0; i < count; ++i)
            densities.emplace_back(static_cast<const cmath_PDFMultivariateNormal *>(b)[i]);
        if (call(faults, [&] { return cmath_categoryModelBayesian_merge(&m, &n); }) < 0 && count > 0) {
            // The start is fetched again, because the failed merge may have moved the densities. A
            // model that had none before is left out, as there is nothing to compare.
            ok(cstd_vector__getBeginConst(&m.densities, &b), "densities");
            for (int32_t i = 0; i < count; ++i)
                require(densities[static_cast<size_t>(i)].kept(static_cast<const cmath_PDFMultivariateNormal *>(b)[i]),
                        "a failed model merge changed a density");
        }
        break;
    }
    case 20: { // preparing, then scoring reads only
        if (call(faults, [&] { return cmath_PDFMultivariateNormal_prepare(&d); }) >= 0) {
            const Snapshot before(d);
            double out = sentinel;
            // Called directly and not through call: the fault has been disarmed by then, and
            // scoring is judged on its own.
            finiteOnSuccess(cmath_PDFMultivariateNormal_logValue(&d, &p, &out), out, "logValue of a prepared density");
            // kept() accepts a cache that was dropped, which is right for failures but not here.
            // The flag is therefore compared as well: scoring must leave it just as prepare did.
            require(before.kept(d) && d.inverseValid == static_cast<int32_t>(before.cache[0]),
                    "scoring a prepared density wrote it");
        }
        call(faults, [&] { return cmath_categoryModelBayesian_prepare(&m); });
        break;
    }
    case 21: { // batch classification of the patterns' values as one block
        // The list is whatever earlier steps left, possibly empty or holding untrained models. The
        // output is sized from its length.
        int32_t models = 0;
        ok(cstd_vector__getSize32(&r.modelList, &models), "model list size");
        const int32_t dimension = in.ConsumeIntegralInRange<int32_t>(0, 8);
        const intptr_t count = in.ConsumeIntegralInRange<intptr_t>(0, 11);
        std::vector<double> block;
        for (intptr_t i = 0; i < count * dimension; ++i)
            block.push_back(pickDouble(in));
        // The extra element keeps data() pointing at storage even when there are no rows or no
        // models.
        std::vector<double> probabilities(static_cast<size_t>(count * models) + 1);
        std::vector<int32_t> best(static_cast<size_t>(count) + 1, -1);
        const int32_t s = call(faults, [&] {
            return cmath_categoryModelBayesian_classifyBatch(&r.modelList, block.empty() ? nullptr : block.data(), count,
                                                             dimension, probabilities.data(), best.data());
        });
        if (s >= 0)
            for (intptr_t i = 0; i < count * models; ++i)
                require(std::isfinite(probabilities[static_cast<size_t>(i)]), "a batch probability that is not finite");
        break;
    }
    case 22: { // a density from given statistics
        const int32_t dimension = in.ConsumeIntegralInRange<int32_t>(0, 5);
        std::vector<double> mean, covariance;
        for (int32_t k = 0; k < dimension; ++k)
            mean.push_back(pickDouble(in));
        for (int32_t k = 0; k < dimension * dimension; ++k)
            covariance.push_back(pickDouble(in));
        // Copies the upper triangle onto the lower. In dimension 3, the entry at row 2, column 1
        // has index 7 and takes the value of index 5, which is row 1, column 2.
        if (in.ConsumeBool()) // mostly symmetric, so that the deeper checks are reached
            for (int32_t k = 0; k < dimension; ++k)
                for (int32_t l = 0; l < k; ++l)
                    covariance[static_cast<size_t>(k * dimension + l)] = covariance[static_cast<size_t>(l * dimension + k)];
        cmath_PDFMultivariateNormal built;
        if (call(faults, [&] {
                // The sample count runs from -1 to 5, so negative and zero counts are tried too.
                // Only a density that was built is merged and destructed.
                return cmath_PDFMultivariateNormal_constructFromStatistics(&built, in.ConsumeIntegralInRange<int32_t>(-1, 5),
                                                                           dimension, mean.data(), covariance.data());
            }) >= 0) {
            call(faults, [&] { return cmath_PDFMultivariateNormal_merge(&d, &built); });
            ok(cmath_PDFMultivariateNormal_destruct(&built), "destruct of a density from statistics");
        }
        break;
    }
    case 23: { // a density learns a block of rows (row- or column-major)
        const intptr_t cols = in.ConsumeIntegralInRange<intptr_t>(0, 6), rows = in.ConsumeIntegralInRange<intptr_t>(0, 11);
        std::vector<double> block;
        for (intptr_t i = 0; i < rows * cols; ++i)
            block.push_back(pickDouble(in));
        const bool byColumn = in.ConsumeBool();
        // The last two fields are the steps from row to row and from column to column. With 3 rows
        // and 2 columns, the element at row 1, column 1 lies at 1 * 2 + 1 = 3 by rows and at 1 + 1
        // * 3 = 4 by columns.
        const cmath_matrixView X{block.empty() ? nullptr : block.data(), rows, cols, byColumn ? 1 : cols, byColumn ? rows : 1};
        const int32_t flags = in.ConsumeIntegralInRange<int32_t>(0, 2);
        const Snapshot before(d);
        // The count is kept for the success path: a block may teach fewer rows than it has, but
        // not more, and it must not lower the count.
        const int32_t was = d.sampleCount;
        const int32_t s = call(faults, [&] { return cmath_PDFMultivariateNormal_updateWithBlock(&d, &X, flags); });
        if (s < 0)
            require(before.kept(d), "a failed block update changed the density");
        else
            require(d.sampleCount >= was && d.sampleCount <= was + rows, "a block update learnt rows it was not given");
        break;
    }
    case 24: { // the model list learns labelled rows
        int32_t count = 0;
        ok(cstd_vector__getSize32(&r.modelList, &count), "model list size");
        const void *b = nullptr;
        ok(cstd_vector__getBeginConst(&r.modelList, &b), "model list");
        const auto *listed = static_cast<const cmath_categoryModelBayesian *>(b);
        const intptr_t cols = in.ConsumeIntegralInRange<intptr_t>(0, 8), rows = in.ConsumeIntegralInRange<intptr_t>(0, 11);
        std::vector<double> block;
        std::vector<int32_t> labels;
        // Up to 11 rows of 8 values are drawn, before the labels, so the same input bytes give the
        // same block whatever the list holds.
        for (intptr_t i = 0; i < rows * cols; ++i)
            block.push_back(pickDouble(in));
        // Labels come from the listed models or from -2 to 5, which may belong to none of them.
        // The test of count comes first, because the range 0 to count - 1 would be empty without
        // models.
        for (intptr_t i = 0; i < rows; ++i)
            labels.push_back(count > 0 && in.ConsumeBool() ? listed[in.ConsumeIntegralInRange<int32_t>(0, count - 1)].identifier
                                                           : in.ConsumeIntegralInRange<int32_t>(-2, 5));
        const cmath_matrixView X{block.empty() ? nullptr : block.data(), rows, cols, cols, 1};
        // One list of snapshots for each model, in list order. It stays empty for a model without
        // densities, and the check below relies on that to recognise it.
        std::vector<std::vector<Snapshot>> before(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            const intptr_t held = cstd_vector__sizeOf(&listed[i].densities);
            for (intptr_t j = 0; j < held; ++j)
                before[static_cast<size_t>(i)].emplace_back(static_cast<const cmath_PDFMultivariateNormal *>(
                    cstd_vector__elementsOf(&listed[i].densities))[j]);
        }
        const int32_t s = call(faults, [&] {
            return cmath_categoryModelBayesian_adaptBlock(&r.modelList, &X, labels.empty() ? nullptr : labels.data(),
                                                          in.ConsumeIntegralInRange<int32_t>(0, 1));
        });
        if (s < 0)
            for (int32_t i = 0; i < count; ++i) {
                // Densities made for a model not adapted yet may stay when
                // taking them away failed too, untrained.
                const intptr_t held = cstd_vector__sizeOf(&listed[i].densities);
                // Read anew after the call, since a model that had no densities may have been
                // given some.
                const auto *now = static_cast<const cmath_PDFMultivariateNormal *>(cstd_vector__elementsOf(&listed[i].densities));
                const auto &was = before[static_cast<size_t>(i)];
                // A model that had densities must keep their number and their state. One that had
                // none may hold new ones, provided that none of them has learnt a sample.
                require(was.empty() || held == static_cast<intptr_t>(was.size()), "a failed block adaptation changed a model");
                for (intptr_t j = 0; j < held; ++j)
                    require(was.empty() ? now[j].sampleCount == 0 : was[static_cast<size_t>(j)].kept(now[j]),
                            "a failed block adaptation changed a density");
            }
        break;
    }
    default: { // a model with its own fresh densities list through the vector family
        // The number of densities is changed without regard to the model's feature sets, so the
        // two may disagree. Later steps then score, copy and merge such models.
        call(faults, [&] { return cstd_vector_cmath_PDFMultivariateNormal_resize(&m.densities, in.ConsumeIntegralInRange<int32_t>(0, 4)); });
        break;
    }
    }
    // Drops a fault that this step did not use because it made no call through call().
    faults.disarm();
}

} // namespace

// Runs one input: counts the live blocks, constructs the records, performs the steps, destructs
// everything and compares the count. The constructions and destructions run without a fault, so
// they have to succeed whatever the steps did.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    // Taken before anything is constructed. The process runs many inputs in a row, so the end is
    // compared with this count and not with zero.
    const int64_t before = [] {
        int64_t live = 0;
        csys_memory_statistics(nullptr, &live);
        return live;
    }();
    Records r;
    for (cmath_featurePattern &p : r.patterns)
        ok(cmath_featurePattern_construct(&p), "construct");
    for (cmath_PDFMultivariateNormal &d : r.densities)
        ok(cmath_PDFMultivariateNormal_construct(&d), "construct");
    for (cmath_categoryModelBayesian &m : r.models)
        ok(cmath_categoryModelBayesian_construct(&m), "construct");
    ok(cstd_vector_cmath_featurePattern_constructEmpty(&r.batch), "construct");
    ok(cstd_vector_cmath_PDFMultivariateNormal_constructEmpty(&r.densityList), "construct");
    ok(cstd_vector_cmath_categoryModelBayesian_constructEmpty(&r.modelList), "construct");
    ok(cmath_classifierResult_construct(&r.result), "construct");
    ok(cstd_vectord_construct(&r.logs, 0), "construct");
    ok(cstd_vectord_construct(&r.probabilities, 0), "construct");
    ok(cstd_vector_cmath_featurePatternShareable_constructEmpty(&r.shared), "construct");

    Faults faults;
    // At most 64 steps are made, which bounds the time of one input. A step that runs out of bytes
    // midway still completes, as the provider then returns the lowest value of each range.
    for (int steps = 0; steps < 64 && in.remaining_bytes() > 0; ++steps)
        step(in, r, faults);
    // The last step may have been case 17, whose fault outlives its step. Left armed, it could
    // strike the destructs below.
    faults.disarm();

    for (cmath_featurePattern &p : r.patterns)
        ok(cmath_featurePattern_destruct(&p), "destruct of a pattern");
    for (cmath_PDFMultivariateNormal &d : r.densities)
        ok(cmath_PDFMultivariateNormal_destruct(&d), "destruct of a density");
    for (cmath_categoryModelBayesian &m : r.models)
        ok(cmath_categoryModelBayesian_destruct(&m), "destruct of a model");
    ok(cstd_vector_cmath_featurePattern_destruct(&r.batch), "destruct of the batch");
    ok(cstd_vector_cmath_PDFMultivariateNormal_destruct(&r.densityList), "destruct of the density list");
    ok(cstd_vector_cmath_categoryModelBayesian_destruct(&r.modelList), "destruct of the model list");
    ok(cmath_classifierResult_destruct(&r.result), "destruct of the result");
    ok(cstd_vectord_destruct(&r.logs), "destruct");
    ok(cstd_vectord_destruct(&r.probabilities), "destruct");
    ok(cstd_vector_cmath_featurePatternShareable_destruct(&r.shared), "destruct of the shareable vector");
    int64_t after = 0;
    csys_memory_statistics(nullptr, &after);
    // Checked last, after each record has been released. A block lost by a copy, a failed call or
    // a destruct shows here, even when no single call reported anything.
    require(after == before, "blocks left allocated after every record was destructed");
    return 0;
}
