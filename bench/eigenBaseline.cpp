/*
 * Computes batch moments, running moments and Gaussian classification with Eigen, as a yardstick
 * for the library. Rows of samples first become Eigen matrices, which the moment types reduce to a
 * mean and a covariance in storage sized at construction. The classifier instead takes the moments
 * the library has already trained, factorises them once, and afterwards only reads its cached
 * inverses. Setup may therefore allocate and throw, while repeated calls with matching shapes work
 * in place.
 */
#include "eigenBaseline.hpp"

#if defined(MTHB_BENCH_EIGEN)

#include "eigenMoments.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace bench::eigen {

Eigen::MatrixXd toMatrix(const std::vector<std::vector<double>> &rows)
{
    const Eigen::Index n = static_cast<Eigen::Index>(rows.size());
    // The first row sets the width, so every row must hold at least that many values; no rows give
    // a 0 by 0 matrix.
    const Eigen::Index d = rows.empty() ? 0 : static_cast<Eigen::Index>(rows[0].size());
    Eigen::MatrixXd m(n, d);
    for (Eigen::Index i = 0; i < n; ++i)
        m.row(i) = Eigen::Map<const Eigen::RowVectorXd>(rows[static_cast<size_t>(i)].data(), d);
    return m;
}

std::vector<Eigen::MatrixXd> classMatrices(const LabelledData &data, int classes)
{
    std::vector<Eigen::MatrixXd> out;
    // The whole data set is scanned once per class, which keeps the samples in their original
    // order. A label outside 0 to classes - 1 is dropped.
    for (int c = 0; c < classes; ++c) {
        std::vector<std::vector<double>> rows;
        for (size_t i = 0; i < data.values.size(); ++i)
            if (data.labels[i] == c)
                rows.push_back(data.values[i]);
        out.push_back(toMatrix(rows));
    }
    return out;
}

BatchMoments::BatchMoments(Eigen::Index rows, Eigen::Index cols)
    : mean(cols), centred(rows, cols), covariance(cols, cols)
{
}

void BatchMoments::compute(const Eigen::MatrixXd &samples)
{
    batchMoments(samples, mean, centred, covariance);
}

// The zeros matter: the first addBatch already reads mean and covariance.
Running::Running(Eigen::Index rows, Eigen::Index cols)
    : mean(Eigen::VectorXd::Zero(cols)), covariance(Eigen::MatrixXd::Zero(cols, cols)), batch(rows, cols), delta(cols)
{
}

void Running::addBatch(const Eigen::MatrixXd &samples)
{
    batch.compute(samples);
    // These weights use the count before this batch. With 30 old and 10 new samples, the old
    // covariance is scaled by 0.75, the new one by 0.25, and the outer product by 300/1600 =
    // 0.1875. On the first batch m is 0, so the result is just the batch's own moments.
    const double m = static_cast<double>(count);
    const double b = static_cast<double>(samples.rows());
    const double total = m + b;
    // The difference needs the old mean, so it is taken before mean moves below.
    delta = batch.mean - mean;
    covariance *= m / total;
    covariance += (b / total) * batch.covariance;
    covariance.noalias() += (m * b / (total * total)) * delta * delta.transpose();
    mean += (b / total) * delta;
    count += samples.rows();
}

Moments toMoments(const Eigen::VectorXd &mean, const Eigen::MatrixXd &covariance)
{
    Moments m;
    m.n = static_cast<int>(mean.size());
    const size_t n = static_cast<size_t>(m.n);
    m.mean.assign(mean.data(), mean.data() + mean.size());
    m.covariance.resize(n * n);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            m.covariance[i * n + j] = covariance(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j));
    return m;
}

Classifier::Classifier(ModelCase &c)
{
    if (c.S != 1)
        throw std::runtime_error("eigen::Classifier: one feature set per model only");
    n_ = c.f;
    for (intptr_t k = 0; k < c.models.size(); ++k) {
        const cmath_categoryModelBayesian *model = c.models.at(k);
        // Only the first density is read, which is why the constructor rejects several feature
        // sets.
        const Moments m = readMoments(*static_cast<const cmath_PDFMultivariateNormal *>(model->densities.data));
        const Eigen::MatrixXd covariance =
            Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(
                m.covariance.data(), n_, n_);
        const Eigen::LLT<Eigen::MatrixXd> llt(covariance);
        if (llt.info() != Eigen::Success)
            throw std::runtime_error("eigen::Classifier: covariance not positive definite");
        Category category;
        category.identifier = model->identifier;
        category.mean = Eigen::Map<const Eigen::VectorXd>(m.mean.data(), n_);
        category.inverse = llt.solve(Eigen::MatrixXd::Identity(n_, n_));
        // The determinant is the squared product of the diagonal of the Cholesky factor, so its
        // logarithm is twice the sum of their logarithms. For a covariance with diagonal 4 and 9
        // the factor has 2 and 3, giving ln 36.
        const double logDeterminant = 2.0 * llt.matrixLLT().diagonal().array().log().sum();
        category.normalisation = static_cast<double>(n_) * baseline::kLn2Pi + logDeterminant;
        categories_.push_back(std::move(category));
    }
    // classify keeps one score per category in a Vector, whose in-place capacity is kMaxFeatures.
    if (categories_.size() > static_cast<size_t>(baseline::kMaxFeatures))
        throw std::runtime_error("eigen::Classifier: too many categories");
}

void Classifier::classify(const double *x, baseline::Entry *entries) const
{
    const Eigen::Map<const Eigen::VectorXd> sample(x, n_);
    const Eigen::Index k = static_cast<Eigen::Index>(categories_.size());
    Vector delta(n_), product(n_), scores(k);
    for (Eigen::Index i = 0; i < k; ++i) {
        const Category &c = categories_[static_cast<size_t>(i)];
        delta = sample - c.mean;
        product.noalias() = c.inverse * delta;
        scores[i] = -0.5 * (delta.dot(product) + c.normalisation);
    }
    // Shifting by the largest score keeps the sum at 1 or more. Scores of -1000 and -1001 would
    // both underflow to 0; shifted they become 1 and 0.368, then 0.731 and 0.269 after the
    // division.
    scores = (scores.array() - scores.maxCoeff()).exp();
    scores /= scores.sum();
    for (Eigen::Index i = 0; i < k; ++i)
        entries[i] = baseline::Entry{categories_[static_cast<size_t>(i)].identifier, scores[i]};
    std::sort(entries, entries + k,
              [](const baseline::Entry &a, const baseline::Entry &b) { return a.probability > b.probability; });
}

} // namespace bench::eigen

#endif
