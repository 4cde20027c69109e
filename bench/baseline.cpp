/*
 * Evaluates Gaussian log densities, ranks categories by probability and keeps running means and
 * covariances, all in plain loops. modelsOf turns each library model into a Model whose scorers
 * hold inverses prepared through cholesky; classify then calls matchScore, which sums logValue
 * over the feature sets. logValueMarginal stands apart and factorises the block it needs on each
 * call. The two update methods of Running share count, mean and covariance and can be mixed in any
 * order. Working buffers on the stack have fixed sizes based on kMaxFeatures, so dimensions and
 * the number of models must stay within it.
 */
#include "baseline.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace bench::baseline {

namespace {
// Cholesky factor (lower, row-major) of an n x n symmetric positive definite
// matrix, in long double.
std::vector<long double> cholesky(const std::vector<double> &a, int n)
{
    // Only the lower triangle of a is read, and entries above the diagonal of l stay zero. For
    // rows (4, 2) and (2, 5): l00 = 2, l10 = 2 / 2 = 1, l11 = sqrt(5 - 1 * 1) = 2.
    std::vector<long double> l(static_cast<size_t>(n) * static_cast<size_t>(n), 0.0L);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
            long double s = a[static_cast<size_t>(i * n + j)];
            for (int k = 0; k < j; ++k)
                s -= l[static_cast<size_t>(i * n + k)] * l[static_cast<size_t>(j * n + k)];
            if (i == j) {
                // Written as a negation so that a NaN pivot is rejected along with zero and
                // negative ones.
                if (!(s > 0.0L))
                    throw std::runtime_error("baseline: covariance not positive definite");
                l[static_cast<size_t>(i * n + i)] = std::sqrt(s);
            } else {
                l[static_cast<size_t>(i * n + j)] = s / l[static_cast<size_t>(j * n + j)];
            }
        }
    return l;
}
} // namespace

Scorer::Scorer(const Moments &m) : n(m.n), mean(m.mean), inverse(static_cast<size_t>(m.n) * static_cast<size_t>(m.n))
{
    const size_t dim = static_cast<size_t>(n);
    const std::vector<long double> l = cholesky(m.covariance, n);
    // The determinant is the product of the squared diagonal entries of L, hence the factor 2;
    // summing logarithms keeps that product from overflowing or underflowing.
    long double logDet = 0.0L;
    for (size_t i = 0; i < dim; ++i)
        logDet += 2.0L * std::log(l[i * dim + i]);
    logDeterminant = static_cast<double>(logDet);
    // inverse = L^-T L^-1, column by column: solve L y = e_j, then L^T z = y.
    std::vector<long double> y(dim), z(dim);
    for (size_t j = 0; j < dim; ++j) {
        for (size_t i = 0; i < dim; ++i) {
            long double s = (i == j) ? 1.0L : 0.0L;
            for (size_t k = 0; k < i; ++k)
                s -= l[i * dim + k] * y[k];
            y[i] = s / l[i * dim + i];
        }
        // The test comes before the decrement, so the body sees the unsigned i run from dim - 1
        // down to 0. L^T is read from l with its indices swapped.
        for (size_t i = dim; i-- > 0;) {
            long double s = y[i];
            for (size_t k = i + 1; k < dim; ++k)
                s -= l[k * dim + i] * z[k];
            z[i] = s / l[i * dim + i];
        }
        for (size_t i = 0; i < dim; ++i)
            inverse[i * dim + j] = static_cast<double>(z[i]);
    }
}

double Scorer::logValue(const double *x) const
{
    double d[kMaxFeatures];
    const double *mu = mean.data();
    for (int i = 0; i < n; ++i)
        d[i] = x[i] - mu[i];
    const double *inv = inverse.data();
    double r = 0.0;
    for (int i = 0; i < n; ++i) {
        const double *row = inv + i * n;
        double q = 0.0;
        for (int j = 0; j < n; ++j)
            q += row[j] * d[j];
        r += d[i] * q;
    }
    // For n = 1, mean 0, covariance 4 and x = 2: r = 2 * 0.25 * 2 = 1 and ln 4 = 1.386, giving
    // -0.5 * (1.838 + 1 + 1.386) = -2.112.
    return ((n * kLn2Pi + r) + logDeterminant) * -0.5;
}

double logValueMarginal(const Moments &m, const double *x, const double *uncertainties,
                        const int32_t *invalid, int invalidCount)
{
    int keep[kMaxFeatures];
    int p = 0;
    // Collects the kept indices in ascending order; duplicates in invalid change nothing, and with
    // invalidCount 0 the array is not read. For m.n = 3 and invalid {1}, keep is {0, 2} and p is
    // 2.
    for (int i = 0; i < m.n; ++i) {
        bool valid = true;
        for (int k = 0; k < invalidCount; ++k)
            valid = valid && invalid[k] != i;
        if (valid)
            keep[p++] = i;
    }
    // With every feature marginalised out the density is the empty product 1, whose logarithm is
    // 0.
    if (p == 0)
        return 0.0;
    // Packed with row stride p, not kMaxFeatures, and filled in the lower triangle only.
    double s[kMaxFeatures * kMaxFeatures];
    double d[kMaxFeatures];
    const int n = m.n;
    for (int a = 0; a < p; ++a) {
        const int ia = keep[a];
        d[a] = x[ia] - m.mean[static_cast<size_t>(ia)];
        const double *row = m.covariance.data() + ia * n;
        for (int b = 0; b <= a; ++b)
            s[a * p + b] = row[keep[b]];
        if (uncertainties)
            for (int b = 0; b <= a; ++b)
                s[a * p + b] += uncertainties[ia] * uncertainties[keep[b]];
    }
    // In-place Cholesky of the lower triangle, then forward substitution:
    // d^T S^-1 d = |L^-1 d|^2 and ln det S = 2 sum ln L_aa.
    double logDet = 0.0;
    // Entry (a, b) needs row b up to its diagonal and row a before column b; this order has both
    // ready, so each covariance entry can be overwritten by its factor entry.
    for (int a = 0; a < p; ++a) {
        for (int b = 0; b <= a; ++b) {
            double v = s[a * p + b];
            for (int k = 0; k < b; ++k)
                v -= s[a * p + k] * s[b * p + k];
            if (a == b) {
                v = std::sqrt(v);
                logDet += std::log(v);
            } else {
                v /= s[b * p + b];
            }
            s[a * p + b] = v;
        }
    }
    double r = 0.0;
    // Earlier entries of d already hold the solution when row a reads them. Summing the squares
    // gives the quadratic form without a back substitution.
    for (int a = 0; a < p; ++a) {
        double v = d[a];
        for (int k = 0; k < a; ++k)
            v -= s[a * p + k] * d[k];
        v /= s[a * p + a];
        d[a] = v;
        r += v * v;
    }
    return ((p * kLn2Pi + r) + 2.0 * logDet) * -0.5;
}

double Model::matchScore(const double *x) const
{
    double buffer[kMaxFeatures];
    double sum = 0.0;
    // sets[s] and scorers[s] belong together by position, and the buffer follows the order of the
    // indices in the set, which must be that of the scorer's mean. Adding the logarithms treats
    // the sets as independent.
    for (size_t s = 0; s < sets.size(); ++s) {
        const std::vector<int32_t> &idx = sets[s];
        for (size_t k = 0; k < idx.size(); ++k)
            buffer[k] = x[idx[k]];
        sum += scorers[s].logValue(buffer);
    }
    return sum;
}

std::vector<Model> modelsOf(ModelCase &c)
{
    std::vector<Model> out;
    for (intptr_t k = 0; k < c.models.size(); ++k) {
        const cmath_categoryModelBayesian *model = c.models.at(k);
        Model m;
        m.identifier = model->identifier;
        m.sets = c.sets;
        const auto *densities = static_cast<const cmath_PDFMultivariateNormal *>(model->densities.data);
        // The scorers follow the order of the densities, which must therefore line up with c.sets.
        // A covariance that is not positive definite makes the Scorer constructor throw.
        for (intptr_t s = 0; s < model->densities.size; ++s)
            m.scorers.emplace_back(readMoments(densities[s]));
        out.push_back(std::move(m));
    }
    return out;
}

void classify(const std::vector<Model> &models, const double *x, Entry *entries)
{
    const size_t k = models.size();
    // Indexed by model, not by feature, so at most kMaxFeatures models fit.
    double scores[kMaxFeatures];
    double top = -HUGE_VAL;
    for (size_t i = 0; i < k; ++i) {
        scores[i] = models[i].matchScore(x);
        top = std::max(top, scores[i]);
    }
    // Shifting by the top score makes the largest term exp(0) = 1, so very negative scores cannot
    // all underflow to a zero sum. Scores -1000 and -1001 become 1 and 0.368, then 0.731 and
    // 0.269.
    double sum = 0.0;
    for (size_t i = 0; i < k; ++i) {
        scores[i] = std::exp(scores[i] - top);
        sum += scores[i];
    }
    const double reciprocal = 1.0 / sum;
    for (size_t i = 0; i < k; ++i)
        entries[i] = Entry{models[i].identifier, scores[i] * reciprocal};
    // std::sort is not stable, so entries of equal probability may come out in either order.
    std::sort(entries, entries + k, [](const Entry &a, const Entry &b) { return a.probability > b.probability; });
}

Running::Running(int dim)
    : n(dim), mean(static_cast<size_t>(dim), 0.0), covariance(static_cast<size_t>(dim) * static_cast<size_t>(dim), 0.0)
{
}

void Running::add(const double *x)
{
    const double m = static_cast<double>(count);
    ++count;
    const double r = 1.0 / static_cast<double>(count);
    double d[kMaxFeatures];
    // d must be taken against the old mean, before that mean moves; the covariance step below
    // relies on it.
    for (int i = 0; i < n; ++i) {
        d[i] = x[i] - mean[static_cast<size_t>(i)];
        mean[static_cast<size_t>(i)] += d[i] * r;
    }
    // For the first sample m is 0, so a and b are 0 and the covariance is zero. Adding 4 after 2
    // gives d = 2, a = 0.5, b = 0.25 and covariance 2 * 0.25 * 2 = 1, the population variance of
    // the two.
    const double a = m * r;
    const double b = a * r;
    double *c = covariance.data();
    for (int i = 0; i < n; ++i) {
        const double di = d[i] * b;
        for (int j = 0; j < n; ++j)
            c[i * n + j] = c[i * n + j] * a + di * d[j];
    }
}

void Running::addBatch(const std::vector<std::vector<double>> &samples)
{
    const size_t dim = static_cast<size_t>(n);
    const double m = static_cast<double>(count);
    double sum[kMaxFeatures];
    // m * mean recovers the sum of the earlier samples, so they need not be stored.
    for (size_t i = 0; i < dim; ++i)
        sum[i] = m * mean[i];
    for (const auto &x : samples)
        for (size_t i = 0; i < dim; ++i)
            sum[i] += x[i];
    count += static_cast<int64_t>(samples.size());
    const double r = 1.0 / static_cast<double>(count);
    double mu[kMaxFeatures];
    for (size_t i = 0; i < dim; ++i)
        mu[i] = sum[i] * r;
    // The old statistics enter as m (cov + (mean - mu)(mean - mu)^T).
    double *c = covariance.data();
    // From here until the scaling by r, c holds a scatter sum, not a covariance. The old mean is
    // still needed, so it is replaced last. One old sample 2 merged with 4 and 6: mu = 4, the old
    // part gives 4, the new samples add 0 + 4, and 8 / 3 is the population variance.
    for (size_t i = 0; i < dim; ++i)
        for (size_t j = 0; j < dim; ++j)
            c[i * dim + j] = m * ((mean[i] - mu[i]) * (mean[j] - mu[j]) + c[i * dim + j]);
    double d[kMaxFeatures];
    for (const auto &x : samples) {
        for (size_t i = 0; i < dim; ++i)
            d[i] = x[i] - mu[i];
        for (size_t i = 0; i < dim; ++i)
            for (size_t j = 0; j < dim; ++j)
                c[i * dim + j] += d[i] * d[j];
    }
    for (size_t i = 0; i < dim * dim; ++i)
        c[i] *= r;
    for (size_t i = 0; i < dim; ++i)
        mean[i] = mu[i];
}

} // namespace bench::baseline
