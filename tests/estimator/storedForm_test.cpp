// The stored form: an estimator saved and loaded stands up predicting as it
// did; the version-1 lists of the tools load with their names and width; a
// record no estimator can hold, or a hostile one, is refused cheaply and
// changes nothing.
#include "estimatorFixture.hpp"

#include "serialize/classifierRecord.hpp"

#include <cmath>
#include <limits>

namespace estimator_test {
namespace {

using namespace std::string_literals;

using testing_support::Bytes;
using testing_support::Model;
using testing_support::Models;
using testing_support::snapshot;
using testing_support::storedForm;

// The rows are read once, on the first call, and shared by reference among the tests. They are
// const, so a test that needs other values copies them first, as AnEstimatorLoadsAsItWasSaved
// does.
const Rows &wine()
{
    static const Rows rows = readRows("wine_data.csv");
    return rows;
}

// Hands the status back unchecked, so that a test can expect a refusal as well as a success. The
// failure record is optional and stays null where the status alone is enough.
int32_t load(cmath_estimator *e, const std::vector<uint8_t> &bytes, cmath_estimatorFailure *why = nullptr)
{
    return cmath_estimator_load(e, bytes.data(), static_cast<intptr_t>(bytes.size()), why);
}

// For each variant a fitted estimator is saved, loaded into another one that already holds a
// different fit, and compared twice: by snapshot over the rows, and by saving the loaded one
// again. Equal bytes show that loading loses nothing the record holds.
TEST(StoredForm, AnEstimatorLoadsAsItWasSaved)
{
    struct Variant {
        const char *name;
        // The options run before the fit. An ASSERT failing inside one of these lambdas leaves
        // only the lambda; the test body goes on with the estimator as it then stands.
        std::function<void(cmath_estimator *)> options;
    } variants[] = {
        {"default options", [](cmath_estimator *) {}},
        {"naive, no prior, frequencies, NaN refused",
         [](cmath_estimator *e) {
             ASSERT_EQ(0, cmath_estimator_setFeatureSets(e, CMATH_FEATURE_SETS_NAIVE, nullptr, nullptr, 0));
             ASSERT_EQ(0, cmath_estimator_setPriorStrength(e, 0));
             ASSERT_EQ(0, cmath_estimator_setClassPriors(e, CMATH_CLASS_PRIORS_FREQUENCIES, nullptr, nullptr, 0));
             ASSERT_EQ(0, cmath_estimator_setMissingValues(e, CMATH_MISSING_ERROR));
         }},
        {"groups leaving a feature out, given priors, K = 5",
         [](cmath_estimator *e) {
             // The sizes cut the index list into consecutive groups: 3 + 3 + 2 = 8 indices give
             // {0, 1, 2}, {5, 4, 12} and {11, 3}. Features 6 to 10 are in no group, and two groups
             // are not in ascending order, so the record has to carry both situations.
             const int32_t indices[] = {0, 1, 2, 5, 4, 12, 11, 3}, sizes[] = {3, 3, 2};
             ASSERT_EQ(0, cmath_estimator_setFeatureSets(e, CMATH_FEATURE_SETS_GROUPS, indices, sizes, 3));
             const int32_t labels[] = {0, 1, 2};
             // The given priors sum to 4 and not to 1, so the setter has to accept weights that
             // are not normalised.
             const double priors[] = {1.0, 1.0, 2.0};
             ASSERT_EQ(0, cmath_estimator_setClassPriors(e, CMATH_CLASS_PRIORS_GIVEN, labels, priors, 3));
             ASSERT_EQ(0, cmath_estimator_setPriorStrength(e, 5));
         }},
    };
    const char *const names[] = {"barolo", "grignolino", "barbera"};
    const int32_t labels[] = {0, 1, 2};
    const cmath_classNames given{3, labels, names};
    // A copy, because column 9 is overwritten below and wine() is shared with the other tests.
    Rows r = wine();
    for (intptr_t i = 0; i < r.rows; ++i)
        r.at(i, 9) = 4.25; // constant: left out
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.name);
        Estimator saved, loaded;
        v.options(saved);
        cmath_estimatorFailure why;
        ASSERT_EQ(0, fit(saved, r, &why, &given)) << why.text;
        // The target is fitted beforehand on unmodified wine rows, without the variant's options
        // or the class names. Anything of that fit surviving the load would show in the
        // comparisons below.
        ASSERT_EQ(0, fit(loaded, every(wine(), 2, 0))); // something to replace
        const std::vector<uint8_t> bytes = storedForm(saved);
        ASSERT_EQ(0, load(loaded, bytes, &why)) << why.text;
        // The snapshots are taken over r, the rows with the constant column, and not over wine(),
        // so both estimators are compared on the data the saved one was fitted on.
        EXPECT_TRUE(snapshot(saved, &r) == snapshot(loaded, &r));
        EXPECT_EQ(bytes, storedForm(loaded));
    }
}

TEST(StoredForm, TheRecordKeepsWhatTheModelsWereMadeWith)
{
    // Options changed after the last finalize take effect at the next one;
    // the record holds what the models were made with.
    Estimator saved, loaded;
    // The fit runs with the default prior strength. The 40 set afterwards is not followed by a
    // finalize, so the models of saved, and its scores below, still come from the default.
    ASSERT_EQ(0, fit(saved, wine()));
    ASSERT_EQ(0, cmath_estimator_setPriorStrength(saved, 40));
    ASSERT_EQ(0, load(loaded, storedForm(saved)));
    // Starts at a value the test does not expect, so a getter that succeeded without writing would
    // be noticed.
    int32_t prior = -1;
    ASSERT_EQ(0, cmath_estimator_getPriorStrength(loaded, &prior));
    EXPECT_EQ(CMATH_ESTIMATOR_DEFAULT_PRIOR_STRENGTH, prior);
    // Compared bit by bit and not within a tolerance: a record that rounded a stored value could
    // change a score in its last digits.
    EXPECT_EQ(testing_support::bitsOf(logLikelihoods(saved, wine())),
              testing_support::bitsOf(logLikelihoods(loaded, wine())));
}

// One part goes through the stored form while it holds only accumulated statistics, then is merged
// with the other part and finalized. The result has to match an estimator fitted on the same 100
// rows at once.
TEST(StoredForm, APartSavedBeforeTheMergeLoadsAsStatistics)
{
    // Without a prior, a part holding one row of a class cannot score alone.
    Estimator part, other, whole;
    ASSERT_EQ(0, cmath_estimator_setPriorStrength(part, 0));
    // Rows 55 to 59: four of class 0 and the first of class 1.
    const Rows first = wine().slice(55, 5);
    // Rows 0 to 54 and 60 to 99 make 95 rows, the complement of the five in first within the first
    // 100. The parts therefore share no row and together cover what whole is fitted on.
    Rows second = wine().slice(0, 55);
    const Rows rest = wine().slice(60, 40);
    second.values.insert(second.values.end(), rest.values.begin(), rest.values.end());
    second.labels.insert(second.labels.end(), rest.labels.begin(), rest.labels.end());
    // The row count is a field of its own and does not follow the vectors, so it has to be raised
    // by hand after the inserts.
    second.rows += rest.rows;
    // The views are taken only after the inserts, since growing a vector may move its storage.
    const cmath_matrixView v = first.view(), w = second.view();
    ASSERT_EQ(0, cmath_estimator_accumulate(part, &v, first.labels.data(), nullptr, nullptr));
    // This part keeps the default prior strength, unlike part. The merge below is still expected
    // to succeed, and the result to match whole at strength 0.
    ASSERT_EQ(0, cmath_estimator_accumulate(other, &w, second.labels.data(), nullptr, nullptr));
    Estimator restored;
    // No prior strength is set on restored. Its 0 has to come out of the record, or the finalize
    // below would not fail for want of samples.
    ASSERT_EQ(0, load(restored, storedForm(part)));
    int32_t state = -1;
    ASSERT_EQ(0, cmath_estimator_getState(restored, &state));
    EXPECT_EQ(CMATH_ESTIMATOR_STATISTICS, state);
    cmath_estimatorFailure why;
    // Class 1 has a single row here, too few for a variance without a prior. The refused finalize
    // must leave the statistics usable, because the merge that follows builds on them.
    EXPECT_EQ(STATUS_DEGENERATE, cmath_estimator_finalize(restored, &why));
    EXPECT_EQ(CMATH_CAUSE_TOO_FEW_SAMPLES, why.cause);
    ASSERT_EQ(0, cmath_estimator_merge(restored, other, nullptr));
    ASSERT_EQ(0, cmath_estimator_finalize(restored, nullptr));
    ASSERT_EQ(0, cmath_estimator_setPriorStrength(whole, 0));
    const Rows both = wine().slice(0, 100);
    ASSERT_EQ(0, fit(whole, both));
    // Statistics gathered in two parts and merged add up in another order than those of one pass,
    // so the scores may differ by rounding. That is why this test allows a relative 1e-12 where
    // others compare bits.
    const std::vector<double> a = logLikelihoods(restored, both), b = logLikelihoods(whole, both);
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_LE(relativeDifference(a[i], b[i]), 1e-12) << i;
}

TEST(StoredForm, TheGoldenVersionOneListLoadsWithItsNames)
{
    const std::vector<uint8_t> bytes = testing_support::readFile(MTHB_TEST_DATA_DIR "/golden/models-v1.mthb");
    Estimator e;
    cmath_estimatorFailure why;
    ASSERT_EQ(0, load(e, bytes, &why)) << why.text;
    int32_t width = 0, prior = -1;
    ASSERT_EQ(0, cmath_estimator_getFeatureCount(e, &width));
    ASSERT_EQ(0, cmath_estimator_getPriorStrength(e, &prior));
    // The list loads with strength 0 and not with the default strength, which an estimator would
    // otherwise have.
    EXPECT_EQ(0, prior);
    ASSERT_EQ(2, classes(e));
    const char *name = nullptr;
    ASSERT_EQ(0, cmath_estimator_getClassName(e, 1, &name));
    // The two escapes are the UTF-8 bytes of one accented letter. The second escape ends where it
    // should because the n after it is not a hexadecimal digit.
    EXPECT_STREQ("virg\xc3\xadnica", name);
    // The estimator scores as the list read by the plain reader.
    cstd_vector models;
    // The same bytes are read a second time into plain models, which gives scores that do not pass
    // through the estimator. The vector is constructed by this call and destructed at the end of
    // the test.
    ASSERT_EQ(0, cmath_categoryModelBayesian_constructListFromBytes(&models, nullptr, bytes.data(),
                                                                   static_cast<intptr_t>(bytes.size())));
    Rows r;
    r.rows = 3;
    r.cols = width;
    // The values cycle through 0.5, 0.75, 1.0, 1.25 and 1.5, whatever width the golden file has.
    for (int i = 0; i < 3 * width; ++i)
        r.values.push_back(0.5 + 0.25 * (i % 5));
    const std::vector<double> l = logLikelihoods(e, r);
    auto *model = static_cast<cmath_categoryModelBayesian *>(cstd_vector__elementsOf(&models));
    for (intptr_t i = 0; i < 3; ++i) {
        testing_support::Pattern p(std::vector<double>(r.values.begin() + i * width, r.values.begin() + (i + 1) * width));
        int32_t labels[2];
        ASSERT_EQ(0, cmath_estimator_getClasses(e, labels, nullptr, nullptr));
        for (int32_t k = 0; k < 2; ++k) {
            // The estimator's class order need not be the order of the list, so the model is found
            // by its label. With two models, a label that is not the first one's belongs to the
            // second.
            const int32_t m = model[0].identifier == labels[k] ? 0 : 1;
            double score = 0.0;
            ASSERT_EQ(0, cmath_categoryModelBayesian_matchScore(&model[m], &p.p, &score));
            // The log-likelihoods lie row by row with one entry per class: row 2 and class 1 are
            // at 2 * 2 + 1 = 5.
            EXPECT_DOUBLE_EQ(score, l[static_cast<size_t>(i * 2 + k)]);
        }
    }
    ASSERT_EQ(0, cstd_vector__destruct(&models));
}

// A density of given statistics (one feature: mean, variance).
void addDensity(Model &m, int32_t count, const std::vector<double> &mean, const std::vector<double> &covariance)
{
    // The dimension is the length of the mean, and the covariance holds its square of values. The
    // local density is destructed right after the push, so the list has to own a copy. Empty
    // vectors with a count of 0 give a density that has learnt nothing.
    cmath_PDFMultivariateNormal d;
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_constructFromStatistics(&d, count, static_cast<int32_t>(mean.size()),
                                                                     mean.data(), covariance.data()));
    ASSERT_EQ(0, cstd_vector__pushBack(&m.m.densities, &d));
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_destruct(&d));
}

// A version-1 list of the given models and names ("a\0b\0"), as the tools
// wrote it.
std::vector<uint8_t> versionOne(Models &models, const std::string &names)
{
    Bytes bytes, nameBytes;
    // The length comes from size(), so the zeros between the names are kept. Callers need the s
    // suffix on such literals; a plain literal would end at its first zero. The checks are EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(0, cstd_vector__assignElements(&nameBytes.v, names.data(), static_cast<intptr_t>(names.size())));
    EXPECT_EQ(0, cmath_categoryModelBayesian_serializeList(&models.v, names.empty() ? nullptr : &nameBytes.v, &bytes.v));
    return bytes.contents();
}

TEST(StoredForm, TheToolsRecordOfTheWidthIsDroppedAgain)
{
    // Two classes over the sets {0} {2}, and the tools' last set {4} whose
    // density carries no information: the rows have 5 values.
    Models models;
    for (int32_t c = 0; c < 2; ++c) {
        Model m({{0}, {2}, {4}}, 10 + c);
        addDensity(m, 20, {1.0 + c}, {0.5});
        addDensity(m, 20, {-1.0 * c}, {2.0});
        // One sample with an infinite variance says nothing about the feature; the set {4} is
        // there only to carry the width.
        addDensity(m, 1, {0.0}, {std::numeric_limits<double>::infinity()});
        models.add(m.m);
    }
    Estimator e;
    cmath_estimatorFailure why;
    ASSERT_EQ(0, load(e, versionOne(models, "ten\0eleven\0"s), &why)) << why.text;
    int32_t width = 0;
    ASSERT_EQ(0, cmath_estimator_getFeatureCount(e, &width));
    // The width is the dropped set's index plus one, 4 + 1 = 5. The remaining sets {0} and {2}
    // alone would give 3.
    EXPECT_EQ(5, width);
    testing_support::Sets sets;
    ASSERT_EQ(0, cmath_estimator_getFeatureSets(e, &sets.v));
    EXPECT_EQ((testing_support::FeatureSets{{0}, {2}}), testing_support::Sets::read(sets.v));
    std::vector<int64_t> rows(2);
    ASSERT_EQ(0, cmath_estimator_getClasses(e, nullptr, rows.data(), nullptr));
    // The rows per class come from the densities of the kept sets, 20 each, and not from the
    // dropped one, whose count is 1.
    EXPECT_EQ((std::vector<int64_t>{20, 20}), rows);
}

// A version-2 record of one model per class over the set {0, 1}, with the
// given rows per class, written by the record's own writer.
std::vector<uint8_t> versionTwo(const std::vector<int32_t> &labels, const std::vector<int64_t> &rows)
{
    Models models;
    for (size_t c = 0; c < labels.size(); ++c) {
        Model m({{0, 1}}, labels[c]);
        // A class of no rows still gets one density for its one set, of dimension 0 and without
        // samples. The model is thus complete in shape, and only its missing training can be
        // refused.
        if (rows[c] > 0)
            addDensity(m, static_cast<int32_t>(rows[c]), {1.0 * c, 2.0}, {1.0, 0.25, 0.25, 1.0});
        else
            addDensity(m, 0, {}, {});
        models.add(m.m);
    }
    mthb::format::ClassifierFields fields;
    EXPECT_EQ(0, mthb::format::constructClassifierFields(&fields));
    // The width fits the single set {0, 1} used above. The rows per class are stored in the fields
    // besides the densities' own sample counts, so the two have to agree.
    fields.width = 2;
    fields.featureSetKind = CMATH_FEATURE_SETS_JOINT;
    EXPECT_EQ(0, cstd_vector__assignElements(&fields.rows, rows.data(), static_cast<intptr_t>(rows.size())));
    Bytes bytes;
    EXPECT_EQ(0, mthb::format::serializeClassifier(&models.v, nullptr, &fields, &bytes.v));
    EXPECT_EQ(0, mthb::format::destructClassifierFields(&fields));
    return bytes.contents();
}

TEST(StoredForm, RecordsNoEstimatorCanHoldAreRefusedAndChangeNothing)
{
    Models untrained, twoOfOneLabel, otherSets, sameNames;
    {
        Model a({{0}}, 1), b({{0}}, 2);
        addDensity(a, 5, {1.0}, {1.0});
        untrained.add(a.m);
        untrained.add(b.m); // no densities: never adapted
    }
    for (int c = 0; c < 2; ++c) {
        Model m({{0}}, 3);
        addDensity(m, 5, {1.0 * c}, {1.0});
        twoOfOneLabel.add(m.m);
    }
    // otherSets gives class 0 the set {0} and class 1 the set {1}. sameNames keeps the sets equal
    // and the labels distinct, so only the names passed with it can be at fault.
    for (int c = 0; c < 2; ++c) {
        Model m({{c}}, c);
        addDensity(m, 5, {1.0}, {1.0});
        otherSets.add(m.m);
        Model n({{0}}, c);
        addDensity(n, 5, {1.0 * c}, {1.0});
        sameNames.add(n.m);
    }
    Models none;
    Estimator whole;
    ASSERT_EQ(0, fit(whole, wine()));
    std::vector<uint8_t> cut = storedForm(whole);
    // Nine bytes are taken off the end of a record that is otherwise valid.
    cut.resize(cut.size() - 9);
    const struct {
        const char *name;
        std::vector<uint8_t> bytes;
        int32_t status, reason;
        const char *said;
    } cases[] = {
        {"a class that was never trained", versionOne(untrained, ""), STATUS_BAD_FORMAT, CMATH_FORMAT_BAD_CLASSES,
         "the class of label 2 has learnt nothing"},
        {"a class of no rows", versionTwo({1, 2}, {4, 0}), STATUS_BAD_FORMAT, CMATH_FORMAT_BAD_CLASSES,
         "the class of label 2 learnt nothing"},
        {"two models of one label", versionOne(twoOfOneLabel, ""), STATUS_BAD_FORMAT, CMATH_FORMAT_BAD_CLASSES,
         "two classes have the label 3"},
        {"other sets in other classes", versionOne(otherSets, ""), STATUS_BAD_FORMAT, CMATH_FORMAT_BAD_CLASSES,
         "the classes of labels 0 and 1 have other feature sets"},
        {"two classes of one name", versionOne(sameNames, "x\0x\0"s), STATUS_BAD_FORMAT, CMATH_FORMAT_BAD_CLASSES,
         "classes 0 and 1 are both named 'x'"},
        {"no class", versionOne(none, ""), STATUS_BAD_FORMAT, CMATH_FORMAT_BAD_CLASSES, "the list holds no class"},
        {"a record cut short", cut, STATUS_BAD_FORMAT, CMATH_FORMAT_TRUNCATED,
         "the bytes are not a stored estimator: truncated"},
        {"not a record", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', ' ', 't', 'h', 'i', 's', ' ', 'i',
                          's', ' ', 'n', 'o', 't', ' ', 'm', 't', 'h', 'b', '!'},
         STATUS_BAD_FORMAT, CMATH_FORMAT_NOT_MTHB, "the bytes are not a stored estimator: not an mthb record: the magic number differs (at byte 0)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Estimator e;
        ASSERT_EQ(0, fit(e, wine()));
        // Each case starts from a fitted estimator, so that a load which had replaced part of it
        // before refusing would show in the second snapshot.
        const testing_support::Snapshot before = snapshot(e, &wine());
        cmath_estimatorFailure why;
        EXPECT_EQ(c.status, load(e, c.bytes, &why));
        EXPECT_EQ(CMATH_CAUSE_BAD_FORMAT, why.cause);
        EXPECT_EQ(c.reason, why.formatReason);
        // The expected text is searched for within the message, so the message may say more around
        // it.
        EXPECT_NE(std::string(why.text).find(c.said), std::string::npos) << why.text;
        EXPECT_TRUE(before == snapshot(e, &wine())) << "a refused load changed the estimator";
    }
}

TEST(StoredForm, AHugeFeatureIndexCostsLittle)
{
    // Wine's models with one more set {2147483646}: the width follows the
    // index, and nothing is sized from it.
    Estimator source;
    ASSERT_EQ(0, cmath_estimator_setPriorStrength(source, 0));
    ASSERT_EQ(0, fit(source, wine()));
    const cstd_vector_cmath_categoryModelBayesian *fitted = nullptr;
    ASSERT_EQ(0, cmath_estimator_getModels(source, &fitted));
    Models models;
    for (int32_t k = 0; k < 3; ++k) {
        Model m;
        // The fitted models belong to source and are reached through a pointer to const. Each is
        // copied before its sets are changed.
        ASSERT_EQ(0, cmath_categoryModelBayesian_assign(
                         &m.m, &static_cast<const cmath_categoryModelBayesian *>(cstd_vector__elementsOf(fitted))[k]));
        testing_support::FeatureSets sets = m.sets();
        // The new set goes to the end, and its density is appended last as well, so that sets and
        // densities stay in step.
        sets.push_back({2147483646});
        m.setSets(sets);
        addDensity(m, 10, {1.0}, {2.0});
        models.add(m.m);
    }
    const std::vector<uint8_t> bytes = versionOne(models, "a\0b\0c\0"s);
    Estimator e;
    int64_t before = 0, after = 0;
    // Only the blocks obtained during the load are counted. An allocation per feature would need
    // some two thousand million of them.
    ASSERT_EQ(0, csys_memory_statistics(&before, nullptr));
    cmath_estimatorFailure why;
    ASSERT_EQ(0, load(e, bytes, &why)) << why.text;
    ASSERT_EQ(0, csys_memory_statistics(&after, nullptr));
    EXPECT_LT(after - before, 1000) << "blocks obtained";
    int32_t width = 0;
    ASSERT_EQ(0, cmath_estimator_getFeatureCount(e, &width));
    // 2147483646 + 1 is the largest 32-bit signed value, so this is the highest index whose width
    // can still be represented.
    EXPECT_EQ(2147483647, width);
    std::vector<int32_t> labels(static_cast<size_t>(wine().rows));
    const cmath_matrixView v = wine().view();
    // The wine rows are far narrower than this width, so the prediction has to be refused, with
    // the width it needs in the failure record.
    EXPECT_EQ(STATUS_DIMENSION_MISMATCH, cmath_estimator_predict(e, &v, labels.data(), &why));
    EXPECT_EQ(2147483647, why.expected);
}

TEST(StoredForm, TheMemoryLimitBoundsWhatLoadBuilds)
{
    // 40 features jointly: 24 * 40^2 = 38400 bytes per class and set, and the
    // records of two densities.
    Rows r;
    r.cols = 40;
    for (int i = 0; i < 200; ++i) {
        // The sine varies the columns, and rows of odd label are shifted by 0, 0.5 or 1.0
        // depending on the column. Each class gets 100 rows, more than the 40 features.
        for (int j = 0; j < 40; ++j)
            r.values.push_back(std::sin(0.3 * i * (j + 1)) + (i % 2) * 0.5 * (j % 3));
        r.labels.push_back(i % 2);
        ++r.rows;
    }
    Estimator source;
    ASSERT_EQ(0, fit(source, r));
    const std::vector<uint8_t> bytes = storedForm(source);
    // 24 * 39 * 39 = 36504 is below the 38400 bytes of one density, so the first one already
    // fails, with a format reason. 60000 holds one class but not two, which need 76800; that
    // refusal carries no format reason.
    const struct {
        const char *name;
        int64_t limit;
        int32_t reason;
    } cases[] = {
        {"a density beyond the limit, refused from its header", 24 * 39 * 39, CMATH_FORMAT_DIMENSION_LIMIT},
        {"the classes together beyond the limit", 60000, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Estimator e;
        ASSERT_EQ(0, cmath_estimator_setMemoryLimit(e, c.limit));
        const testing_support::Snapshot before = snapshot(e);
        cmath_estimatorFailure why;
        EXPECT_EQ(CSYS_STATUS_OUT_OF_MEMORY, load(e, bytes, &why));
        EXPECT_EQ(CMATH_CAUSE_TOO_LARGE, why.cause);
        EXPECT_EQ(c.reason, why.formatReason);
        EXPECT_EQ(c.limit, why.expected);
        EXPECT_TRUE(before == snapshot(e));
    }
    Estimator roomy;
    // 200000 is well above the 76800 bytes of both classes, so the same record loads: the refusals
    // above come from the limits and not from the bytes.
    ASSERT_EQ(0, cmath_estimator_setMemoryLimit(roomy, 200000));
    EXPECT_EQ(0, load(roomy, bytes));
}

} // namespace
} // namespace estimator_test
