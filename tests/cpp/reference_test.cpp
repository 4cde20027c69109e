// The figures of the examples against an independent evaluation: on the Iris
// and Wine data, class means and population covariances computed by plain
// loops in long double and a long-double log density by Gauss-Jordan
// elimination must predict the same class as mthb for every sample, both on
// the training samples themselves and under the stratified cross-validation
// of mthb-classify (same folds, same seed).
#include "dataset.h"
#include <mthb/mthb.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

namespace {

using Set = std::vector<int32_t>;
using Sets = std::vector<Set>;

struct Data {
    dataset d{};
    explicit Data(const std::string &name)
    {
        char message[512] = "";
        const std::string path = std::string(MTHB_TEST_DATA_DIR) + "/" + name;
        EXPECT_EQ(0, dataset_read(path.c_str(), &d, message, sizeof message)) << message;
    }
    ~Data() { dataset_free(&d); }
    Data(const Data &) = delete;
    Data &operator=(const Data &) = delete;
    const double *row(int32_t i) const { return d.values + static_cast<std::size_t>(i) * d.features; }
    mthb::Pattern pattern(int32_t i) const
    {
        return mthb::Pattern(std::vector<double>(row(i), row(i) + d.features));
    }
};

// A normal density over one feature set, fitted and evaluated in long double.
struct ReferenceDensity {
    Set set;
    std::vector<long double> mean;
    std::vector<long double> inverse; // p x p, row-major
    long double logDeterminant = 0.0L;

    ReferenceDensity(const Data &data, const std::vector<int32_t> &members, const Set &features)
        : set(features), mean(features.size(), 0.0L)
    {
        const std::size_t p = set.size();
        std::vector<long double> covariance(p * p, 0.0L);
        for (int32_t i : members)
            for (std::size_t a = 0; a < p; ++a)
                mean[a] += data.row(i)[set[a]];
        for (auto &m : mean)
            m /= static_cast<long double>(members.size());
        for (int32_t i : members)
            for (std::size_t a = 0; a < p; ++a)
                for (std::size_t b = 0; b < p; ++b)
                    covariance[a * p + b] +=
                        (data.row(i)[set[a]] - mean[a]) * (data.row(i)[set[b]] - mean[b]);
        for (auto &c : covariance)
            c /= static_cast<long double>(members.size()); // population covariance
        invert(covariance, p);
    }

    // Gauss-Jordan elimination with partial pivoting; the log-determinant is
    // the sum of the logs of the pivots' magnitudes (the covariance is positive
    // definite, so the determinant is positive).
    void invert(std::vector<long double> a, std::size_t p)
    {
        inverse.assign(p * p, 0.0L);
        for (std::size_t k = 0; k < p; ++k)
            inverse[k * p + k] = 1.0L;
        for (std::size_t k = 0; k < p; ++k) {
            std::size_t pivot = k;
            for (std::size_t r = k + 1; r < p; ++r)
                if (std::fabs(a[r * p + k]) > std::fabs(a[pivot * p + k]))
                    pivot = r;
            for (std::size_t c = 0; c < p; ++c) {
                std::swap(a[k * p + c], a[pivot * p + c]);
                std::swap(inverse[k * p + c], inverse[pivot * p + c]);
            }
            const long double d = a[k * p + k];
            logDeterminant += std::log(std::fabs(d));
            for (std::size_t c = 0; c < p; ++c) {
                a[k * p + c] /= d;
                inverse[k * p + c] /= d;
            }
            for (std::size_t r = 0; r < p; ++r) {
                if (r == k)
                    continue;
                const long double f = a[r * p + k];
                for (std::size_t c = 0; c < p; ++c) {
                    a[r * p + c] -= f * a[k * p + c];
                    inverse[r * p + c] -= f * inverse[k * p + c];
                }
            }
        }
    }

    // The log density at x; *scale receives the sum of the magnitudes of its
    // three terms, the scale against which a deviation is judged.
    long double logValue(const double *x, long double *scale) const
    {
        const std::size_t p = set.size();
        const long double ln2pi = std::log(2.0L * std::acos(-1.0L));
        long double q = 0.0L;
        for (std::size_t a = 0; a < p; ++a)
            for (std::size_t b = 0; b < p; ++b)
                q += (x[set[a]] - mean[a]) * inverse[a * p + b] * (x[set[b]] - mean[b]);
        *scale += 0.5L * (p * ln2pi + std::fabs(q) + std::fabs(logDeterminant));
        return -0.5L * (p * ln2pi + q + logDeterminant);
    }
};

enum class Mode { models, densities };

struct Case {
    const char *file;
    const char *setsName; // "all" or "naive"
    Mode mode;
    int32_t folds; // 0: train and test on every sample
};

Sets makeSets(const char *name, int32_t features)
{
    Set all(static_cast<std::size_t>(features));
    std::iota(all.begin(), all.end(), 0);
    if (std::string(name) == "all")
        return {all};
    Sets naive;
    for (int32_t f : all)
        naive.push_back({f});
    return naive;
}

// Double evaluation of a p x p inverse loses about cond * eps relative to the
// scale of the terms; mthc equilibrates before factoring, and the deviations
// seen on these data sets stay below 1e-14 of the scale, so 1e-11 of the scale
// bounds them with three orders of margin.
constexpr long double relativeTolerance = 1e-11L;

TEST(ReferenceTest, mthbPredictsTheReferenceClassForEverySample)
{
    const Case cases[] = {
        {"iris.csv", "all", Mode::models, 0},      {"iris.csv", "all", Mode::models, 5},
        {"iris.csv", "naive", Mode::models, 5},    {"iris.csv", "all", Mode::densities, 5},
        {"wine_data.csv", "all", Mode::models, 5}, {"wine_data.csv", "naive", Mode::models, 5},
        {"wine_data.csv", "all", Mode::densities, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " sets " + c.setsName +
                     (c.mode == Mode::models ? " models" : " densities") + " folds " +
                     std::to_string(c.folds));
        Data data(c.file);
        ASSERT_GT(data.d.rows, 0);
        const int32_t N = data.d.rows, C = data.d.classes;
        const Sets sets = makeSets(c.setsName, data.d.features);
        std::vector<int32_t> fold(static_cast<std::size_t>(N), 0);
        const int32_t folds = c.folds == 0 ? 1 : c.folds;
        if (c.folds > 0) {
            ASSERT_EQ(0, dataset_assignFolds(&data.d, c.folds, 1, fold.data()));
        }

        int32_t correct = 0, agree = 0;
        long double worst = 0.0L;
        for (int32_t f = 0; f < folds; ++f) {
            auto training = [&](int32_t i) { return c.folds == 0 || fold[static_cast<std::size_t>(i)] != f; };
            auto testing = [&](int32_t i) { return c.folds == 0 || fold[static_cast<std::size_t>(i)] == f; };

            // The reference: one long-double density per class and set.
            std::vector<std::vector<ReferenceDensity>> reference(static_cast<std::size_t>(C));
            for (int32_t k = 0; k < C; ++k) {
                std::vector<int32_t> members;
                for (int32_t i = 0; i < N; ++i)
                    if (training(i) && data.d.labels[i] == k)
                        members.push_back(i);
                for (const Set &set : sets)
                    reference[static_cast<std::size_t>(k)].emplace_back(data, members, set);
            }

            // mthb: category models taught sample by sample, or densities
            // trained with one batch per class.
            mthb::CategoryModels models;
            mthb::Densities densities;
            for (int32_t k = 0; k < C; ++k) {
                if (c.mode == Mode::models) {
                    models.pushBack(mthb::CategoryModel(k, sets));
                } else {
                    mthb::Patterns batch;
                    for (int32_t i = 0; i < N; ++i)
                        if (training(i) && data.d.labels[i] == k)
                            batch.pushBack(data.pattern(i));
                    mthb::Density density(k);
                    density.update(batch);
                    densities.pushBack(density);
                }
            }
            if (c.mode == Mode::models)
                for (int32_t i = 0; i < N; ++i)
                    if (training(i))
                        mthb::check(cmath_categoryModelBayesian_adapt(
                                        &models[static_cast<std::size_t>(data.d.labels[i])], data.pattern(i).get()),
                                    "cmath_categoryModelBayesian_adapt");

            mthb::ClassifierResult result;
            for (int32_t i = 0; i < N; ++i) {
                if (!testing(i))
                    continue;
                const mthb::Pattern pattern = data.pattern(i);
                int32_t expected = -1;
                long double best = 0.0L;
                for (int32_t k = 0; k < C; ++k) {
                    long double score = 0.0L, scale = 0.0L;
                    for (const ReferenceDensity &r : reference[static_cast<std::size_t>(k)])
                        score += r.logValue(data.row(i), &scale);
                    double actual = 0.0;
                    if (c.mode == Mode::models)
                        mthb::check(cmath_categoryModelBayesian_matchScore(&models[static_cast<std::size_t>(k)],
                                                                           pattern.get(), &actual),
                                    "cmath_categoryModelBayesian_matchScore");
                    else
                        mthb::check(cmath_PDFMultivariateNormal_logValue(&densities[static_cast<std::size_t>(k)],
                                                                         pattern.get(), &actual),
                                    "cmath_PDFMultivariateNormal_logValue");
                    const long double deviation = std::fabs(actual - score) / scale;
                    worst = std::max(worst, deviation);
                    EXPECT_LE(deviation, relativeTolerance) << "sample " << i << " class " << k;
                    if (expected < 0 || score > best) {
                        expected = k;
                        best = score;
                    }
                }
                if (c.mode == Mode::models)
                    mthb::classify(models, pattern, result);
                else
                    mthb::classify(densities, pattern, result);
                EXPECT_EQ(expected, result.best()) << "sample " << i;
                agree += expected == result.best();
                correct += result.best() == data.d.labels[i];
            }
        }
        EXPECT_EQ(N, agree);
        EXPECT_GT(correct * C, N) << "no better than chance";
        std::printf("[ figure ] %-13s sets %-5s %-9s %s: %d of %d correct (%.1f%%), "
                    "largest relative deviation %.1Le\n",
                    c.file, c.setsName, c.mode == Mode::models ? "models" : "densities",
                    c.folds ? (std::to_string(c.folds) + "-fold CV").c_str() : "resubstitution", correct, N,
                    100.0 * correct / N, worst);
    }
}

} // namespace
