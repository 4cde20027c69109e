// mthb::Classifier serving: blocks given as views (row-major, column-major,
// inside wider storage, rows in reverse, Eigen matrices, maps and blocks of
// either order) score as the same rows copied row-major; the forms that
// write into the caller's arrays give what the returning forms give and
// allocate nothing in this layer; log-probabilities against a long-double
// log-softmax of the log-likelihoods; class names kept and refused.
#include <mthb/mthb.hpp>

#include "countingNew.hpp"
#include "datasets.hpp"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::vector<double>>;

// The path is the MTHB_TEST_DATA_DIR macro set at build time, one slash and the name, so the name
// must be relative to that directory.
testing_support::LabelledData dataset(const std::string &name)
{
    return testing_support::readLabelled(std::string(MTHB_TEST_DATA_DIR) + "/" + name);
}

// Compares object representations, not numbers: 0.0 and -0.0 differ, while a NaN equals a NaN of
// the same bits. Sizes are compared first, so memcmp never reads past the shorter vector.
bool sameBits(const std::vector<double> &a, const std::vector<double> &b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Puts element (i, j) at i * d + j, which holds only if every row has the same length d; a ragged
// row would shift all rows after it, and nothing here checks for one.
std::vector<double> rowMajor(const Rows &rows)
{
    std::vector<double> out;
    for (const auto &r : rows)
        out.insert(out.end(), r.begin(), r.end());
    return out;
}

// The classifier fitted and queried through plain row vectors gives the reference; each view then
// has to reproduce it, first for scoring and then for fitting.
TEST(ServingTest, everyLayoutOfABlockScoresAsItsRowsCopied)
{
    const testing_support::LabelledData wine = dataset("wine_data.csv");
    const std::size_t n = wine.rows.size(), d = static_cast<std::size_t>(wine.features);
    mthb::Classifier classifier;
    classifier.fit(wine.rows, wine.labels);
    const mthb::Matrix expected = classifier.predictProba(wine.rows);
    const std::vector<int32_t> labels = classifier.predict(wine.rows);

    const std::vector<double> plain = rowMajor(wine.rows);
    // The spare cells hold values of huge magnitude, so a view that uses a wrong offset or stride
    // reads one of them and changes the scores visibly.
    std::vector<double> columns(n * d), padded(n * (d + 3), -1e300), paddedColumns((n + 5) * d, 1e300);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < d; ++j) {
            columns[j * n + i] = wine.rows[i][j];
            // Each stored row is d + 3 long, with one spare cell before the data and two after.
            // With d = 4, element (1, 2) lands at 1 * 7 + 1 + 2 = 10.
            padded[i * (d + 3) + 1 + j] = wine.rows[i][j];
            // The same idea by columns: two spare cells before each column and three after. With n
            // = 10, element (0, 1) lands at 1 * 15 + 2 + 0 = 17.
            paddedColumns[j * (n + 5) + 2 + i] = wine.rows[i][j];
        }
    using RowMajorMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    // The map copies nothing and reads straight from plain, which must therefore outlive it and
    // not be resized.
    const Eigen::Map<const RowMajorMatrix> eigenRows(plain.data(), static_cast<Eigen::Index>(n),
                                                     static_cast<Eigen::Index>(d));
    // The assignment keeps each coefficient at its (i, j) and changes only the storage order.
    const Eigen::MatrixXd eigenColumns = eigenRows;
    Eigen::MatrixXd wider = Eigen::MatrixXd::Constant(static_cast<Eigen::Index>(n) + 4,
                                                      static_cast<Eigen::Index>(d) + 2, 1e300);
    // Leaves three filler rows above the data and one below, and one filler column on either side,
    // so neither the start nor the stride of the block is the trivial one.
    wider.block(3, 1, static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(d)) = eigenColumns;
    // Holds the same coefficients as wider but stored by rows, so the same block has its long
    // stride between rows instead of between columns.
    const RowMajorMatrix widerRows = wider;

    // Strides are signed, since the reversed view below passes -D; negating the unsigned d would
    // wrap to a huge value.
    const auto N = static_cast<std::ptrdiff_t>(n), D = static_cast<std::ptrdiff_t>(d);
    const struct {
        const char *name;
        mthb::MatrixView view;
    } layouts[] = {
        {"row-major", mthb::MatrixView(plain.data(), n, d)},
        {"column-major", mthb::MatrixView::columnMajor(columns.data(), n, d)},
        {"rows inside wider rows", mthb::MatrixView::strided(padded.data() + 1, N, D, D + 3, 1)},
        {"columns inside longer columns", mthb::MatrixView::strided(paddedColumns.data() + 2, N, D, 1, N + 5)},
        {"Eigen row-major map", mthb::MatrixView::fromEigen(eigenRows)},
        {"Eigen column-major matrix", mthb::MatrixView::fromEigen(eigenColumns)},
        {"Eigen block of a column-major matrix", mthb::MatrixView::fromEigen(wider.block(3, 1, N, D))},
        {"Eigen block of a row-major matrix", mthb::MatrixView::fromEigen(widerRows.block(3, 1, N, D))},
    };
    // Scoring is compared bit for bit, since a layout changes only where a value is read from.
    // Fitting from the view gets a tolerance instead.
    for (const auto &layout : layouts) {
        SCOPED_TRACE(layout.name);
        EXPECT_EQ(N, layout.view.rows());
        EXPECT_EQ(D, layout.view.cols());
        EXPECT_TRUE(sameBits(expected.values(), classifier.predictProba(layout.view).values()));
        EXPECT_EQ(labels, classifier.predict(layout.view));
        // Learning reads every layout too, to the same model within rounding.
        mthb::Classifier again;
        // Labels go in as a bare pointer without a length, so the array must hold one label per
        // row of the view.
        again.fit(layout.view, wine.labels.data());
        const mthb::Matrix p = again.predictProba(wine.rows);
        for (std::size_t k = 0; k < p.values().size(); ++k)
            EXPECT_NEAR(expected.values()[k], p.values()[k], 1e-12);
    }
    // Rows in reverse, by a negative row stride.
    const mthb::Matrix reversed =
        classifier.predictProba(mthb::MatrixView::strided(plain.data() + (n - 1) * d, N, D, -D, 1));
    // The view starts at the last row and steps back by d, so its row i is row n - 1 - i of the
    // block. With n = 3 and d = 4 the rows start at offsets 8, 4 and 0.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < expected.cols(); ++k)
            EXPECT_EQ(expected(n - 1 - i, k), reversed(i, k)) << i;
}

// The forms that write into the caller's arrays: the returning forms'
// values, no operator new of this layer, and a refusal of arrays too small
// that writes nothing.
TEST(ServingTest, callerArraysGetTheSameValuesWithoutAnAllocation)
{
    const testing_support::LabelledData iris = dataset("iris.csv");
    mthb::Classifier classifier;
    classifier.setClassPriors(mthb::Classifier::ClassPriors::frequencies).fit(iris.rows, iris.labels);
    const std::vector<double> block = rowMajor(iris.rows);
    const mthb::MatrixView X(block.data(), iris.rows.size(), 4);
    const std::size_t n = iris.rows.size(), K = 3;

    std::vector<double> probabilities(n * K), logProbabilities(n * K), logLikelihoods(n * K);
    std::vector<int32_t> labels(n), labelsWithProbabilities(n), labelsWithLogs(n);
    classifier.predictProba(X, probabilities.data(), probabilities.size()); // the first call may set things up
    // Read after the output arrays are sized and the first call is made, so a difference at the
    // check below can come only from the four calls between.
    const long before = counting_new::calls();
    classifier.predict(X, labels.data(), labels.size());
    classifier.predictProba(X, probabilities.data(), probabilities.size(), labelsWithProbabilities.data(), n);
    classifier.predictLogProba(X, logProbabilities.data(), logProbabilities.size(), labelsWithLogs.data(), n);
    classifier.logLikelihoods(X, logLikelihoods.data(), logLikelihoods.size());
    EXPECT_EQ(before, counting_new::calls());

    // The returning forms build vectors of their own, so they may run only after the allocation
    // count has been checked.
    EXPECT_EQ(classifier.predict(X), labels);
    EXPECT_EQ(labels, labelsWithProbabilities);
    EXPECT_EQ(labels, labelsWithLogs);
    EXPECT_TRUE(sameBits(classifier.predictProba(X).values(), probabilities));
    EXPECT_TRUE(sameBits(classifier.predictLogProba(X).values(), logProbabilities));
    EXPECT_TRUE(sameBits(classifier.logLikelihoods(X).values(), logLikelihoods));

    // One element short of what is needed: 150 rows by 3 classes take 450 values and this holds
    // 449. The sevens reveal any write.
    std::vector<double> small(n * K - 1, 7.0);
    std::vector<int32_t> fewLabels(n - 1, 7);
    // The lambdas capture by reference and run in the loop below. In the second case the
    // probabilities fit and only the label array is short.
    const struct {
        const char *name;
        std::function<void()> call;
    } refused[] = {
        {"probabilities", [&] { classifier.predictProba(X, small.data(), small.size()); }},
        {"labels beside probabilities",
         [&] { classifier.predictProba(X, probabilities.data(), probabilities.size(), fewLabels.data(), n - 1); }},
        {"log-probabilities", [&] { classifier.predictLogProba(X, small.data(), small.size()); }},
        {"log-likelihoods", [&] { classifier.logLikelihoods(X, small.data(), small.size()); }},
        {"labels", [&] { classifier.predict(X, fewLabels.data(), fewLabels.size()); }},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.name);
        // Stays false if the call returns normally, which fails the check after the handler; an
        // exception of another type escapes and fails the test as well.
        bool refusedIt = false;
        try {
            r.call();
        } catch (const mthb::Error &e) {
            refusedIt = true;
            EXPECT_EQ(CSTD_STATUS_BAD_ARGUMENT, e.status());
            EXPECT_NE(std::string::npos, std::string(e.what()).find("the block of 150 rows")) << e.what();
        }
        EXPECT_TRUE(refusedIt);
    }
    EXPECT_EQ(std::vector<double>(n * K - 1, 7.0), small);
    EXPECT_EQ(std::vector<int32_t>(n - 1, 7), fewLabels);
    EXPECT_TRUE(sameBits(classifier.predictProba(X).values(), probabilities));
}

// log p_k = l_k + log pi_k - log sum_j exp(l_j + log pi_j), in long double
// from the classifier's log-likelihoods and class priors: the
// log-probabilities agree, stay finite where the probabilities underflow to
// 0, and exponentiate to the probabilities.
TEST(ServingTest, logProbabilitiesAreALogSoftmaxFiniteWhereProbabilitiesUnderflow)
{
    const testing_support::LabelledData iris = dataset("iris.csv");
    mthb::Classifier classifier;
    // The priors are keyed by label, sum to 1 and are unequal, so leaving out a log prior or
    // mixing up two classes would change the result.
    classifier.setPriorStrength(0).setClassPriors(std::map<int32_t, double>{{0, 0.2}, {1, 0.5}, {2, 0.3}});
    classifier.fit(iris.rows, iris.labels);
    // The probes are added to a copy, so the model is fitted on the iris rows alone.
    Rows probes = iris.rows;
    probes.push_back({30.0, 3.0, 1.5, 0.3}); // far from every class: most probabilities underflow
    probes.push_back({-40.0, 90.0, 60.0, -20.0});
    const mthb::Matrix l = classifier.logLikelihoods(probes), p = classifier.predictProba(probes),
                       logp = classifier.predictLogProba(probes);
    const std::vector<double> priors = classifier.priors();
    ASSERT_EQ(3u, priors.size());
    EXPECT_NEAR(0.5, priors[1], 1e-15);
    std::size_t underflows = 0;
    for (std::size_t i = 0; i < probes.size(); ++i) {
        // Starting from minus infinity lets the first finite term replace it, however negative
        // that term is.
        long double top = -std::numeric_limits<long double>::infinity(), sum = 0.0L;
        for (std::size_t k = 0; k < 3; ++k)
            top = std::max(top, static_cast<long double>(l(i, k)) + std::log(static_cast<long double>(priors[k])));
        // With the largest term subtracted, one exponent is 0 and the sum lies between 1 and 3, so
        // it cannot underflow. Terms -1000, -1001 and -1005 become 0, -1 and -5 and sum to about
        // 1.375, although exp(-1000) is 0 in double.
        for (std::size_t k = 0; k < 3; ++k)
            sum += std::exp(static_cast<long double>(l(i, k)) + std::log(static_cast<long double>(priors[k])) - top);
        for (std::size_t k = 0; k < 3; ++k) {
            // Subtracting top and log(sum) together removes the log of the unshifted sum. The
            // tolerance below grows with the log-likelihood: at -5000 it is 5e-10.
            const long double expected =
                static_cast<long double>(l(i, k)) + std::log(static_cast<long double>(priors[k])) - top - std::log(sum);
            // A few roundings of terms as large as the log-likelihood.
            const double tolerance = 1e-13 * std::max(1.0, std::fabs(l(i, k)));
            EXPECT_NEAR(static_cast<double>(expected), logp(i, k), tolerance) << i << "," << k;
            EXPECT_TRUE(std::isfinite(logp(i, k)));
            // Below this bound a probability may be subnormal or 0, and its logarithm would be
            // inaccurate or minus infinity.
            if (p(i, k) > 1e-300) {
                EXPECT_NEAR(std::log(p(i, k)), logp(i, k), tolerance) << i << "," << k;
            }
            if (p(i, k) == 0.0)
                ++underflows;
        }
    }
    EXPECT_GE(underflows, 2u); // the far probes reach the case of interest
}

// Names given with the rows are the classes' names; a class without one is
// named by its label; a name the estimator refuses leaves the classifier as
// it was.
TEST(ServingTest, classNamesFollowTheClasses)
{
    const testing_support::LabelledData iris = dataset("iris.csv");
    mthb::Classifier classifier;
    // Label 1 is left without a name on purpose, to reach the fallback to "1".
    classifier.fit(iris.rows, iris.labels, {{0, "setosa"}, {2, "virginica"}});
    EXPECT_EQ((std::vector<std::string>{"setosa", "1", "virginica"}), classifier.classNames());
    const Rows more = {{9, 9, 9, 9}, {9.5, 8, 9, 10}, {8, 9.5, 10, 9}, {9, 9, 8, 8.5}, {10, 10, 9, 9}};
    const std::vector<int32_t> fives(more.size(), -5);
    classifier.partialFit(more, fives, {{-5, "far"}});
    // Classes are listed by ascending label, so the new -5 goes in front and moves the others by
    // one place; names and counts have to move with them.
    EXPECT_EQ((std::vector<int32_t>{-5, 0, 1, 2}), classifier.classes());
    EXPECT_EQ((std::vector<std::string>{"far", "setosa", "1", "virginica"}), classifier.classNames());
    EXPECT_EQ((std::vector<int64_t>{5, 50, 50, 50}), classifier.sampleCounts());

    const std::vector<double> before = classifier.predictProba(iris.rows).values();
    // Each case breaks one naming rule. "Setosa" differs from the name class 0 already has only in
    // its first letter, and 3 is neither a known class nor a label in this batch.
    const struct {
        const char *name;
        mthb::Classifier::ClassNames names;
    } refused[] = {
        {"empty", {{1, ""}}},
        {"another class's name", {{1, "setosa"}}},
        {"a second name", {{0, "Setosa"}}},
        {"a label that is no class", {{3, "three"}}},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.name);
        try {
            // The same rows and labels were accepted above, so the name is the only new reason for
            // a refusal.
            classifier.partialFit(more, fives, r.names);
            ADD_FAILURE() << "accepted";
        } catch (const mthb::Error &e) {
            EXPECT_EQ(CMATH_CAUSE_BAD_NAME, e.failure().cause) << e.what();
        }
        // Checked after every case, because all cases share one classifier: a refused call that
        // had still learned its five rows would change the probabilities.
        EXPECT_EQ((std::vector<std::string>{"far", "setosa", "1", "virginica"}), classifier.classNames());
        EXPECT_TRUE(sameBits(before, classifier.predictProba(iris.rows).values()));
    }
}

} // namespace
