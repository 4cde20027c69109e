// The options of training and prediction on the estimator: train --init
// learns on a model as one train on both data sets does, class priors are
// kept in the model and weight predict's probabilities by Bayes' rule, and
// log-probabilities are the logs of the probabilities, finite where those
// underflow.
#include "cliTesting.hpp"
#include "messages.h"

#include <mthb/estimator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using cliTesting::run;
using cliTesting::ScratchFolder;

const std::string kPandas = std::string(MTHB_CLI_TESTDATA_DIR) + "/pandas/";

// The first line (the column names) and then lines [first, last) of text.
std::string rowsOf(const std::string &text, size_t first, size_t last)
{
    const auto lines = cliTesting::lines(text);
    std::string out = lines.at(0) + "\n";
    for (size_t i = first; i < last && i < lines.size(); ++i)
        out += lines[i] + "\n";
    return out;
}

// A model file's statistics as the library reads them back: the stored
// models (a model list of version 2 holds the statistics without the prior)
// and the estimator's classes.
struct Stored {
    cstd_vector_cmath_categoryModelBayesian models{};
    cmath_estimator *estimator = nullptr;
    explicit Stored(const std::string &path)
    {
        const std::string bytes = cliTesting::readFile(path);
        EXPECT_GE(cmath_categoryModelBayesian_constructListFromBytes(&models, nullptr, bytes.data(),
                                                                     static_cast<intptr_t>(bytes.size())),
                  0);
        EXPECT_GE(cmath_estimator_new(&estimator), 0);
        EXPECT_GE(cmath_estimator_load(estimator, bytes.data(), static_cast<intptr_t>(bytes.size()), nullptr), 0);
    }
    ~Stored()
    {
        EXPECT_GE(cstd_vector_cmath_categoryModelBayesian_destruct(&models), 0);
        EXPECT_GE(cmath_estimator_delete(&estimator), 0);
    }
    const cmath_categoryModelBayesian *model(int32_t k) const
    {
        const void *begin = nullptr;
        EXPECT_GE(cstd_vector_cmath_categoryModelBayesian_getBeginConst(&models, &begin), 0);
        return static_cast<const cmath_categoryModelBayesian *>(begin) + k;
    }
};

// The two files hold the same classes (labels, names, rows) and the same
// statistics to `tolerance` of each feature's spread; returns the largest
// difference in spreads.
double compareStatistics(const std::string &a, const std::string &b, double tolerance)
{
    Stored x(a), y(b);
    int32_t classes = 0, other = 0;
    EXPECT_GE(cmath_estimator_getClassCount(x.estimator, &classes), 0);
    EXPECT_GE(cmath_estimator_getClassCount(y.estimator, &other), 0);
    EXPECT_EQ(classes, other);
    if (classes != other)
        return INFINITY;
    std::vector<int32_t> la(classes), lb(classes);
    std::vector<int64_t> ra(classes), rb(classes);
    EXPECT_GE(cmath_estimator_getClasses(x.estimator, la.data(), ra.data(), nullptr), 0);
    EXPECT_GE(cmath_estimator_getClasses(y.estimator, lb.data(), rb.data(), nullptr), 0);
    EXPECT_EQ(la, lb);
    EXPECT_EQ(ra, rb);
    double largest = 0.0;
    for (int32_t c = 0; c < classes; ++c) {
        const char *na = nullptr, *nb = nullptr;
        EXPECT_GE(cmath_estimator_getClassName(x.estimator, c, &na), 0);
        EXPECT_GE(cmath_estimator_getClassName(y.estimator, c, &nb), 0);
        EXPECT_STREQ(na, nb);
        const cmath_categoryModelBayesian *ma = x.model(c), *mb = y.model(c);
        const void *da = nullptr, *db = nullptr;
        int32_t sets = 0, otherSets = 0;
        EXPECT_GE(cstd_vector_cmath_PDFMultivariateNormal_getBeginSizeConst(&ma->densities, &da, &sets), 0);
        EXPECT_GE(cstd_vector_cmath_PDFMultivariateNormal_getBeginSizeConst(&mb->densities, &db, &otherSets), 0);
        EXPECT_EQ(sets, otherSets);
        for (int32_t s = 0; s < sets && s < otherSets; ++s) {
            const auto &p = static_cast<const cmath_PDFMultivariateNormal *>(da)[s];
            const auto &q = static_cast<const cmath_PDFMultivariateNormal *>(db)[s];
            EXPECT_EQ(p.sampleCount, q.sampleCount);
            const int32_t n = p.mean.rows;
            for (int32_t i = 0; i < n; ++i) {
                const double si = std::sqrt(p.covariance.rowPointers[i][i]);
                largest = std::max(largest, std::fabs(p.mean.rowPointers[i][0] - q.mean.rowPointers[i][0]) / si);
                for (int32_t j = 0; j < n; ++j) {
                    const double sj = std::sqrt(p.covariance.rowPointers[j][j]);
                    largest = std::max(largest, std::fabs(p.covariance.rowPointers[i][j] -
                                                          q.covariance.rowPointers[i][j]) /
                                                    (si * sj));
                }
            }
        }
    }
    EXPECT_LE(largest, tolerance);
    return largest;
}

TEST(TrainingOptions, InitLearnsOnAsOneTrainOnBoth)
{
    // Iris in two halves: the first holds setosa and versicolor, the second
    // versicolor and virginica, so the second file numbers its classes
    // otherwise and brings a new one; the classes are the model's by name.
    ScratchFolder folder;
    const std::string all = cliTesting::readFile(kPandas + "iris.csv");
    cliTesting::writeFile(folder / "a.csv", rowsOf(all, 1, 76));
    cliTesting::writeFile(folder / "b.csv", rowsOf(all, 76, 151));
    for (const char *sets : {"", "--naive", "0,1;2,3"}) {
        SCOPED_TRACE(*sets ? sets : "one joint set");
        std::vector<std::string> options;
        if (*sets == '-')
            options = {sets};
        else if (*sets)
            options = {"--sets", sets};
        auto args = [&](std::vector<std::string> a) {
            a.insert(a.end(), options.begin(), options.end());
            return a;
        };
        ASSERT_EQ(run(args({"train", folder / "a.csv", "-o", folder / "a.model", "--prior", "0"})).code,
                  CLI_EXIT_OK);
        const auto continued =
            run({"train", folder / "b.csv", "--init", folder / "a.model", "-o", folder / "ab.model"});
        ASSERT_EQ(continued.code, CLI_EXIT_OK) << continued.err;
        EXPECT_NE(continued.out.find("samples per class: setosa 50, versicolor 50, virginica 50"),
                  std::string::npos)
            << continued.out;
        // The model's prior came along (0), not the default.
        EXPECT_NE(continued.out.find("prior: none"), std::string::npos) << continued.out;
        ASSERT_EQ(run(args({"train", kPandas + "iris.csv", "-o", folder / "both.model", "--prior", "0"})).code,
                  CLI_EXIT_OK);
        // Not bit for bit: each learning call takes its rows' deviations from
        // its own first row, so the rounding differs; within 1e-12 of the
        // spreads.
        const double difference = compareStatistics(folder / "both.model", folder / "ab.model", 1e-12);
        std::printf("--init against one train on both (%s): %.2g of the spreads\n", *sets ? sets : "joint",
                    difference);
        const auto p = run({"predict", folder / "ab.model", kPandas + "iris.csv"});
        const auto q = run({"predict", folder / "both.model", kPandas + "iris.csv"});
        ASSERT_EQ(p.code, CLI_EXIT_OK) << p.err;
        const auto lp = cliTesting::lines(p.out), lq = cliTesting::lines(q.out);
        ASSERT_EQ(lp.size(), lq.size());
        for (size_t i = 1; i < lp.size(); ++i)
            EXPECT_EQ(cliTesting::fields(lp[i])[0], cliTesting::fields(lq[i])[0]) << "line " << i + 1;
    }
    // The options that the model fixes, and data of another width, are refused.
    const auto naive = run({"train", folder / "b.csv", "--init", folder / "a.model", "--naive", "-o", folder / "x"});
    EXPECT_EQ(naive.code, CLI_EXIT_BAD_INPUT);
    EXPECT_NE(naive.err.find("--init keeps the feature sets of its model"), std::string::npos) << naive.err;
    const auto wide = run({"train", cliTesting::exampleData("wine_data.csv"), "--init", folder / "a.model", "-o",
                           folder / "x"});
    EXPECT_EQ(wide.code, CLI_EXIT_BAD_INPUT);
    EXPECT_NE(wide.err.find("expected 4, the features of the model " + (folder / "a.model")), std::string::npos)
        << wide.err;
    const auto same = run({"train", folder / "b.csv", "--init", folder / "a.model", "-o", folder / "a.model"});
    EXPECT_EQ(same.code, CLI_EXIT_BAD_INPUT);
    EXPECT_NE(same.err.find("is an input of this command"), std::string::npos) << same.err;
}

// The probabilities of each line of predictions CSV (the class, then one
// field per class).
std::vector<std::vector<double>> probabilities(const std::string &csv)
{
    std::vector<std::vector<double>> rows;
    const auto lines = cliTesting::lines(csv);
    for (size_t i = 1; i < lines.size(); ++i) {
        std::vector<double> p;
        const auto f = cliTesting::fields(lines[i]);
        for (size_t k = 1; k < f.size(); ++k)
            p.push_back(std::strtod(f[k].c_str(), nullptr));
        rows.push_back(p);
    }
    return rows;
}

TEST(TrainingOptions, ClassPriorsWeightTheProbabilitiesByBayesRule)
{
    // Classes of 50, 30 and 10 rows: the probabilities under priors pi are
    // pi_c q_c / sum_k pi_k q_k of those under uniform priors q.
    ScratchFolder folder;
    const std::string all = cliTesting::readFile(kPandas + "iris.csv");
    cliTesting::writeFile(folder / "d.csv", rowsOf(all, 1, 81) + rowsOf(all, 141, 151).substr(all.find('\n') + 1));
    const struct {
        std::vector<std::string> option;
        std::vector<double> priors;
        const char *summary;
    } cases[] = {
        {{"--class-priors", "frequencies"}, {50.0 / 90, 30.0 / 90, 10.0 / 90},
         "class priors: the training frequencies, setosa 0.5556, versicolor 0.3333, virginica 0.1111"},
        {{"--class-priors", "2,1,1"}, {0.5, 0.25, 0.25}, "class priors: given, setosa 0.5, versicolor 0.25, virginica 0.25"},
        {{}, {1.0 / 3, 1.0 / 3, 1.0 / 3}, "class priors: uniform"},
    };
    ASSERT_EQ(run({"train", folder / "d.csv", "-o", folder / "uniform"}).code, CLI_EXIT_OK);
    const auto q = probabilities(run({"predict", folder / "uniform", kPandas + "iris.csv"}).out);
    ASSERT_EQ(q.size(), 150u);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.summary);
        std::vector<std::string> args = {"train", folder / "d.csv", "-o", folder / "m"};
        args.insert(args.end(), c.option.begin(), c.option.end());
        const auto trained = run(args);
        ASSERT_EQ(trained.code, CLI_EXIT_OK) << trained.err;
        EXPECT_NE(trained.out.find(c.summary), std::string::npos) << trained.out;
        const auto predicted = run({"predict", folder / "m", kPandas + "iris.csv"});
        ASSERT_EQ(predicted.code, CLI_EXIT_OK) << predicted.err;
        EXPECT_NE(predicted.err.find(c.summary), std::string::npos) << predicted.err;
        const auto p = probabilities(predicted.out);
        ASSERT_EQ(p.size(), q.size());
        for (size_t i = 0; i < p.size(); ++i) {
            long double total = 0;
            for (size_t k = 0; k < 3; ++k)
                total += static_cast<long double>(c.priors[k]) * q[i][k];
            for (size_t k = 0; k < 3; ++k) {
                const double expected = static_cast<double>(c.priors[k] * q[i][k] / total);
                EXPECT_NEAR(p[i][k], expected, 1e-12 * expected + 1e-300) << "row " << i << ", class " << k;
            }
        }
    }
    // One probability per class, in class order.
    const auto refused = run({"train", folder / "d.csv", "-o", folder / "m", "--class-priors", "0.5,0.5"});
    EXPECT_EQ(refused.code, CLI_EXIT_BAD_INPUT);
    EXPECT_NE(refused.err.find("--class-priors gives 2 probabilities for 3 classes"), std::string::npos)
        << refused.err;
}

TEST(TrainingOptions, LogProbabilitiesAreFiniteWhereProbabilitiesUnderflow)
{
    ScratchFolder folder;
    ASSERT_EQ(run({"train", kPandas + "iris.csv", "-o", folder / "m"}).code, CLI_EXIT_OK);
    // Iris, and one row far from every class: a probability underflows.
    std::string data = cliTesting::readFile(kPandas + "iris_unlabelled.csv") + "7.0,3.0,600.0,200.0\n";
    cliTesting::writeFile(folder / "d.csv", data);
    const auto plain = run({"predict", folder / "m", folder / "d.csv"});
    const auto logs = run({"predict", folder / "m", folder / "d.csv", "--log-probabilities"});
    ASSERT_EQ(logs.code, CLI_EXIT_OK) << logs.err;
    EXPECT_NE(logs.err.find("predictions: standard output (log-probabilities)"), std::string::npos) << logs.err;
    const auto p = probabilities(plain.out), l = probabilities(logs.out);
    ASSERT_EQ(p.size(), 151u);
    ASSERT_EQ(l.size(), p.size());
    bool underflowed = false;
    for (size_t i = 0; i < p.size(); ++i) {
        EXPECT_EQ(cliTesting::fields(cliTesting::lines(plain.out)[i + 1])[0],
                  cliTesting::fields(cliTesting::lines(logs.out)[i + 1])[0]);
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_TRUE(std::isfinite(l[i][k])) << "row " << i;
            EXPECT_LE(l[i][k], 0.0);
            if (p[i][k] > 1e-300)
                EXPECT_NEAR(l[i][k], std::log(p[i][k]), 1e-12 * std::max(1.0, std::fabs(l[i][k])))
                    << "row " << i << ", class " << k;
            else
                underflowed = true;
        }
    }
    EXPECT_TRUE(underflowed);
    // The far row: some class's probability is 0, its log below log(1e-300).
    const size_t far = std::min_element(p.back().begin(), p.back().end()) - p.back().begin();
    EXPECT_EQ(p.back()[far], 0.0);
    EXPECT_LT(l.back()[far], -690.0);
}

TEST(TrainingOptions, ClassNamesTheEstimatorRefusesNameTheirLine)
{
    // The estimator takes names of 1 to 4096 bytes of UTF-8; the message
    // names the line that brings the class (the reader refuses empty and
    // repeated names of a header itself).
    ScratchFolder folder;
    const struct {
        const char *name;
        std::string text;
        std::string where;
        std::string why;
    } cases[] = {
        {"not UTF-8", "a,b,y\n1,2,p\n2,3,p\n3,1,\xff\xfe\n5,6,\xff\xfe\n4,4,p\n", "d.csv:4: learning the class",
         "its name is not valid UTF-8"},
        {"too long", "a,b,y\n1,2,p\n2,3,p\n5,6," + std::string(4097, 'x') + "\n4,4,p\n", "d.csv:4: learning the class",
         "its name is longer than 4096 bytes"},
        {"in a header of counts", "4,2,a,\xc0\xaf\n1,2,0\n2,3,0\n3,1,1\n5,6,1\n", "d.csv:1: learning the class",
         "its name is not valid UTF-8"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        cliTesting::writeFile(folder / "d.csv", c.text);
        const auto r = run({"train", folder / "d.csv", "-o", folder / "m"});
        EXPECT_EQ(r.code, CLI_EXIT_BAD_INPUT);
        EXPECT_NE(r.err.find(c.where), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"d.csv"});
    }
}

} // namespace
