// Eigen baselines: the same operations as a competent Eigen user writes them,
// with every matrix and vector sized before the timed loop, so that the loop
// itself never allocates (mthb_bench_eigen_nomalloc checks that). Built only
// when Eigen is found (MTHB_BENCH_EIGEN).
#pragma once

#if defined(MTHB_BENCH_EIGEN)

#include "baseline.hpp"
#include "fixtures.hpp"

#include <Eigen/Cholesky>
#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace bench::eigen {

// A vector of dynamic size stored in place, up to the baselines' largest set.
using Vector = Eigen::Matrix<double, Eigen::Dynamic, 1, 0, baseline::kMaxFeatures, 1>;

// Samples as the rows of a data matrix, Eigen's usual layout.
Eigen::MatrixXd toMatrix(const std::vector<std::vector<double>> &rows);

// One matrix of samples per class of a labelled data set (class c in [c]).
std::vector<Eigen::MatrixXd> classMatrices(const LabelledData &data, int classes);

// Mean and population covariance of the rows of a batch of fixed size
// (eigenMoments.hpp).
struct BatchMoments {
    Eigen::VectorXd mean;
    Eigen::MatrixXd centred;
    Eigen::MatrixXd covariance;

    BatchMoments(Eigen::Index rows, Eigen::Index cols);
    void compute(const Eigen::MatrixXd &samples);
};

// Statistics fed one batch at a time: the moments of the batch, then the exact
// merge with those so far (m old samples, b new ones, delta the difference of
// the means): mean += delta b/(m+b),
// covariance = (m covariance + b batch covariance)/(m+b) + delta delta^T m b/(m+b)^2.
struct Running {
    int64_t count = 0;
    Eigen::VectorXd mean;
    Eigen::MatrixXd covariance;
    BatchMoments batch;
    Eigen::VectorXd delta;

    Running(Eigen::Index rows, Eigen::Index cols);
    void addBatch(const Eigen::MatrixXd &samples);
};

// Moments copied out of Eigen's, to compare with the library's.
Moments toMoments(const Eigen::VectorXd &mean, const Eigen::MatrixXd &covariance);

// The categories of a case of one feature set each, with the inverse
// covariance and the normalisation n ln 2 pi + ln det S computed once (by
// Eigen's LLT of the library's trained covariance). A pattern is scored with
// delta = x - mu, S^-1 delta by a matrix-vector product and their dot product;
// the scores become max-shifted normalised probabilities, sorted by descending
// probability.
class Classifier {
public:
    explicit Classifier(ModelCase &c);
    void classify(const double *x, baseline::Entry *entries) const;
    int size() const { return static_cast<int>(categories_.size()); }

private:
    struct Category {
        int32_t identifier = 0;
        Vector mean;
        Eigen::MatrixXd inverse;
        double normalisation = 0.0;
    };
    Eigen::Index n_ = 0;
    std::vector<Category> categories_;
};

} // namespace bench::eigen

#endif
