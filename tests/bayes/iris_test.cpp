// End to end on the Iris data set: category models adapted sample by sample,
// then the training samples classified, against an independent long-double
// evaluation of the same Gaussian models.
#include <mthb/mthb.h>

#include "datasets.hpp"
#include "models.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using testing_support::elements;
using testing_support::FeatureSets;
using testing_support::Model;
using testing_support::Models;
using testing_support::Pattern;
using testing_support::Result;

namespace {

constexpr int kFeatures = 4;
constexpr int kClasses = 3;
const long double kLn2Pi = std::log(2.0L * 3.14159265358979323846264338327950288L);

struct Sample {
    std::vector<double> values;
    int32_t label;
};

std::vector<Sample> readIris()
{
    const testing_support::LabelledData iris = testing_support::readLabelled(MTHB_TEST_DATA_DIR "/iris.csv");
    EXPECT_EQ(kFeatures, iris.features);
    std::vector<Sample> samples;
    for (size_t i = 0; i < iris.rows.size(); ++i)
        samples.push_back(Sample{iris.rows[i], iris.labels[i]});
    EXPECT_EQ(150u, samples.size());
    return samples;
}

// The reference Gaussian of one class over a list of features: mean and
// population covariance by plain sums in long double.
struct Reference {
    std::vector<int32_t> features;
    std::vector<long double> mean;
    std::vector<std::vector<long double>> covariance;

    Reference(const std::vector<Sample> &samples, int32_t label, std::vector<int32_t> set) : features(std::move(set))
    {
        const size_t p = features.size();
        mean.assign(p, 0);
        covariance.assign(p, std::vector<long double>(p, 0));
        long double count = 0;
        for (const Sample &s : samples)
            if (s.label == label) {
                count += 1;
                for (size_t i = 0; i < p; ++i)
                    mean[i] += s.values[static_cast<size_t>(features[i])];
            }
        for (long double &m : mean)
            m /= count;
        for (const Sample &s : samples)
            if (s.label == label)
                for (size_t i = 0; i < p; ++i)
                    for (size_t j = 0; j < p; ++j)
                        covariance[i][j] += (s.values[static_cast<size_t>(features[i])] - mean[i]) *
                                            (s.values[static_cast<size_t>(features[j])] - mean[j]);
        for (auto &row : covariance)
            for (long double &c : row)
                c /= count;
    }

    // ln N(x; mean, covariance) by Gaussian elimination with partial pivoting:
    // the solve gives the Mahalanobis term, the pivots the log-determinant.
    // scale receives the sum of the terms' magnitudes, the size of the rounding.
    long double logDensity(const std::vector<double> &x, long double &scale) const
    {
        const size_t p = features.size();
        std::vector<std::vector<long double>> a = covariance;
        std::vector<long double> d(p), y(p);
        for (size_t i = 0; i < p; ++i)
            d[i] = x[static_cast<size_t>(features[i])] - mean[i];
        std::vector<long double> b = d;
        long double logDet = 0;
        for (size_t k = 0; k < p; ++k) {
            size_t pivot = k;
            for (size_t i = k + 1; i < p; ++i)
                if (std::fabs(a[i][k]) > std::fabs(a[pivot][k]))
                    pivot = i;
            std::swap(a[k], a[pivot]);
            std::swap(b[k], b[pivot]);
            logDet += std::log(std::fabs(a[k][k]));
            for (size_t i = k + 1; i < p; ++i) {
                const long double factor = a[i][k] / a[k][k];
                for (size_t j = k; j < p; ++j)
                    a[i][j] -= factor * a[k][j];
                b[i] -= factor * b[k];
            }
        }
        for (size_t k = p; k-- > 0;) {
            long double sum = b[k];
            for (size_t j = k + 1; j < p; ++j)
                sum -= a[k][j] * y[j];
            y[k] = sum / a[k][k];
        }
        long double mahalanobis = 0;
        for (size_t i = 0; i < p; ++i)
            mahalanobis += d[i] * y[i];
        scale = static_cast<long double>(p) * kLn2Pi + std::fabs(mahalanobis) + std::fabs(logDet);
        return -0.5L * (static_cast<long double>(p) * kLn2Pi + mahalanobis + logDet);
    }
};

struct Outcome {
    int32_t agreements = 0;
    int32_t libraryCorrect = 0;
    int32_t referenceCorrect = 0;
};

// Adapts one model per class with the given sets, sample by sample, checks the
// learnt statistics and scores against the reference and classifies every
// training sample by both.
Outcome run(const std::vector<Sample> &samples, const FeatureSets &sets)
{
    Models models;
    std::vector<std::vector<Reference>> references(kClasses);
    for (int32_t c = 0; c < kClasses; ++c) {
        Model model(sets, c);
        for (const Sample &s : samples) {
            if (s.label == c) {
                EXPECT_EQ(0, model.adapt(s.values));
            }
        }
        for (size_t i = 0; i < sets.size(); ++i) {
            references[static_cast<size_t>(c)].emplace_back(samples, c, sets[i]);
            const Reference &ref = references[static_cast<size_t>(c)].back();
            const cmath_PDFMultivariateNormal &d = model.density(static_cast<int32_t>(i));
            EXPECT_EQ(50, d.sampleCount);
            // Fifty incremental merges of values below 10: the statistics agree
            // to well within 1e-12 of the largest element of their kind.
            const std::vector<double> mean = elements(d.mean), cov = elements(d.covariance);
            long double meanScale = 0, covScale = 0;
            for (size_t k = 0; k < ref.mean.size(); ++k) {
                meanScale = std::fmax(meanScale, std::fabs(ref.mean[k]));
                covScale = std::fmax(covScale, ref.covariance[k][k]);
            }
            for (size_t k = 0; k < ref.mean.size(); ++k) {
                EXPECT_NEAR(static_cast<double>(ref.mean[k]), mean[k], static_cast<double>(1e-12L * meanScale));
                for (size_t l = 0; l < ref.mean.size(); ++l)
                    EXPECT_NEAR(static_cast<double>(ref.covariance[k][l]), cov[k * ref.mean.size() + l],
                                static_cast<double>(1e-12L * covScale));
            }
        }
        models.add(model.m);
    }

    Outcome out;
    Result result;
    for (const Sample &s : samples) {
        Pattern p(s.values);
        EXPECT_EQ(0, cmath_categoryModelBayesian_classify(&models.v, &p.p, &result.r));
        const auto entries = result.entries();
        EXPECT_EQ(static_cast<size_t>(kClasses), entries.size());
        const int32_t predicted = entries.front().category;

        int32_t best = -1;
        long double bestScore = 0;
        for (int32_t c = 0; c < kClasses; ++c) {
            long double score = 0, scale = 0;
            for (const Reference &ref : references[static_cast<size_t>(c)]) {
                long double termScale = 0;
                score += ref.logDensity(s.values, termScale);
                scale += termScale;
            }
            double libraryScore = 0;
            EXPECT_EQ(0, cmath_categoryModelBayesian_matchScore(&models[c], &p.p, &libraryScore));
            // Covariances of condition number below 1e4: the double evaluation is
            // exact to about 1e-12 of the terms' magnitudes; 1e-9 leaves margin.
            EXPECT_NEAR(static_cast<double>(score), libraryScore, static_cast<double>(1e-9L * scale));
            if (best < 0 || score > bestScore) {
                best = c;
                bestScore = score;
            }
        }
        EXPECT_EQ(best, predicted) << "sample " << (&s - samples.data());
        out.agreements += best == predicted;
        out.libraryCorrect += predicted == s.label;
        out.referenceCorrect += best == s.label;
    }
    return out;
}

} // namespace

TEST(Iris, FullCovarianceAgreesWithTheReferenceOnEverySample)
{
    const std::vector<Sample> samples = readIris();
    const Outcome out = run(samples, {{0, 1, 2, 3}});
    EXPECT_EQ(150, out.agreements);
    EXPECT_EQ(out.referenceCorrect, out.libraryCorrect);
    EXPECT_GE(out.libraryCorrect, 140); // a class-wise Gaussian separates Iris well
    RecordProperty("resubstitutionCorrect", out.libraryCorrect);
    std::cout << "full covariance: " << out.libraryCorrect << " of 150 correct\n";
}

TEST(Iris, NaiveFormAgreesWithTheReferenceAndBeatsChance)
{
    const std::vector<Sample> samples = readIris();
    const Outcome out = run(samples, {{0}, {1}, {2}, {3}});
    EXPECT_EQ(150, out.agreements);
    EXPECT_EQ(out.referenceCorrect, out.libraryCorrect);
    EXPECT_GT(out.libraryCorrect, 50); // chance is one in three
    RecordProperty("resubstitutionCorrect", out.libraryCorrect);
    std::cout << "naive form: " << out.libraryCorrect << " of 150 correct\n";
}
