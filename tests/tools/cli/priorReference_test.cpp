// Cross-validation with the prior against an independent evaluation: class
// means and covariances by plain loops in long double, the prior folded in by
// the closed form of K pseudo-samples at the pooled mean with diagonal
// covariance, and a long-double log density by Gauss-Jordan elimination. It
// must predict the class mthb-classify predicts for every sample, in every
// fold, on Iris, Wine and digits.
#include "cliTesting.hpp"
#include "crossValidation.h"
#include "messages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace {

using Real = long double;

struct Data : cliTesting::ExampleData {
    using ExampleData::ExampleData;
    // Values are stored row by row: with 4 features, x(2, 1) is values[9]. The index is widened
    // before the multiplication so that it cannot overflow 32 bits, and the result is long double,
    // so the sums built on it are too.
    Real x(int32_t i, int32_t f) const { return d.values[static_cast<size_t>(i) * d.features + f]; }
};

// A normal density in long double: inverse and log-determinant by Gauss-Jordan.
struct Density {
    std::vector<Real> mean, inverse;
    Real logDeterminant = 0;
    size_t p = 0;

    // The matrix is taken by value because the elimination overwrites it. p may be read from mean
    // because members are initialized in the order of their declaration, and mean comes first.
    Density(std::vector<Real> m, std::vector<Real> a) : mean(std::move(m)), p(mean.size())
    {
        // Starts as the identity. Each row operation on a is repeated here, so when a has become
        // the identity this holds the inverse of the original matrix.
        inverse.assign(p * p, 0);
        for (size_t k = 0; k < p; ++k)
            inverse[k * p + k] = 1;
        for (size_t k = 0; k < p; ++k) {
            // Picks the row with the largest absolute value in the column, from the diagonal down,
            // which keeps the divisions accurate.
            size_t pivot = k;
            for (size_t r = k + 1; r < p; ++r)
                if (std::fabs(a[r * p + k]) > std::fabs(a[pivot * p + k]))
                    pivot = r;
            for (size_t c = 0; c < p; ++c) {
                std::swap(a[k * p + c], a[pivot * p + c]);
                std::swap(inverse[k * p + c], inverse[pivot * p + c]);
            }
            // Copied before the division, which turns this element itself into 1.
            const Real d = a[k * p + k];
            // The determinant is the product of the pivots up to a sign from row swaps, hence the
            // absolute value. For the rows (4, 2) and (2, 3) the pivots are 4 and 2, and the sum
            // is log 8.
            logDeterminant += std::log(std::fabs(d));
            for (size_t c = 0; c < p; ++c) {
                a[k * p + c] /= d;
                inverse[k * p + c] /= d;
            }
            for (size_t r = 0; r < p; ++r) {
                if (r == k)
                    continue;
                // Copied first, because the loop below sets this element to zero while the factor
                // is still needed.
                const Real f = a[r * p + k];
                for (size_t c = 0; c < p; ++c) {
                    a[r * p + c] -= f * a[k * p + c];
                    inverse[r * p + c] -= f * inverse[k * p + c];
                }
            }
        }
    }

    Real logValue(const std::vector<Real> &x) const
    {
        // The squared distance from the mean, weighted by the inverse covariance; it is zero at
        // the mean itself.
        Real q = 0;
        for (size_t a = 0; a < p; ++a)
            for (size_t b = 0; b < p; ++b)
                q += (x[a] - mean[a]) * inverse[a * p + b] * (x[b] - mean[b]);
        return -0.5L *
               (static_cast<Real>(p) * std::log(2 * 3.14159265358979323846264338327950288L) + q +
                logDeterminant);
    }
};

// Predicts the samples with train[i] == 0 (or all when everyTraining) from
// those with train[i] == 1: one joint set of the features that vary over the
// training samples, K pseudo-samples per class.
std::vector<int32_t> reference(const Data &data, const std::vector<uint8_t> &train, int32_t K,
                               cli_pooling pooling, bool everyTraining)
{
    const int32_t C = data.d.classes, F = data.d.features, N = data.d.rows;
    std::vector<int32_t> kept;
    // Finds the features that vary over the training samples. A constant one would have zero
    // variance in each class and a zero pooled variance too, so the matrix could not be inverted
    // whatever K is.
    for (int32_t f = 0; f < F; ++f) {
        bool varies = false;
        Real first = 0;
        bool seen = false;
        for (int32_t i = 0; i < N && !varies; ++i)
            if (train[i]) {
                // Compared before seen is set, so the first training sample is not measured
                // against the placeholder 0. For 5, 5, 7 the result is false, false, true, and the
                // loop ends there.
                varies = seen && data.x(i, f) != first;
                first = seen ? first : data.x(i, f);
                seen = true;
            }
        if (varies)
            kept.push_back(f);
    }
    const size_t p = kept.size();
    // Everything is indexed by position in kept, not by feature number: the mean is at c * p + a,
    // the covariance at (c * p + a) * p + b. The counts are Real, so dividing by them is no
    // integer division.
    std::vector<Real> n(C, 0), means(C * p, 0), covariances(C * p * p, 0), overall(p, 0);
    Real total = 0;
    for (int32_t i = 0; i < N; ++i)
        if (train[i]) {
            n[data.d.labels[i]] += 1;
            total += 1;
            for (size_t a = 0; a < p; ++a) {
                means[data.d.labels[i] * p + a] += data.x(i, kept[a]);
                overall[a] += data.x(i, kept[a]);
            }
        }
    // Needs at least one training sample of each class. With none, 0 / 0 gives NaN, which would
    // spread through the pooled variances into all densities.
    for (int32_t c = 0; c < C; ++c)
        for (size_t a = 0; a < p; ++a)
            means[c * p + a] /= n[c];
    for (auto &m : overall)
        m /= total;
    // A second pass, since the deviations need the finished class means.
    for (int32_t i = 0; i < N; ++i)
        if (train[i]) {
            const int32_t c = data.d.labels[i];
            for (size_t a = 0; a < p; ++a)
                for (size_t b = 0; b < p; ++b)
                    covariances[(c * p + a) * p + b] += (data.x(i, kept[a]) - means[c * p + a]) *
                                                        (data.x(i, kept[b]) - means[c * p + b]);
        }
    // Divides by the count, not by the count less one; the pooling and the closed form below build
    // on that.
    for (int32_t c = 0; c < C; ++c)
        for (size_t k = 0; k < p * p; ++k)
            covariances[c * p * p + k] /= n[c];
    // The pooled variances: about the overall mean, or about each class mean
    // (the latter falling back to the former where it is zero).
    std::vector<Real> variance(p, 0), spread(p, 0);
    for (size_t a = 0; a < p; ++a) {
        for (int32_t c = 0; c < C; ++c) {
            // The spread about the overall mean is the variance within a class plus the squared
            // distance of its mean. Two classes of equal size with means 0 and 2 and variance 1
            // each give 1 within the classes and 1 + 1 = 2 overall.
            const Real d = means[c * p + a] - overall[a];
            variance[a] += n[c] * covariances[(c * p + a) * p + a] / total;
            spread[a] += n[c] * (covariances[(c * p + a) * p + a] + d * d) / total;
        }
        // Zero within all classes means the feature differs only between them. The spread is then
        // positive, because constant features were left out above.
        if (pooling == CLI_POOLED_OVERALL || variance[a] == 0)
            variance[a] = spread[a];
    }
    std::vector<Density> densities;
    for (int32_t c = 0; c < C; ++c) {
        std::vector<Real> m(p), s(p * p);
        // With K = 0 the formulas reduce to the class's own mean and covariance.
        const Real k = K, nc = n[c], all = k + nc;
        for (size_t a = 0; a < p; ++a)
            m[a] = (nc * means[c * p + a] + k * overall[a]) / all;
        for (size_t a = 0; a < p; ++a)
            for (size_t b = 0; b < p; ++b) {
                const Real da = means[c * p + a] - overall[a], db = means[c * p + b] - overall[b];
                // The pooled variance enters the diagonal alone, the distance between the two
                // means all elements. Three samples at 4 and one pseudo-sample at 0, without
                // variance of their own, have mean 3 and variance 3 * 1 / 4 * 16 / 4 = 3, as
                // computed directly from 4, 4, 4, 0.
                s[a * p + b] = (nc * covariances[(c * p + a) * p + b] +
                                (a == b ? k * variance[a] : 0) + k * nc / all * da * db) /
                               all;
            }
        densities.emplace_back(m, s);
    }
    // Rows that are skipped as training samples keep -1, which is no class.
    std::vector<int32_t> predicted(N, -1);
    std::vector<Real> x(p);
    for (int32_t i = 0; i < N; ++i) {
        if (train[i] && !everyTraining)
            continue;
        for (size_t a = 0; a < p; ++a)
            x[a] = data.x(i, kept[a]);
        Real best = -INFINITY;
        for (int32_t c = 0; c < C; ++c) {
            const Real l = densities[c].logValue(x);
            // On a tie the lower class number stays. Densities alone are compared, so all classes
            // count as equally likely, however many samples each has.
            if (l > best) {
                best = l;
                predicted[i] = c;
            }
        }
    }
    return predicted;
}

struct Config {
    const char *file;
    int32_t prior;
    cli_pooling pooling;
};

TEST(PriorReference, CrossValidationPredictsAsTheIndependentEvaluation)
{
    const Config configs[] = {
        {"iris.csv", 3, CLI_POOLED_WITHIN_CLASS},   {"wine_data.csv", 3, CLI_POOLED_WITHIN_CLASS},
        {"digits.csv", 3, CLI_POOLED_WITHIN_CLASS}, {"iris.csv", 10, CLI_POOLED_OVERALL},
        {"wine_data.csv", 10, CLI_POOLED_OVERALL},  {"digits.csv", 10, CLI_POOLED_OVERALL},
        {"iris.csv", 0, CLI_POOLED_WITHIN_CLASS},   {"wine_data.csv", 0, CLI_POOLED_WITHIN_CLASS},
    };
    for (const auto &config : configs) {
        SCOPED_TRACE(std::string(config.file) + ", K = " + std::to_string(config.prior));
        Data data(config.file);
        cli_trainingOptions options{};
        options.prior = config.prior;
        options.pooling = config.pooling;
        cli_crossValidation cv;
        int code = 0;
        cliTesting::captureStderr(
            [&] { code = cli_crossValidate(&data.d, &options, 5, 1, nullptr, 0, &cv); });
        // Fatal, because the loops below read the arrays that cv holds only after a success.
        ASSERT_EQ(code, CLI_EXIT_OK);
        long agree = 0, correct = 0;
        for (int32_t f = 0; f < 5; ++f) {
            std::vector<uint8_t> train(data.d.rows);
            // The fold under test is held out and the reference learns from the other four, on the
            // same split as the cross-validation.
            for (int32_t i = 0; i < data.d.rows; ++i)
                train[i] = cv.fold[i] != f;
            const auto predicted = reference(data, train, config.prior, config.pooling, false);
            for (int32_t i = 0; i < data.d.rows; ++i)
                if (!train[i]) {
                    agree += predicted[i] == cv.predicted[i];
                    correct += predicted[i] == data.d.labels[i];
                    EXPECT_EQ(predicted[i], cv.predicted[i]) << "sample " << i;
                }
        }
        // Also shows that each sample was tested: one with a fold number outside 0 to 4 would
        // never be held out and would be missing from the count.
        EXPECT_EQ(agree, data.d.rows);
        // The number of correct predictions is printed for information; no expectation depends on
        // it.
        std::printf("%-14s K = %2d %-7s: %ld/%d correct\n", config.file, config.prior,
                    config.pooling == CLI_POOLED_OVERALL ? "overall" : "within", correct,
                    data.d.rows);
        cli_crossValidation_free(&cv);
    }
}

TEST(PriorReference, ResubstitutionOfTheDefaultPrior)
{
    for (const char *file : {"iris.csv", "wine_data.csv"}) {
        SCOPED_TRACE(file);
        Data data(file);
        cli_trainingOptions options{};
        options.prior = 3;
        options.pooling = CLI_POOLED_WITHIN_CLASS;
        cli_trainedClasses trained;
        int code = 0;
        cliTesting::captureStderr(
            [&] { code = cli_trainClasses(&data.d, nullptr, &options, nullptr, &trained); });
        ASSERT_EQ(code, CLI_EXIT_OK);
        std::vector<double> probabilities(static_cast<size_t>(data.d.rows) * data.d.classes);
        std::vector<int32_t> best(data.d.rows);
        ASSERT_GE(cmath_categoryModelBayesian_classifyBatch(&trained.models, data.d.values,
                                                            data.d.rows, data.d.features,
                                                            probabilities.data(), best.data()),
                  0);
        // All rows are training samples here, so the last argument must be true; with false each
        // row would be skipped and stay at -1.
        const auto predicted =
            reference(data, std::vector<uint8_t>(data.d.rows, 1), 3, CLI_POOLED_WITHIN_CLASS, true);
        long correct = 0;
        for (int32_t i = 0; i < data.d.rows; ++i) {
            EXPECT_EQ(predicted[i], best[i]) << "sample " << i;
            correct += predicted[i] == data.d.labels[i];
        }
        std::printf("%-14s resubstitution, K = 3 within: %ld/%d correct\n", file, correct,
                    data.d.rows);
        // Comes after the batch has filled best, the last use of the models.
        EXPECT_EQ(cli_trainedClasses_destruct(&trained), CLI_EXIT_OK);
    }
}

} // namespace
