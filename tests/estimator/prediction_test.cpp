// Prediction: labels, probabilities, log-probabilities and log-likelihoods
// agree with each other and with the class priors; blocks of any layout; a
// refused value names its row and nothing is written.
#include "estimatorFixture.hpp"

#include <cmath>
#include <limits>

namespace estimator_test {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The file is read on the first call only, and every test shares that one table, so it is handed
// out const and callers work on their own selection of rows.
const Rows &wine()
{
    static const Rows rows = readRows("wine_data.csv");
    return rows;
}

// Wine with given class priors 1 : 2 : 5 and the default prior.
void fitWine(cmath_estimator *e)
{
    // Labels and weights pair up by position. The weights sum to 8, so the fitted priors are 1/8,
    // 2/8 and 5/8. They are set before the fit.
    const int32_t labels[] = {0, 1, 2};
    const double priors[] = {1.0, 2.0, 5.0};
    ASSERT_EQ(0, cmath_estimator_setClassPriors(e, CMATH_CLASS_PRIORS_GIVEN, labels, priors, 3));
    ASSERT_EQ(0, fit(e, wine()));
}

// Every third row of Wine, some values missing.
Rows probe()
{
    Rows r = every(wine(), 3, 1);
    // Row i misses feature i % cols, so the gap moves along the columns: with 13 features, row 4
    // misses feature 4 and row 16 misses feature 3.
    for (intptr_t i = 0; i < r.rows; i += 4)
        r.at(i, i % r.cols) = kNaN;
    // Row 5 has no value left. The first test relies on this index: with three classes its outputs
    // start at 5 * 3 = 15.
    for (intptr_t j = 0; j < r.cols; ++j)
        r.at(5, j) = kNaN;
    return r;
}

TEST(Prediction, TheOutputsAgreeWithEachOtherAndTheClassPriors)
{
    Estimator e;
    fitWine(e);
    const Rows r = probe();
    const Predicted p = probabilities(e, r), lp = probabilities(e, r, true);
    const std::vector<double> l = logLikelihoods(e, r);
    std::vector<int32_t> labels(static_cast<size_t>(r.rows), -1);
    const cmath_matrixView v = r.view();
    ASSERT_EQ(0, cmath_estimator_predict(e, &v, labels.data(), nullptr));
    EXPECT_EQ(labels, p.labels);
    EXPECT_EQ(labels, lp.labels);
    std::vector<double> priors(3);
    ASSERT_EQ(0, cmath_estimator_getClasses(e, nullptr, nullptr, priors.data()));
    // 5 / (1 + 2 + 5) = 0.625: the priors are reported normalised, not as the weights given.
    EXPECT_NEAR(0.625, priors[2], 1e-15);
    for (intptr_t i = 0; i < r.rows; ++i) {
        SCOPED_TRACE(i);
        // The posterior from the log-likelihoods and the priors, in long double.
        long double a[3], top = -INFINITY, sum = 0;
        for (int k = 0; k < 3; ++k) {
            // The log of prior times density, not yet normalised. Outputs are row by row, so class
            // k of row i is at i * 3 + k.
            a[k] = static_cast<long double>(l[static_cast<size_t>(i * 3 + k)]) + std::log(static_cast<long double>(priors[k]));
            // Subtracting the largest term before exponentiating makes that term exp(0) = 1. The
            // sum then lies between 1 and 3 and its log stays finite, however negative the
            // log-likelihoods are.
            top = std::fmax(top, a[k]);
        }
        for (int k = 0; k < 3; ++k)
            sum += std::exp(a[k] - top);
        int32_t best = 0;
        for (int k = 0; k < 3; ++k) {
            const size_t at = static_cast<size_t>(i * 3 + k);
            const long double expected = a[k] - top - std::log(sum);
            // Log-probabilities are compared relatively because their size varies widely;
            // probabilities lie in [0, 1] and get an absolute bound.
            EXPECT_LE(relativeDifference(static_cast<double>(expected), lp.values[at]), 1e-13);
            EXPECT_NEAR(static_cast<double>(std::exp(expected)), p.values[at], 1e-15);
            // The strict comparison keeps the lower class on a tie. The index can be compared with
            // the label directly because the labels are 0, 1 and 2.
            best = p.values[at] > p.values[static_cast<size_t>(i * 3 + best)] ? k : best;
        }
        EXPECT_EQ(best, labels[static_cast<size_t>(i)]);
    }
    // The row that misses every feature has the class priors.
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(priors[static_cast<size_t>(k)], p.values[static_cast<size_t>(15 + k)], 1e-15);
}

TEST(Prediction, BlocksOfAnyLayoutAndSizeScoreAlike)
{
    Estimator e;
    fitWine(e);
    // 1000 rows: more than one tile of the labels.
    Rows big;
    big.cols = wine().cols;
    // The same probe rows are appended until there are at least 1000; the surplus is cut off
    // below, where values and rows must shrink together to stay consistent.
    while (big.rows < 1000) {
        const Rows more = probe();
        big.values.insert(big.values.end(), more.values.begin(), more.values.end());
        big.rows += more.rows;
    }
    big.values.resize(static_cast<size_t>(1000 * big.cols));
    big.rows = 1000;
    const Predicted p = probabilities(e, big);
    std::vector<int32_t> labels(1000, -1);
    const cmath_matrixView v = big.view();
    // Labels asked for alone must equal those delivered along with the probabilities.
    ASSERT_EQ(0, cmath_estimator_predict(e, &v, labels.data(), nullptr));
    EXPECT_EQ(p.labels, labels);
    // The column-major view is built with this buffer, which therefore has to live until the
    // prediction is done.
    std::vector<double> storage, byColumn(p.values.size()), backwards(p.values.size());
    const cmath_matrixView c = big.columnMajor(storage);
    ASSERT_EQ(0, cmath_estimator_predictProba(e, &c, byColumn.data(), nullptr, nullptr));
    // Compared bit by bit, without tolerance: the memory layout may not change even the last
    // digit.
    EXPECT_EQ(testing_support::bitsOf(p.values), testing_support::bitsOf(byColumn));
    // The rows read from the last one upwards give the rows' results reversed.
    const cmath_matrixView up{big.values.data() + 999 * big.cols, 1000, big.cols, -big.cols, 1};
    // The view starts at row 999 and has a negative row stride, so its row i is row 999 - i of the
    // block. Row 0 of the block is thus found at offset 999 * 3 = 2997 of the output.
    ASSERT_EQ(0, cmath_estimator_predictProba(e, &up, backwards.data(), nullptr, nullptr));
    for (intptr_t i = 0; i < 1000; ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(p.values[static_cast<size_t>(i * 3 + k)], backwards[static_cast<size_t>((999 - i) * 3 + k)]);
    // No rows: success, nothing written.
    const cmath_matrixView none{nullptr, 0, big.cols, big.cols, 1};
    // Null data and null labels are accepted here because there are no rows; with rows present,
    // null data is refused in ArgumentsRefused.
    ASSERT_EQ(0, cmath_estimator_predict(e, &none, nullptr, nullptr));
}

TEST(Prediction, ARefusedValueNamesItsRowAndNothingIsWritten)
{
    struct Case {
        const char *name;
        // Feature -1 means that the value goes into every feature of the row, and it is also the
        // feature the failure must report when no single one is to blame.
        intptr_t row, feature;
        double value;
        int32_t policy, status, cause;
        // Only a part of the message; the text may say more around it.
        const char *said;
    } cases[] = {
        {"a row absurdly far from every class", 7, -1, 1e200, CMATH_MISSING_MARGINALISE, STATUS_OUT_OF_RANGE,
         CMATH_CAUSE_OUT_OF_RANGE, "row 7 lies too far from every class"},
        {"an infinity", 4, 2, INFINITY, CMATH_MISSING_MARGINALISE, STATUS_NOT_FINITE, CMATH_CAUSE_NOT_FINITE,
         "row 4, feature 2: the value inf is not finite"},
        {"NaN, missing values refused", 5, 1, kNaN, CMATH_MISSING_ERROR, STATUS_NOT_FINITE, CMATH_CAUSE_NOT_FINITE,
         "row 5, feature 1: the value is NaN, and missing values are refused"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Estimator e;
        fitWine(e);
        // Set after the fit: the policy applies to the predictions that follow without fitting
        // again.
        ASSERT_EQ(0, cmath_estimator_setMissingValues(e, c.policy));
        Rows r = every(wine(), 10, 0);
        for (intptr_t j = 0; j < r.cols; ++j)
            if (c.feature < 0 || j == c.feature)
                r.at(c.row, j) = c.value;
        const cmath_matrixView v = r.view();
        // All four entry points must report the same status, cause, row and feature for the same
        // input.
        for (int call = 0; call < 4; ++call) {
            SCOPED_TRACE(call);
            // The filler -7 is neither a probability nor one of the labels 0 to 2, so a write
            // would show.
            std::vector<double> out(static_cast<size_t>(r.rows) * 3, -7.0);
            std::vector<int32_t> labels(static_cast<size_t>(r.rows), -7);
            cmath_estimatorFailure why;
            const int32_t s = call == 0   ? cmath_estimator_predict(e, &v, labels.data(), &why)
                              : call == 1 ? cmath_estimator_predictProba(e, &v, out.data(), labels.data(), &why)
                              : call == 2 ? cmath_estimator_predictLogProba(e, &v, out.data(), labels.data(), &why)
                                          : cmath_estimator_logLikelihoods(e, &v, out.data(), &why);
            EXPECT_EQ(c.status, s);
            EXPECT_EQ(c.cause, why.cause);
            EXPECT_EQ(c.row, why.row);
            EXPECT_EQ(c.feature, why.feature);
            EXPECT_NE(std::string(why.text).find(c.said), std::string::npos) << why.text;
            // The whole buffer is compared, so the good rows ahead of the refused one must be
            // unwritten too: with row 7 refused, rows 0 to 6 still hold -7.
            EXPECT_EQ(std::vector<double>(out.size(), -7.0), out);
            EXPECT_EQ(std::vector<int32_t>(labels.size(), -7), labels);
        }
    }
}

TEST(Prediction, ArgumentsRefused)
{
    Estimator e;
    fitWine(e);
    const Rows r = every(wine(), 10, 0);
    std::vector<double> out(static_cast<size_t>(r.rows) * 3, -7.0);
    // One column fewer, but the row stride stays r.cols, so the view still describes valid memory
    // and only its width is wrong.
    const cmath_matrixView narrow{r.values.data(), r.rows, r.cols - 1, r.cols, 1};
    const cmath_matrixView noData{nullptr, r.rows, r.cols, r.cols, 1};
    const cmath_matrixView v = r.view();
    cmath_estimatorFailure why;
    EXPECT_EQ(STATUS_DIMENSION_MISMATCH, cmath_estimator_predictProba(e, &narrow, out.data(), nullptr, &why));
    EXPECT_EQ(CMATH_CAUSE_WIDTH, why.cause);
    // The model was fitted on 13 features and the view offers 12.
    EXPECT_EQ(13, why.expected);
    EXPECT_EQ(12, why.found);
    EXPECT_EQ(CSTD_STATUS_BAD_ARGUMENT, cmath_estimator_predictProba(e, &noData, out.data(), nullptr, &why));
    EXPECT_EQ(CSTD_STATUS_BAD_ARGUMENT, cmath_estimator_predictProba(e, &v, nullptr, nullptr, &why));
    EXPECT_EQ(CSTD_STATUS_BAD_ARGUMENT, cmath_estimator_predict(e, nullptr, nullptr, &why));
    EXPECT_EQ(CMATH_CAUSE_BAD_ARGUMENT, why.cause);
    // One buffer serves all the probability calls above, so this single check covers each refusal
    // that was given it.
    EXPECT_EQ(std::vector<double>(out.size(), -7.0), out);
}

} // namespace
} // namespace estimator_test
