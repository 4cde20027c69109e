// Write, then read: the records come back bit for bit (statistics, identifiers,
// sets, names), a second write gives the same bytes, and a classifier read back
// classifies Iris exactly as the one written. Writers refuse what readers
// would reject.
#include <mthb/mthb.h>

#include "datasets.hpp"
#include "serializeFixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

using namespace serialize_test;
using testing_support::Density;
using testing_support::Model;
using testing_support::Models;
using testing_support::Pattern;
using testing_support::Result;

namespace {

// As an uncertainty it marks a value without information; in the covariance of two features the
// writer must refuse it.
const double kInf = std::numeric_limits<double>::infinity();

// Sets a density's statistics directly, as a caller may.
void setStatistics(cmath_PDFMultivariateNormal *d, int32_t count, const std::vector<double> &mean,
                   const std::vector<double> &covariance)
{
    // The dimension comes from the mean, and covariance must then hold n x n values row by row,
    // which is not checked here. A failed ASSERT leaves only this helper, not the calling test.
    const auto n = static_cast<int32_t>(mean.size());
    ASSERT_EQ(0, cmath_nmmatrix_assignElements(&d->mean, n, 1, mean.data()));
    ASSERT_EQ(0, cmath_nmmatrix_assignElements(&d->covariance, n, n, covariance.data()));
    d->sampleCount = count;
    // A cached inverse would belong to the covariance just replaced, so it is marked as out of
    // date.
    d->inverseValid = 0;
}

// Write, read, write again: equal statistics, no cache, equal bytes. Returns
// the bytes.
std::vector<uint8_t> roundTrip(const cmath_PDFMultivariateNormal &original)
{
    // Comparing the second write with the first also catches a stored field that the reader
    // changes and sameStatistics does not look at.
    Bytes bytes, again;
    EXPECT_EQ(0, cmath_PDFMultivariateNormal_serialize(&original, &bytes.v));
    const std::vector<uint8_t> written = bytes.get();
    cmath_PDFMultivariateNormal read;
    EXPECT_EQ(0, cmath_PDFMultivariateNormal_constructFromBytes(&read, written.data(),
                                                                static_cast<intptr_t>(written.size())));
    EXPECT_TRUE(sameStatistics(original, read));
    // The cache is not part of the record, so a density comes back without it and computes it when
    // it is next evaluated.
    EXPECT_EQ(0, read.inverseValid);
    EXPECT_EQ(0, cmath_PDFMultivariateNormal_serialize(&read, &again.v));
    EXPECT_EQ(written, again.get());
    EXPECT_EQ(0, cmath_PDFMultivariateNormal_destruct(&read));
    return written;
}

TEST(RoundTrip, DensitiesComeBackBitForBit)
{
    std::mt19937_64 random(7);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<std::vector<double>> wide(100, std::vector<double>(40));
    for (auto &sample : wide)
        for (double &v : sample)
            v = 3.0 + normal(random);

    const struct {
        const char *name;
        std::function<void(Density &)> make;
        // The dimension stored in the record, which is 0 for an untrained density and for one
        // trained over no feature.
        uint32_t dimension;
    } cases[] = {
        {"untrained", [](Density &d) { d.d.identifier = 5; }, 0},
        {"trained with uncertainties",
         [](Density &d) {
             d.d.identifier = -3;
             EXPECT_EQ(0, d.train({{1, 2, 3}, {2, 0.5, 1}, {0, 1, 4}, {3, 2.5, 2}}, {{0.1, 0.2, 0.3}}));
         },
         3},
        {"negative zeros, extreme magnitudes, a constant feature",
         [](Density &d) {
             d.d.identifier = INT32_MIN;
             // -0.0 equals 0.0 by value and 5e-324 is the smallest positive double, so only a
             // comparison of bits shows that nothing was lost. The second feature has variance 0,
             // and its covariances must then be zero too for the matrix to stay positive
             // semidefinite.
             setStatistics(&d.d, INT32_MAX, {-0.0, 5e-324, 1.7976931348623157e308},
                           {2.0, -0.0, 0.5, -0.0, 0.0, -0.0, 0.5, -0.0, 1e300});
         },
         3},
        {"one feature without information",
         [](Density &d) { EXPECT_EQ(0, d.train({{2.5}, {1.0}}, {{kInf}, {0.5}})); }, 1},
        {"trained over no feature", [](Density &d) { EXPECT_EQ(0, d.train({{}, {}})); }, 0},
        {"40 features (storage and checks beyond the inline sizes)",
         [&](Density &d) { EXPECT_EQ(0, d.train(wide)); }, 40},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Density d;
        c.make(d);
        const std::vector<uint8_t> bytes = roundTrip(d.d);
        // Header, fixed part, mean, upper triangle, checksum.
        const size_t n = c.dimension;
        // Only the upper triangle is stored, n(n + 1)/2 values: 3 features give 24 + 12 + 8 x (3 +
        // 6) + 4 = 112 bytes, 40 features give 6920, and none gives 40.
        EXPECT_EQ(24 + 12 + 8 * (n + n * (n + 1) / 2) + 4, bytes.size());
    }
}

// Untrained, the matrices hold no statistics (a failed training may have
// shaped them): they are not stored, and come back empty.
TEST(RoundTrip, AnUntrainedDensityIsStoredWithoutItsMatrices)
{
    Density d;
    d.d.identifier = 8;
    // Count 0 beside a 2 x 2 covariance is the state in question: with its matrices the record
    // would take 80 bytes instead of 40.
    setStatistics(&d.d, 0, {1.0, 2.0}, {1, 0, 0, 1});
    Bytes bytes;
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_serialize(&d.d, &bytes.v));
    const std::vector<uint8_t> written = bytes.get();
    EXPECT_EQ(24u + 12u + 4u, written.size());
    cmath_PDFMultivariateNormal read;
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_constructFromBytes(&read, written.data(),
                                                                static_cast<intptr_t>(written.size())));
    EXPECT_EQ(8, read.identifier);
    EXPECT_EQ(0, read.sampleCount);
    EXPECT_EQ(0, read.mean.rows);
    EXPECT_EQ(0, read.covariance.rows);
    EXPECT_EQ(0, cmath_PDFMultivariateNormal_destruct(&read));
}

// The density read must derive the inverse and the log determinant again from the restored
// covariance. The same arithmetic on the same bits must give the same bits, hence no tolerance.
TEST(RoundTrip, ARecomputedCacheGivesTheSameLogDensity)
{
    Density d;
    ASSERT_EQ(0, d.train({{1, 2, 3}, {2, 0.5, 1}, {0, 1, 4}, {3, 2.5, 2}, {1, 1, 1}}));
    Pattern at({1.5, 1.5, 2.5});
    // The two start apart, so a call that left after unwritten could not pass for an equal result.
    double before = 0.0, after = 1.0;
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_logValue(&d.d, &at, &before));
    // The first evaluation must have filled the cache, or the comparison of the inverses below
    // would say nothing.
    ASSERT_EQ(1, d.d.inverseValid);
    Bytes bytes;
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_serialize(&d.d, &bytes.v));
    const std::vector<uint8_t> written = bytes.get();
    cmath_PDFMultivariateNormal read;
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_constructFromBytes(&read, written.data(),
                                                                static_cast<intptr_t>(written.size())));
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_logValue(&read, &at, &after));
    EXPECT_TRUE(sameBits(before, after));
    EXPECT_TRUE(sameMatrix(d.d.inverseCovariance, read.inverseCovariance));
    EXPECT_TRUE(sameBits(d.d.logDeterminant, read.logDeterminant));
    EXPECT_EQ(0, cmath_PDFMultivariateNormal_destruct(&read));
}

TEST(RoundTrip, ModelsComeBackBitForBit)
{
    const struct {
        const char *name;
        std::function<void(Model &)> make;
    } cases[] = {
        {"no sets", [](Model &) {}},
        {"not adapted yet", [](Model &m) { m.setSets({{2, 0}, {1}, {}}); }},
        {"adapted",
         [](Model &m) {
             m.setSets({{0, 1}, {2}});
             m.m.identifier = 42;
             EXPECT_EQ(0, m.adapt({1, 2, 3}, {0.5, 0.5, 0.5}));
             EXPECT_EQ(0, m.adapt({2, 1, 5}));
             EXPECT_EQ(0, m.adapt({0, 4, 2}));
         }},
        {"a set that never learnt",
         [](Model &m) {
             m.setSets({{0}, {1, 2}});
             EXPECT_EQ(0, m.adapt({1, 2, 3}, {}, {2}));
             EXPECT_EQ(0, m.adapt({2, 1, 5}, {}, {1}));
             // Both calls succeed but name a feature of the set {1, 2} in their third argument,
             // first 2 and then 1, and that set's density stays at count 0. The record thus holds
             // a density without statistics inside an adapted model.
             EXPECT_EQ(0, m.density(1).sampleCount);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Model m;
        c.make(m);
        Bytes bytes, again;
        ASSERT_EQ(0, cmath_categoryModelBayesian_serialize(&m.m, &bytes.v));
        const std::vector<uint8_t> written = bytes.get();
        cmath_categoryModelBayesian read;
        ASSERT_EQ(0, cmath_categoryModelBayesian_constructFromBytes(&read, written.data(),
                                                                    static_cast<intptr_t>(written.size())));
        EXPECT_TRUE(sameModel(m.m, read));
        ASSERT_EQ(0, cmath_categoryModelBayesian_serialize(&read, &again.v));
        EXPECT_EQ(written, again.get());
        EXPECT_EQ(0, cmath_categoryModelBayesian_destruct(&read));
    }
}

// ---- The Iris classifier ---------------------------------------------------------

std::string joinNames(const std::vector<std::string> &names)
{
    // The form that the list writer expects: a zero byte follows each name, the last one too, so
    // the names a and b give 4 bytes. No names give an empty string.
    std::string out;
    for (const std::string &n : names)
        out += n + '\0';
    return out;
}

// Trains one model per Iris species, writes the three with their names, reads them back and
// classifies the rows with both lists. The order of the categories and the bits of the
// probabilities must agree, since identical statistics leave nothing to differ.
TEST(RoundTrip, TheIrisClassifierClassifiesAlikeAfterReading)
{
    const testing_support::LabelledData iris = testing_support::readLabelled(MTHB_TEST_DATA_DIR "/iris.csv");
    ASSERT_EQ(3u, iris.classNames.size());
    Models written;
    for (int32_t c = 0; c < 3; ++c) {
        // Identifiers start at 100 so that a category cannot be mistaken for a label from 0 to 2.
        Model m({{0, 1}, {2, 3}}, 100 + c);
        for (const std::vector<double> &row : iris.ofClass(c))
            ASSERT_EQ(0, m.adapt(row));
        written.add(m.m);
    }
    const std::string names = joinNames(iris.classNames);
    // namesRead starts with other contents to show that the reader replaces them instead of
    // appending.
    Bytes nameBytes(names), bytes, namesRead("stale contents");
    ASSERT_EQ(0, cmath_categoryModelBayesian_serializeList(&written.v, &nameBytes.v, &bytes.v));
    const std::vector<uint8_t> file = bytes.get();

    cstd_vector read;
    ASSERT_EQ(0, cmath_categoryModelBayesian_constructListFromBytes(&read, &namesRead.v, file.data(),
                                                                    static_cast<intptr_t>(file.size())));
    EXPECT_EQ(std::vector<uint8_t>(names.begin(), names.end()), namesRead.get());
    int32_t count = 0;
    const cmath_categoryModelBayesian *models = modelsOf(read, &count);
    ASSERT_EQ(3, count);
    for (int32_t c = 0; c < 3; ++c)
        EXPECT_TRUE(sameModel(written[c], models[c])) << c;

    int correct = 0;
    for (size_t i = 0; i < iris.rows.size(); ++i) {
        Pattern p(iris.rows[i]);
        Result before, after;
        ASSERT_EQ(0, cmath_categoryModelBayesian_classify(&written.v, &p, &before.r));
        ASSERT_EQ(0, cmath_categoryModelBayesian_classify(&read, &p, &after.r));
        const std::vector<cmath_categoryResult> x = before.entries(), y = after.entries();
        ASSERT_EQ(3u, y.size());
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(x[k].category, y[k].category);
            EXPECT_TRUE(sameBits(x[k].probability, y[k].probability));
        }
        // The first entry counts as the classifier's choice, and its category is the identifier of
        // a model, 100 plus the label.
        correct += y[0].category == 100 + iris.labels[i] ? 1 : 0;
    }
    EXPECT_GE(correct, 140); // the models are real classifiers, not empty ones
    EXPECT_EQ(0, cstd_vector__destruct(&read));
}

TEST(RoundTrip, ListsWithoutNames)
{
    Models list;
    Model m({{0}, {1}}, 9);
    ASSERT_EQ(0, m.adapt({1, 2}));
    ASSERT_EQ(0, m.adapt({2, 0}));
    list.add(m.m);
    // The same model goes in a second time: a list may repeat an identifier, here 9.
    list.add(m.m);
    Models empty;
    Bytes noNames;
    const cstd_vector *const nameChoices[] = {nullptr, &noNames.v};
    // Of the four pairings three are run: the filled list with null names, and the empty list with
    // null and with an empty names vector. Each must read back without names, and so the old
    // contents of namesRead must go.
    for (const cstd_vector *models : {&list.v, &empty.v}) {
        for (const cstd_vector *names : nameChoices) {
            if (names != nullptr && models != &empty.v)
                continue; // an empty names vector stands for no names only with no models
            Bytes bytes, namesRead("old");
            ASSERT_EQ(0, cmath_categoryModelBayesian_serializeList(models, names, &bytes.v));
            const std::vector<uint8_t> file = bytes.get();
            cstd_vector read;
            ASSERT_EQ(0, cmath_categoryModelBayesian_constructListFromBytes(&read, &namesRead.v, file.data(),
                                                                            static_cast<intptr_t>(file.size())));
            EXPECT_TRUE(namesRead.get().empty());
            int32_t count = 0;
            modelsOf(read, &count);
            EXPECT_EQ(models == &list.v ? 2 : 0, count);
            EXPECT_EQ(0, cstd_vector__destruct(&read));
            // Without a names vector the reader checks the names and drops them.
            ASSERT_EQ(0, cmath_categoryModelBayesian_constructListFromBytes(&read, nullptr, file.data(),
                                                                            static_cast<intptr_t>(file.size())));
            EXPECT_EQ(0, cstd_vector__destruct(&read));
        }
    }
}

// ---- Writers refuse what readers reject ------------------------------------------

TEST(Writers, RefuseRecordsThatCouldNotBeReadBack)
{
    const struct {
        const char *name;
        std::function<void(Density &)> make;
        // Shapes that do not fit, values that are not finite and numbers that are no statistics
        // have a status each. Only the upper triangle is stored, so the unequal pair 0.5 and 0.25
        // could not come back; {1, 2, 2, 1} has the determinant 1 - 4 = -3 and is no covariance.
        int32_t status;
    } densities[] = {
        {"mean not d x 1",
         [](Density &d) {
             setStatistics(&d.d, 2, {1, 2}, {1, 0, 0, 1});
             // The statistics are set in matching shapes first; resizing one matrix alone then
             // makes mean and covariance disagree.
             ASSERT_EQ(0, cmath_nmmatrix_resize(&d.d.mean, 2, 2));
         },
         STATUS_DIMENSION_MISMATCH},
        {"covariance of another dimension",
         [](Density &d) {
             setStatistics(&d.d, 2, {1, 2}, {1, 0, 0, 1});
             ASSERT_EQ(0, cmath_nmmatrix_resize(&d.d.covariance, 3, 3));
         },
         STATUS_DIMENSION_MISMATCH},
        {"NaN in the mean", [](Density &d) { setStatistics(&d.d, 2, {NAN, 2}, {1, 0, 0, 1}); }, STATUS_NOT_FINITE},
        {"infinite covariance beyond one feature",
         [](Density &d) { setStatistics(&d.d, 2, {1, 2}, {kInf, 0, 0, 1}); }, STATUS_NOT_FINITE},
        {"negative count", [](Density &d) { setStatistics(&d.d, -1, {1}, {1}); }, STATUS_INVALID_STATISTICS},
        {"negative variance", [](Density &d) { setStatistics(&d.d, 2, {1}, {-1}); }, STATUS_INVALID_STATISTICS},
        {"not symmetric", [](Density &d) { setStatistics(&d.d, 2, {1, 2}, {1, 0.5, 0.25, 1}); },
         STATUS_INVALID_STATISTICS},
        {"indefinite", [](Density &d) { setStatistics(&d.d, 2, {1, 2}, {1, 2, 2, 1}); }, STATUS_INVALID_STATISTICS},
    };
    for (const auto &c : densities) {
        SCOPED_TRACE(c.name);
        Density d;
        c.make(d);
        Bytes bytes;
        EXPECT_EQ(c.status, cmath_PDFMultivariateNormal_serialize(&d.d, &bytes.v));
    }

    const struct {
        const char *name;
        std::function<void(Model &)> make;
        int32_t status;
    } models[] = {
        {"a negative feature index", [](Model &m) { m.setSets({{0, -1}}); }, STATUS_DIMENSION_MISMATCH},
        {"sets changed after adaptation",
         [](Model &m) {
             m.setSets({{0, 1}});
             EXPECT_EQ(0, m.adapt({1, 2}));
             // The model holds one density from its adaptation but now has two sets; a reader
             // would refuse the unequal counts as a bad model.
             m.setSets({{0, 1}, {1}});
         },
         STATUS_MODEL_INCONSISTENT},
        {"a density of another size than its set",
         [](Model &m) {
             m.setSets({{0, 1}});
             EXPECT_EQ(0, m.adapt({1, 2}));
             // The counts still agree, one density for one set, but the density has 2 features and
             // the set has 1.
             m.setSets({{0}});
         },
         STATUS_DIMENSION_MISMATCH},
        {"a density with invalid statistics",
         [](Model &m) {
             m.setSets({{0}});
             EXPECT_EQ(0, m.adapt({1}));
             m.density(0).covariance.rowPointers[0][0] = -1.0;
         },
         STATUS_INVALID_STATISTICS},
    };
    for (const auto &c : models) {
        SCOPED_TRACE(c.name);
        Model m;
        c.make(m);
        Bytes bytes;
        EXPECT_EQ(c.status, cmath_categoryModelBayesian_serialize(&m.m, &bytes.v));
        Models list;
        list.add(m.m);
        Bytes names(std::string("a\0", 2));
        // The name is valid, so the refusal comes from the model and must pass through the list
        // writer with the same status.
        EXPECT_EQ(c.status, cmath_categoryModelBayesian_serializeList(&list.v, &names.v, &bytes.v));
    }
}

TEST(Writers, NamesMustBeOneValidNamePerModel)
{
    Models two;
    Model m;
    two.add(m.m);
    two.add(m.m);
    const struct {
        const char *name;
        std::string names;
        // A wrong number of terminated names is a mismatch with the models, while a name that is
        // too long or not UTF-8 is a bad format. An unterminated last name counts as missing, and
        // the limit of 4096 bytes leaves out the terminator.
        int32_t status;
    } cases[] = {
        {"two names", std::string("setosa\0versicolor\0", 18), 0},
        {"two empty names", std::string("\0\0", 2), 0},
        {"a name of 4096 bytes", std::string(4096, 'x') + '\0' + "b" + '\0', 0},
        {"no names", "", STATUS_DIMENSION_MISMATCH},
        {"one name", std::string("setosa\0", 7), STATUS_DIMENSION_MISMATCH},
        {"three names", std::string("a\0b\0c\0", 6), STATUS_DIMENSION_MISMATCH},
        {"the last name unterminated", std::string("a\0b", 3), STATUS_DIMENSION_MISMATCH},
        {"a name of 4097 bytes", std::string(4097, 'x') + '\0' + "b" + '\0', STATUS_BAD_FORMAT},
        {"not UTF-8", std::string("caf\xE9\0b\0", 7), STATUS_BAD_FORMAT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes names(c.names), bytes;
        EXPECT_EQ(c.status, cmath_categoryModelBayesian_serializeList(&two.v, &names.v, &bytes.v));
    }
}

TEST(Writers, ByteVectorsHoldOneByteElements)
{
    Density d;
    Model m;
    Models list;
    cstd_vector words;
    // An empty vector of 4-byte elements. Having no contents, it can be refused only for its
    // element size, which the calls given it must check for output and for names alike.
    ASSERT_EQ(0, cstd_vector__constructWithVtable(&words, 0, 4, nullptr));
    Bytes bytes;
    EXPECT_EQ(STATUS_DIMENSION_MISMATCH, cmath_PDFMultivariateNormal_serialize(&d.d, &words));
    EXPECT_EQ(STATUS_DIMENSION_MISMATCH, cmath_categoryModelBayesian_serialize(&m.m, &words));
    EXPECT_EQ(STATUS_DIMENSION_MISMATCH, cmath_categoryModelBayesian_serializeList(&list.v, nullptr, &words));
    EXPECT_EQ(STATUS_DIMENSION_MISMATCH, cmath_categoryModelBayesian_serializeList(&list.v, &words, &bytes.v));
    // A good file is needed here so that the names vector is the only reason for the reader to
    // refuse. The failed read constructs nothing, so read is not destructed.
    ASSERT_EQ(0, cmath_categoryModelBayesian_serializeList(&list.v, nullptr, &bytes.v));
    const std::vector<uint8_t> file = bytes.get();
    cstd_vector read;
    EXPECT_EQ(STATUS_DIMENSION_MISMATCH, cmath_categoryModelBayesian_constructListFromBytes(
                                             &read, &words, file.data(), static_cast<intptr_t>(file.size())));
    EXPECT_EQ(0, cstd_vector__destruct(&words));
}

} // namespace
