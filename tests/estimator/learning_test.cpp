// Learning: blocks in either layout, learning in parts, new classes, names,
// the features left out, the prior, class priors, missing values, and every
// refusal, described as data and left without effect.
#include "estimatorFixture.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>

namespace estimator_test {
namespace {

using testing_support::snapshot;
using testing_support::storedForm;

// Stands for a missing value in these tests. A fit takes it under the default policy and skips it
// set by set; only after setting CMATH_MISSING_ERROR is it refused. An infinity is refused under
// the default policy as well.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Read once, at the first call, and shared by the tests, which copy it before changing a value.
// They rely on its order: 150 rows of 4 features, 50 rows of each class in turn, so that i / 50 is
// the class of row i and row 57 belongs to class 1.
const Rows &iris()
{
    static const Rows rows = readRows("iris.csv");
    return rows;
}

// Also read once and shared. The tests count on 178 rows with labels 0, 1 and 2.
const Rows &wine()
{
    static const Rows rows = readRows("wine_data.csv");
    return rows;
}

// Iris with f applied to every row i of class c: f(row values, i).
Rows irisWith(int32_t c, const std::function<void(double *, intptr_t)> &f)
{
    // Works on a copy, so the shared set stays as read. A negative c applies f to every row. The i
    // that f receives counts rows of the whole set, not of the class: with c = 1 it runs from 50
    // to 99. Labels are left alone, so f can spoil features without moving a row to another class.
    Rows r = iris();
    for (intptr_t i = 0; i < r.rows; ++i)
        if (c < 0 || r.labels[static_cast<size_t>(i)] == c)
            f(&r.values[static_cast<size_t>(i * r.cols)], i);
    return r;
}

// The classes' names given as pairs.
struct Names {
    // These three vectors own what names points to. The object therefore has to outlive the call
    // that is given names, and a copy of it would still point into the vectors of the first one.
    std::vector<int32_t> labels;
    std::vector<std::string> texts;
    std::vector<const char *> pointers;
    cmath_classNames names{0, nullptr, nullptr};
    explicit Names(const std::vector<std::pair<int32_t, std::string>> &pairs)
    {
        for (const auto &p : pairs) {
            labels.push_back(p.first);
            texts.push_back(p.second);
        }
        // A second loop, after the last push_back into texts: growing that vector may move its
        // strings, and a short string can hold its characters inside itself, so a pointer taken
        // earlier could dangle.
        for (const std::string &t : texts)
            pointers.push_back(t.c_str());
        names = cmath_classNames{static_cast<int32_t>(pairs.size()), labels.data(), pointers.data()};
    }
};

// The refusal cases fall back on these when they bring no names of their own, which is why their
// expected sentences can say 'versicolor' where the rows only say 1.
const std::vector<std::pair<int32_t, std::string>> kIrisNames = {{0, "setosa"}, {1, "versicolor"}, {2, "virginica"}};

TEST(Learning, AColumnMajorBlockLearnsWhatTheRowMajorOneDoes)
{
    // Only the layout of the learnt rows differs; both estimators are then asked about the same
    // row-major block. A difference in the likelihoods can thus come only from learning.
    Estimator rowMajor, columnMajor;
    ASSERT_EQ(0, fit(rowMajor, wine()));
    // The caller provides the memory for the transposed values, so storage is declared here, where
    // it lives as long as the view.
    std::vector<double> storage;
    const cmath_matrixView v = wine().columnMajor(storage);
    ASSERT_EQ(0, cmath_estimator_fit(columnMajor, &v, wine().labels.data(), nullptr, nullptr));
    // Compared exactly, without a tolerance: the layout may change where a value is read from, but
    // not the order in which values enter the sums, and so not a single bit of the result.
    EXPECT_EQ(storedForm(rowMajor), storedForm(columnMajor));
    EXPECT_EQ(testing_support::bitsOf(logLikelihoods(rowMajor, wine())),
              testing_support::bitsOf(logLikelihoods(columnMajor, wine())));
}

TEST(Learning, PartsLearntApartAndMergedEqualOneFit)
{
    // Wine is sorted by class: the first part holds class 0 alone.
    const Rows parts[] = {wine().slice(0, 40), wine().slice(40, 60), wine().slice(100, 78)};
    // Three routes to the same statistics: whole learns all rows in one fit, inTurn accumulates
    // the three parts one after another, and merged starts empty and is only ever given the
    // statistics of others.
    Estimator whole, merged, inTurn;
    ASSERT_EQ(0, fit(whole, wine()));
    Estimator apart[3];
    // Accumulating gathers statistics without building models, so each of these estimators can
    // still be merged or extended. The parts have 40, 60 and 78 rows, 178 together, so no row is
    // left out or learnt twice.
    for (int p = 0; p < 3; ++p) {
        const cmath_matrixView v = parts[p].view();
        ASSERT_EQ(0, cmath_estimator_accumulate(apart[p], &v, parts[p].labels.data(), nullptr, nullptr));
        ASSERT_EQ(0, cmath_estimator_accumulate(inTurn, &v, parts[p].labels.data(), nullptr, nullptr));
    }
    // A tree of merges, the second part into the third first.
    ASSERT_EQ(0, cmath_estimator_merge(apart[2], apart[1], nullptr));
    // The target is still empty here and has neither width nor classes of its own; it has to take
    // both from apart[0].
    ASSERT_EQ(0, cmath_estimator_merge(merged, apart[0], nullptr));
    // apart[2] already carries the second part from the merge above. Merging apart[1] here too
    // would count its 60 rows twice.
    ASSERT_EQ(0, cmath_estimator_merge(merged, apart[2], nullptr));
    int32_t state = -1;
    ASSERT_EQ(0, cmath_estimator_getState(merged, &state));
    EXPECT_EQ(CMATH_ESTIMATOR_STATISTICS, state);
    // Merging stops at statistics, as the state above shows. Both routes need finalize before
    // likelihoods can be asked for.
    ASSERT_EQ(0, cmath_estimator_finalize(merged, nullptr));
    ASSERT_EQ(0, cmath_estimator_finalize(inTurn, nullptr));

    // The sums are formed in another order on each route, so they may round differently. Hence a
    // relative tolerance here, while the row counts below are integers and must agree exactly.
    const std::vector<double> expected = logLikelihoods(whole, wine());
    // The casts take the plain pointer out of each wrapper, so the list holds two pointers and no
    // estimator is copied.
    for (cmath_estimator *e : {static_cast<cmath_estimator *>(merged), static_cast<cmath_estimator *>(inTurn)}) {
        const std::vector<double> l = logLikelihoods(e, wine());
        ASSERT_EQ(expected.size(), l.size());
        for (size_t i = 0; i < l.size(); ++i)
            EXPECT_LE(relativeDifference(expected[i], l[i]), 1e-12) << i;
        std::vector<int64_t> rows(3), wholeRows(3);
        ASSERT_EQ(0, cmath_estimator_getClasses(e, nullptr, rows.data(), nullptr));
        ASSERT_EQ(0, cmath_estimator_getClasses(whole, nullptr, wholeRows.data(), nullptr));
        EXPECT_EQ(wholeRows, rows);
    }
}

TEST(Learning, PartialFitWithANewLabelAddsAClass)
{
    // Used only as probe rows at the end, to compare the two estimators on all three classes.
    const Rows first = every(iris(), 3, 0); // classes 0, 1 and 2, every third row
    Rows early;
    early.cols = 4;
    // Copied while early is still empty, so that late starts with the same width and no rows.
    Rows late = early;
    for (intptr_t i = 0; i < iris().rows; ++i) {
        // Splits class 2 by the parity of the row: of rows 100 to 149, the 25 even ones go to late
        // and the 25 odd ones to early. early ends with 125 rows. The split makes the first
        // partialFit extend a known class before the second adds a new one.
        Rows &to = iris().labels[static_cast<size_t>(i)] == 2 && i % 2 == 0 ? late : early;
        to.values.insert(to.values.end(), iris().values.begin() + i * 4, iris().values.begin() + (i + 1) * 4);
        to.labels.push_back(iris().labels[static_cast<size_t>(i)]);
        ++to.rows;
    }
    // early has classes 0, 1 and half of 2; late the rest of class 2, then a
    // class 7 of its own.
    Rows sevens = iris().slice(0, 12);
    for (int32_t &l : sevens.labels)
        l = 7;
    // Moves the copied rows away from class 0, whose first 12 rows they are; otherwise class 7
    // would describe the same region as part of class 0.
    for (double &v : sevens.values)
        v += 3.0;
    Estimator e, whole;
    // Class 2 is left without a name on purpose: its name is expected to be its label, "2",
    // further down.
    const Names names({{0, "setosa"}, {1, "versicolor"}});
    ASSERT_EQ(0, fit(e, early, nullptr, &names.names));
    const cmath_matrixView v = late.view(), w = sevens.view();
    // No finalize follows in this test: partialFit leaves the models up to date, unlike
    // accumulate.
    ASSERT_EQ(0, cmath_estimator_partialFit(e, &v, late.labels.data(), nullptr, nullptr));
    const Names seven({{7, "seven"}});
    // The name for 7 arrives in the same call as the first rows labelled 7. Earlier it would be
    // refused, since a name needs a label that some row has.
    ASSERT_EQ(0, cmath_estimator_partialFit(e, &w, sevens.labels.data(), &seven.names, nullptr));
    std::vector<int32_t> labels(4);
    std::vector<int64_t> rows(4);
    ASSERT_EQ(4, classes(e));
    ASSERT_EQ(0, cmath_estimator_getClasses(e, labels.data(), rows.data(), nullptr));
    // Classes are ordered by label, so positions and labels agree up to 2, and label 7 sits at
    // position 3. Class 2 has its 50 rows again, 25 from each call.
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 7}), labels);
    EXPECT_EQ((std::vector<int64_t>{50, 50, 50, 12}), rows);
    const char *name = nullptr;
    ASSERT_EQ(0, cmath_estimator_getClassName(e, 2, &name));
    EXPECT_STREQ("2", name);
    ASSERT_EQ(0, cmath_estimator_getClassName(e, 3, &name));
    EXPECT_STREQ("seven", name);

    // The same as learning every row at once.
    Rows all = iris();
    // Appending 12 rows to the 150 gives 162. Values, labels and the row count must grow together,
    // because the view takes its size from rows and cols.
    all.values.insert(all.values.end(), sevens.values.begin(), sevens.values.end());
    all.labels.insert(all.labels.end(), sevens.labels.begin(), sevens.labels.end());
    all.rows += sevens.rows;
    ASSERT_EQ(0, fit(whole, all));
    const std::vector<double> a = logLikelihoods(e, first), b = logLikelihoods(whole, first);
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_LE(relativeDifference(a[i], b[i]), 1e-12) << i;
}

TEST(Learning, NamesAndLabels)
{
    // Labels in any order and sign; classes ascending, named by their labels
    // unless given names.
    Rows r = iris();
    // Label 0 becomes 5, 1 becomes -3 and 2 becomes 1000000. Sorting swaps the first two classes,
    // so a result in order of appearance or of the old labels would be noticed.
    for (int32_t &l : r.labels)
        l = l == 0 ? 5 : l == 1 ? -3 : 1000000;
    const Names some({{1000000, "virgínica 🌸"}});
    Estimator e;
    ASSERT_EQ(0, fit(e, r, nullptr, &some.names));
    std::vector<int32_t> labels(3);
    ASSERT_EQ(0, cmath_estimator_getClasses(e, labels.data(), nullptr, nullptr));
    EXPECT_EQ((std::vector<int32_t>{-3, 5, 1000000}), labels);
    const char *name = nullptr;
    // Indexed by class position, not by label: -3 is at 0, 5 at 1 and 1000000 at 2. Only the last
    // was given a name.
    const char *expected[] = {"-3", "5", "virgínica 🌸"};
    for (int32_t k = 0; k < 3; ++k) {
        ASSERT_EQ(0, cmath_estimator_getClassName(e, k, &name));
        EXPECT_STREQ(expected[k], name);
    }
    // Valid positions are 0 to 2, so both neighbours of that range are tried.
    EXPECT_EQ(CSTD_STATUS_INDEX_OUT_OF_RANGE, cmath_estimator_getClassName(e, 3, &name));
    EXPECT_EQ(CSTD_STATUS_INDEX_OUT_OF_RANGE, cmath_estimator_getClassName(e, -1, &name));
    // A later name replaces a name by label; the same name again is no change.
    const Names later({{5, "five"}, {1000000, "virgínica 🌸"}});
    const cmath_matrixView v = r.view();
    // The rows are learnt a second time, which is harmless here because only names are checked
    // from now on.
    ASSERT_EQ(0, cmath_estimator_partialFit(e, &v, r.labels.data(), &later.names, nullptr));
    ASSERT_EQ(0, cmath_estimator_getClassName(e, 1, &name));
    // Class 5 had just its label for a name, and that gives way to "five". A name that was given
    // explicitly does not give way: see the refusal "another name than the class has".
    EXPECT_STREQ("five", name);
    // A name of the greatest length is taken.
    const Names longest({{-3, std::string(4096, 'n')}});
    // 4096 bytes is the last length accepted; the refusals below try 4097. Class -3 still had its
    // default name, so there is no conflict.
    ASSERT_EQ(0, cmath_estimator_partialFit(e, &v, r.labels.data(), &longest.names, nullptr));
    ASSERT_EQ(0, cmath_estimator_getClassName(e, 0, &name));
    EXPECT_EQ(std::string(4096, 'n'), name);
}

TEST(Learning, FeaturesConstantOverTheRowsAreLeftOut)
{
    // Feature 1 is constant over every row; feature 3 is constant within each
    // class but differs between them: the prior gives it its variance over
    // all rows, so every class can score.
    Rows r = irisWith(-1, [](double *x, intptr_t i) {
        // Halves are exact at this magnitude, so each row holds the identical value and the
        // feature is constant to the last bit.
        x[1] = 1e9 + 0.5;
        // Integer division on the row number gives 0, 1 or 2, that is, the class itself. Within a
        // class the variance is zero, over all rows it is not.
        x[3] = static_cast<double>(i / 50);
    });
    Estimator e;
    cmath_estimatorFailure why;
    ASSERT_EQ(0, fit(e, r, &why)) << why.text;
    // Room for 4 indices, one for each feature of the rows, the most that could be left out.
    int32_t count = 0, left[4] = {};
    ASSERT_EQ(0, cmath_estimator_getLeftOut(e, &count, left));
    ASSERT_EQ(1, count);
    EXPECT_EQ(1, left[0]);
    testing_support::Sets sets;
    ASSERT_EQ(0, cmath_estimator_getFeatureSets(e, &sets.v));
    EXPECT_EQ((testing_support::FeatureSets{{0, 2, 3}}), testing_support::Sets::read(sets.v));
    // The feature left out is not read at prediction, whatever it holds.
    Rows probe = r.slice(0, 3);
    // Even an infinity is put in, which would be refused in a feature that is read. Identical bits
    // below then show that column 1 plays no part at all.
    for (intptr_t i = 0; i < 3; ++i)
        probe.at(i, 1) = i == 0 ? kInf : kNaN;
    const std::vector<double> a = logLikelihoods(e, probe), b = logLikelihoods(e, r.slice(0, 3));
    EXPECT_EQ(testing_support::bitsOf(b), testing_support::bitsOf(a));
    // Without the prior, the class constant feature cannot score.
    ASSERT_EQ(0, cmath_estimator_setPriorStrength(e, 0));
    // The refusal concerns feature 3, not feature 1: a feature constant over all rows is dropped
    // before scoring, whereas one constant only within a class stays and makes that class's
    // covariance singular. The index reported counts columns of the rows, so it is 3 although the
    // set {0, 2, 3} holds it in third place.
    EXPECT_EQ(STATUS_DEGENERATE, fit(e, r, &why));
    EXPECT_EQ(CMATH_CAUSE_CONSTANT_FEATURE, why.cause);
    EXPECT_EQ(3, why.feature);
}

TEST(Learning, ThePriorIsKPseudoSamplesAtThePooledMoments)
{
    // The scoring density of each class against the closed form, in long
    // double: with n_c rows of mean m_c and covariance S_c, the prior of K
    // samples at the mean m of all rows with the within-class pooled variance
    // v = sum_c n_c var_c / N and no covariance gives
    // (n_c S_c + K diag(v) + n_c K / (n_c + K) (m_c - m)(m_c - m)^T) / (n_c + K).
    const Rows &r = wine();
    // K has to match the default prior strength, since the fit below sets no options. The check of
    // sampleCount further down fails first if the default changes.
    const int32_t K = 3, d = static_cast<int32_t>(r.cols);
    Estimator e;
    ASSERT_EQ(0, fit(e, r));
    const cstd_vector_cmath_categoryModelBayesian *models = nullptr;
    // The models still belong to the estimator; the test only reads them while e is alive.
    ASSERT_EQ(0, cmath_estimator_getModels(e, &models));
    const auto *model = static_cast<const cmath_categoryModelBayesian *>(cstd_vector__elementsOf(models));
    std::vector<long double> mean(static_cast<size_t>(d), 0), pooled(static_cast<size_t>(d), 0);
    std::vector<std::vector<long double>> classMean(3, std::vector<long double>(static_cast<size_t>(d), 0));
    std::vector<long double> n(3, 0);
    for (intptr_t i = 0; i < r.rows; ++i) {
        const int32_t c = r.labels[static_cast<size_t>(i)];
        n[static_cast<size_t>(c)] += 1;
        for (int32_t j = 0; j < d; ++j) {
            classMean[static_cast<size_t>(c)][static_cast<size_t>(j)] += r.values[static_cast<size_t>(i * d + j)];
            // Each value is divided by the number of rows as it is added, so mean is finished
            // after this loop. classMean is still a sum until the next loop divides it by the rows
            // of its class.
            mean[static_cast<size_t>(j)] += r.values[static_cast<size_t>(i * d + j)] / r.rows;
        }
    }
    for (int32_t c = 0; c < 3; ++c)
        for (long double &m : classMean[static_cast<size_t>(c)])
            m /= n[static_cast<size_t>(c)];
    // A second pass over the rows, since deviations need the finished class means. Each row is
    // measured from the mean of its own class, so differences between classes do not enter pooled.
    for (intptr_t i = 0; i < r.rows; ++i)
        for (int32_t j = 0; j < d; ++j) {
            const long double x = r.values[static_cast<size_t>(i * d + j)] -
                                  classMean[static_cast<size_t>(r.labels[static_cast<size_t>(i)])][static_cast<size_t>(j)];
            pooled[static_cast<size_t>(j)] += x * x / r.rows;
        }
    for (int32_t c = 0; c < 3; ++c) {
        // With the default joint kind there is a single feature set, so each class has one
        // density, at position 0.
        const cmath_PDFMultivariateNormal &density =
            static_cast<const cmath_PDFMultivariateNormal *>(cstd_vector__elementsOf(&model[c].densities))[0];
        // The pseudo-samples count as rows: the density reports n_c + K, which is also the divisor
        // of the closed form.
        ASSERT_EQ(n[static_cast<size_t>(c)] + K, density.sampleCount);
        const long double nc = n[static_cast<size_t>(c)], total = nc + K;
        for (int32_t a = 0; a < d; ++a)
            for (int32_t b = 0; b < d; ++b) {
                // The sum of products of deviations, n_c S_c in the formula, not yet divided by
                // anything.
                long double scatter = 0;
                for (intptr_t i = 0; i < r.rows; ++i)
                    if (r.labels[static_cast<size_t>(i)] == c)
                        scatter += (r.values[static_cast<size_t>(i * d + a)] - classMean[static_cast<size_t>(c)][static_cast<size_t>(a)]) *
                                   (r.values[static_cast<size_t>(i * d + b)] - classMean[static_cast<size_t>(c)][static_cast<size_t>(b)]);
                const long double da = classMean[static_cast<size_t>(c)][static_cast<size_t>(a)] - mean[static_cast<size_t>(a)];
                const long double db = classMean[static_cast<size_t>(c)][static_cast<size_t>(b)] - mean[static_cast<size_t>(b)];
                // Pseudo-samples add variance on the diagonal only, while the distance between the
                // two means enters every element. With nc = 6, K = 3, a scatter of 12, a pooled
                // variance of 2 and both differences 1, a diagonal element is (12 + 6 + 18 / 9) /
                // 9 = 20 / 9.
                const long double expected =
                    (scatter + (a == b ? K * pooled[static_cast<size_t>(a)] : 0) + nc * K / total * da * db) / total;
                const double got = density.covariance.rowPointers[a][b];
                // Measured against the two variances rather than the element itself: a covariance
                // can be close to zero, where a relative error says nothing, and the features have
                // different scales.
                EXPECT_LE(std::fabs(got - expected), 1e-12L * std::sqrt(std::fabs(density.covariance.rowPointers[a][a] *
                                                                                  density.covariance.rowPointers[b][b])))
                    << "class " << c << " (" << a << ", " << b << ")";
            }
    }
}

TEST(Learning, ClassPriorsAndTheRowsOfAClass)
{
    // 10, 20 and 30 rows: frequencies 1/6, 1/3, 1/2.
    Rows r;
    r.cols = 4;
    for (intptr_t i = 0; i < iris().rows; ++i) {
        const int32_t c = iris().labels[static_cast<size_t>(i)];
        // i % 50 is the place of the row within its class. Class 0 keeps places 0 to 9, class 1
        // places 0 to 19 and class 2 places 0 to 29, 60 rows in total.
        if (i % 50 >= 10 * (c + 1))
            continue;
        r.values.insert(r.values.end(), iris().values.begin() + i * 4, iris().values.begin() + (i + 1) * 4);
        r.labels.push_back(c);
        ++r.rows;
    }
    // Deliberately not in label order, so the priors must be matched by label rather than by
    // position.
    const int32_t givenLabels[] = {2, 0, 1, 9};
    // Normalised over the classes that exist: 2 + 1 + 1 = 4 gives 0.5 for class 2 and 0.25 for
    // each of the others. Were the 5 of label 9 counted, class 2 would get 2 / 9.
    const double given[] = {2.0, 1.0, 1.0, 5.0}; // 9 is no class: ignored
    struct Case {
        const char *name;
        int32_t kind;
        // Expected values by class position, which equals the label here.
        std::vector<double> priors;
    } cases[] = {
        {"uniform", CMATH_CLASS_PRIORS_UNIFORM, {1.0 / 3, 1.0 / 3, 1.0 / 3}},
        {"frequencies", CMATH_CLASS_PRIORS_FREQUENCIES, {1.0 / 6, 1.0 / 3, 1.0 / 2}},
        {"given", CMATH_CLASS_PRIORS_GIVEN, {0.25, 0.25, 0.5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Estimator e;
        // Only the given kind takes lists. Passing them with another kind is an error of its own,
        // so the other cases send null and 0.
        if (c.kind == CMATH_CLASS_PRIORS_GIVEN)
            ASSERT_EQ(0, cmath_estimator_setClassPriors(e, c.kind, givenLabels, given, 4));
        else
            ASSERT_EQ(0, cmath_estimator_setClassPriors(e, c.kind, nullptr, nullptr, 0));
        ASSERT_EQ(0, fit(e, r));
        std::vector<double> priors(3);
        std::vector<int64_t> rows(3);
        ASSERT_EQ(0, cmath_estimator_getClasses(e, nullptr, rows.data(), priors.data()));
        EXPECT_EQ((std::vector<int64_t>{10, 20, 30}), rows);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(c.priors[static_cast<size_t>(k)], priors[static_cast<size_t>(k)], 1e-15);
        // A row with every feature missing gets the class priors.
        Rows empty;
        // With all four values missing and marginalised, no density has anything to say about the
        // row, so the posterior is the prior itself. This checks that prediction uses the same
        // priors that getClasses reports.
        empty.rows = 1;
        empty.cols = 4;
        empty.values.assign(4, kNaN);
        const Predicted p = probabilities(e, empty);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(c.priors[static_cast<size_t>(k)], p.values[static_cast<size_t>(k)], 1e-15);
    }
}

TEST(Learning, ARowMissingAFeatureIsNotLearntBySetsHoldingIt)
{
    Rows r = iris();
    // The two gaps lie in different classes and different groups, so each must lower exactly one
    // of the four counts below.
    r.at(3, 0) = kNaN;   // class 0
    r.at(60, 3) = kNaN;  // class 1
    Estimator e;
    // The sizes cut the list of indices into groups: 2 and 2 make {0, 1} and {2, 3}.
    const int32_t indices[] = {0, 1, 2, 3}, sizes[] = {2, 2};
    ASSERT_EQ(0, cmath_estimator_setFeatureSets(e, CMATH_FEATURE_SETS_GROUPS, indices, sizes, 2));
    // Without this the densities would also count the prior's pseudo-samples, and 49 and 50 could
    // not be read off directly.
    ASSERT_EQ(0, cmath_estimator_setPriorStrength(e, 0));
    ASSERT_EQ(0, fit(e, r));
    const cstd_vector_cmath_categoryModelBayesian *models = nullptr;
    ASSERT_EQ(0, cmath_estimator_getModels(e, &models));
    const auto *model = static_cast<const cmath_categoryModelBayesian *>(cstd_vector__elementsOf(models));
    // Reads how many rows the density of class c for set s has learnt. The references stay valid
    // because e is not fitted again in this test.
    auto count = [&](int32_t c, int32_t s) {
        return static_cast<const cmath_PDFMultivariateNormal *>(cstd_vector__elementsOf(&model[c].densities))[s].sampleCount;
    };
    // Row 3 lacks feature 0, so class 0 loses one row in set 0 but keeps all 50 in set 1. Row 60
    // lacks feature 3, which gives the opposite pattern for class 1.
    EXPECT_EQ(49, count(0, 0));
    EXPECT_EQ(50, count(0, 1));
    EXPECT_EQ(50, count(1, 0));
    EXPECT_EQ(49, count(1, 1));
    std::vector<int64_t> rows(3);
    ASSERT_EQ(0, cmath_estimator_getClasses(e, nullptr, rows.data(), nullptr));
    // The rows of a class are counted whether or not each set could use them, so a missing value
    // does not lower this number.
    EXPECT_EQ((std::vector<int64_t>{50, 50, 50}), rows);
}

// One refusal: the options and rows, what the call returns and describes.
struct Refusal {
    const char *name;
    // Applied after the estimator has been fitted and before its state is recorded; empty when the
    // defaults will do.
    std::function<void(cmath_estimator *)> options;
    Rows rows;
    // Left empty, a fit gets kIrisNames and a partialFit gets no names at all.
    std::vector<std::pair<int32_t, std::string>> names;
    // status is the return value, cause the specific reason, and advice a set of flags joined with
    // |, or 0 when there is nothing to suggest.
    int32_t status, cause, advice;
    // classIndex is a position among the classes in ascending label order. In these fields, as in
    // row, -1 means that the refusal does not concern one particular item.
    int32_t classIndex, set, feature, otherFeature;
    int64_t row;
    // Only a part of the sentence, searched for anywhere in the text.
    const char *said;
    bool partial = false; // partialFit rather than fit
};

// With its default strength the prior adds variance to the diagonal and would repair many of the
// singular covariances below, so those cases switch it off first.
std::function<void(cmath_estimator *)> noPrior()
{
    return [](cmath_estimator *e) { ASSERT_EQ(0, cmath_estimator_setPriorStrength(e, 0)); };
}

// Builds the cases as data; nothing is fitted here. Most spoil a copy of iris in one respect, so
// that a single cause can be responsible, and the order of the values in each entry is the order
// of the fields of Refusal.
std::vector<Refusal> refusals()
{
    const int32_t P = CMATH_ADVICE_PRIOR, L = CMATH_ADVICE_LEAVE_OUT;
    std::vector<Refusal> out;
    out.push_back({"a feature constant within a class", noPrior(),
                   irisWith(1, [](double *x, intptr_t) { x[2] = 3.0; }), {}, STATUS_DEGENERATE,
                   CMATH_CAUSE_CONSTANT_FEATURE, P | L, 1, 0, 2, -1, -1,
                   "class 'versicolor': feature 2 is constant (3) within the class, so its covariance is singular"});
    // The step added on odd rows is the distance between neighbouring doubles at 1e8, so the
    // feature alternates between two adjacent values. Its variance is not zero, yet it is only
    // rounding. The advice here is to rescale or leave the feature out, not to use the prior.
    out.push_back({"a feature varying by rounding noise", noPrior(),
                   irisWith(2, [](double *x, intptr_t i) { x[0] = 1e8 + (i % 2) * 1.4901161193847656e-8; }), {},
                   STATUS_DEGENERATE, CMATH_CAUSE_CONSTANT_FEATURE, CMATH_ADVICE_RESCALE | L, 2, 0, 0, -1, -1,
                   "feature 0 varies only by rounding noise about 100000000"});
    // For a pair, feature names the lower index and otherFeature the higher one, while the
    // sentence describes the higher in terms of the lower.
    out.push_back({"a copy", noPrior(), irisWith(0, [](double *x, intptr_t) { x[3] = x[1]; }), {},
                   STATUS_DEGENERATE, CMATH_CAUSE_DUPLICATE_FEATURES, P | L, 0, 0, 1, 3, -1,
                   "class 'setosa': feature 3 is a copy of feature 1 within the class"});
    out.push_back({"a multiple", noPrior(), irisWith(0, [](double *x, intptr_t) { x[3] = 2.0 * x[1]; }), {},
                   STATUS_DEGENERATE, CMATH_CAUSE_DUPLICATE_FEATURES, P | L, 0, 0, 1, 3, -1,
                   "feature 3 is 2 times feature 1 within the class"});
    // Slope and offset are both recovered: 4 - 0.5 x is reported as -0.5 times feature 1 plus 4.
    out.push_back({"a shifted multiple", noPrior(), irisWith(0, [](double *x, intptr_t) { x[3] = 4.0 - 0.5 * x[1]; }),
                   {}, STATUS_DEGENERATE, CMATH_CAUSE_DUPLICATE_FEATURES, P | L, 0, 0, 1, 3, -1,
                   "feature 3 is -0.5 times feature 1 plus 4 within the class"});
    // No feature is a multiple of a single other one here; three are involved. No pair can be
    // named, so both feature fields are -1 and the advice is about splitting the set.
    out.push_back({"features in combination", noPrior(), irisWith(0, [](double *x, intptr_t) { x[3] = x[0] + x[1]; }),
                   {}, STATUS_DEGENERATE, CMATH_CAUSE_SINGULAR,
                   P | CMATH_ADVICE_NAIVE | CMATH_ADVICE_SMALLER_SETS, 0, 0, -1, -1, -1,
                   "the features of feature set 0 are linearly dependent within the class"});
    // Four rows of class 0 followed by all 100 rows of the other two. Deviations from a mean of n
    // rows span at most n - 1 dimensions, so 4 rows reach 3 and 4 features need 5 rows.
    Rows few = iris().slice(0, 4);
    const Rows rest = iris().slice(50, 100);
    few.values.insert(few.values.end(), rest.values.begin(), rest.values.end());
    few.labels.insert(few.labels.end(), rest.labels.begin(), rest.labels.end());
    few.rows += rest.rows;
    out.push_back({"too few rows", noPrior(), few, kIrisNames, STATUS_DEGENERATE, CMATH_CAUSE_TOO_FEW_SAMPLES,
                   P | CMATH_ADVICE_MORE_ROWS | CMATH_ADVICE_NAIVE, 0, 0, -1, -1, -1,
                   "class 'setosa' has 4 rows for 4 features: a joint covariance needs at least 5"});
    auto groups = [](cmath_estimator *e) {
        const int32_t indices[] = {0, 1, 2, 3}, sizes[] = {2, 2};
        ASSERT_EQ(0, cmath_estimator_setFeatureSets(e, CMATH_FEATURE_SETS_GROUPS, indices, sizes, 2));
    };
    // Both options are wanted, so one function calls the two others. It captures groups by value
    // because it is run after refusals() has returned. Feature 2 missing throughout class 1
    // empties set 1 for that class, while set 0 still learns its rows.
    out.push_back({"a set that learnt no row", [groups](cmath_estimator *e) { groups(e); noPrior()(e); },
                   irisWith(1, [](double *x, intptr_t) { x[2] = kNaN; }), {}, STATUS_DEGENERATE,
                   CMATH_CAUSE_NO_SAMPLES, P | CMATH_ADVICE_SMALLER_SETS | CMATH_ADVICE_MORE_ROWS, 1, 1, -1, -1, -1,
                   "class 'versicolor': feature set 1 learnt no row"});
    // Here feature 3 is missing in every class, so the prior has no rows either from which to take
    // moments for set 1. The prior is on, and accordingly is not among the advice; the first
    // class, 0, is reported.
    out.push_back({"a set no class learnt, with a prior", groups, irisWith(-1, [](double *x, intptr_t) { x[3] = kNaN; }),
                   {}, STATUS_DEGENERATE, CMATH_CAUSE_NO_SAMPLES, CMATH_ADVICE_SMALLER_SETS | CMATH_ADVICE_MORE_ROWS,
                   0, 1, -1, -1, -1, "so the prior cannot stand in"});
    // The values themselves are ordinary doubles, but their variance would be of the order of
    // 1e-400, below the smallest positive double, about 5e-324.
    out.push_back({"tiny values", nullptr, irisWith(-1, [](double *x, intptr_t) { x[2] *= 1e-200; }), {},
                   STATUS_OUT_OF_RANGE, CMATH_CAUSE_OUT_OF_RANGE, CMATH_ADVICE_RESCALE, 0, 0, 2, -1, -1,
                   "class 'setosa': the statistics of feature 2 (values of magnitude up to 1.9e-200)"});
    out.push_back({"subnormal values", nullptr, irisWith(-1, [](double *x, intptr_t) { x[1] *= 1e-310; }), {},
                   STATUS_OUT_OF_RANGE, CMATH_CAUSE_OUT_OF_RANGE, CMATH_ADVICE_RESCALE, 0, 0, 1, -1, -1,
                   "the statistics of feature 1"});
    // The opposite end: squares of the order of 1e400 exceed the largest double, about 1.8e308.
    out.push_back({"huge values", nullptr, irisWith(-1, [](double *x, intptr_t) { x[3] *= 1e200; }), {},
                   STATUS_OUT_OF_RANGE, CMATH_CAUSE_OUT_OF_RANGE, CMATH_ADVICE_RESCALE, 0, 0, 3, -1, -1,
                   "the statistics of feature 3"});
    // The same NaN that other tests let pass as missing; the option alone turns it into an error.
    // Row 57 lies in 50 to 99, hence class 1.
    out.push_back({"NaN, missing values refused",
                   [](cmath_estimator *e) { ASSERT_EQ(0, cmath_estimator_setMissingValues(e, CMATH_MISSING_ERROR)); },
                   irisWith(-1, [](double *x, intptr_t i) { x[1] = i == 57 ? kNaN : x[1]; }), {}, STATUS_NOT_FINITE,
                   CMATH_CAUSE_NOT_FINITE, 0, 1, 0, 1, -1, 57,
                   "row 57, feature 1 (class 'versicolor'): the value is NaN, and missing values are refused"});
    out.push_back({"an infinity", nullptr, irisWith(-1, [](double *x, intptr_t i) { x[0] = i == 120 ? -kInf : x[0]; }),
                   {}, STATUS_NOT_FINITE, CMATH_CAUSE_NOT_FINITE, 0, 2, 0, 0, -1, 120,
                   "row 120, feature 0 (class 'virginica'): the value -inf is not finite"});
    // The setter accepts index 9, because groups can be chosen before the width of the rows is
    // known. The check therefore falls to the fit, and names the set and the index at fault.
    out.push_back({"a group index beyond the rows",
                   [](cmath_estimator *e) {
                       const int32_t indices[] = {0, 9}, sizes[] = {1, 1};
                       ASSERT_EQ(0, cmath_estimator_setFeatureSets(e, CMATH_FEATURE_SETS_GROUPS, indices, sizes, 2));
                   },
                   iris(), {}, STATUS_DIMENSION_MISMATCH, CMATH_CAUSE_BAD_ARGUMENT, 0, -1, 1, 9, -1, -1,
                   "feature set 1 holds feature 9; the rows have features 0 to 3"});
    out.push_back({"the memory limit",
                   [](cmath_estimator *e) { ASSERT_EQ(0, cmath_estimator_setMemoryLimit(e, 1000)); }, iris(), {},
                   CSYS_STATUS_OUT_OF_MEMORY, CMATH_CAUSE_TOO_LARGE, CMATH_ADVICE_NAIVE, -1, 0, -1, -1, -1,
                   "more than the memory limit of 1000 bytes"});
    // 46340 squared is 2147395600 and fits into an int32_t, whose greatest value is 2147483647;
    // 46341 squared is 2147488281 and does not.
    Rows wide;
    wide.rows = 2;
    wide.cols = 46341;
    wide.values.assign(2 * 46341, 1.0);
    wide.labels = {0, 1};
    // The memory limit is raised to the maximum so that the size of the set, not the limit, causes
    // the refusal. Only class 0 is named: the default names include label 2, which no row has
    // here, and that would be refused for another reason.
    out.push_back({"a set of more than 46340 features",
                   [](cmath_estimator *e) { ASSERT_EQ(0, cmath_estimator_setMemoryLimit(e, INT64_MAX)); }, wide,
                   {{0, "setosa"}},
                   CSYS_STATUS_OUT_OF_MEMORY, CMATH_CAUSE_TOO_LARGE, CMATH_ADVICE_NAIVE, -1, 0, -1, -1, -1,
                   "feature set 0 holds 46341 features, beyond the 46340 a set may hold"});
    // The setter cannot tell that a class is missing from the list, since classes come from the
    // rows. The fit finds that label 1 has no prior.
    out.push_back({"a class without a given prior",
                   [](cmath_estimator *e) {
                       const int32_t labels[] = {0, 2};
                       const double priors[] = {1.0, 1.0};
                       ASSERT_EQ(0, cmath_estimator_setClassPriors(e, CMATH_CLASS_PRIORS_GIVEN, labels, priors, 2));
                   },
                   iris(), kIrisNames, CSTD_STATUS_BAD_ARGUMENT, CMATH_CAUSE_BAD_ARGUMENT, 0, 1, -1, -1, -1, -1,
                   "class 'versicolor' has no given class prior"});
    // Each feature would be left out as constant, which leaves no feature to learn from. Feature 0
    // is reported as an example.
    out.push_back({"every feature constant over the rows", nullptr,
                   irisWith(-1, [](double *x, intptr_t) { x[0] = x[1] = x[2] = x[3] = 2.5; }), {}, STATUS_DEGENERATE,
                   CMATH_CAUSE_CONSTANT_FEATURE, 0, -1, -1, 0, -1, -1,
                   "every feature of the feature sets is constant over the rows learnt (feature 0 is 2.5)"});
    Rows none = iris();
    // Only the count is set to 0; values and labels remain, so the refusal rests on the number of
    // rows and not on empty pointers.
    none.rows = 0;
    out.push_back({"no rows", nullptr, none, {}, CSTD_STATUS_BAD_ARGUMENT, CMATH_CAUSE_NO_ROWS, 0, -1, -1, -1, -1, -1,
                   "no rows to learn from"});
    Rows narrower = iris();
    narrower.cols = 3;
    // The 600 values are read as 200 rows of 3. The labels are extended to 200 as well, since a
    // label is read for each row.
    narrower.rows = 150 * 4 / 3;
    narrower.labels.resize(static_cast<size_t>(narrower.rows), 0);
    // Partial because a fit starts again and may change the width, as the case with 46341 features
    // does, whereas partialFit has to match the rows learnt before.
    out.push_back({"rows of another width", nullptr, narrower, {}, STATUS_DIMENSION_MISMATCH, CMATH_CAUSE_WIDTH, 0, -1,
                   -1, -1, -1, -1, "rows of 3 values; the estimator learnt rows of 4", true});
    // Names.
    const int32_t B = CMATH_CAUSE_BAD_NAME;
    const int32_t bad = CSTD_STATUS_BAD_ARGUMENT;
    out.push_back({"an empty name", nullptr, iris(), {{1, ""}}, bad, B, 0, -1, -1, -1, -1, -1, "class 1: its name is empty"});
    out.push_back({"a name too long", nullptr, iris(), {{1, std::string(4097, 'x')}}, bad, B, 0, -1, -1, -1, -1, -1,
                   "longer than 4096 bytes"});
    // One case for each byte sequence. They share a name in the trace, but all must give the same
    // cause and sentence.
    for (const char *invalid : {"\xC0\xAF", "\xED\xA0\x80", "ok\xFF", "\xF4\x90\x80\x80", "\xE2\x82"})
        out.push_back({"a name that is not UTF-8", nullptr, iris(), {{2, invalid}}, bad, B, 0, -1, -1, -1, -1, -1,
                       "class 2: its name is not valid UTF-8"});
    // The class reported is the second holder of the name, position 2; the sentence names both.
    out.push_back({"two classes of one name", nullptr, iris(), {{0, "same"}, {2, "same"}}, bad, B, 0, 2, -1, -1, -1, -1,
                   "classes 0 and 2 are both named 'same'"});
    out.push_back({"a name given to a label no row has", nullptr, iris(), {{9, "nine"}}, bad, B, 0, -1, -1, -1, -1, -1,
                   "class 9 is named 'nine', but no row has the label 9"});
    out.push_back({"a label named twice", nullptr, iris(), {{1, "a"}, {1, "b"}}, bad, B, 0, -1, -1, -1, -1, -1,
                   "class 1 is named twice ('a' and 'b')"});
    // Partial, so that class 0 still carries the name 'setosa' from the first fit and there is
    // something to conflict with.
    out.push_back({"another name than the class has", nullptr, iris(), {{0, "not setosa"}}, bad, B, 0, 0, -1, -1, -1, -1,
                   "class 0 is named 'setosa' and cannot also be named 'not setosa'", true});
    // Refused for the name shared by classes 1 and 2. The control character in the first name is
    // no reason for refusal; the test below shows such a name used in a sentence.
    out.push_back({"a name that would act on a terminal", nullptr, iris(), {{0, "a\x1b[2Jb\\"}, {1, "same"}, {2, "same"}},
                   bad, B, 0, 2, -1, -1, -1, -1, "classes 1 and 2 are both named 'same'"});
    return out;
}

TEST(Learning, RefusalsDescribeThemselvesAndChangeNothing)
{
    for (const Refusal &r : refusals()) {
        SCOPED_TRACE(r.name);
        // A fresh estimator for each case, so the options of one cannot affect the next.
        Estimator e;
        const Names irisNames(kIrisNames);
        // Fitted first, so that there are models, names and counts that a refused call could
        // damage.
        ASSERT_EQ(0, fit(e, iris(), nullptr, &irisNames.names));
        if (r.options)
            r.options(e);
        // Taken after the options, whose effect is intended; from here on nothing may change.
        // Passing rows lets the snapshot be compared with one taken on the same rows afterwards.
        const testing_support::Snapshot before = snapshot(e, &iris());
        const Names names(r.names.empty() && !r.partial ? kIrisNames : r.names);
        const cmath_matrixView v = r.rows.view();
        cmath_estimatorFailure why;
        const int32_t s = r.partial ? cmath_estimator_partialFit(e, &v, r.rows.labels.data(), &names.names, &why)
                                    : cmath_estimator_fit(e, &v, r.rows.labels.data(), &names.names, &why);
        ASSERT_EQ(r.status, s) << why.text;
        EXPECT_EQ(r.status, why.status);
        EXPECT_EQ(r.cause, why.cause);
        EXPECT_EQ(r.advice, why.advice);
        EXPECT_EQ(r.classIndex, why.classIndex);
        EXPECT_EQ(r.set, why.set);
        EXPECT_EQ(r.feature, why.feature);
        EXPECT_EQ(r.otherFeature, why.otherFeature);
        EXPECT_EQ(r.row, why.row);
        // The text is also checked byte by byte below. The cast to unsigned char matters there:
        // where char is signed, the bytes of a non-ASCII name would otherwise be negative.
        EXPECT_NE(std::string(why.text).find(r.said), std::string::npos) << why.text;
        // No control character reaches the sentence.
        for (const char *c = why.text; *c != '\0'; ++c)
            EXPECT_GE(static_cast<unsigned char>(*c), 0x20u) << why.text;
        EXPECT_TRUE(before == snapshot(e, &iris())) << "a refused call changed the estimator";
    }
}

TEST(Learning, EscapedNamesInSentences)
{
    const Names names({{0, "a\x1b[2Jb\\"}});
    Rows r = irisWith(0, [](double *x, intptr_t) { x[2] = 3.0; });
    Estimator e;
    ASSERT_EQ(0, cmath_estimator_setPriorStrength(e, 0));
    cmath_estimatorFailure why;
    ASSERT_EQ(STATUS_DEGENERATE, fit(e, r, &why, &names.names));
    // In the sentence the escape byte appears as the four characters \x1b and the backslash is
    // doubled, so a name that really contains a backslash can be told apart from an escape. The
    // literal here doubles each backslash once more for C++.
    EXPECT_NE(std::string(why.text).find("class 'a\\x1b[2Jb\\\\': feature 2"), std::string::npos) << why.text;
}

TEST(Learning, TheStatesOfAnEstimator)
{
    Estimator e;
    int32_t state = -1, features = -1;
    const cstd_vector_cmath_categoryModelBayesian *models = nullptr;
    cmath_estimatorFailure why;
    ASSERT_EQ(0, cmath_estimator_getState(e, &state));
    EXPECT_EQ(CMATH_ESTIMATOR_EMPTY, state);
    // With no rows learnt there is nothing to finalize; the same status then answers requests for
    // models and for the serialized form.
    EXPECT_EQ(STATUS_NOT_FITTED, cmath_estimator_finalize(e, &why));
    EXPECT_EQ(CMATH_CAUSE_NOT_FITTED, why.cause);
    EXPECT_EQ(STATUS_NOT_FITTED, cmath_estimator_getModels(e, &models));
    testing_support::Bytes bytes;
    EXPECT_EQ(STATUS_NOT_FITTED, cmath_estimator_serialize(e, &bytes.v));

    const cmath_matrixView v = iris().view();
    // Set to a value other than the default before learning, so that the check after reset can
    // tell a kept option from one put back.
    ASSERT_EQ(0, cmath_estimator_setPriorStrength(e, 5));
    ASSERT_EQ(0, cmath_estimator_accumulate(e, &v, iris().labels.data(), nullptr, nullptr));
    ASSERT_EQ(0, cmath_estimator_getState(e, &state));
    EXPECT_EQ(CMATH_ESTIMATOR_STATISTICS, state);
    // Statistics alone are not enough for models or predictions; both become available only
    // through finalize.
    EXPECT_EQ(STATUS_NOT_FITTED, cmath_estimator_getModels(e, &models));
    std::vector<int32_t> labels(150);
    EXPECT_EQ(STATUS_NOT_FITTED, cmath_estimator_predict(e, &v, labels.data(), &why));
    EXPECT_EQ(CMATH_CAUSE_NOT_FITTED, why.cause);
    ASSERT_EQ(0, cmath_estimator_finalize(e, nullptr));
    ASSERT_EQ(0, cmath_estimator_getState(e, &state));
    EXPECT_EQ(CMATH_ESTIMATOR_READY, state);
    ASSERT_EQ(0, cmath_estimator_getModels(e, &models));
    EXPECT_EQ(3, static_cast<int32_t>(cstd_vector__sizeOf(models)));

    // Reset drops the rows, the classes and the width, so rows of another width could be learnt
    // next.
    ASSERT_EQ(0, cmath_estimator_reset(e));
    ASSERT_EQ(0, cmath_estimator_getState(e, &state));
    ASSERT_EQ(0, cmath_estimator_getFeatureCount(e, &features));
    EXPECT_EQ(CMATH_ESTIMATOR_EMPTY, state);
    EXPECT_EQ(0, features);
    EXPECT_EQ(0, classes(e));
    int32_t prior = -1;
    ASSERT_EQ(0, cmath_estimator_getPriorStrength(e, &prior));
    EXPECT_EQ(5, prior); // the options stay
}

TEST(Learning, OptionsOutOfRangeAreRefusedAndChangeNothing)
{
    Estimator e;
    // The sizes cut this into {0, 1}, {2, 3} and {3}. A feature may belong to two groups; it is
    // refused only when it appears twice in one.
    const int32_t indices[] = {0, 1, 2, 3, 3}, sizes[] = {2, 2, 1};
    ASSERT_EQ(0, cmath_estimator_setFeatureSets(e, CMATH_FEATURE_SETS_GROUPS, indices, sizes, 3));
    const int32_t labels[] = {4, 2};
    const double priors[] = {0.75, 0.25};
    ASSERT_EQ(0, cmath_estimator_setClassPriors(e, CMATH_CLASS_PRIORS_GIVEN, labels, priors, 2));
    const testing_support::Snapshot before = snapshot(e);
    // Each array breaks one rule and is otherwise acceptable, so a refusal can be traced to that
    // rule.
    const int32_t negative[] = {0, -1}, twice[] = {1, 1}, one[] = {1}, zero[] = {0}, two[] = {2};
    const int32_t sameLabel[] = {3, 3};
    const double nan[] = {kNaN}, negativePrior[] = {-1.0}, zeroPrior[] = {0.0}, pair[] = {1.0, 2.0};
    // The calls run while this array is initialised, one after another on the same estimator. All
    // of them have happened before the first status is checked, so the single comparison of
    // snapshots afterwards covers them together.
    const struct {
        const char *name;
        int32_t status;
    } calls[] = {
        {"an unknown kind of sets", cmath_estimator_setFeatureSets(e, 7, nullptr, nullptr, 0)},
        {"groups with the joint kind", cmath_estimator_setFeatureSets(e, CMATH_FEATURE_SETS_JOINT, indices, sizes, 3)},
        {"no group", cmath_estimator_setFeatureSets(e, CMATH_FEATURE_SETS_GROUPS, indices, sizes, 0)},
        {"an empty group", cmath_estimator_setFeatureSets(e, CMATH_FEATURE_SETS_GROUPS, indices, zero, 1)},
        {"a negative index", cmath_estimator_setFeatureSets(e, CMATH_FEATURE_SETS_GROUPS, negative, two, 1)},
        {"an index twice in a group", cmath_estimator_setFeatureSets(e, CMATH_FEATURE_SETS_GROUPS, twice, two, 1)},
        {"null groups", cmath_estimator_setFeatureSets(e, CMATH_FEATURE_SETS_GROUPS, nullptr, one, 1)},
        {"an unknown kind of class priors", cmath_estimator_setClassPriors(e, 3, nullptr, nullptr, 0)},
        {"a NaN prior", cmath_estimator_setClassPriors(e, CMATH_CLASS_PRIORS_GIVEN, one, nan, 1)},
        {"a negative prior", cmath_estimator_setClassPriors(e, CMATH_CLASS_PRIORS_GIVEN, one, negativePrior, 1)},
        {"a zero prior", cmath_estimator_setClassPriors(e, CMATH_CLASS_PRIORS_GIVEN, one, zeroPrior, 1)},
        {"a label twice", cmath_estimator_setClassPriors(e, CMATH_CLASS_PRIORS_GIVEN, sameLabel, pair, 2)},
        {"no given prior", cmath_estimator_setClassPriors(e, CMATH_CLASS_PRIORS_GIVEN, nullptr, nullptr, 0)},
        {"priors with uniform", cmath_estimator_setClassPriors(e, CMATH_CLASS_PRIORS_UNIFORM, one, pair, 1)},
        {"a negative prior strength", cmath_estimator_setPriorStrength(e, -1)},
        {"an unknown missing-value policy", cmath_estimator_setMissingValues(e, 2)},
        {"a memory limit of 0", cmath_estimator_setMemoryLimit(e, 0)},
    };
    for (const auto &c : calls)
        EXPECT_EQ(CSTD_STATUS_BAD_ARGUMENT, c.status) << c.name;
    EXPECT_TRUE(before == snapshot(e));
    // The lists are kept as they were given, including the order 4, 2 of the labels, which is not
    // sorted.
    EXPECT_EQ((std::vector<int32_t>{2, 2, 1}), before.groupSizes);
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 3, 3}), before.groupIndices);
    EXPECT_EQ((std::vector<int32_t>{4, 2}), before.priorLabels);
    EXPECT_EQ(testing_support::bitsOf({0.75, 0.25}), before.givenPriors);
    // Switching the kind drops one list and keeps the other.
    ASSERT_EQ(0, cmath_estimator_setFeatureSets(e, CMATH_FEATURE_SETS_NAIVE, nullptr, nullptr, 0));
    // Choosing the naive kind clears the groups, which have no meaning there, but the given class
    // priors are a separate option and stay.
    const testing_support::Snapshot after = snapshot(e);
    EXPECT_EQ(0, after.groupCount);
    EXPECT_EQ(before.priorLabels, after.priorLabels);
}

} // namespace
} // namespace estimator_test
