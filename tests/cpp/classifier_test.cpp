// Tests of mthb::Classifier: its probabilities against the category-model path
// written with the C interface alone, class priors and the prior of
// pseudo-samples against closed forms, the class and feature of a singular
// covariance named (as text and as the failure record), dropped features,
// partialFit against fit, the stored file, copies and the errors of bad input.
#include <mthb/mthb.hpp>

#include "datasets.hpp"
#include "faultWalk.hpp"
#include "models.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using testing_support::FeatureSets;
using testing_support::LabelledData;
using Rows = std::vector<std::vector<double>>;
using Sets = mthb::Classifier::Sets;

LabelledData dataset(const std::string &name)
{
    return testing_support::readLabelled(std::string(MTHB_TEST_DATA_DIR) + "/" + name);
}

std::string tempPath(const std::string &name)
{
    return ::testing::TempDir() + "mthb_classifier_" + std::to_string(getpid()) + "_" + name;
}

bool exists(const std::string &path) { return std::ifstream(path).good(); }

bool sameBits(const std::vector<double> &a, const std::vector<double> &b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Expects an mthb::Error of status whose message holds every one of parts.
template <class F> void expectError(F &&call, int32_t status, const std::vector<std::string> &parts)
{
    try {
        call();
        ADD_FAILURE() << "no mthb::Error thrown";
    } catch (const mthb::Error &e) {
        EXPECT_EQ(status, e.status()) << e.what();
        for (const std::string &part : parts)
            EXPECT_NE(std::string::npos, std::string(e.what()).find(part)) << "'" << part << "' not in: " << e.what();
    }
}

// The Error that call throws; one of status 0 (after a test failure) when it
// throws none.
template <class F> mthb::Error thrown(F &&call)
{
    try {
        call();
    } catch (const mthb::Error &e) {
        return e;
    }
    ADD_FAILURE() << "no mthb::Error thrown";
    return mthb::Error(0, "nothing");
}

// The category-model path of the C interface: one model per class (labels
// 0..K-1), adapted sample by sample in the order of the rows; each row
// classified and the ranked result put back into class order, and scored by
// every model.
struct Reference {
    Rows probabilities, logLikelihoods;
    std::vector<int32_t> labels;
};

Reference reference(const LabelledData &data, const FeatureSets &sets)
{
    testing_support::Models models;
    for (int32_t c = 0; c < data.classes; ++c) {
        testing_support::Model m(sets, c);
        for (std::size_t i = 0; i < data.rows.size(); ++i) {
            if (data.labels[i] == c) {
                EXPECT_EQ(0, m.adapt(data.rows[i]));
            }
        }
        models.add(m.m);
    }
    Reference out;
    testing_support::Result result;
    for (const std::vector<double> &row : data.rows) {
        testing_support::Pattern pattern(row);
        EXPECT_EQ(0, cmath_categoryModelBayesian_classify(&models.v, &pattern.p, &result.r));
        const std::vector<cmath_categoryResult> ranked = result.entries();
        std::vector<double> p(static_cast<std::size_t>(data.classes)), l(p.size());
        for (const cmath_categoryResult &entry : ranked)
            p[static_cast<std::size_t>(entry.category)] = entry.probability;
        for (int32_t c = 0; c < data.classes; ++c)
            EXPECT_EQ(0, cmath_categoryModelBayesian_matchScore(&models[c], &pattern.p,
                                                                &l[static_cast<std::size_t>(c)]));
        out.probabilities.push_back(p);
        out.logLikelihoods.push_back(l);
        out.labels.push_back(ranked.front().category);
    }
    return out;
}

FeatureSets range(int32_t from, int32_t to)
{
    FeatureSets s(1);
    for (int32_t f = from; f < to; ++f)
        s[0].push_back(f);
    return s;
}

TEST(ClassifierTest, agreesWithTheCategoryModelPathOfTheCInterface)
{
    struct Case {
        const char *file;
        Sets sets;
        FeatureSets groups; // for Sets::groups
    };
    const Case cases[] = {
        {"iris.csv", Sets::joint, {}},
        {"iris.csv", Sets::naive, {}},
        {"iris.csv", Sets::groups, {{0, 1}, {2, 3}}},
        {"wine_data.csv", Sets::joint, {}},
        {"wine_data.csv", Sets::naive, {}},
        {"wine_data.csv", Sets::groups, {{0, 1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " sets " + std::to_string(static_cast<int>(c.sets)));
        const LabelledData data = dataset(c.file);
        FeatureSets sets = c.groups;
        if (c.sets == Sets::joint)
            sets = range(0, data.features);
        if (c.sets == Sets::naive)
            for (int32_t f = 0; f < data.features; ++f)
                sets.push_back({f});
        const Reference ref = reference(data, sets);

        mthb::Classifier::Options options;
        options.sets = c.sets;
        options.groups = c.groups;
        options.priorStrength = 0; // the C path below has no prior
        mthb::Classifier classifier(options);
        classifier.fit(data.rows, data.labels);
        EXPECT_EQ((std::vector<int32_t>{0, 1, 2}), classifier.classes());
        EXPECT_EQ(sets, classifier.featureSets());
        EXPECT_TRUE(classifier.droppedFeatures().empty());

        const mthb::Matrix p = classifier.predictProba(data.rows);
        const mthb::Matrix l = classifier.logLikelihoods(data.rows);
        ASSERT_EQ(data.rows.size(), p.rows());
        ASSERT_EQ(3u, p.cols());
        for (std::size_t i = 0; i < data.rows.size(); ++i)
            for (std::size_t k = 0; k < 3; ++k) {
                EXPECT_NEAR(ref.probabilities[i][k], p(i, k), 1e-12) << "row " << i;
                EXPECT_NEAR(ref.logLikelihoods[i][k], l(i, k), 1e-12 * std::max(1.0, std::fabs(l(i, k))));
            }
        EXPECT_EQ(ref.labels, classifier.predict(data.rows));
    }
}

// p_k = p_k(no prior) pi_k / sum_j p_j(no prior) pi_j, on Iris with unequal
// class sizes (50, 20, 35), so that the frequencies are not uniform.
TEST(ClassifierTest, classPriorsScaleTheProbabilitiesAsTheClosedFormSays)
{
    const LabelledData iris = dataset("iris.csv");
    Rows rows;
    std::vector<int32_t> labels;
    int taken[3] = {0, 0, 0};
    const int keep[3] = {50, 20, 35};
    for (std::size_t i = 0; i < iris.rows.size(); ++i) {
        const int32_t c = iris.labels[i];
        if (taken[c]++ < keep[c]) {
            rows.push_back(iris.rows[i]);
            labels.push_back(c);
        }
    }
    mthb::Classifier classifier;
    classifier.fit(rows, labels);
    // Far samples have log-likelihoods of about -1e4 to -1e6, whose
    // exponentials underflow unless the largest is shifted to 0 first.
    const Rows probes = [&] {
        Rows all = iris.rows;
        all.push_back({30.0, 3.0, 1.5, 0.3});
        all.push_back({-40.0, 90.0, 60.0, -20.0});
        return all;
    }();
    const mthb::Matrix none = classifier.predictProba(probes);
    const std::vector<int32_t> plain = classifier.predict(probes);
    EXPECT_EQ((std::vector<int64_t>{50, 20, 35}), classifier.sampleCounts());

    auto expectScaled = [&](const std::vector<long double> &prior) {
        const mthb::Matrix p = classifier.predictProba(probes);
        const std::vector<int32_t> predicted = classifier.predict(probes);
        for (std::size_t i = 0; i < probes.size(); ++i) {
            long double sum = 0.0L;
            for (std::size_t k = 0; k < 3; ++k)
                sum += none(i, k) * prior[k];
            std::size_t best = 0;
            for (std::size_t k = 0; k < 3; ++k) {
                const long double expected = none(i, k) * prior[k] / sum;
                EXPECT_NEAR(static_cast<double>(expected), p(i, k), 1e-12) << "row " << i;
                if (none(i, k) * prior[k] > none(i, best) * prior[best])
                    best = k;
            }
            EXPECT_EQ(static_cast<int32_t>(best), predicted[i]) << "row " << i;
        }
        return predicted;
    };
    classifier.setClassPriors(mthb::Classifier::ClassPriors::frequencies);
    expectScaled({50.0L, 20.0L, 35.0L});
    classifier.setClassPriors(std::map<int32_t, double>{{0, 0.2}, {1, 0.5}, {2, 0.3}});
    const mthb::Matrix given = classifier.predictProba(probes);
    expectScaled({0.2L, 0.5L, 0.3L});
    classifier.setClassPriors(std::vector<double>{0.2, 0.5, 0.3}); // priors[label]
    EXPECT_TRUE(sameBits(given.values(), classifier.predictProba(probes).values()));
    // A strong prior moves samples near the border between classes 1 and 2.
    classifier.setClassPriors(std::vector<double>{1.0, 1e6, 1.0});
    EXPECT_NE(plain, expectScaled({1.0L, 1e6L, 1.0L}));
    // Equal priors: the log-likelihood path gives classifyBatch's probabilities.
    classifier.setClassPriors(std::vector<double>{1.0, 1.0, 1.0});
    expectScaled({1.0L, 1.0L, 1.0L});
    classifier.setClassPriors(mthb::Classifier::ClassPriors::none);
    EXPECT_TRUE(sameBits(none.values(), classifier.predictProba(probes).values()));

    // Priors that miss a class, or a prior that is not positive, are refused
    // by the setter of a fitted classifier, which keeps the priors it had.
    expectError([&] { classifier.setClassPriors(std::map<int32_t, double>{{0, 0.5}, {1, 0.5}}); },
                CSTD_STATUS_BAD_ARGUMENT, {"class '2'", "no given class prior"});
    expectError([&] { classifier.setClassPriors(std::vector<double>{0.5, -0.1}); }, CSTD_STATUS_BAD_ARGUMENT,
                {"class 1"});
    EXPECT_EQ(mthb::Classifier::ClassPriors::none, classifier.classPriors());
    EXPECT_TRUE(sameBits(none.values(), classifier.predictProba(probes).values()));
}

// Class 4: eight samples of three features spread in every direction. Class 7:
// a class whose covariance is singular, in one of three ways, which a fit
// without prior names as the failure record says.
struct SingularCase {
    const char *name;
    Rows seven;
    int32_t cause, feature, otherFeature;
    int64_t found, expected; // rows learnt and needed, for too few samples
    double value;            // the constant, or the factor of a copy
};

Rows classFour()
{
    return {{1.0, 2.0, 0.5}, {2.0, 1.5, 1.0}, {1.5, 3.0, 0.0}, {0.5, 2.5, 1.5},
            {2.5, 2.0, 0.7}, {1.2, 1.0, 1.1}, {1.8, 2.8, 0.2}, {0.9, 1.7, 0.9}};
}

void fitClasses(mthb::Classifier &classifier, const Rows &seven)
{
    Rows rows = classFour();
    std::vector<int32_t> labels(rows.size(), 4);
    rows.insert(rows.end(), seven.begin(), seven.end());
    labels.resize(rows.size(), 7);
    classifier.fit(rows, labels);
}

TEST(ClassifierTest, singularClassesAreNamedAndThePriorKeepsThemRegular)
{
    const SingularCase cases[] = {
        {"fewer samples than features", {{4.0, 5.0, 3.0}, {5.0, 4.5, 3.5}}, CMATH_CAUSE_TOO_FEW_SAMPLES, -1, -1, 2, 4, 0.0},
        {"a constant feature",
         {{4.0, 2.5, 3.0}, {5.0, 2.5, 3.5}, {4.5, 2.5, 2.0}, {3.5, 2.5, 4.0}, {4.2, 2.5, 2.6}},
         CMATH_CAUSE_CONSTANT_FEATURE, 1, -1, -1, -1, 2.5},
        {"a duplicated feature",
         {{4.0, 5.0, 12.0}, {5.0, 4.5, 15.0}, {4.5, 6.0, 13.5}, {3.5, 5.5, 10.5}, {4.2, 4.0, 12.6}},
         CMATH_CAUSE_DUPLICATE_FEATURES, 0, 2, -1, -1, 3.0},
    };
    const int32_t K = 3;
    for (const SingularCase &c : cases) {
        SCOPED_TRACE(c.name);
        mthb::Classifier plain;
        plain.setPriorStrength(0);
        // The class by its name, and the prior option that helps, in the
        // message; the cause, class and features as data.
        const mthb::Error e = thrown([&] { fitClasses(plain, c.seven); });
        EXPECT_EQ(STATUS_DEGENERATE, e.status());
        for (const char *part : {"class '7'", "Options::priorStrength"})
            EXPECT_NE(std::string::npos, std::string(e.what()).find(part)) << e.what();
        const cmath_estimatorFailure &why = e.failure();
        EXPECT_EQ(c.cause, why.cause);
        EXPECT_EQ(7, why.label);
        EXPECT_EQ(c.feature, why.feature);
        EXPECT_EQ(c.otherFeature, why.otherFeature);
        EXPECT_EQ(c.found, why.found);
        EXPECT_EQ(c.expected, why.expected);
        EXPECT_NE(0, why.advice & CMATH_ADVICE_PRIOR);
        EXPECT_NEAR(c.value, why.value, 1e-15 * c.value);
        EXPECT_TRUE(plain.empty()); // a failed fit leaves the classifier as it was

        mthb::Classifier withPrior;
        withPrior.setPriorStrength(K);
        fitClasses(withPrior, c.seven);
        const mthb::Matrix p = withPrior.predictProba(c.seven);
        for (std::size_t i = 0; i < p.rows(); ++i) {
            EXPECT_NEAR(1.0, p(i, 0) + p(i, 1), 1e-15);
            EXPECT_GT(p(i, 1), 0.5); // class 7's own samples
        }

        // The model of class 7 against the closed form of the merge of K
        // pseudo-samples (mean of all samples, diagonal of within-class pooled
        // variances) with the class's n samples, in long double.
        Rows all = classFour();
        all.insert(all.end(), c.seven.begin(), c.seven.end());
        const std::size_t d = 3, N = all.size(), n = c.seven.size();
        auto meanOf = [&](const Rows &rs) {
            std::vector<long double> m(d, 0.0L);
            for (const auto &r : rs)
                for (std::size_t f = 0; f < d; ++f)
                    m[f] += r[f];
            for (long double &v : m)
                v /= rs.size();
            return m;
        };
        auto covarianceOf = [&](const Rows &rs) {
            const std::vector<long double> m = meanOf(rs);
            std::vector<long double> s(d * d, 0.0L);
            for (const auto &r : rs)
                for (std::size_t a = 0; a < d; ++a)
                    for (std::size_t b = 0; b < d; ++b)
                        s[a * d + b] += (r[a] - m[a]) * (r[b] - m[b]) / rs.size();
            return s;
        };
        const std::vector<long double> mp = meanOf(all), mc = meanOf(c.seven), sc = covarianceOf(c.seven),
                                       s4 = covarianceOf(classFour());
        const cmath_categoryModelBayesian &model = withPrior.models()[1];
        const void *begin = nullptr;
        ASSERT_EQ(0, cstd_vector_cmath_PDFMultivariateNormal_getBeginConst(&model.densities, &begin));
        const auto &density = *static_cast<const cmath_PDFMultivariateNormal *>(begin);
        ASSERT_EQ(static_cast<int32_t>(n) + K, density.sampleCount);
        const long double total = n + K, w = static_cast<long double>(n) * K / total;
        for (std::size_t a = 0; a < d; ++a) {
            const long double mean = (n * mc[a] + K * mp[a]) / total;
            EXPECT_NEAR(static_cast<double>(mean), density.mean.rowPointers[a][0], 1e-13);
            for (std::size_t b = 0; b < d; ++b) {
                const long double pooled = a == b ? (8 * s4[a * d + a] + n * sc[a * d + a]) / N : 0.0L;
                const long double cov =
                    (n * sc[a * d + b] + K * pooled + w * (mc[a] - mp[a]) * (mc[b] - mp[b])) / total;
                EXPECT_NEAR(static_cast<double>(cov), density.covariance.rowPointers[a][b], 1e-13)
                    << a << "," << b;
            }
        }
    }
}

// A feature constant over all the data is left out of every set, and an empty
// set disappears; its value at prediction is never read.
TEST(ClassifierTest, constantFeaturesAreDroppedFromEverySet)
{
    Rows rows = classFour();
    std::vector<int32_t> labels(rows.size(), 0);
    for (const auto &r : classFour()) {
        rows.push_back({r[0] + 3.0, r[1] - 1.0, r[2] * 2.0});
        labels.push_back(1);
    }
    for (auto &r : rows)
        r.insert(r.begin() + 1, 5.0); // feature 1: constant
    struct Case {
        Sets sets;
        FeatureSets groups, expected;
    };
    const Case cases[] = {
        {Sets::joint, {}, {{0, 2, 3}}},
        {Sets::naive, {}, {{0}, {2}, {3}}},
        {Sets::groups, {{1}, {3, 1, 0}}, {{3, 0}}},
    };
    for (const Case &c : cases) {
        mthb::Classifier::Options options;
        options.sets = c.sets;
        options.groups = c.groups;
        options.priorStrength = 0; // the C path below has no prior
        mthb::Classifier classifier(options);
        classifier.fit(rows, labels);
        EXPECT_EQ(std::vector<int32_t>{1}, classifier.droppedFeatures());
        EXPECT_EQ(c.expected, classifier.featureSets());
        Rows moved = rows;
        for (auto &r : moved)
            r[1] = 1000.0;
        EXPECT_TRUE(sameBits(classifier.predictProba(rows).values(), classifier.predictProba(moved).values()));
    }
    for (auto &r : rows)
        r = {r[1]}; // nothing but the constant feature
    expectError([&] { mthb::Classifier().fit(rows, labels); }, STATUS_DEGENERATE, {"constant"});
}

TEST(ClassifierTest, partialFitEqualsFitOnTheConcatenation)
{
    const LabelledData iris = dataset("iris.csv"); // sorted by class: the second batch brings class 2
    for (Sets sets : {Sets::joint, Sets::naive}) {
        // Without a prior: the prior's statistics come from the first fit only.
        mthb::Classifier whole, parts;
        whole.setPriorStrength(0).setFeatureSets(sets).fit(iris.rows, iris.labels);
        parts.setPriorStrength(0).setFeatureSets(sets);
        const std::size_t cuts[] = {0, 60, 80, 150};
        for (int b = 0; b < 3; ++b) {
            const Rows rows(iris.rows.begin() + static_cast<std::ptrdiff_t>(cuts[b]),
                            iris.rows.begin() + static_cast<std::ptrdiff_t>(cuts[b + 1]));
            const std::vector<int32_t> labels(iris.labels.begin() + static_cast<std::ptrdiff_t>(cuts[b]),
                                              iris.labels.begin() + static_cast<std::ptrdiff_t>(cuts[b + 1]));
            parts.partialFit(rows, labels);
        }
        EXPECT_EQ(whole.classes(), parts.classes());
        EXPECT_EQ(whole.sampleCounts(), parts.sampleCounts());
        const mthb::Matrix a = whole.predictProba(iris.rows), b = parts.predictProba(iris.rows);
        for (std::size_t i = 0; i < a.values().size(); ++i)
            EXPECT_NEAR(a.values()[i], b.values()[i], 1e-12);
        EXPECT_EQ(whole.predict(iris.rows), parts.predict(iris.rows));

        // A failing partialFit changes nothing: an infinite value (a NaN
        // would be a missing value), rows of another width.
        Rows bad = {iris.rows[0], iris.rows[1]};
        bad[1][2] = HUGE_VAL;
        expectError([&] { parts.partialFit(bad, {0, 9}); }, STATUS_NOT_FINITE, {"row 1, feature 2"});
        expectError([&] { parts.partialFit(Rows{{1.0, 2.0, 3.0}}, {0}); }, STATUS_DIMENSION_MISMATCH,
                    {"rows of 3 values"});
        EXPECT_EQ(whole.classes(), parts.classes());
        EXPECT_TRUE(sameBits(b.values(), parts.predictProba(iris.rows).values()));
    }
}

std::vector<unsigned char> fileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string &path, const unsigned char *data, std::size_t size)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
}

TEST(ClassifierTest, saveAndLoadGiveTheSamePredictionsBitForBit)
{
    const LabelledData iris = dataset("iris.csv");
    std::vector<int32_t> labels;
    for (int32_t c : iris.labels)
        labels.push_back(c == 0 ? -2 : c == 1 ? 3 : 10);
    // Iris as it is, and with a constant last feature (which no set holds, so
    // the file records the width of the rows).
    Rows widened = iris.rows;
    for (auto &r : widened)
        r.push_back(7.0);
    for (const Rows *rows : {&iris.rows, static_cast<const Rows *>(&widened)}) {
        mthb::Classifier classifier;
        classifier.setPriorStrength(2).fit(*rows, labels);
        const std::string path = tempPath("model.mthb");
        classifier.save(path);
        EXPECT_FALSE(exists(path + ".tmp-" + std::to_string(getpid())));

        const mthb::Classifier loaded = mthb::Classifier::load(path);
        EXPECT_EQ((std::vector<int32_t>{-2, 3, 10}), loaded.classes());
        EXPECT_EQ(rows->front().size(), loaded.features());
        EXPECT_EQ(classifier.featureSets(), loaded.featureSets());
        EXPECT_EQ(classifier.droppedFeatures(), loaded.droppedFeatures());
        EXPECT_TRUE(sameBits(classifier.predictProba(*rows).values(), loaded.predictProba(*rows).values()));
        EXPECT_TRUE(sameBits(classifier.logLikelihoods(*rows).values(), loaded.logLikelihoods(*rows).values()));
        EXPECT_EQ(classifier.predict(*rows), loaded.predict(*rows));
        const mthb::Error narrow = thrown([&] { loaded.predict(Rows{std::vector<double>(rows->front().size() - 1, 1.0)}); });
        EXPECT_EQ(STATUS_DIMENSION_MISMATCH, narrow.status());
        EXPECT_EQ(static_cast<int64_t>(rows->front().size()), narrow.failure().expected);

        // The labels are stored as the class names, in class order.
        const std::vector<unsigned char> bytes = fileBytes(path);
        cstd_vector_cmath_categoryModelBayesian models;
        cstd_vector names;
        ASSERT_EQ(0, cstd_vector__constructWithVtable(&names, 0, 1, nullptr));
        ASSERT_EQ(0, cmath_categoryModelBayesian_constructListFromBytes(&models, &names, bytes.data(),
                                                                         static_cast<intptr_t>(bytes.size())));
        const void *text = nullptr;
        intptr_t size = 0;
        ASSERT_EQ(0, cstd_vector__getBeginSizeConst(&names, &text, &size));
        EXPECT_EQ(std::string("-2\0" "3\0" "10\0", 8),
                  std::string(static_cast<const char *>(text), static_cast<std::size_t>(size)));
        EXPECT_EQ(0, cstd_vector__destruct(&names));
        EXPECT_EQ(0, cstd_vector_cmath_categoryModelBayesian_destruct(&models));
        std::remove(path.c_str());
    }
}

// Files that cannot be read, or whose bytes the estimator refuses, are named
// with the status of the file service or the format's reason as data; a save
// that cannot complete changes nothing.
TEST(ClassifierTest, filesThatCannotBeReadOrAreRefusedAreNamed)
{
    const LabelledData iris = dataset("iris.csv");
    mthb::Classifier classifier;
    classifier.fit(iris.rows, iris.labels);
    const std::string good = tempPath("good.mthb"), cut = tempPath("cut.mthb"), longer = tempPath("longer.mthb");
    classifier.save(good);
    const std::vector<unsigned char> bytes = fileBytes(good);
    writeBytes(cut, bytes.data(), bytes.size() / 2);
    std::vector<unsigned char> extended = bytes;
    extended.push_back(0);
    writeBytes(longer, extended.data(), extended.size());
    const std::string csv = std::string(MTHB_TEST_DATA_DIR) + "/iris.csv";

    const struct {
        std::string path;
        int32_t reason;
    } refused[] = {
        {cut, CMATH_FORMAT_TRUNCATED}, {longer, CMATH_FORMAT_TRAILING_BYTES}, {csv, CMATH_FORMAT_NOT_MTHB}};
    for (const auto &r : refused) {
        const mthb::Error e = thrown([&] { mthb::Classifier::load(r.path); });
        EXPECT_EQ(STATUS_BAD_FORMAT, e.status());
        EXPECT_EQ(r.reason, e.failure().formatReason) << e.what();
        EXPECT_EQ(r.path, e.path());
        EXPECT_EQ(0u, std::string(e.what()).find("mthb::Classifier::load failed: STATUS_BAD_FORMAT")) << e.what();
        EXPECT_NE(std::string::npos, std::string(e.what()).find(r.path + ": ")) << e.what();
    }
    // Failures of the system: their own status, the errno, the file.
    const struct {
        std::function<void()> call;
        std::string path;
        int error;
    } failing[] = {
        {[&] { mthb::Classifier::load(good + ".none"); }, good + ".none", ENOENT},
        {[&] { mthb::Classifier::load(::testing::TempDir()); }, ::testing::TempDir(), EISDIR},
        {[&] { classifier.save(::testing::TempDir()); }, ::testing::TempDir(), EISDIR},
        {[&] { classifier.save(good + ".no/such/dir/m.mthb"); }, good + ".no/such/dir/m.mthb", ENOENT},
    };
    for (const auto &f : failing) {
        const mthb::Error e = thrown(f.call);
        EXPECT_EQ(CSYS_STATUS_SYSTEM(f.error), e.status()) << e.what();
        EXPECT_EQ(f.error, e.systemError());
        EXPECT_EQ(f.path, e.path());
        EXPECT_NE(std::string::npos, std::string(e.what()).find(f.path + ": ")) << e.what();
        EXPECT_NE(std::string::npos, std::string(e.what()).find(std::strerror(f.error))) << e.what();
    }
    EXPECT_TRUE(sameBits(classifier.predictProba(iris.rows).values(),
                         mthb::Classifier::load(good).predictProba(iris.rows).values()));
    for (const std::string &path : {good, cut, longer})
        std::remove(path.c_str());
}

TEST(ClassifierTest, badInputIsRefusedWithWhatWasExpected)
{
    const LabelledData iris = dataset("iris.csv");
    mthb::Classifier unfitted;
    expectError([&] { unfitted.predict(iris.rows); }, STATUS_NOT_FITTED, {"not learnt"});
    expectError([&] { unfitted.save(tempPath("never.mthb")); }, STATUS_NOT_FITTED, {"never.mthb", "nothing to save"});
    EXPECT_FALSE(exists(tempPath("never.mthb")));
    expectError([&] { unfitted.fit(iris.rows, {0, 1}); }, STATUS_DIMENSION_MISMATCH, {"150 rows and 2 labels"});
    expectError([&] { unfitted.setFeatureSets(FeatureSets{{0, 4}}).fit(iris.rows, iris.labels); },
                STATUS_DIMENSION_MISMATCH, {"feature 4", "features 0 to 3"});
    expectError([&] { unfitted.setFeatureSets(FeatureSets{{1, 2, 1}}); }, CSTD_STATUS_BAD_ARGUMENT,
                {"groups {1, 2, 1}"});
    expectError([&] { unfitted.setPriorStrength(-1); }, CSTD_STATUS_BAD_ARGUMENT, {"-1"});
    expectError([&] { unfitted.setMemoryLimit(0); }, CSTD_STATUS_BAD_ARGUMENT, {"0 bytes"});
    // An infinite value is refused; a NaN is a missing value unless refused too.
    Rows withInf = iris.rows, withNaN = iris.rows;
    withInf[7][3] = -HUGE_VAL;
    withNaN[7][3] = std::nan("");
    expectError([&] { unfitted.setFeatureSets(Sets::joint).fit(withInf, iris.labels); }, STATUS_NOT_FINITE,
                {"row 7, feature 3"});
    expectError([&] { unfitted.setMissingValues(mthb::Classifier::MissingValues::error).fit(withNaN, iris.labels); },
                STATUS_NOT_FINITE, {"row 7, feature 3", "NaN"});
    EXPECT_TRUE(unfitted.empty());
    EXPECT_EQ(mthb::Classifier::MissingValues::error, unfitted.options().missingValues);
    unfitted.setMissingValues(mthb::Classifier::MissingValues::marginalise).fit(withNaN, iris.labels);
    EXPECT_EQ((std::vector<int64_t>{50, 50, 50}), unfitted.sampleCounts());

    mthb::Classifier fitted;
    fitted.fit(iris.rows, iris.labels);
    const double three[] = {1.0, 2.0, 3.0};
    const mthb::Error width = thrown([&] { fitted.predict(three, 1, 3); });
    EXPECT_EQ(STATUS_DIMENSION_MISMATCH, width.status());
    EXPECT_EQ(CMATH_CAUSE_WIDTH, width.failure().cause);
    EXPECT_EQ(4, width.failure().expected);
    EXPECT_EQ(3, width.failure().found);
    expectError([&] { fitted.predictProba(Rows{{1, 2, 3, 4}, {1, 2, 3}}); }, STATUS_DIMENSION_MISMATCH,
                {"row 1 has 3 values; expected 4"});
    expectError([&] { fitted.logLikelihoods(Rows{{1, 2, HUGE_VAL, 4}}); }, STATUS_NOT_FINITE, {"row 0, feature 2"});
    EXPECT_EQ(0u, fitted.predictProba(nullptr, 0, 4).rows());

    EXPECT_STREQ("STATUS_NOT_FINITE", mthb::statusName(STATUS_NOT_FINITE));
    EXPECT_STREQ("STATUS_OUT_OF_RANGE", mthb::statusName(STATUS_OUT_OF_RANGE));
    EXPECT_STREQ("STATUS_BAD_FORMAT", mthb::statusName(STATUS_BAD_FORMAT));
    EXPECT_STREQ("STATUS_MODEL_MISMATCH", mthb::statusName(STATUS_MODEL_MISMATCH));
    EXPECT_STREQ("STATUS_INVALID_STATISTICS", mthb::statusName(STATUS_INVALID_STATISTICS));
}

TEST(ClassifierTest, copiesAreIndependentAndMovesLeaveAnEmptyClassifier)
{
    const LabelledData iris = dataset("iris.csv");
    mthb::Classifier original;
    original.fit(iris.rows, iris.labels);
    const std::vector<double> before = original.predictProba(iris.rows).values();

    mthb::Classifier copy(original);
    copy.partialFit(Rows{{9, 9, 9, 9}, {9.5, 8, 9, 10}, {8, 9.5, 10, 9}, {9, 9, 8, 8.5}, {10, 10, 9, 9}},
                    {5, 5, 5, 5, 5});
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 5}), copy.classes());
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2}), original.classes());
    EXPECT_TRUE(sameBits(before, original.predictProba(iris.rows).values()));

    mthb::Classifier assigned;
    assigned = copy;
    assigned = original;
    EXPECT_TRUE(sameBits(before, assigned.predictProba(iris.rows).values()));

    mthb::Classifier moved(std::move(assigned));
    EXPECT_TRUE(assigned.empty());
    EXPECT_FALSE(assigned.isFitted());
    EXPECT_TRUE(sameBits(before, moved.predictProba(iris.rows).values()));
    assigned = std::move(copy);
    EXPECT_EQ(4u, assigned.classes().size());
    EXPECT_TRUE(copy.empty());
}

// Iris learnt in two halves (alternate rows) and merged equals Iris learnt at
// once, the prior of pseudo-samples included; a merge that fails (another
// width, or merged statistics that cannot score with this classifier's
// options) leaves the classifier as it was.
TEST(ClassifierTest, mergeEqualsLearningAllRowsAtOnce)
{
    const LabelledData iris = dataset("iris.csv");
    Rows halves[2];
    std::vector<int32_t> labels[2];
    for (std::size_t i = 0; i < iris.rows.size(); ++i) {
        halves[i % 2].push_back(iris.rows[i]);
        labels[i % 2].push_back(iris.labels[i]);
    }
    mthb::Classifier whole, a, b, none;
    whole.fit(iris.rows, iris.labels, {{0, "setosa"}});
    a.fit(halves[0], labels[0], {{0, "setosa"}});
    b.fit(halves[1], labels[1]);
    a.merge(b).merge(none);
    EXPECT_EQ(whole.classes(), a.classes());
    EXPECT_EQ(whole.classNames(), a.classNames());
    EXPECT_EQ(whole.sampleCounts(), a.sampleCounts());
    const mthb::Matrix expected = whole.predictProba(iris.rows), merged = a.predictProba(iris.rows);
    for (std::size_t k = 0; k < expected.values().size(); ++k)
        EXPECT_NEAR(expected.values()[k], merged.values()[k], 1e-12);
    mthb::Classifier fromEmpty;
    fromEmpty.merge(whole);
    EXPECT_TRUE(sameBits(expected.values(), fromEmpty.predictProba(iris.rows).values()));

    const std::vector<double> before = merged.values();
    Rows narrow;
    for (const auto &r : iris.rows)
        narrow.push_back({r[0], r[1], r[2]});
    mthb::Classifier other;
    other.fit(narrow, iris.labels);
    expectError([&] { a.merge(other); }, STATUS_MODEL_MISMATCH, {"rows of"});
    // Two rows of a new class: regular with the other's prior, singular
    // without one, as this classifier's options say.
    mthb::Classifier two;
    two.fit(Rows{{5.0, 3.0, 1.0, 0.5}, {5.5, 2.5, 2.0, 0.7}}, {9, 9});
    a.setPriorStrength(0);
    const std::vector<double> unprimed = a.predictProba(iris.rows).values();
    expectError([&] { a.merge(two); }, STATUS_DEGENERATE, {"class '9'"});
    EXPECT_EQ(whole.classes(), a.classes());
    EXPECT_TRUE(sameBits(unprimed, a.predictProba(iris.rows).values()));
    a.setPriorStrength(mthb::Classifier::kDefaultPriorStrength);
    EXPECT_TRUE(sameBits(before, a.predictProba(iris.rows).values())); // the statistics kept: exact again
}

// Every failing service call of a changing call reaches the caller as an
// Error with its status, leaks nothing and leaves the classifier as it was.
TEST(ClassifierTest, everyInjectedFailureLeavesTheClassifierAsItWas)
{
    const LabelledData iris = dataset("iris.csv");
    const Rows more = {{9, 9, 9, 9}, {9.5, 8, 9, 10}, {8, 9.5, 10, 9}, {9, 9, 8, 8.5}, {10, 10, 9, 9}};
    const std::vector<int32_t> fives(more.size(), 5);
    struct Seen {
        std::vector<int32_t> classes;
        std::vector<std::string> names;
        std::vector<double> probabilities;
        bool operator==(const Seen &o) const
        {
            return classes == o.classes && names == o.names && sameBits(probabilities, o.probabilities);
        }
    };
    auto seen = [&](const mthb::Classifier &c) {
        return Seen{c.classes(), c.classNames(), c.predictProba(iris.rows).values()};
    };
    mthb::Classifier other;
    other.fit(more, fives, {{5, "five"}});
    const struct {
        const char *name;
        std::function<void(mthb::Classifier &)> call;
    } cases[] = {
        {"fit", [&](mthb::Classifier &c) { c.fit(more, fives); }},
        {"partialFit", [&](mthb::Classifier &c) { c.partialFit(more, fives, {{5, "five"}}); }},
        {"merge", [&](mthb::Classifier &c) { c.merge(other); }},
        {"setClassPriors", [&](mthb::Classifier &c) { c.setClassPriors(mthb::Classifier::ClassPriors::frequencies); }},
        {"setPriorStrength", [&](mthb::Classifier &c) { c.setPriorStrength(1); }},
        {"copy", [&](mthb::Classifier &c) { mthb::Classifier copy(c); }},
        {"predictLogProba", [&](mthb::Classifier &c) { c.predictLogProba(iris.rows); }},
    };
    for (const auto &op : cases) {
        SCOPED_TRACE(op.name);
        const int64_t points = testing_support::walkFaults([&](testing_support::FaultPoint &point) {
            mthb::Classifier c;
            c.fit(iris.rows, iris.labels, {{1, "versicolor"}});
            const Seen before = seen(c);
            int32_t status = 0;
            point.arm();
            try {
                op.call(c);
            } catch (const mthb::Error &e) {
                status = e.status();
            }
            point.disarm();
            if (status < 0) {
                EXPECT_TRUE(seen(c) == before);
            }
            return status;
        });
        EXPECT_GT(points, 0);
    }
}

} // namespace
