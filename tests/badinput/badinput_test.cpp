// What the library answers to each kind of bad input: one test per row of the
// bad-input table of docs/reliability.md. Every test also checks that nothing it was
// given is damaged: a scalar output keeps its value on failure, a density or
// model keeps its statistics.
//
// The reference densities have closed forms. Samples (1, 0), (3, 0), (2, 1),
// (2, -1) give the mean (2, 0) and the population covariance 0.5 I, so
//   log N((2, 0)) = -0.5 (2 ln 2 pi + ln 0.25) = ln 2 - ln 2 pi,
// and the marginal of either feature at its mean is -0.5 (ln 2 pi + ln 0.5).
// Values computed by the library are compared with these to a relative 1e-12:
// a handful of rounded operations on numbers of order 1.
#include <mthb/mthb.h>

#include <mthb/csys.h>
#include "models.hpp"
#include "records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using testing_support::Batch;
using testing_support::Density;
using testing_support::Doubles;
using testing_support::Model;
using testing_support::Models;
using testing_support::Pattern;
using testing_support::Result;

namespace {

const double kLn2Pi = 1.8378770664093453;
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kUntouched = -77.0;

const std::vector<std::vector<double>> kSamples = {{1, 0}, {3, 0}, {2, 1}, {2, -1}};
const double kAtMean = std::log(2.0) - kLn2Pi;
const double kMarginalAtMean = -0.5 * (kLn2Pi + std::log(0.5));

void expectClose(double expected, double actual)
{
    EXPECT_NEAR(expected, actual, 1e-12 * std::fabs(expected)) << "relative 1e-12";
}

// The statistics and cache of a density, to tell that a call left it alone.
struct Snapshot {
    explicit Snapshot(const cmath_PDFMultivariateNormal &d)
        : sampleCount(d.sampleCount), inverseValid(d.inverseValid), mean(testing_support::elements(d.mean)),
          covariance(testing_support::elements(d.covariance)), rows(d.mean.rows)
    {
    }
    bool operator==(const Snapshot &o) const
    {
        return sampleCount == o.sampleCount && inverseValid == o.inverseValid && rows == o.rows && mean == o.mean &&
               covariance == o.covariance;
    }
    int32_t sampleCount, inverseValid;
    std::vector<double> mean, covariance;
    int32_t rows;
};

// logValue, with the output preset so that an untouched output shows.
int32_t logValue(Density &d, const std::vector<double> &values, const std::vector<double> &uncertainties,
                 const std::vector<int32_t> &invalid, double *out)
{
    Pattern p(values, uncertainties, invalid);
    *out = kUntouched;
    return cmath_PDFMultivariateNormal_logValue(&d.d, &p, out);
}

// A value vector of densities for cmath_PDFMultivariateNormal_classify.
struct Densities {
    cstd_vector v;
    Densities() { EXPECT_EQ(0, cstd_vector_cmath_PDFMultivariateNormal_constructEmpty(&v)); }
    ~Densities() { EXPECT_EQ(0, cstd_vector__destruct(&v)); }
    Densities(const Densities &) = delete;
    Densities &operator=(const Densities &) = delete;
    void add(const cmath_PDFMultivariateNormal &d) { EXPECT_EQ(0, cstd_vector__pushBack(&v, &d)); }
};

} // namespace

// Row: a pattern shorter or longer than the density, no invalid features and no
// uncertainties (the full way): the matrix component's shape mismatch.
TEST(BadInput, PatternLengthOnTheFullWay)
{
    Density d;
    ASSERT_EQ(0, d.train(kSamples));
    const Snapshot before(d.d);
    for (const std::vector<double> &values : {std::vector<double>{2}, std::vector<double>{2, 0, 1}}) {
        double out;
        EXPECT_EQ(CMATH_STATUS_SHAPE_MISMATCH, logValue(d, values, {}, {}, &out)) << values.size() << " values";
        EXPECT_EQ(kUntouched, out);
    }
    EXPECT_TRUE(Snapshot(d.d) == Snapshot(before)) << "statistics changed";
}

// Row: a pattern of another length on the marginalising (gathered) way, with
// uncertainties or invalid features: STATUS_DIMENSION_MISMATCH.
TEST(BadInput, PatternLengthOnTheGatheredWay)
{
    Density d;
    ASSERT_EQ(0, d.train(kSamples));
    struct Row {
        std::vector<double> values, uncertainties;
        std::vector<int32_t> invalid;
    };
    const std::vector<Row> rows = {
        {{2}, {0.1}, {}},           // shorter, with uncertainties
        {{2, 0, 1}, {1, 1, 1}, {}}, // longer, with uncertainties
        {{2, 0, 1}, {}, {2}},       // longer, its extra feature invalid
        {{2, 0, 1, 4}, {}, {0}},    // longer, one invalid
    };
    for (const Row &r : rows) {
        double out;
        EXPECT_EQ(STATUS_DIMENSION_MISMATCH, logValue(d, r.values, r.uncertainties, r.invalid, &out))
            << r.values.size() << " values";
        EXPECT_EQ(kUntouched, out);
    }
}

// Row: a training sample of another length than the density (trained), or than
// the batch's first sample (untrained): STATUS_DIMENSION_MISMATCH, density unchanged.
TEST(BadInput, TrainingSampleOfAnotherLength)
{
    Density trained;
    ASSERT_EQ(0, trained.train(kSamples));
    const Snapshot before(trained.d);
    EXPECT_EQ(STATUS_DIMENSION_MISMATCH, trained.train({{1, 2, 3}}));
    EXPECT_EQ(STATUS_DIMENSION_MISMATCH, trained.train({{1, 2}, {1}}));
    EXPECT_TRUE(Snapshot(trained.d) == before);

    Density untrained;
    EXPECT_EQ(STATUS_DIMENSION_MISMATCH, untrained.train({{1, 2}, {3, 4}, {5}}));
    EXPECT_EQ(0, untrained.d.sampleCount);
    EXPECT_EQ(0, untrained.d.mean.rows);
}

// Row: an invalid-feature list that repeats an index: the feature is left out
// once, as if listed once.
TEST(BadInput, RepeatedInvalidFeatures)
{
    Density d;
    ASSERT_EQ(0, d.train(kSamples));
    double once, twice;
    ASSERT_EQ(0, logValue(d, {2, 0}, {}, {1}, &once));
    ASSERT_EQ(0, logValue(d, {2, 0}, {}, {1, 1, 1}, &twice));
    expectClose(kMarginalAtMean, once);
    EXPECT_EQ(once, twice);
}

// Row: invalid-feature indices outside the pattern (negative, or n and above)
// name no feature and are ignored, even when the list is as long as the pattern.
TEST(BadInput, OutOfRangeInvalidFeatures)
{
    Density d;
    ASSERT_EQ(0, d.train(kSamples));
    for (const std::vector<int32_t> &invalid :
         {std::vector<int32_t>{-1}, std::vector<int32_t>{2}, std::vector<int32_t>{7, -3}, std::vector<int32_t>{1, 9}}) {
        double out;
        ASSERT_EQ(0, logValue(d, {2, 0}, {}, invalid, &out)) << invalid.size();
        const bool secondListed = invalid.size() == 2 && invalid[0] == 1;
        expectClose(secondListed ? kMarginalAtMean : kAtMean, out);
    }
}

// Row: an uncertainty count neither 0 nor the number of values:
// STATUS_DIMENSION_MISMATCH from the log density and from training; the
// category model, which reads uncertainties by feature index, rejects an index
// beyond them.
TEST(BadInput, UncertaintyCountNeitherZeroNorN)
{
    Density d;
    ASSERT_EQ(0, d.train(kSamples));
    double out;
    EXPECT_EQ(STATUS_DIMENSION_MISMATCH, logValue(d, {2, 0}, {0.5}, {}, &out));
    EXPECT_EQ(kUntouched, out);
    EXPECT_EQ(STATUS_DIMENSION_MISMATCH, logValue(d, {2, 0}, {0.5, 0.5, 0.5}, {}, &out));
    EXPECT_EQ(kUntouched, out);

    const Snapshot before(d.d);
    EXPECT_EQ(STATUS_DIMENSION_MISMATCH, d.train({{1, 2}}, {{0.5}}));
    EXPECT_TRUE(Snapshot(d.d) == before);

    Model m({{0}, {1}});
    EXPECT_EQ(STATUS_DIMENSION_MISMATCH, m.adapt({1, 2}, {0.5}));
    EXPECT_EQ((std::vector<int32_t>{1, 0}), m.sampleCounts()) << "set 0 learns, set 1 is refused";
    ASSERT_EQ(0, m.adapt({3, 4}));
    ASSERT_EQ(0, m.adapt({2, 5}));
    Pattern p({1, 2}, {0.5});
    double score = kUntouched;
    EXPECT_EQ(STATUS_DIMENSION_MISMATCH, cmath_categoryModelBayesian_matchScore(&m.m, &p, &score));
    EXPECT_EQ(kUntouched, score);
}

// Row: a feature-set index outside the pattern (negative as signed 32-bit, or
// not below the number of values): STATUS_DIMENSION_MISMATCH before anything is
// read at it; the sets before it keep what they learnt.
TEST(BadInput, FeatureSetIndexOutOfRange)
{
    for (int32_t bad : {-1, 3, 1000000}) {
        SCOPED_TRACE(bad);
        Model m({{0, 1}, {bad}});
        EXPECT_EQ(STATUS_DIMENSION_MISMATCH, m.adapt({1, 2, 3}));
        EXPECT_EQ((std::vector<int32_t>{1, 0}), m.sampleCounts());

        Model trained({{0}, {1}});
        ASSERT_EQ(0, trained.adapt({1, 2, 3}));
        ASSERT_EQ(0, trained.adapt({2, 4, 3}));
        trained.setSets({{0}, {bad}});
        Pattern p({1, 2, 3});
        double score = kUntouched;
        EXPECT_EQ(STATUS_DIMENSION_MISMATCH, cmath_categoryModelBayesian_matchScore(&trained.m, &p, &score));
        EXPECT_EQ(kUntouched, score);
    }
}

// Row: sets and densities of different counts. More densities than sets:
// STATUS_MODEL_INCONSISTENT from adaptation, match score and classification.
// Fewer densities than sets: adaptation refuses it, the match score sums the
// densities it has.
TEST(BadInput, SetsAndDensitiesOfDifferentCounts)
{
    Model m({{0}, {1}}, 5);
    ASSERT_EQ(0, m.adapt({1, 0}));
    ASSERT_EQ(0, m.adapt({3, 2}));
    Pattern p({2, 1});
    double full = 0.0;
    ASSERT_EQ(0, cmath_categoryModelBayesian_matchScore(&m.m, &p, &full));

    m.setSets({{0}});
    const std::vector<int32_t> counts = m.sampleCounts();
    EXPECT_EQ(STATUS_MODEL_INCONSISTENT, m.adapt({2, 2}));
    EXPECT_EQ(counts, m.sampleCounts());
    double score = kUntouched;
    EXPECT_EQ(STATUS_MODEL_INCONSISTENT, cmath_categoryModelBayesian_matchScore(&m.m, &p, &score));
    EXPECT_EQ(kUntouched, score);
    {
        Models models;
        models.add(m.m);
        Result r;
        EXPECT_EQ(STATUS_MODEL_INCONSISTENT, cmath_categoryModelBayesian_classify(&models.v, &p, &r.r));
    }

    m.setSets({{0}, {1}, {0, 1}});
    EXPECT_EQ(STATUS_MODEL_INCONSISTENT, m.adapt({2, 2}));
    EXPECT_EQ(counts, m.sampleCounts());
    ASSERT_EQ(0, cmath_categoryModelBayesian_matchScore(&m.m, &p, &score));
    EXPECT_EQ(full, score) << "the third set has no density and is not scored";
}

// Row: NaN values. A NaN value or uncertainty on a feature that is used fails
// the log density, the classifications and training with STATUS_NOT_FINITE and
// changes nothing; a NaN in an invalid feature is left out.
TEST(BadInput, NaNValues)
{
    Density d;
    ASSERT_EQ(0, d.train(kSamples));
    double out = kUntouched;
    ASSERT_EQ(0, logValue(d, {2, 0}, {}, {}, &out)); // fills the cache
    const Snapshot trained(d.d);
    out = kUntouched;
    EXPECT_EQ(STATUS_NOT_FINITE, logValue(d, {kNaN, 0}, {}, {}, &out));
    EXPECT_EQ(STATUS_NOT_FINITE, logValue(d, {2, 0}, {kNaN, 0.1}, {}, &out));
    EXPECT_EQ(STATUS_NOT_FINITE, logValue(d, {kNaN, 0}, {0.1, 0.1}, {}, &out));
    EXPECT_EQ(kUntouched, out);
    ASSERT_EQ(0, logValue(d, {kNaN, 0}, {}, {0}, &out)) << "a NaN in an invalid feature is left out";
    expectClose(kMarginalAtMean, out);
    ASSERT_EQ(0, logValue(d, {2, 0}, {kNaN, 0.1}, {0}, &out)) << "so is a NaN uncertainty";

    Densities list;
    list.add(d.d);
    list.add(d.d);
    Result r;
    Pattern nan({kNaN, 0});
    EXPECT_EQ(STATUS_NOT_FINITE, cmath_PDFMultivariateNormal_classify(&list.v, &nan, &r.r));

    for (const std::vector<std::vector<double>> &values :
         {std::vector<std::vector<double>>{{1, 0}, {kNaN, 1}, {2, 2}}, std::vector<std::vector<double>>{{kNaN, 1}}}) {
        Density learnt;
        ASSERT_EQ(0, learnt.train(kSamples));
        const Snapshot before(learnt.d);
        EXPECT_EQ(STATUS_NOT_FINITE, learnt.train(values));
        EXPECT_TRUE(Snapshot(learnt.d) == before);
    }
    Density uncertain;
    Batch b({{1, 0}, {2, 1}}, {{0.1, kNaN}, {}});
    EXPECT_EQ(STATUS_NOT_FINITE, cmath_PDFMultivariateNormal_updateWithDataNormalize(&uncertain.d, &b.v, 1.0));
    EXPECT_EQ(0, uncertain.d.sampleCount);
    EXPECT_TRUE(Snapshot(d.d) == trained);
}

// Row: infinite values. An infinite value, or an infinite uncertainty on more
// than one feature, is not finite either (STATUS_NOT_FINITE), unless the
// feature is invalid; an uncertainty of +infinity on a one-feature density
// marks it as carrying no information (covariance [+inf], log value 0.0).
TEST(BadInput, InfiniteValues)
{
    Density d;
    ASSERT_EQ(0, d.train(kSamples));
    double out = kUntouched;
    for (double v : {kInf, -kInf}) {
        EXPECT_EQ(STATUS_NOT_FINITE, logValue(d, {v, 0}, {}, {}, &out));
        EXPECT_EQ(STATUS_NOT_FINITE, logValue(d, {v, 0}, {0.1, 0.1}, {}, &out));
        EXPECT_EQ(STATUS_NOT_FINITE, logValue(d, {2, 0}, {v, 0.1}, {}, &out));
        EXPECT_EQ(kUntouched, out);
        Density learnt;
        EXPECT_EQ(STATUS_NOT_FINITE, learnt.train({{1, 0}, {v, 0}}));
        EXPECT_EQ(0, learnt.d.sampleCount);
        EXPECT_EQ(STATUS_NOT_FINITE, learnt.train({{1, 0}}, {{kInf, 1}}));
    }
    ASSERT_EQ(0, logValue(d, {2, kInf}, {}, {1}, &out)) << "an infinite value in an invalid feature is left out";
    expectClose(kMarginalAtMean, out);

    Density noInformation;
    ASSERT_EQ(0, noInformation.train({{1}, {4}}, {{kInf}, {}}));
    ASSERT_EQ(1, noInformation.d.covariance.rows);
    EXPECT_EQ(kInf, noInformation.d.covariance.rowPointers[0][0]);
    EXPECT_EQ(2.5, noInformation.d.mean.rowPointers[0][0]) << "the values still enter the mean";
    ASSERT_EQ(0, logValue(noInformation, {100}, {}, {}, &out));
    EXPECT_EQ(0.0, out);
    ASSERT_EQ(0, noInformation.train({{7}}));
    EXPECT_EQ(kInf, noInformation.d.covariance.rowPointers[0][0]) << "later samples leave it infinite";
}

// Row: empty patterns. An untrained density is degenerate whatever the pattern;
// on a trained density an empty pattern is a pattern of another length; a
// pattern whose every feature is invalid gives 0.0. Training on empty patterns
// gives a density of dimension 0.
TEST(BadInput, EmptyPatterns)
{
    Density untrained;
    double out;
    EXPECT_EQ(STATUS_DEGENERATE, logValue(untrained, {}, {}, {}, &out));
    EXPECT_EQ(kUntouched, out);

    Density d;
    ASSERT_EQ(0, d.train(kSamples));
    EXPECT_EQ(CMATH_STATUS_SHAPE_MISMATCH, logValue(d, {}, {}, {}, &out));
    EXPECT_EQ(kUntouched, out);
    ASSERT_EQ(0, logValue(d, {2, 0}, {}, {0, 1}, &out));
    EXPECT_EQ(0.0, out);
    ASSERT_EQ(0, logValue(d, {}, {}, {0}, &out)) << "no kept feature";
    EXPECT_EQ(0.0, out);

    Density empty;
    ASSERT_EQ(0, empty.train({{}, {}}));
    EXPECT_EQ(2, empty.d.sampleCount);
    EXPECT_EQ(0, empty.d.mean.rows);
    ASSERT_EQ(0, logValue(empty, {}, {}, {}, &out)) << "dimension 0: ln det of the 0 x 0 matrix is 0";
    EXPECT_EQ(0.0, out);
}

// Row: empty sets. An empty feature set trains a density of dimension 0 and
// scores what that density gives its empty sub-pattern; an empty batch trains
// nothing; an empty list of densities or models classifies into an empty result.
TEST(BadInput, EmptySets)
{
    Model m({{}, {0}});
    ASSERT_EQ(0, m.adapt({1}));
    ASSERT_EQ(0, m.adapt({3}));
    EXPECT_EQ((std::vector<int32_t>{2, 2}), m.sampleCounts());
    Pattern p({2});
    double score = kUntouched;
    ASSERT_EQ(0, cmath_categoryModelBayesian_matchScore(&m.m, &p, &score));
    expectClose(-0.5 * kLn2Pi, score); // the empty set adds 0.0; feature 0 has mean 2, variance 1

    Density d;
    ASSERT_EQ(0, d.train(kSamples));
    const Snapshot before(d.d);
    ASSERT_EQ(0, d.train({}));
    EXPECT_TRUE(Snapshot(d.d) == before);

    Densities none;
    Result r;
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_classify(&none.v, &p, &r.r));
    EXPECT_TRUE(r.entries().empty());
    Models noModels;
    ASSERT_EQ(0, cmath_categoryModelBayesian_classify(&noModels.v, &p, &r.r));
    EXPECT_TRUE(r.entries().empty());
}

// Row: untrained densities: STATUS_DEGENERATE from the log density, from the
// density classification and from the match score of a model whose density
// for some set is untrained; outputs untouched.
TEST(BadInput, UntrainedDensities)
{
    Density untrained;
    double out;
    for (const std::vector<int32_t> &invalid : {std::vector<int32_t>{}, std::vector<int32_t>{0}}) {
        EXPECT_EQ(STATUS_DEGENERATE, logValue(untrained, {1, 2}, {}, invalid, &out));
        EXPECT_EQ(kUntouched, out);
    }
    Density trained;
    ASSERT_EQ(0, trained.train(kSamples));
    Densities list;
    list.add(trained.d);
    list.add(untrained.d);
    Result r;
    Pattern p({2, 0});
    EXPECT_EQ(STATUS_DEGENERATE, cmath_PDFMultivariateNormal_classify(&list.v, &p, &r.r));

    // Adaptations failing at set 1 train density 0 and leave density 1 untrained.
    Model m({{0}, {5}});
    EXPECT_EQ(STATUS_DIMENSION_MISMATCH, m.adapt({1, 2}));
    EXPECT_EQ(STATUS_DIMENSION_MISMATCH, m.adapt({3, 2}));
    ASSERT_EQ((std::vector<int32_t>{2, 0}), m.sampleCounts());
    m.setSets({{0}, {1}});
    double score = kUntouched;
    EXPECT_EQ(STATUS_DEGENERATE, cmath_categoryModelBayesian_matchScore(&m.m, &p, &score));
    EXPECT_EQ(kUntouched, score);
}

// Row: singular densities: a zero variance or a perfect correlation gives
// STATUS_DEGENERATE on either way, in any units; a regular density in tiny or
// huge units is not singular.
TEST(BadInput, SingularDensities)
{
    for (double unit : {1.0, 1e-150, 1e150}) {
        SCOPED_TRACE(unit);
        Density one;
        ASSERT_EQ(0, one.train({{unit, 2 * unit}}));
        double out;
        EXPECT_EQ(STATUS_DEGENERATE, logValue(one, {unit, unit}, {}, {}, &out)) << "one sample: zero covariance";
        EXPECT_EQ(STATUS_DEGENERATE, logValue(one, {unit, unit}, {}, {1}, &out));
        EXPECT_EQ(kUntouched, out);

        Density correlated;
        ASSERT_EQ(0, correlated.train({{unit, 2 * unit}, {2 * unit, 4 * unit}, {4 * unit, 8 * unit}}));
        EXPECT_EQ(STATUS_DEGENERATE, logValue(correlated, {unit, unit}, {}, {}, &out));
        EXPECT_EQ(STATUS_DEGENERATE, logValue(correlated, {unit, unit}, {}, {0}, &out))
            << "the correlation of magnitude 1 is found although feature 0 is left out";

        Density regular;
        std::vector<std::vector<double>> scaled;
        for (const std::vector<double> &s : kSamples)
            scaled.push_back({s[0] * unit, s[1] * unit});
        ASSERT_EQ(0, regular.train(scaled));
        ASSERT_EQ(0, logValue(regular, {2 * unit, 0}, {}, {}, &out));
        expectClose(kAtMean - 2 * std::log(unit), out);
        ASSERT_EQ(0, logValue(regular, {2 * unit, 0}, {}, {1}, &out));
        expectClose(kMarginalAtMean - std::log(unit), out);
    }
}

// Row: a divisor of 0, infinity or NaN in training. The samples are multiplied
// by 1/x and the training succeeds: x = 0 makes them infinite or NaN (0 * inf),
// and the density then gives NaN log values; x = infinity makes them all 0, a
// density of zero covariance, STATUS_DEGENERATE; x = NaN gives NaN statistics
// and NaN log values.
TEST(BadInput, NonFiniteDivisor)
{
    // x = 0 or NaN: every sample times 1/x is not finite; nothing is learnt.
    for (double x : {0.0, kNaN}) {
        SCOPED_TRACE(x);
        Density d;
        Batch b(kSamples);
        EXPECT_EQ(STATUS_NOT_FINITE, cmath_PDFMultivariateNormal_updateWithDataNormalize(&d.d, &b.v, x));
        EXPECT_EQ(0, d.d.sampleCount);
    }
    // x = infinity: every sample becomes 0, a density without spread.
    Density d;
    Batch b(kSamples);
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_updateWithDataNormalize(&d.d, &b.v, kInf));
    EXPECT_EQ(4, d.d.sampleCount);
    double out = kUntouched;
    EXPECT_EQ(STATUS_DEGENERATE, logValue(d, {2, 0}, {}, {}, &out));
    EXPECT_EQ(kUntouched, out);
}

// Row: a training update that would take the sample count past INT32_MAX:
// STATUS_COUNT_OVERFLOW, density unchanged.
TEST(BadInput, SampleCountOverflow)
{
    Density d;
    ASSERT_EQ(0, d.train(kSamples));
    d.d.sampleCount = INT32_MAX - 1;
    const Snapshot before(d.d);
    EXPECT_EQ(STATUS_COUNT_OVERFLOW, d.train({{1, 1}, {2, 2}}));
    EXPECT_TRUE(Snapshot(d.d) == before);
    EXPECT_EQ(0, d.train({{1, 1}}));
    EXPECT_EQ(INT32_MAX, d.d.sampleCount);
}

// Row: a density whose matrices disagree, as a failed assign leaves it (the
// matrices copied before the failing one come from the source), or a failed
// erase in a vector of densities (which shifts elements down by assign). Every
// reader answers STATUS_DIMENSION_MISMATCH, reads nothing outside the
// matrices and changes nothing; a later assign makes the density whole.
namespace {

const std::vector<std::vector<double>> kThreeFeatures = {{1, 2, 3}, {2, 1, 0}, {0, 4, 1}, {3, 3, 5}};

bool mixed(const cmath_PDFMultivariateNormal &d) { return d.mean.rows != d.covariance.rows; }

// Assigns source to target with the copy of the covariance failing (the
// failure point walked until it falls there, after the mean's copy and its
// storage): target keeps its covariance and takes source's mean.
void mixByFailedAssign(cmath_PDFMultivariateNormal *target, const cmath_PDFMultivariateNormal *source)
{
    for (int64_t n = 1; n < 20 && !mixed(*target); ++n) {
        csys_faultInjection_arm(n, CSYS_STATUS_INJECTED_FAULT, CSYS_FAULT_TRANSIENT);
        const int32_t s = cmath_PDFMultivariateNormal_assign(target, source);
        csys_faultInjection_disarm();
        ASSERT_EQ(CSYS_STATUS_INJECTED_FAULT, s);
    }
}

// Erases the first of three densities (shapes a, b, a) with fault injection
// walked until the shift leaves a mixed density in the vector; copies it out
// by its fields' bits into *out (a constructed density), by assign of each
// matrix, so the test owns it.
void mixByFailedErase(int32_t smaller, cmath_PDFMultivariateNormal *out)
{
    for (int64_t n = 1; n < 200; ++n) {
        cstd_vector v;
        ASSERT_EQ(0, cstd_vector_cmath_PDFMultivariateNormal_constructEmpty(&v));
        for (int i = 0; i < 3; ++i) {
            Density d;
            ASSERT_EQ(0, (i == 1) == (smaller == 1) ? d.train(kSamples) : d.train(kThreeFeatures));
            ASSERT_EQ(0, cstd_vector__pushBack(&v, &d.d));
        }
        csys_faultInjection_arm(n, CSYS_STATUS_INJECTED_FAULT, CSYS_FAULT_TRANSIENT);
        const int32_t s = cstd_vector__erase(&v, 0, 1);
        csys_faultInjection_disarm();
        int32_t size = 0;
        cmath_PDFMultivariateNormal *e = nullptr;
        ASSERT_EQ(0, cstd_vector__getBeginSize32(&v, (void **)&e, &size));
        bool found = false;
        for (int32_t i = 0; i < size && s < 0 && !found; ++i)
            if (mixed(e[i])) {
                ASSERT_EQ(0, cmath_nmmatrix_assign(&out->mean, &e[i].mean));
                ASSERT_EQ(0, cmath_nmmatrix_assign(&out->covariance, &e[i].covariance));
                out->sampleCount = e[i].sampleCount;
                out->inverseValid = 0;
                found = true;
            }
        ASSERT_EQ(0, cstd_vector__destruct(&v));
        if (found)
            return;
        ASSERT_LT(s, 0) << "the erase ran clean before any density was left mixed";
    }
    FAIL() << "no failed erase left a density mixed";
}

} // namespace

TEST(BadInput, DensityWhoseMatricesDisagree)
{
    struct Making {
        const char *name;
        bool byErase;
        bool meanSmaller;
    };
    for (const Making &making : {Making{"assign, mean smaller", false, true}, Making{"assign, mean larger", false, false},
                                 Making{"erase, mean smaller", true, true}, Making{"erase, mean larger", true, false}}) {
        SCOPED_TRACE(making.name);
        Density target, source;
        // The mean comes from the source, the covariance stays the target's.
        ASSERT_EQ(0, target.train(making.meanSmaller ? kThreeFeatures : kSamples));
        ASSERT_EQ(0, source.train(making.meanSmaller ? kSamples : kThreeFeatures));
        if (making.byErase) {
            mixByFailedErase(making.meanSmaller ? 1 : 0, &target.d);
            if (HasFatalFailure())
                return;
        } else {
            mixByFailedAssign(&target.d, &source.d);
        }
        ASSERT_TRUE(mixed(target.d));
        ASSERT_EQ(making.meanSmaller, target.d.mean.rows < target.d.covariance.rows);
        const Snapshot before(target.d);
        const int32_t n = target.d.mean.rows;
        const std::vector<double> values(static_cast<size_t>(n), 1.0);
        double out = kUntouched;

        // The log density on both ways, the density classification.
        EXPECT_EQ(STATUS_DIMENSION_MISMATCH, logValue(target, values, {}, {}, &out)) << "full way";
        EXPECT_EQ(STATUS_DIMENSION_MISMATCH, logValue(target, values, {}, {0}, &out)) << "invalid feature";
        EXPECT_EQ(STATUS_DIMENSION_MISMATCH, logValue(target, values, std::vector<double>(values.size(), 0.1), {}, &out))
            << "uncertainties";
        EXPECT_EQ(kUntouched, out);
        Densities list;
        list.add(target.d);
        Result r;
        Pattern p(values);
        EXPECT_EQ(STATUS_DIMENSION_MISMATCH, cmath_PDFMultivariateNormal_classify(&list.v, &p.p, &r.r));
        // Training, merging (either way round), preparing.
        EXPECT_EQ(STATUS_DIMENSION_MISMATCH, target.train({values}));
        EXPECT_EQ(STATUS_DIMENSION_MISMATCH, cmath_PDFMultivariateNormal_merge(&target.d, &source.d));
        Density whole;
        ASSERT_EQ(0, whole.train(making.meanSmaller ? kSamples : kThreeFeatures));
        EXPECT_EQ(STATUS_DIMENSION_MISMATCH, cmath_PDFMultivariateNormal_merge(&whole.d, &target.d));
        EXPECT_EQ(STATUS_DIMENSION_MISMATCH, cmath_PDFMultivariateNormal_prepare(&target.d));
        EXPECT_TRUE(Snapshot(target.d) == before);

        // In a category model: adaptation, match score, classification.
        testing_support::FeatureSets sets = {{}};
        for (int32_t k = 0; k < n; ++k)
            sets[0].push_back(k);
        Model model(sets);
        ASSERT_EQ(0, model.adapt(values));
        ASSERT_EQ(0, cmath_PDFMultivariateNormal_assign(&model.density(0), &target.d));
        EXPECT_EQ(STATUS_DIMENSION_MISMATCH, model.adapt(values));
        double score = kUntouched;
        EXPECT_EQ(STATUS_DIMENSION_MISMATCH, cmath_categoryModelBayesian_matchScore(&model.m, &p.p, &score));
        EXPECT_EQ(kUntouched, score);
        Models models;
        models.add(model.m);
        EXPECT_EQ(STATUS_DIMENSION_MISMATCH, cmath_categoryModelBayesian_classify(&models.v, &p.p, &r.r));
        double probability = 0;
        EXPECT_EQ(STATUS_DIMENSION_MISMATCH,
                  cmath_categoryModelBayesian_classifyBatch(&models.v, values.data(), 1, n, &probability, nullptr));
        EXPECT_TRUE(Snapshot(model.density(0)) == before);

        // A later assign makes it whole.
        ASSERT_EQ(0, cmath_PDFMultivariateNormal_assign(&target.d, &source.d));
        const std::vector<double> whole2(static_cast<size_t>(source.d.mean.rows), 1.0);
        EXPECT_EQ(0, logValue(target, whole2, {}, {0}, &out));
    }
}
