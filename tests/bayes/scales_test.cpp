// The classifier in any units: Iris with every feature scaled by 10^e, from
// 1e-300 to 1e300, for the three kinds of model. Where the statistics are
// representable in double precision, training and classification succeed with
// the verdicts and probabilities of scale 1; elsewhere a call fails with a
// status, and never does a call succeed with a non-finite probability. A
// feature constant within a class gets one verdict whatever the constant.
#include <mthb/mthb.h>

#include "datasets.hpp"
#include "models.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using testing_support::Batch;
using testing_support::Density;
using testing_support::LabelledData;
using testing_support::Model;
using testing_support::Models;
using testing_support::Pattern;

enum class Kind { Joint, Naive, Densities };

struct Outcome {
    int32_t status = 0;                     // the first failure, or 0
    std::vector<std::vector<double>> probabilities; // per sample, per class
};

// Trains one model (or density) per class on every sample and classifies
// every sample; the probabilities come back in class order.
Outcome resubstitute(const LabelledData &data, Kind kind)
{
    Outcome out;
    const int32_t classes = data.classes;
    auto record = [&](const cmath_classifierResult &result) {
        const cmath_categoryResult *entries = nullptr;
        int32_t n = 0;
        EXPECT_EQ(0, cstd_vector_cmath_categoryResult_getBeginSizeConst(&result, (const void **)&entries, &n));
        std::vector<double> p(static_cast<size_t>(classes), 0.0);
        for (int32_t i = 0; i < n; ++i)
            p[static_cast<size_t>(entries[i].category)] = entries[i].probability;
        out.probabilities.push_back(p);
    };
    cmath_classifierResult result;
    EXPECT_EQ(0, cmath_classifierResult_construct(&result));
    if (kind == Kind::Densities) {
        cstd_vector_cmath_PDFMultivariateNormal densities;
        EXPECT_EQ(0, cstd_vector_cmath_PDFMultivariateNormal_construct(&densities, classes));
        cmath_PDFMultivariateNormal *d = nullptr;
        EXPECT_EQ(0, cstd_vector_cmath_PDFMultivariateNormal_getBegin(&densities, (void **)&d));
        for (int32_t c = 0; c < classes && out.status == 0; ++c) {
            d[c].identifier = c;
            Batch b(data.ofClass(c));
            out.status = cmath_PDFMultivariateNormal_updateWithDataNormalize(&d[c], &b.v, 1.0);
        }
        for (size_t i = 0; i < data.rows.size() && out.status == 0; ++i) {
            Pattern p(data.rows[i]);
            out.status = cmath_PDFMultivariateNormal_classify(&densities, &p.p, &result);
            if (out.status >= 0)
                record(result);
        }
        EXPECT_EQ(0, cstd_vector_cmath_PDFMultivariateNormal_destruct(&densities));
    } else {
        testing_support::FeatureSets sets;
        if (kind == Kind::Joint) {
            sets.push_back({});
            for (int32_t k = 0; k < data.features; ++k)
                sets[0].push_back(k);
        } else {
            for (int32_t k = 0; k < data.features; ++k)
                sets.push_back({k});
        }
        Models models;
        for (int32_t c = 0; c < classes; ++c) {
            Model m(sets, c);
            models.add(m.m);
        }
        for (size_t i = 0; i < data.rows.size() && out.status == 0; ++i) {
            Pattern p(data.rows[i]);
            out.status = cmath_categoryModelBayesian_adapt(&models[data.labels[i]], &p.p);
        }
        for (size_t i = 0; i < data.rows.size() && out.status == 0; ++i) {
            Pattern p(data.rows[i]);
            out.status = cmath_categoryModelBayesian_classify(&models.v, &p.p, &result);
            if (out.status >= 0)
                record(result);
        }
    }
    EXPECT_EQ(0, cmath_classifierResult_destruct(&result));
    return out;
}

int32_t verdict(const std::vector<double> &p)
{
    int32_t best = 0;
    for (size_t c = 1; c < p.size(); ++c)
        if (p[c] > p[static_cast<size_t>(best)])
            best = static_cast<int32_t>(c);
    return best;
}

TEST(Scales, IrisInAnyUnits)
{
    const LabelledData iris = testing_support::readLabelled(MTHB_TEST_DATA_DIR "/iris.csv");
    for (Kind kind : {Kind::Joint, Kind::Naive, Kind::Densities}) {
        const Outcome unit = resubstitute(iris, kind);
        ASSERT_EQ(0, unit.status);
        for (int e : {-300, -250, -200, -160, -154, -153, -150, -100, -50, -10, 10, 50, 100, 150, 154, 160,
                      200, 250, 300}) {
            SCOPED_TRACE("kind " + std::to_string(static_cast<int>(kind)) + ", scale 1e" + std::to_string(e));
            LabelledData scaled = iris;
            const double factor = std::pow(10.0, e);
            for (auto &row : scaled.rows)
                for (double &v : row)
                    v *= factor;
            const Outcome o = resubstitute(scaled, kind);
            // Every class variance of Iris lies between 0.011 and 0.41 and every
            // value below 8: from 1e-150 to 1e154 all statistics are normal
            // doubles, so the classifier must work there.
            const bool representable = e >= -150 && e <= 154;
            if (representable) {
                ASSERT_EQ(0, o.status);
            } else if (o.status < 0) {
                EXPECT_EQ(STATUS_OUT_OF_RANGE, o.status);
                continue;
            }
            ASSERT_EQ(unit.probabilities.size(), o.probabilities.size());
            for (size_t i = 0; i < o.probabilities.size(); ++i) {
                EXPECT_EQ(verdict(unit.probabilities[i]), verdict(o.probabilities[i])) << "sample " << i;
                for (size_t c = 0; c < o.probabilities[i].size(); ++c) {
                    ASSERT_TRUE(std::isfinite(o.probabilities[i][c]));
                    EXPECT_NEAR(unit.probabilities[i][c], o.probabilities[i][c], 1e-9) << "sample " << i;
                }
            }
        }
    }
}

// Setosa's petal width set to one constant for all 50 setosa samples: the
// class's covariance is singular whatever the constant, so every constant
// gives the same verdict (STATUS_DEGENERATE), on both ways of the log density.
TEST(Scales, AConstantFeatureHasOneVerdictWhateverTheConstant)
{
    const LabelledData iris = testing_support::readLabelled(MTHB_TEST_DATA_DIR "/iris.csv");
    for (double constant : {0.0, 0.1, 0.2, 0.3, 1.0, 5.0, 1e8, M_PI, -7.25e-200}) {
        SCOPED_TRACE(constant);
        LabelledData data = iris;
        for (size_t i = 0; i < data.rows.size(); ++i)
            if (data.labels[i] == 0)
                data.rows[i][3] = constant;
        for (Kind kind : {Kind::Joint, Kind::Densities})
            EXPECT_EQ(STATUS_DEGENERATE, resubstitute(data, kind).status);

        // The adapted density's variance of that feature is exactly zero.
        Model m({{0, 1, 2, 3}});
        for (size_t i = 0; i < data.rows.size(); ++i)
            if (data.labels[i] == 0) {
                ASSERT_EQ(0, m.adapt(data.rows[i]));
            }
        EXPECT_EQ(0.0, m.density(0).covariance.rowPointers[3][3]);
        EXPECT_EQ(constant, m.density(0).mean.rowPointers[3][0]);
        // The marginal way is degenerate too, the constant feature kept or not.
        double v = 0;
        Pattern some({5.0, 3.4, 1.5, constant}, {}, {0});
        EXPECT_EQ(STATUS_DEGENERATE, cmath_PDFMultivariateNormal_logValue(&m.density(0), &some.p, &v));
    }
}

} // namespace
