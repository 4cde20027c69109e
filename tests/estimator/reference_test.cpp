// The estimator against an independent reference: a quadratic discriminant
// analysis in extended precision by numpy (tests/data/references, with the
// script that writes them). Without a prior and with frequency class priors
// the estimator is exactly that analysis with the population covariance; with
// NaN marking missing values, the marginal densities of the features present.
#include "estimatorFixture.hpp"

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

namespace estimator_test {
namespace {

// The reference lines: the features a row misses, K log-probabilities, K
// probabilities.
struct Reference {
    std::vector<int32_t> missing;
    std::vector<double> logProbabilities, probabilities;
};

Reference readReference(const std::string &file, int32_t K)
{
    Reference r;
    std::ifstream in(std::string(MTHB_TEST_DATA_DIR) + "/references/" + file);
    EXPECT_TRUE(in.good()) << file;
    std::string line, cell;
    while (std::getline(in, line)) {
        std::stringstream cells(line);
        std::getline(cells, cell, ',');
        r.missing.push_back(std::stoi(cell));
        for (int32_t k = 0; k < 2 * K; ++k) {
            std::getline(cells, cell, ',');
            (k < K ? r.logProbabilities : r.probabilities).push_back(std::strtod(cell.c_str(), nullptr));
        }
    }
    return r;
}

// The rule of references.py: training row i (even) misses feature
// (i / 2) % d when i % 10 == 0; scored row i (odd), t = i / 2, misses every
// feature j with (7 t + 3 j) % 5 == 0, and row t = 1 misses them all.
void maskLikeTheReference(Rows &all)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const intptr_t d = all.cols;
    for (intptr_t i = 0; i < all.rows; ++i) {
        if (i % 2 == 0) {
            if (i % 10 == 0)
                all.at(i, (i / 2) % d) = nan;
            continue;
        }
        const intptr_t t = i / 2;
        for (intptr_t j = 0; j < d; ++j)
            if ((7 * t + 3 * j) % 5 == 0 || t == 1)
                all.at(i, j) = nan;
    }
}

int32_t missingIn(const Rows &r, intptr_t i)
{
    int32_t n = 0;
    for (intptr_t j = 0; j < r.cols; ++j)
        n += std::isnan(r.values[static_cast<size_t>(i * r.cols + j)]) ? 1 : 0;
    return n;
}

struct Case {
    const char *data;
    bool missing;
    bool underflows; // some reference probabilities are below 1e-300
};

// gtest would otherwise print the bytes of a Case, padding included.
void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.data << (c.missing ? " with missing values" : "");
}

class AgainstNumpy : public ::testing::TestWithParam<Case> {};

TEST_P(AgainstNumpy, ProbabilitiesAndLogProbabilities)
{
    const Case c = GetParam();
    Rows all = readRows(std::string(c.data) + ".csv");
    if (c.missing)
        maskLikeTheReference(all);
    const Rows train = every(all, 2, 0), scored = every(all, 2, 1);
    Estimator e;
    setOptions(e, Options{0, CMATH_CLASS_PRIORS_FREQUENCIES});
    cmath_estimatorFailure why;
    ASSERT_EQ(0, fit(e, train, &why)) << why.text;
    const int32_t K = classes(e);
    const Reference ref = readReference(std::string(c.data) + (c.missing ? ".missing.csv" : ".complete.csv"), K);
    ASSERT_EQ(static_cast<size_t>(scored.rows), ref.missing.size());

    const Predicted p = probabilities(e, scored), lp = probabilities(e, scored, true);
    EXPECT_EQ(p.labels, lp.labels);
    int32_t underflows = 0, missingRows = 0;
    for (intptr_t i = 0; i < scored.rows; ++i) {
        ASSERT_EQ(ref.missing[static_cast<size_t>(i)], missingIn(scored, i)) << "row " << i << " masked otherwise";
        missingRows += ref.missing[static_cast<size_t>(i)] > 0 ? 1 : 0;
        for (int32_t k = 0; k < K; ++k) {
            const size_t at = static_cast<size_t>(i) * static_cast<size_t>(K) + static_cast<size_t>(k);
            SCOPED_TRACE("row " + std::to_string(i) + ", class " + std::to_string(k));
            EXPECT_NEAR(ref.probabilities[at], p.values[at], 1e-10);
            // Log-probabilities: finite everywhere, the reference's where it
            // is representable, the log of the probability above 1e-300.
            ASSERT_TRUE(std::isfinite(lp.values[at]));
            if (ref.probabilities[at] > 1e-300) {
                EXPECT_LE(relativeDifference(ref.logProbabilities[at], lp.values[at]), 1e-10);
                EXPECT_LE(relativeDifference(std::log(p.values[at]), lp.values[at]), 1e-12);
            } else {
                ++underflows;
                EXPECT_LT(lp.values[at], std::log(1e-300));
            }
        }
    }
    if (c.underflows) {
        EXPECT_GT(underflows, 0) << "no probability below 1e-300: the finite log-probabilities are not shown";
    }
    if (c.missing) {
        EXPECT_GT(missingRows, scored.rows / 3);
    }
}

INSTANTIATE_TEST_SUITE_P(DataSets, AgainstNumpy,
                         ::testing::Values(Case{"iris", false, false}, Case{"wine_data", false, false},
                                           Case{"breast_cancer", false, true}, Case{"generated20", false, true},
                                           Case{"iris", true, false}, Case{"wine_data", true, false},
                                           Case{"breast_cancer", true, false}, Case{"generated20", true, false}),
                         [](const ::testing::TestParamInfo<Case> &param) {
                             return std::string(param.param.data) + (param.param.missing ? "_missing" : "_complete");
                         });

} // namespace
} // namespace estimator_test
