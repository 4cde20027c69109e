// What the estimator's tests share: labelled data sets as blocks of rows,
// fitting with options, and the outputs of prediction as plain vectors.
#pragma once

#include <mthb/estimator.h>

#include "datasets.hpp"
#include "estimators.hpp"
#include "models.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace estimator_test {

using testing_support::Estimator;
using testing_support::Rows;

inline Rows readRows(const std::string &file)
{
    return testing_support::rowsOf(testing_support::readLabelled(std::string(MTHB_TEST_DATA_DIR) + "/" + file));
}

// The rows i of r with i % step == offset.
inline Rows every(const Rows &r, intptr_t step, intptr_t offset)
{
    Rows out;
    out.cols = r.cols;
    for (intptr_t i = offset; i < r.rows; i += step) {
        out.values.insert(out.values.end(), r.values.begin() + i * r.cols, r.values.begin() + (i + 1) * r.cols);
        out.labels.push_back(r.labels[static_cast<size_t>(i)]);
        ++out.rows;
    }
    return out;
}

// Options of a fit; the defaults are the estimator's.
struct Options {
    int32_t prior = CMATH_ESTIMATOR_DEFAULT_PRIOR_STRENGTH;
    int32_t classPriors = CMATH_CLASS_PRIORS_UNIFORM;
    int32_t sets = CMATH_FEATURE_SETS_JOINT;
    int32_t missing = CMATH_MISSING_MARGINALISE;
};

inline void setOptions(cmath_estimator *e, const Options &o)
{
    ASSERT_EQ(0, cmath_estimator_setPriorStrength(e, o.prior));
    ASSERT_EQ(0, cmath_estimator_setClassPriors(e, o.classPriors, nullptr, nullptr, 0));
    ASSERT_EQ(0, cmath_estimator_setFeatureSets(e, o.sets, nullptr, nullptr, 0));
    ASSERT_EQ(0, cmath_estimator_setMissingValues(e, o.missing));
}

// Fits e on r; the status, with the failure record when it fails.
inline int32_t fit(cmath_estimator *e, const Rows &r, cmath_estimatorFailure *why = nullptr,
                   const cmath_classNames *names = nullptr)
{
    const cmath_matrixView v = r.view();
    return cmath_estimator_fit(e, &v, r.labels.data(), names, why);
}

inline int32_t classes(const cmath_estimator *e)
{
    int32_t k = 0;
    EXPECT_EQ(0, cmath_estimator_getClassCount(e, &k));
    return k;
}

// rows x classes outputs of a prediction call, row-major.
struct Predicted {
    std::vector<double> values;
    std::vector<int32_t> labels;
    int32_t status = 0;
};

inline Predicted probabilities(const cmath_estimator *e, const Rows &r, bool logs = false)
{
    Predicted p;
    p.values.assign(static_cast<size_t>(r.rows) * static_cast<size_t>(classes(e)), -1.0);
    p.labels.assign(static_cast<size_t>(r.rows), -1);
    const cmath_matrixView v = r.view();
    p.status = logs ? cmath_estimator_predictLogProba(e, &v, p.values.data(), p.labels.data(), nullptr)
                    : cmath_estimator_predictProba(e, &v, p.values.data(), p.labels.data(), nullptr);
    EXPECT_EQ(0, p.status);
    return p;
}

inline std::vector<double> logLikelihoods(const cmath_estimator *e, const Rows &r)
{
    std::vector<double> l(static_cast<size_t>(r.rows) * static_cast<size_t>(classes(e)), -1.0);
    const cmath_matrixView v = r.view();
    EXPECT_EQ(0, cmath_estimator_logLikelihoods(e, &v, l.data(), nullptr));
    return l;
}

inline double relativeDifference(double a, double b)
{
    return std::fabs(a - b) / std::fmax(1.0, std::fmax(std::fabs(a), std::fabs(b)));
}

} // namespace estimator_test
