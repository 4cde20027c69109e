/*
 * Generates reproducible Gaussian data and trains the library's densities and models on it for the
 * benchmarks. Fixed seeds feed a generator, which draws a random distribution and then samples
 * from it, so the order of draws decides every value. Small owner types construct the library's C
 * structures, turn failed statuses into exceptions and destruct them on scope exit. Finished cases
 * are kept in static maps and handed out by reference, so callers share them. The maps have no
 * lock, so calls must not overlap between threads.
 */
#include "fixtures.hpp"

#include <cmath>
#include <map>
#include <tuple>

namespace bench {

// Only a negative status is a failure; zero and positive values pass.
void require(int32_t status, const char *what)
{
    if (status < 0)
        throw std::runtime_error(std::string(what) + " failed with status " + std::to_string(status));
}

// ---- Random numbers ----------------------------------------------------------

namespace {
// Advances x in place, so repeated calls on one seed give different words. The Rng constructor
// relies on this to fill its state.
uint64_t splitmix(uint64_t &x)
{
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
// k must lie between 1 and 63, since a shift by 64 is undefined; the callers here use 7 and 45.
uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
constexpr double kTwoPi = 6.283185307179586476925286766559;
} // namespace

Rng::Rng(uint64_t seed)
{
    for (uint64_t &s : s_)
        s = splitmix(seed);
}

uint64_t Rng::next()
{
    const uint64_t result = rotl(s_[1] * 5, 7) * 9;
    // Taken before s_[1] is changed below, because the later step needs the old value. The result
    // above likewise comes from the old state.
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
}

// Keeps the top 53 bits, as many as a double holds exactly, so the value lies in [0, 1) and never
// reaches 1.
double Rng::uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

// Box-Muller transform: two uniforms yield two independent normals, one returned now and the other
// kept for the next call. Every second call therefore draws nothing from next().
double Rng::normal()
{
    if (haveSpare_) {
        haveSpare_ = false;
        return spare_;
    }
    double u = 0.0;
    // A zero is redrawn because its logarithm would be minus infinity.
    do
        u = uniform();
    while (u == 0.0);
    const double v = uniform();
    const double r = std::sqrt(-2.0 * std::log(u));
    spare_ = r * std::sin(kTwoPi * v);
    haveSpare_ = true;
    return r * std::cos(kTwoPi * v);
}

// Draws a random mean and a lower triangular factor L; the covariance is L times its transpose.
// Diagonal entries are at least 1, so that covariance is positive definite.
Gaussian::Gaussian(int dim, Rng &rng, double meanSpread)
    : d(dim), mean(static_cast<size_t>(dim)), lower(static_cast<size_t>(dim) * static_cast<size_t>(dim), 0.0)
{
    // Shrinking with the dimension keeps a row's off-diagonal part small beside its diagonal. For
    // dim 4 the scale is 0.25, so the last row's three entries have an expected sum of squares of
    // 0.1875.
    const double offDiagonal = 0.5 / std::sqrt(static_cast<double>(dim));
    for (int i = 0; i < d; ++i) {
        mean[static_cast<size_t>(i)] = meanSpread * rng.normal();
        for (int j = 0; j < i; ++j)
            lower[static_cast<size_t>(i * d + j)] = offDiagonal * rng.normal();
        lower[static_cast<size_t>(i * d + i)] = 1.0 + rng.uniform();
    }
}

// Computes mean + L z with z a vector of d independent normals, which gives the covariance L times
// its transpose. out needs room for d values.
void Gaussian::sample(Rng &rng, double *out) const
{
    std::vector<double> z(static_cast<size_t>(d));
    for (double &x : z)
        x = rng.normal();
    for (int i = 0; i < d; ++i) {
        double s = mean[static_cast<size_t>(i)];
        for (int j = 0; j <= i; ++j)
            s += lower[static_cast<size_t>(i * d + j)] * z[static_cast<size_t>(j)];
        out[i] = s;
    }
}

// The distribution is drawn before the samples, so for the same d and seed a larger count only
// appends rows.
std::vector<std::vector<double>> gaussianSamples(int d, int count, uint64_t seed)
{
    Rng rng(seed);
    Gaussian g(d, rng, 1.0);
    std::vector<std::vector<double>> out(static_cast<size_t>(count), std::vector<double>(static_cast<size_t>(d)));
    for (auto &row : out)
        g.sample(rng, row.data());
    return out;
}

int DataShape::samples() const
{
    int n = 0;
    for (int c : classSizes)
        n += c;
    return n;
}

// The vector is static, so addresses of its elements can be kept by registered benchmarks.
const std::vector<DataShape> &dataShapes()
{
    static const std::vector<DataShape> shapes{
        {"iris", 4, {50, 50, 50}},
        {"wine", 13, {59, 71, 48}},
        {"breastCancer", 30, {212, 357}},
    };
    return shapes;
}

// The cache is keyed by name alone, so two shapes must not share a name. References stay valid
// because a map does not move its elements when it grows.
const LabelledData &labelledData(const DataShape &shape)
{
    static std::map<std::string, LabelledData> cache;
    LabelledData &data = cache[shape.name];
    // The lookup above inserts an empty entry on first use; empty values mean that the data still
    // has to be generated.
    if (!data.values.empty())
        return data;
    Rng rng(0xDA7A5E7u + static_cast<uint64_t>(shape.features));
    std::vector<double> x(static_cast<size_t>(shape.features));
    for (int c = 0; c < shape.classes(); ++c) {
        // Each class draws its distribution from the same generator just before its samples, so
        // changing one class size also changes the classes after it.
        const Gaussian g(shape.features, rng, 1.5);
        for (int i = 0; i < shape.classSizes[static_cast<size_t>(c)]; ++i) {
            g.sample(rng, x.data());
            data.values.push_back(x);
            data.labels.push_back(c);
        }
    }
    return data;
}

// ---- Owners ------------------------------------------------------------------

Pattern::Pattern() { require(cmath_featurePattern_construct(&p), "cmath_featurePattern_construct"); }

// Delegating to the default constructor completes the object first, so if an assignment below
// throws, the destructor still runs and releases p.
Pattern::Pattern(const std::vector<double> &values, const std::vector<double> &uncertainties,
                 const std::vector<int32_t> &invalid)
    : Pattern()
{
    require(cstd_vectord_assignElements(&p.values, values.data(), static_cast<intptr_t>(values.size())),
            "cstd_vectord_assignElements");
    require(cstd_vectord_assignElements(&p.uncertainties, uncertainties.data(),
                                        static_cast<intptr_t>(uncertainties.size())),
            "cstd_vectord_assignElements");
    require(cstd_vector32s_assignElements(&p.invalidFeatures, invalid.data(), static_cast<intptr_t>(invalid.size())),
            "cstd_vector32s_assignElements");
}

// The status is discarded because a destructor must not throw; the other owners do the same.
Pattern::~Pattern() { (void)cmath_featurePattern_destruct(&p); }

void Pattern::setValues(const double *values, int n)
{
    require(cstd_vectord_assignElements(&p.values, values, n), "cstd_vectord_assignElements");
}

Density::Density() { require(cmath_PDFMultivariateNormal_construct(&d), "cmath_PDFMultivariateNormal_construct"); }
Density::~Density() { (void)cmath_PDFMultivariateNormal_destruct(&d); }

PatternList::PatternList(intptr_t count)
{
    require(cstd_vector_cmath_featurePattern_construct(&v, count), "cstd_vector_cmath_featurePattern_construct");
}
// Delegation matters here as well: a failed assignment in the loop still destructs the list.
PatternList::PatternList(const std::vector<std::vector<double>> &rows) : PatternList(static_cast<intptr_t>(rows.size()))
{
    for (size_t i = 0; i < rows.size(); ++i)
        require(cstd_vectord_assignElements(&at(static_cast<intptr_t>(i))->values, rows[i].data(),
                                            static_cast<intptr_t>(rows[i].size())),
                "cstd_vectord_assignElements");
}
PatternList::~PatternList() { (void)cstd_vector_cmath_featurePattern_destruct(&v); }
// There is no bounds check; i must be below the count given at construction.
cmath_featurePattern *PatternList::at(intptr_t i) { return static_cast<cmath_featurePattern *>(v.data) + i; }

ModelList::ModelList(intptr_t count)
{
    require(cstd_vector_cmath_categoryModelBayesian_construct(&v, count),
            "cstd_vector_cmath_categoryModelBayesian_construct");
}
ModelList::~ModelList() { (void)cstd_vector_cmath_categoryModelBayesian_destruct(&v); }
cmath_categoryModelBayesian *ModelList::at(intptr_t i) { return static_cast<cmath_categoryModelBayesian *>(v.data) + i; }

Result::Result() { require(cmath_classifierResult_construct(&r), "cmath_classifierResult_construct"); }
Result::~Result() { (void)cmath_classifierResult_destruct(&r); }

void setFeatureSets(cmath_categoryModelBayesian *model, const std::vector<std::vector<int32_t>> &sets)
{
    cstd_vector_vector32 list;
    require(cstd_vector_vector32_construct(&list, static_cast<intptr_t>(sets.size())), "cstd_vector_vector32_construct");
    cstd_vector32 *begin = nullptr;
    // From here errors are carried in status instead of thrown by require, so that list is
    // destructed on failure too. Each later step runs only while status is not negative, and the
    // first failure is the one reported at the end.
    int32_t status = cstd_vector_vector32_getBegin(&list, &begin);
    for (size_t s = 0; status >= 0 && s < sets.size(); ++s) {
        std::vector<uint32_t> words(sets[s].begin(), sets[s].end());
        status = cstd_vector32_assignElements(&begin[s], words.data(), static_cast<intptr_t>(words.size()));
    }
    if (status >= 0)
        status = cmath_categoryModelBayesian_setDependentFeatureSets(model, &list);
    (void)cstd_vector_vector32_destruct(&list);
    require(status, "setting the dependent feature sets");
}

// Copies the density's row-pointer matrices into flat arrays, with covariance element (i, j) at i
// * n + j. The mean is stored as a single column, hence index 0 in each row.
Moments readMoments(const cmath_PDFMultivariateNormal &density)
{
    Moments m;
    m.n = density.mean.rows;
    const size_t n = static_cast<size_t>(m.n);
    m.mean.resize(n);
    m.covariance.resize(n * n);
    for (size_t i = 0; i < n; ++i) {
        m.mean[i] = density.mean.rowPointers[i][0];
        for (size_t j = 0; j < n; ++j)
            m.covariance[i * n + j] = density.covariance.rowPointers[i][j];
    }
    return m;
}

std::string shapeName(int K, int S, int f)
{
    return std::to_string(K) + "x" + std::to_string(S) + "x" + std::to_string(f);
}

// The fixed seed gives every caller with the same batch and d identical samples.
std::vector<std::vector<double>> updateSamples(int batch, int d) { return gaussianSamples(d, batch, 0xBA7C4u); }

std::string updateCaseName(int batch, int d) { return "update/" + std::to_string(batch) + "x" + std::to_string(d); }

// ---- Fixtures ----------------------------------------------------------------

namespace {
std::unique_ptr<DensityCase> buildDensityCase(int d)
{
    auto c = std::make_unique<DensityCase>();
    c->d = d;
    Rng rng(0x5EED0000u + static_cast<uint64_t>(d));
    Gaussian g(d, rng, 1.0);
    const int trainCount = 400;
    // All training samples are gathered first, as the density is trained by one batch update
    // rather than one pattern at a time.
    PatternList batch(trainCount);
    std::vector<double> x(static_cast<size_t>(d));
    for (int i = 0; i < trainCount; ++i) {
        g.sample(rng, x.data());
        require(cstd_vectord_assignElements(&batch.at(i)->values, x.data(), d), "cstd_vectord_assignElements");
    }
    require(cmath_PDFMultivariateNormal_updateWithDataNormalize(&c->density.d, &batch.v, 1.0),
            "cmath_PDFMultivariateNormal_updateWithDataNormalize");
    for (int i = 0; i < kPatterns; ++i) {
        g.sample(rng, x.data());
        std::vector<double> u(static_cast<size_t>(d));
        // The offset keeps each uncertainty at 0.05 or more; a draw of -1.2 gives 0.17.
        for (double &e : u)
            e = 0.05 + 0.1 * std::fabs(rng.normal());
        c->values.push_back(x);
        c->uncertainties.push_back(u);
        c->plain.push_back(std::make_unique<Pattern>(x, std::vector<double>{}, std::vector<int32_t>{}));
        // The invalid feature rotates with the pattern number, so different positions get covered:
        // with d = 4, pattern 6 marks feature 2.
        c->invalid1.push_back(std::make_unique<Pattern>(x, std::vector<double>{}, std::vector<int32_t>{i % d}));
        c->uncertain.push_back(std::make_unique<Pattern>(x, u, std::vector<int32_t>{}));
    }
    // The first full evaluation fills the cache; every later one reuses it.
    double v = 0.0;
    require(cmath_PDFMultivariateNormal_logValue(&c->density.d, &c->plain[0]->p, &v),
            "cmath_PDFMultivariateNormal_logValue");
    return c;
}
} // namespace

DensityCase &densityCase(int d)
{
    static std::map<int, std::unique_ptr<DensityCase>> cases;
    auto &slot = cases[d];
    // The slot is filled only after a successful build, so if building throws, the next call tries
    // again.
    if (!slot)
        slot = buildDensityCase(d);
    return *slot;
}

ModelCase::ModelCase(int k, int s, int fPerSet) : K(k), S(s), f(fPerSet), models(k)
{
    const int F = features();
    // The sets are consecutive and disjoint: with S = 2 and f = 3 they are {0, 1, 2} and {3, 4,
    // 5}.
    for (int set = 0; set < S; ++set) {
        std::vector<int32_t> idx;
        for (int j = 0; j < f; ++j)
            idx.push_back(set * f + j);
        sets.push_back(idx);
    }
    Rng rng(0xC1A55000u + static_cast<uint64_t>(K * 1000 + S * 100 + f));
    std::vector<Gaussian> classes;
    // All class distributions are drawn before any sample, so they do not depend on perClass.
    for (int c = 0; c < K; ++c)
        classes.emplace_back(F, rng, 1.5);

    // Enough samples per class for a well-determined covariance of every set.
    const int perClass = 200 + 4 * F;
    // One pattern is reused for all training samples; setValues replaces its values before each
    // adapt.
    Pattern sample;
    std::vector<double> x(static_cast<size_t>(F));
    for (int c = 0; c < K; ++c) {
        cmath_categoryModelBayesian *model = models.at(c);
        // Identifiers start at 101 and so differ from the class index. The training labels below
        // store the identifier, not c.
        model->identifier = 101 + c;
        setFeatureSets(model, sets);
        for (int i = 0; i < perClass; ++i) {
            classes[static_cast<size_t>(c)].sample(rng, x.data());
            sample.setValues(x.data(), F);
            require(cmath_categoryModelBayesian_adapt(model, &sample.p), "cmath_categoryModelBayesian_adapt");
            trainValues.push_back(x);
            trainLabels.push_back(model->identifier);
        }
    }
    // Test patterns take the classes in turn (with K = 3, patterns 0, 3 and 6 come from class 0)
    // and are fresh draws, not training samples.
    for (int i = 0; i < kPatterns; ++i) {
        classes[static_cast<size_t>(i % K)].sample(rng, x.data());
        values.push_back(x);
        patterns.push_back(std::make_unique<Pattern>(x, std::vector<double>{}, std::vector<int32_t>{}));
    }
    // One classification evaluates every density the full way and fills its cache.
    Result result;
    require(cmath_categoryModelBayesian_classify(&models.v, &patterns[0]->p, &result.r),
            "cmath_categoryModelBayesian_classify");
}

// Callers with the same K, S and f get the same trained object, so adapting its models would
// change what later callers measure.
ModelCase &modelCase(int K, int S, int f)
{
    static std::map<std::tuple<int, int, int>, std::unique_ptr<ModelCase>> cases;
    auto &slot = cases[std::make_tuple(K, S, f)];
    if (!slot)
        slot = std::make_unique<ModelCase>(K, S, f);
    return *slot;
}

} // namespace bench
