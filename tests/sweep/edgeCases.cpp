// Failure-path cases at the edges of what the records hold: prepared densities
// whose batch updates take their workspace out of the frame (47 and 64
// features), counts next to INT32_MAX, models with a trained and an untrained
// density, and the one-feature density without information. At every failure
// point the injected status comes back and the record is exactly as it was,
// the cache of a prepared density included; on success it holds the new
// statistics.
#include <mthb/mthb.h>

#include "fixtures.hpp"
#include "sweep.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace sweep {
namespace {

using testing_support::FaultPoint;

// Sample counts are int32_t, so this is the largest count a density can hold. The cases below
// start close enough under it that the sums land on kMax or kMax - 1 without passing it.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// A density of `features` features trained on features + 8 samples and
// prepared for scoring.
void trainPrepared(cmath_PDFMultivariateNormal *d, int32_t features)
{
    // Centred samples span at most one dimension fewer than their number, so eight rows more than
    // features leave room for a covariance of full rank: 55 rows for 47 features, 72 for 64. The
    // seed is fixed, so each fault point meets the same density.
    train(d, randomRows(features + 8, features, 4242, 1.0, 0x1p-24));
    EXPECT_EQ(0, cmath_PDFMultivariateNormal_prepare(d));
    // The cases are about a density with a live cache. Without a valid inverse here, the later
    // comparison with the copy could not show that a failed update had dropped it.
    EXPECT_EQ(1, d->inverseValid);
}

// The counts of a model's densities.
std::vector<int32_t> counts(const cmath_categoryModelBayesian &model)
{
    // The counts keep the order of the model's densities, so callers can compare them with a
    // literal list, such as {3, 0} for three samples in the first density and none in the second.
    std::vector<int32_t> out;
    for (const cmath_PDFMultivariateNormal *d : elementsOf<cmath_PDFMultivariateNormal>(model.densities))
        out.push_back(d->sampleCount);
    return out;
}

// A model of the sets {0, 1} and {2}: set {2} has learnt nothing (its
// feature was invalid in every sample), set {0, 1} three samples.
void makeHalfTrained(cmath_categoryModelBayesian *model, int32_t identifier)
{
    // The model is constructed here, so the caller passes raw storage and must destruct it
    // afterwards.
    EXPECT_EQ(0, cmath_categoryModelBayesian_construct(model));
    model->identifier = identifier;
    setSets(model, {{0, 1}, {2}});
    // The last argument of Pattern lists the invalid features. Feature 2 is in it each time, so
    // its 0 is only a placeholder and set {2} learns nothing, while set {0, 1} takes all three
    // rows.
    for (const std::vector<double> &v : {std::vector<double>{1, 2, 0}, {2, 1, 0}, {0, 4, 0}}) {
        Pattern p(v, {}, {2});
        EXPECT_EQ(0, cmath_categoryModelBayesian_adapt(model, &p));
    }
    // The cases built on this fixture expect sums counted from {3, 0}, so a wrong start is
    // reported here rather than as a puzzling result after the armed call.
    EXPECT_EQ((std::vector<int32_t>{3, 0}), counts(*model));
}

// An update of `target` walked: the density is whole after a failure and
// holds `expected` samples after a success.
template <class Update>
int32_t updateCase(const FaultPoint &f, cmath_PDFMultivariateNormal *target, int32_t expected, Update update)
{
    // The copy is taken before the fault is armed, so that only the update itself can meet the
    // injected failure. It is compared on failure and destructed on both paths, while the target
    // stays the caller's to destruct.
    cmath_PDFMultivariateNormal before;
    EXPECT_EQ(0, cmath_PDFMultivariateNormal_constructCopy(&before, target));
    const int32_t s = armed(f, [&] { return update(target); });
    // A negative status is a failure and anything from 0 up a success. The status also goes back
    // to the sweep, so this function must return it unchanged.
    if (s < 0) {
        EXPECT_TRUE(same(*target, before)) << "a failed update changed the density or dropped its cache";
    } else {
        EXPECT_EQ(expected, target->sampleCount);
    }
    EXPECT_EQ(0, cmath_PDFMultivariateNormal_destruct(&before));
    return s;
}

// A merge of models walked: the target has learnt exactly what it had after a
// failure, and holds `expected` counts after a success.
int32_t modelMergeCase(const FaultPoint &f, cmath_categoryModelBayesian *target, const cmath_categoryModelBayesian *other,
                       const std::vector<int32_t> &expected)
{
    // Works like updateCase but for whole models. The failure check uses sameLearnt rather than
    // same, because a merge may shape an untrained density before a later step fails, and shape
    // alone is nothing learnt.
    cmath_categoryModelBayesian before;
    EXPECT_EQ(0, cmath_categoryModelBayesian_constructCopy(&before, target));
    const int32_t s = armed(f, [&] { return cmath_categoryModelBayesian_merge(target, other); });
    if (s < 0) {
        EXPECT_TRUE(sameLearnt(*target, before)) << "a failed merge changed the model";
    } else {
        // The counts are compared density by density, so samples merged into the wrong set show up
        // even when the total is right.
        EXPECT_EQ(expected, counts(*target));
    }
    EXPECT_EQ(0, cmath_categoryModelBayesian_destruct(&before));
    return s;
}

// Each Case names the function under test, describes its fixture and holds a body that takes one
// fault point. A body builds its records afresh on every run, arms only the call under test,
// checks both outcomes and returns the status.
void addEdgeCases(std::vector<Case> &cases)
{
    // Prepared densities past the frame's workspace: batches of 3 take the
    // density's inverse storage, a batch of 1 is the rank-one update.
    for (int32_t features : {47, 64})
        for (int32_t batchSize : {1, 3}) {
            // The four combinations of 47 or 64 features and batches of 1 or 3 share one function
            // name, so the text has to tell them apart.
            const std::string fixture = "a prepared density of " + std::to_string(features) + " features, a batch of " +
                                        std::to_string(batchSize);
            // The body is stored and runs after these loops have ended, so it captures the two
            // loop variables by value. References would dangle.
            cases.push_back(Case{"cmath_PDFMultivariateNormal_updateWithDataNormalize", fixture,
                                 [features, batchSize](const FaultPoint &f) {
                                     cmath_PDFMultivariateNormal d;
                                     EXPECT_EQ(0, cmath_PDFMultivariateNormal_construct(&d));
                                     trainPrepared(&d, features);
                                     testing_support::Batch batch(randomRows(batchSize, features, 99, 1.0, 0x1p-24));
                                     // The expected count is an argument, so it is worked out
                                     // before the update runs: with 47 features and a batch of 3
                                     // it is 55 + 3 = 58. Reading d.sampleCount after the update
                                     // would count the batch twice.
                                     const int32_t s = updateCase(f, &d, d.sampleCount + batchSize, [&](auto *t) {
                                         return cmath_PDFMultivariateNormal_updateWithDataNormalize(t, &batch.v, 1.0);
                                     });
                                     EXPECT_EQ(0, cmath_PDFMultivariateNormal_destruct(&d));
                                     return s;
                                 }});
        }
    cases.push_back(Case{"cmath_categoryModelBayesian_adapt", "a model of one prepared set of 64 features",
                         [](const FaultPoint &f) {
                             cmath_categoryModelBayesian model;
                             EXPECT_EQ(0, cmath_categoryModelBayesian_construct(&model));
                             testing_support::FeatureSets sets(1);
                             // One set holds all the features 0 to 63, so the model has a single
                             // density of 64 features, the larger of the two sizes used above.
                             for (int32_t k = 0; k < 64; ++k)
                                 sets[0].push_back(k);
                             setSets(&model, sets);
                             // The 72 rows are 64 + 8 drawn with the seed of trainPrepared. Each
                             // row is one adaptation, so the density holds 72 samples before the
                             // model is prepared.
                             for (const std::vector<double> &row : randomRows(72, 64, 4242, 1.0, 0x1p-24))
                                 adapt(&model, row);
                             EXPECT_EQ(0, cmath_categoryModelBayesian_prepare(&model));
                             cmath_categoryModelBayesian before;
                             EXPECT_EQ(0, cmath_categoryModelBayesian_constructCopy(&before, &model));
                             Pattern sample(randomRows(1, 64, 7, 1.0, 0x1p-24)[0]);
                             const int32_t s = armed(f, [&] { return cmath_categoryModelBayesian_adapt(&model, &sample); });
                             if (s < 0) {
                                 // The model is prepared, so the stricter same is used here: a
                                 // failed adaptation must leave the cache as well as the
                                 // statistics.
                                 EXPECT_TRUE(same(model, before)) << "a failed adaptation changed the model";
                             } else {
                                 // The one armed sample raises the single density from 72 to 73.
                                 EXPECT_EQ(std::vector<int32_t>{73}, counts(model));
                             }
                             EXPECT_EQ(0, cmath_categoryModelBayesian_destruct(&model));
                             EXPECT_EQ(0, cmath_categoryModelBayesian_destruct(&before));
                             return s;
                         },
                         false, true});

    // Counts next to INT32_MAX, reached exactly.
    cases.push_back(Case{"cmath_PDFMultivariateNormal_updateWithDataNormalize", "a density of INT32_MAX - 3 samples, a batch of 3",
                         [](const FaultPoint &f) {
                             cmath_PDFMultivariateNormal d;
                             EXPECT_EQ(0, cmath_PDFMultivariateNormal_construct(&d));
                             train(&d, {{1, 2}, {2, 3.5}, {0.5, 1}, {3, 2}});
                             // Only the count is overwritten; the mean and covariance stay those
                             // of the four training rows. That reaches the edge of the range
                             // without training on two billion samples. The batch of 3 then gives
                             // kMax - 3 + 3 = kMax exactly.
                             d.sampleCount = kMax - 3;
                             testing_support::Batch batch({{1, 1}, {2, 0}, {4, 3}});
                             const int32_t s = updateCase(f, &d, kMax, [&](auto *t) {
                                 return cmath_PDFMultivariateNormal_updateWithDataNormalize(t, &batch.v, 1.0);
                             });
                             EXPECT_EQ(0, cmath_PDFMultivariateNormal_destruct(&d));
                             return s;
                         }});
    cases.push_back(Case{"cmath_categoryModelBayesian_merge", "counts {1, INT32_MAX - 6} and {1, 5}", [](const FaultPoint &f) {
                             Block<cmath_categoryModelBayesian> models(2);
                             cmath_categoryModelBayesian &target = models.items[0], &other = models.items[1];
                             // The two models of the block are given one identifier, so the merge
                             // joins two records of the same category. The half-trained case below
                             // does this by passing on the other model's identifier.
                             other.identifier = target.identifier;
                             // Gives direct access to the densities inside the model's vector, so
                             // the counts can be set in place without training.
                             auto densities = [](cmath_categoryModelBayesian &m) {
                                 return static_cast<cmath_PDFMultivariateNormal *>(cstd_vector__elementsOf(&m.densities));
                             };
                             // The sums are taken per density: 1 + 1 = 2 for the first and kMax -
                             // 6 + 5 = kMax - 1 for the second, which is the list expected below.
                             // The second density fits with one sample to spare.
                             densities(target)[0].sampleCount = 1;
                             densities(target)[1].sampleCount = kMax - 6;
                             densities(other)[0].sampleCount = 1;
                             densities(other)[1].sampleCount = 5;
                             return modelMergeCase(f, &target, &other, {2, kMax - 1});
                         }});

    // A model whose second density has learnt nothing: the merge shapes it
    // before anything is merged, adaptation trains both.
    cases.push_back(Case{"cmath_categoryModelBayesian_merge", "a target with a trained and an untrained density",
                         [](const FaultPoint &f) {
                             Block<cmath_categoryModelBayesian> other(1);
                             cmath_categoryModelBayesian target;
                             makeHalfTrained(&target, other.items[0].identifier);
                             // The target starts at {3, 0} and the other model brings three
                             // samples to each density, so a success gives {6, 3}.
                             const int32_t s = modelMergeCase(f, &target, other.data(), {6, 3});
                             EXPECT_EQ(0, cmath_categoryModelBayesian_destruct(&target));
                             return s;
                         }});
    cases.push_back(Case{"cmath_categoryModelBayesian_adapt", "a model with a trained and an untrained density",
                         [](const FaultPoint &f) {
                             cmath_categoryModelBayesian model;
                             makeHalfTrained(&model, 3);
                             // No feature is marked invalid here, unlike in makeHalfTrained, so
                             // both densities learn from this sample, the second for the first
                             // time.
                             Pattern sample({2.0, 3.0, 1.0}, {0.5, 0.5, 0.5});
                             // This case does not go through a helper that demands an unchanged
                             // model, because an adaptation that fails at the second density may
                             // keep what the first has learnt.
                             const int32_t s = armed(f, [&] { return cmath_categoryModelBayesian_adapt(&model, &sample); });
                             // The counts are read before the second adaptation below, which would
                             // raise them again.
                             const std::vector<int32_t> now = counts(model);
                             if (s < 0) {
                                 // Density 0 learns first: a failure leaves {3, 0} or {4, 0}.
                                 EXPECT_TRUE(now == (std::vector<int32_t>{3, 0}) || now == (std::vector<int32_t>{4, 0}));
                             } else {
                                 EXPECT_EQ((std::vector<int32_t>{4, 1}), now);
                             }
                             // Runs without a fault, after failures as well as successes: whatever
                             // the armed call left behind must still be a usable model. Any status
                             // that is not negative will do.
                             EXPECT_LE(0, cmath_categoryModelBayesian_adapt(&model, &sample)) << "the model cannot adapt again";
                             EXPECT_EQ(0, cmath_categoryModelBayesian_destruct(&model));
                             return s;
                         }});

    // The one-feature density without information, merged into an untrained
    // one and scored.
    cases.push_back(Case{"cmath_PDFMultivariateNormal_merge", "an untrained density and a one-feature one without information",
                         [](const FaultPoint &f) {
                             cmath_PDFMultivariateNormal d, none;
                             EXPECT_EQ(0, cmath_PDFMultivariateNormal_construct(&d));
                             EXPECT_EQ(0, cmath_PDFMultivariateNormal_construct(&none));
                             // The infinite entry belongs to the first sample only, yet it is
                             // enough to leave the density of both samples without information.
                             train(&none, {{1}, {3}}, {{INFINITY}, {}});
                             const int32_t s = armed(f, [&] { return cmath_PDFMultivariateNormal_merge(&d, &none); });
                             if (s < 0) {
                                 EXPECT_EQ(0, d.sampleCount);
                             } else {
                                 EXPECT_EQ(2, d.sampleCount);
                                 // The merge must carry the infinite covariance over as it is. The
                                 // count alone, 0 + 2 = 2, would not show whether it had become a
                                 // finite number.
                                 EXPECT_EQ(INFINITY, d.covariance.rowPointers[0][0]);
                             }
                             EXPECT_EQ(0, cmath_PDFMultivariateNormal_destruct(&d));
                             EXPECT_EQ(0, cmath_PDFMultivariateNormal_destruct(&none));
                             return s;
                         }});
    cases.push_back(Case{"cmath_PDFMultivariateNormal_logValue", "a one-feature density without information",
                         [](const FaultPoint &f) {
                             cmath_PDFMultivariateNormal none;
                             EXPECT_EQ(0, cmath_PDFMultivariateNormal_construct(&none));
                             train(&none, {{1}, {3}}, {{INFINITY}, {}});
                             Pattern p({2.5});
                             // The start value differs from the 0.0 expected on success, so an
                             // output left alone by a failure can be told from a result that was
                             // written. A density without information scores 0.0 although 2.5 lies
                             // between its samples.
                             double out = -77.0;
                             const int32_t s = armed(f, [&] { return cmath_PDFMultivariateNormal_logValue(&none, &p, &out); });
                             EXPECT_EQ(s < 0 ? -77.0 : 0.0, out);
                             EXPECT_EQ(0, cmath_PDFMultivariateNormal_destruct(&none));
                             return s;
                         }});
}

// The initialiser runs during static initialisation, so the cases are registered as soon as this
// file is linked in. The variable itself only gives the call a place to stand.
const bool registered = registerCases(addEdgeCases);

} // namespace
} // namespace sweep
