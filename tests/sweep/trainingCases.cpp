// Failure-path cases of the merges: at every failure point the injected status
// comes back and the target is exactly as it was; on success it holds the
// merged statistics.
#include <mthb/mthb.h>

#include "fixtures.hpp"
#include "sweep.hpp"

#include <gtest/gtest.h>

namespace sweep {
namespace {

using testing_support::FaultPoint;

// Builds the cases that run two merges and one constructor under an injected fault, and registers
// them while the file's constants are initialized. Each case makes its own objects, puts just the
// call under test inside armed, checks the outcome that fits the sign of the status, and returns
// that status to its caller. Setup and clean-up stay outside armed because they are expected to
// return 0. Loop variables are captured by value, since the stored lambdas outlive the loops that
// made them.
void addTrainingCases(std::vector<Case> &cases)
{
    // A trained target merges in place without calling any service, so no
    // fault can reach it; an untrained target gives its matrices their shapes
    // (18 features leave the inline storage).
    for (int32_t features : {2, 18}) {
        const std::string fixture = "an untrained density and one of " + std::to_string(features) + " features";
        cases.push_back(Case{"cmath_PDFMultivariateNormal_merge", fixture, [features](const FaultPoint &f) {
                                 cmath_PDFMultivariateNormal d, other;
                                 EXPECT_EQ(0, cmath_PDFMultivariateNormal_construct(&d));
                                 EXPECT_EQ(0, cmath_PDFMultivariateNormal_construct(&other));
                                 // Five rows for 2 features and 21 for 18: with more rows than
                                 // features the sample covariance can have full rank.
                                 train(&other, randomRows(features + 3, features, 12345, 1.0, 0x1p-24));
                                 const int32_t s = armed(f, [&] { return cmath_PDFMultivariateNormal_merge(&d, &other); });
                                 if (s < 0) {
                                     // The target held no samples before the call, so after a
                                     // failure its count must still be 0.
                                     EXPECT_EQ(0, d.sampleCount);
                                 } else {
                                     // The target adds no samples of its own, so the merged count
                                     // is that of the other density alone.
                                     EXPECT_EQ(other.sampleCount, d.sampleCount);
                                 }
                                 EXPECT_EQ(0, cmath_PDFMultivariateNormal_destruct(&d));
                                 EXPECT_EQ(0, cmath_PDFMultivariateNormal_destruct(&other));
                                 return s;
                             }});
    }
    for (bool adapted : {true, false}) {
        cases.push_back(Case{"cmath_categoryModelBayesian_merge",
                             adapted ? "two adapted models, 2 sets" : "a model not adapted yet and an adapted one",
                             [adapted](const FaultPoint &f) -> int32_t {
                                 Block<cmath_categoryModelBayesian> other(1);
                                 cmath_categoryModelBayesian model, before;
                                 if (adapted) {
                                     Elem<cmath_categoryModelBayesian>::make(&model, 0);
                                 } else {
                                     EXPECT_EQ(0, cmath_categoryModelBayesian_construct(&model));
                                     // Two sets, to match the two densities that the check after
                                     // the merge expects.
                                     setSets(&model, {{0, 1}, {2}});
                                 }
                                 model.identifier = other.items[0].identifier;
                                 // Copied after the identifier is set, so the snapshot is the
                                 // state right before the merge and a difference found later comes
                                 // from the merge.
                                 EXPECT_EQ(0, cmath_categoryModelBayesian_constructCopy(&before, &model));
                                 const int32_t s = armed(f, [&] { return cmath_categoryModelBayesian_merge(&model, other.data()); });
                                 if (s < 0) {
                                     EXPECT_TRUE(same(model, before)) << "a failed merge changed the model";
                                 } else if (s >= 0) {
                                     const auto densities = elementsOf<cmath_PDFMultivariateNormal>(model.densities);
                                     EXPECT_EQ(2u, densities.size());
                                     // EXPECT_EQ reports a wrong size but does not stop the case,
                                     // so this guard keeps the index below within bounds.
                                     if (densities.size() == 2) {
                                         // An adapted target holds 3 samples and gains 3 from the
                                         // other model, 6 in all; a target not adapted yet ends
                                         // with just the other's 3.
                                         EXPECT_EQ(adapted ? 6 : 3, densities[0]->sampleCount);
                                     }
                                 }
                                 EXPECT_EQ(0, cmath_categoryModelBayesian_destruct(&model));
                                 EXPECT_EQ(0, cmath_categoryModelBayesian_destruct(&before));
                                 return s;
                             }});
    }
}

// Covers the constructor that takes a sample count, a mean and a covariance instead of rows. There
// is no earlier state to compare here, so the checks on the density apply to success alone.
void addStatisticsCases(std::vector<Case> &cases)
{
    // 20 features: the matrices leave their inline storage.
    cases.push_back(Case{"cmath_PDFMultivariateNormal_constructFromStatistics", "20 features, diagonal",
                         [](const FaultPoint &f) {
                             const int32_t d = 20;
                             std::vector<double> mean(d, 1.5), covariance(static_cast<size_t>(d * d), 0.0);
                             // Row k, column k of a row-by-row matrix: k = 2 gives index 42 and
                             // the value 2.25. The diagonal runs from 0.25 to 19.25 and the rest
                             // is 0, so the matrix is positive definite.
                             for (int32_t k = 0; k < d; ++k)
                                 covariance[static_cast<size_t>(k * d + k)] = 0.25 + k;
                             cmath_PDFMultivariateNormal density;
                             const int32_t s = armed(f, [&] {
                                 return cmath_PDFMultivariateNormal_constructFromStatistics(&density, 5, d, mean.data(),
                                                                                            covariance.data());
                             });
                             // After a failed construct the density is neither read nor
                             // destructed; the case counts on nothing being left to release.
                             if (s >= 0) {
                                 EXPECT_EQ(5, density.sampleCount);
                                 EXPECT_EQ(d, density.covariance.rows);
                                 EXPECT_EQ(0, cmath_PDFMultivariateNormal_destruct(&density));
                             }
                             return s;
                         }});
}

// The initializer does the registering, so nothing calls these functions by name. Constants of one
// file are initialized in order, which puts the training cases before the statistics cases. In a
// static library the linker could drop this object file, and its cases with it, if nothing else
// refers to it.
const bool registered = registerCases(addTrainingCases);
const bool statistics = registerCases(addStatisticsCases);

} // namespace
} // namespace sweep
