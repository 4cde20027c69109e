// Data and records shared by the benchmarks: a seeded generator of
// well-conditioned Gaussians, small owners of mthb records, and the trained
// fixtures of every case (built once per process, then only read or scored).
#pragma once

#include <mthb/mthb.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

// Throws when a library call fails, naming the call; the benchmark that built
// the fixture reports it as an error instead of timing a broken case.
void require(int32_t status, const char *what);

// xoshiro256** seeded through splitmix64: the same stream on every platform.
class Rng {
public:
    explicit Rng(uint64_t seed);
    uint64_t next();
    double uniform(); // in [0, 1)
    double normal();  // standard normal (Box-Muller)

private:
    uint64_t s_[4];
    bool haveSpare_ = false;
    double spare_ = 0.0;
};

// A Gaussian over d features with covariance L L^T, L lower triangular with a
// diagonal in [1, 2] and small off-diagonal entries: condition numbers stay
// small at every d used here.
struct Gaussian {
    int d = 0;
    std::vector<double> mean;
    std::vector<double> lower; // d x d, row-major

    Gaussian(int dim, Rng &rng, double meanSpread);
    void sample(Rng &rng, double *out) const;
};

// Owners that construct a record on creation and destruct it on destruction.
struct Pattern {
    cmath_featurePattern p{};
    Pattern();
    Pattern(const std::vector<double> &values, const std::vector<double> &uncertainties,
            const std::vector<int32_t> &invalid);
    ~Pattern();
    Pattern(const Pattern &) = delete;
    Pattern &operator=(const Pattern &) = delete;
    void setValues(const double *values, int n);
};

struct Density {
    cmath_PDFMultivariateNormal d{};
    Density();
    ~Density();
    Density(const Density &) = delete;
    Density &operator=(const Density &) = delete;
};

// A value vector of patterns or models (the library's value vector families).
struct PatternList {
    cstd_vector v{};
    explicit PatternList(intptr_t count);
    // One pattern per row, its values the row's.
    explicit PatternList(const std::vector<std::vector<double>> &rows);
    ~PatternList();
    PatternList(const PatternList &) = delete;
    PatternList &operator=(const PatternList &) = delete;
    cmath_featurePattern *at(intptr_t i);
};

struct ModelList {
    cstd_vector v{};
    explicit ModelList(intptr_t count);
    ~ModelList();
    ModelList(const ModelList &) = delete;
    ModelList &operator=(const ModelList &) = delete;
    cmath_categoryModelBayesian *at(intptr_t i);
    intptr_t size() const { return v.size; }
};

struct Result {
    cmath_classifierResult r{};
    Result();
    ~Result();
    Result(const Result &) = delete;
    Result &operator=(const Result &) = delete;
};

// Sets the model's dependent feature sets: sets[s] lists the indices of set s.
void setFeatureSets(cmath_categoryModelBayesian *model, const std::vector<std::vector<int32_t>> &sets);

// Mean and covariance copied out of a trained density (row-major covariance).
struct Moments {
    int n = 0;
    std::vector<double> mean;
    std::vector<double> covariance;
};
Moments readMoments(const cmath_PDFMultivariateNormal &density);

// The number of patterns each scoring case cycles through.
inline constexpr int kPatterns = 64;

// One density trained on a batch of d-feature samples, with kPatterns test
// patterns in three forms: plain, one invalid feature (feature i mod d for
// pattern i), and with an uncertainty on every feature.
struct DensityCase {
    int d = 0;
    Density density;
    std::vector<std::vector<double>> values;        // kPatterns x d
    std::vector<std::vector<double>> uncertainties; // kPatterns x d
    std::vector<std::unique_ptr<Pattern>> plain, invalid1, uncertain;
};
DensityCase &densityCase(int d);

// K category models, each with S sets of f consecutive features (S*f features
// in all), adapted one sample at a time on samples of its own class Gaussian;
// the training samples are kept for OpenCV. Test patterns come from the classes
// in turn. The models' caches are filled before the case is returned.
struct ModelCase {
    int K = 0, S = 0, f = 0;
    int features() const { return S * f; }
    std::vector<std::vector<int32_t>> sets;
    ModelList models;
    std::vector<std::vector<double>> trainValues; // all classes, class k in rows [k*N, (k+1)*N)
    std::vector<int32_t> trainLabels;
    std::vector<std::vector<double>> values;      // kPatterns test samples
    std::vector<std::unique_ptr<Pattern>> patterns;
    ModelCase(int k, int s, int fPerSet);
};
ModelCase &modelCase(int K, int S, int f);

// The shape of a labelled data set: the name its cases carry, the number of
// features and the number of samples of each class (the sizes of the real
// data sets; the samples themselves are random).
struct DataShape {
    std::string name;
    int features = 0;
    std::vector<int> classSizes;
    int samples() const;
    int classes() const { return static_cast<int>(classSizes.size()); }
};
// Iris (4 features; 50, 50, 50), Wine (13; 59, 71, 48) and breast cancer
// (30; 212, 357).
const std::vector<DataShape> &dataShapes();

// Samples of a data shape, one Gaussian per class (means spread apart), class
// after class as the data set files list them; the same for every call.
struct LabelledData {
    std::vector<std::vector<double>> values;
    std::vector<int> labels; // 0 .. classes - 1
};
const LabelledData &labelledData(const DataShape &shape);

// Labelled training samples of one case's shape (used by the adapt and update
// benchmarks, which train afresh on every run).
std::vector<std::vector<double>> gaussianSamples(int d, int count, uint64_t seed);

std::string shapeName(int K, int S, int f);

// ---- Shapes of the cases, shared by the registrations and the self-check ----

struct ModelShape {
    int K, S, f;
};
inline constexpr ModelShape kMatchScoreShapes[] = {{3, 1, 4}, {3, 1, 13}, {3, 1, 30}, {10, 3, 4}};
// The shapes of Iris, Wine and breast cancer (one set of all features), three
// classes of 30 features, and ten models of three sets of four. Eigen and
// OpenCV run beside the shapes of one set.
inline constexpr ModelShape kClassifyShapes[] = {{3, 1, 4}, {3, 1, 13}, {2, 1, 30}, {3, 1, 30}, {10, 3, 4}};

// The batch update: kUpdateBatch samples of d features, d in kUpdateFeatures.
inline constexpr int kUpdateBatch = 1000;
inline constexpr int kUpdateFeatures[] = {8, 30};
std::vector<std::vector<double>> updateSamples(int batch, int d);
std::string updateCaseName(int batch, int d); // "update/<batch>x<d>"

} // namespace bench
