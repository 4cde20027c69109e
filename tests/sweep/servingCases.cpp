// Failure-path cases of preparing and of batch classification: at every
// failure point the injected status comes back, the statistics are untouched
// and a cache that was filled is right (a later score equals a fresh copy's).
#include <mthb/mthb.h>

#include "fixtures.hpp"
#include "sweep.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace sweep {
namespace {

using testing_support::FaultPoint;

// A density of 18 features: its inverse leaves the inline storage.
void trainLarge(cmath_PDFMultivariateNormal *d)
{
    // The factor 0x1p-22 on a 24-bit draw gives values in [0, 4). Having 24 samples for 18
    // features allows a covariance of full rank, which preparing needs in order to invert it.
    train(d, randomRows(24, 18, 777, 0.0, 0x1p-22));
}

// The score of pattern under every model, in order.
std::vector<double> scores(const cstd_vector &models, const std::vector<double> &values)
{
    // Each model is scored through a temporary copy, because scoring may fill a cache. The models
    // given keep the state the call under test left them in, and calling this before that call
    // does not prepare them by accident.
    Pattern p(values);
    std::vector<double> out;
    for (const cmath_categoryModelBayesian *m : elementsOf<cmath_categoryModelBayesian>(models)) {
        cmath_categoryModelBayesian copy;
        EXPECT_EQ(0, cmath_categoryModelBayesian_constructCopy(&copy, m));
        double s = 0.0;
        EXPECT_EQ(0, cmath_categoryModelBayesian_matchScore(&copy, &p, &s));
        out.push_back(s);
        EXPECT_EQ(0, cmath_categoryModelBayesian_destruct(&copy));
    }
    return out;
}

// Owns a vector of count sample models for the length of a case. Copying is deleted because two
// owners would destruct the same vector twice.
struct Models {
    cstd_vector v;
    explicit Models(int count)
    {
        EXPECT_EQ(0, cstd_vector_cmath_categoryModelBayesian_constructEmpty(&v));
        // This block is gone when the constructor ends while v lives on, so the vector must hold
        // elements of its own and not refer to the samples.
        Block<cmath_categoryModelBayesian> models(count);
        EXPECT_EQ(0, cstd_vector__assignElements(&v, models.data(), count));
    }
    ~Models() { EXPECT_EQ(0, cstd_vector__destruct(&v)); }
    Models(const Models &) = delete;
    Models &operator=(const Models &) = delete;
};

void addServingCases(std::vector<Case> &cases)
{
    cases.push_back(Case{"cmath_PDFMultivariateNormal_prepare", "18 features, cache empty", [](const FaultPoint &f) {
                             cmath_PDFMultivariateNormal d, before;
                             EXPECT_EQ(0, cmath_PDFMultivariateNormal_construct(&d));
                             trainLarge(&d);
                             // The copy is taken after training and before the armed call, so it
                             // records the statistics and the empty cache that the call starts
                             // from.
                             EXPECT_EQ(0, cmath_PDFMultivariateNormal_constructCopy(&before, &d));
                             const int32_t s = armed(f, [&] { return cmath_PDFMultivariateNormal_prepare(&d); });
                             EXPECT_TRUE(sameStatistics(d, before));
                             if (s >= 0) {
                                 EXPECT_EQ(1, d.inverseValid);
                             }
                             // A cache filled by a failed call is the one a
                             // successful call fills.
                             if (d.inverseValid) {
                                 // The copy is prepared without faults and serves as the
                                 // reference. same compares the inverse and logDeterminant bit for
                                 // bit, so a cache marked valid after a failure must be complete,
                                 // not partly computed.
                                 EXPECT_EQ(0, cmath_PDFMultivariateNormal_prepare(&before));
                                 EXPECT_TRUE(same(d, before));
                             }
                             EXPECT_EQ(0, cmath_PDFMultivariateNormal_destruct(&d));
                             EXPECT_EQ(0, cmath_PDFMultivariateNormal_destruct(&before));
                             return s;
                         }});
    cases.push_back(Case{"cmath_categoryModelBayesian_prepare", "2 sets", [](const FaultPoint &f) {
                             // Both blocks build sample number 1 from the same fixed data, so
                             // before stands for the state of model ahead of the call without a
                             // copy being made.
                             Block<cmath_categoryModelBayesian> model(1), before(1);
                             const int32_t s = armed(f, [&] { return cmath_categoryModelBayesian_prepare(model.data()); });
                             const auto now = elementsOf<cmath_PDFMultivariateNormal>(model.items[0].densities);
                             const auto old = elementsOf<cmath_PDFMultivariateNormal>(before.items[0].densities);
                             // After a failure some densities may have a filled cache and others
                             // not, so the flag is required on success alone. The statistics must
                             // match in either case.
                             for (size_t i = 0; i < now.size(); ++i) {
                                 EXPECT_TRUE(sameStatistics(*now[i], *old[i]));
                                 if (s >= 0) {
                                     EXPECT_EQ(1, now[i]->inverseValid);
                                 }
                             }
                             return s;
                         }});
    cases.push_back(Case{"cmath_categoryModelBayesian_prepareList", "3 models", [](const FaultPoint &f) {
                             Models models(3);
                             // The pattern has three values because the samples use features 0, 1
                             // and 2, in the sets {0, 1} and {2}. The scores are taken before the
                             // armed call.
                             const std::vector<double> expected = scores(models.v, {1.5, 2.5, 3.0});
                             const int32_t s = armed(f, [&] { return cmath_categoryModelBayesian_prepareList(&models.v); });
                             // Exact equality, demanded after failures too: whichever models were
                             // prepared before the fault, none may score differently from before,
                             // even in the last bit.
                             EXPECT_EQ(expected, scores(models.v, {1.5, 2.5, 3.0}));
                             return s;
                         }});
    cases.push_back(Case{"cmath_categoryModelBayesian_classifyBatch", "3 models, 11 patterns", [](const FaultPoint &f) {
                             Models models(3);
                             // 11 patterns of 3 features, row after row. The values cycle through
                             // 1.0, 1.5, 2.0, 2.5 and 3.0, so pattern 0 is (1.0, 1.5, 2.0) and
                             // pattern 1 is (2.5, 3.0, 1.0).
                             std::vector<double> values;
                             for (int i = 0; i < 33; ++i)
                                 values.push_back(1.0 + (i % 5) * 0.5);
                             // One probability per pattern and model, 11 * 3 = 33. Neither -77
                             // here nor -1 in best can be a valid result, so an element that was
                             // not written stands out.
                             std::vector<double> probabilities(33, -77.0);
                             std::vector<int32_t> best(11, -1);
                             const int32_t s = armed(f, [&] {
                                 return cmath_categoryModelBayesian_classifyBatch(&models.v, values.data(), 11, 3,
                                                                                  probabilities.data(), best.data());
                             });
                             if (s >= 0) {
                                 for (int i = 0; i < 11; ++i) {
                                     // Row i holds the probabilities of pattern i under the three
                                     // models, from index 3 * i: pattern 10 uses 30, 31 and 32.
                                     // They are normalized, so they add up to 1 but for rounding.
                                     EXPECT_NEAR(1.0, probabilities[3 * i] + probabilities[3 * i + 1] + probabilities[3 * i + 2],
                                                 1e-12);
                                     EXPECT_LE(0, best[i]);
                                 }
                             } else if (f.mode() != CSYS_FAULT_RELEASES) {
                                 // A failure writes nothing (but a failed release
                                 // of the call's scratch at its very end).
                                 EXPECT_EQ(std::vector<double>(33, -77.0), probabilities);
                                 EXPECT_EQ(std::vector<int32_t>(11, -1), best);
                             }
                             return s;
                         }});
}

const bool registered = registerCases(addServingCases);

} // namespace
} // namespace sweep
