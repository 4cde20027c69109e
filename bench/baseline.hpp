// Hand-written baselines: the arithmetic of each benchmarked operation as plain
// loops over plain arrays, with no call frame, no containers and no status
// words. They are the practical limit the library is measured against.
#pragma once

#include "fixtures.hpp"

#include <cstdint>
#include <vector>

namespace bench::baseline {

inline constexpr double kLn2Pi = 1.8378770664093453;
// The largest set of features any baseline works on (stack buffers).
inline constexpr int kMaxFeatures = 64;

// A Gaussian with its inverse covariance and log-determinant precomputed (by a
// Cholesky factorisation in long double, independently of the library).
struct Scorer {
    int n = 0;
    std::vector<double> mean;
    std::vector<double> inverse; // n x n, row-major
    double logDeterminant = 0.0;

    explicit Scorer(const Moments &m);
    // -0.5 (n ln 2 pi + d^T inverse d + logDeterminant), d = x - mean; the
    // product inverse * d first, then its dot product with d.
    double logValue(const double *x) const;
};

// The log density with features marginalised out and uncertainties widening
// the covariance: gathers the kept block of the covariance, adds u u^T when
// uncertainties are given (indexed by the full feature index), factorises it
// by Cholesky and solves; nothing is cached.
double logValueMarginal(const Moments &m, const double *x, const double *uncertainties,
                        const int32_t *invalid, int invalidCount);

// One category model as a hand-writer would hold it: its identifier and, per
// feature set, the indices and the precomputed scorer.
struct Model {
    int32_t identifier = 0;
    std::vector<std::vector<int32_t>> sets;
    std::vector<Scorer> scorers;
    double matchScore(const double *x) const;
};
std::vector<Model> modelsOf(ModelCase &c);

struct Entry {
    int32_t category;
    double probability;
};
// Scores every model, turns the scores into maximum-shifted normalised
// probabilities and sorts the entries by descending probability.
void classify(const std::vector<Model> &models, const double *x, Entry *entries);

// Exact incremental mean and population covariance, one sample at a time:
// mean' = mean + d/(m+1), cov' = cov*m/(m+1) + d d^T * m/(m+1)^2, d = x - mean.
struct Running {
    int n = 0;
    int64_t count = 0;
    std::vector<double> mean;
    std::vector<double> covariance; // n x n, row-major

    explicit Running(int dim);
    void add(const double *x);
    // The batch merge of the density's training update: two passes, the sum
    // of the samples then the scatter about the new mean.
    void addBatch(const std::vector<std::vector<double>> &samples);
};

} // namespace bench::baseline
