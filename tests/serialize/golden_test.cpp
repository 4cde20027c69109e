// The golden files of the stored format: a list of two models with class
// names, whose statistics are hand-chosen, exactly representable numbers set
// directly into the records (so the files do not depend on the training
// arithmetic), as version 1 stores it (models-v1.mthb) and as version 2 stores
// it with classifier fields (models-v2.mthb). Every later library must read
// both and find these values.
//
// The files under tests/data/golden/ must never be regenerated: they stand for
// the files that writers of their version have left behind. A new version of
// the format gets a golden file of its own (models-v3.mthb, ...) next to them.
// Each was written once by a disabled test at the end of this file:
//   serialize_internal_test --gtest_also_run_disabled_tests --gtest_filter=Golden.DISABLED_WriteTheVersion1File
//   serialize_internal_test --gtest_also_run_disabled_tests --gtest_filter=Golden.DISABLED_WriteTheVersion2File
#include <mthb/mthb.h>

#include "classifierFields.hpp"
#include "serializeFixture.hpp"
#include "serialize/classifierRecord.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <limits>

using namespace serialize_test;
using testing_support::Model;
using testing_support::Models;

namespace {

const char *const kGoldenFile = MTHB_TEST_DATA_DIR "/golden/models-v1.mthb";
const char *const kGoldenFile2 = MTHB_TEST_DATA_DIR "/golden/models-v2.mthb";

struct GoldenDensity {
    int32_t identifier;
    int32_t count;
    std::vector<double> mean;
    std::vector<double> covariance; // row by row
};

struct GoldenModel {
    int32_t identifier;
    FeatureSets sets;
    std::vector<GoldenDensity> densities;
};

const double kInf = std::numeric_limits<double>::infinity();

const std::vector<GoldenModel> kModels = {
    {10,
     {{0, 1}, {2}},
     {{11, 4, {1.5, -2.25}, {0.5, 0.125, 0.125, 2.0}}, {12, 4, {3.0}, {0.0625}}}},
    {20,
     {{0, 1}, {2}},
     {{21, 7, {-0.5, 4.0}, {1.0, -0.25, -0.25, 0.75}}, {22, 7, {-0.0}, {kInf}}}},
};
// "setosa" and "virgínica" (i with acute accent, two bytes in UTF-8).
const std::string kNames("setosa\0virg\xC3\xADnica\0", 18);
// The classifier fields of version 2: every field away from its neutral value.
const FieldValues kFields{4, CMATH_FEATURE_SETS_GROUPS, CMATH_MISSING_ERROR, 3, CMATH_CLASS_PRIORS_GIVEN,
                          {0.25, 0.75}, {5, 9}, {3}};

void build(Models &list)
{
    for (const GoldenModel &g : kModels) {
        Model m(g.sets, g.identifier);
        ASSERT_EQ(0, cstd_vector__resize(&m.m.densities, static_cast<intptr_t>(g.densities.size())));
        for (size_t i = 0; i < g.densities.size(); ++i) {
            const GoldenDensity &d = g.densities[i];
            cmath_PDFMultivariateNormal &target = m.density(static_cast<int32_t>(i));
            const auto n = static_cast<int32_t>(d.mean.size());
            target.identifier = d.identifier;
            target.sampleCount = d.count;
            ASSERT_EQ(0, cmath_nmmatrix_assignElements(&target.mean, n, 1, d.mean.data()));
            ASSERT_EQ(0, cmath_nmmatrix_assignElements(&target.covariance, n, n, d.covariance.data()));
        }
        list.add(m.m);
    }
}

std::vector<uint8_t> readGoldenFile(const char *path = kGoldenFile)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeGoldenFile(const char *path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out.good()) << path;
}

// The models read from a golden file hold the values of kModels.
void expectGoldenModels(const cstd_vector &read)
{
    int32_t count = 0;
    const cmath_categoryModelBayesian *models = modelsOf(read, &count);
    ASSERT_EQ(2, count);
    for (size_t k = 0; k < kModels.size(); ++k) {
        SCOPED_TRACE("model " + std::to_string(k));
        const GoldenModel &g = kModels[k];
        EXPECT_EQ(g.identifier, models[k].identifier);
        EXPECT_EQ(g.sets, Sets::read(models[k].dependentFeatureSets));
        int32_t n = 0;
        const cmath_PDFMultivariateNormal *densities = densitiesOf(models[k], &n);
        ASSERT_EQ(static_cast<int32_t>(g.densities.size()), n);
        for (int32_t i = 0; i < n; ++i) {
            const GoldenDensity &d = g.densities[static_cast<size_t>(i)];
            const int32_t dimension = static_cast<int32_t>(d.mean.size());
            EXPECT_EQ(d.identifier, densities[i].identifier);
            EXPECT_EQ(d.count, densities[i].sampleCount);
            EXPECT_EQ(0, densities[i].inverseValid);
            ASSERT_EQ(dimension, densities[i].mean.rows);
            ASSERT_EQ(1, densities[i].mean.cols);
            ASSERT_EQ(dimension, densities[i].covariance.rows);
            ASSERT_EQ(dimension, densities[i].covariance.cols);
            const std::vector<double> mean = elements(densities[i].mean);
            const std::vector<double> covariance = elements(densities[i].covariance);
            for (size_t e = 0; e < mean.size(); ++e)
                EXPECT_TRUE(sameBits(d.mean[e], mean[e])) << "mean " << e;
            for (size_t e = 0; e < covariance.size(); ++e)
                EXPECT_TRUE(sameBits(d.covariance[e], covariance[e])) << "covariance " << e;
        }
    }
}

TEST(Golden, TheVersion1FileReadsAsWritten)
{
    const std::vector<uint8_t> file = readGoldenFile();
    ASSERT_EQ(282u, file.size());
    cstd_vector read;
    Bytes names;
    ASSERT_EQ(0, cmath_categoryModelBayesian_constructListFromBytes(&read, &names.v, file.data(),
                                                                    static_cast<intptr_t>(file.size())));
    EXPECT_EQ(std::vector<uint8_t>(kNames.begin(), kNames.end()), names.get());
    expectGoldenModels(read);
    EXPECT_EQ(0, cstd_vector__destruct(&read));
}

// Through the reader of classifiers, with its neutral fields, and through the
// plain reader (models and names).
TEST(Golden, TheVersion2FileReadsAsWritten)
{
    const std::vector<uint8_t> file = readGoldenFile(kGoldenFile2);
    // The version-1 body (282 - 28 bytes), 20 bytes of fixed fields, rows and
    // priors of 2 x 8 bytes each, the left-out count and one feature.
    ASSERT_EQ(282u + 20 + 32 + 8, file.size());
    cstd_vector read;
    Bytes names;
    Fields fields;
    int32_t version = 0;
    mthb::format::FormatProblem problem{};
    ASSERT_EQ(0, mthb::format::constructClassifierFromBytes(&read, &names.v, &fields.f, &version, file.data(),
                                                            static_cast<intptr_t>(file.size()), &problem));
    EXPECT_EQ(2, version);
    EXPECT_EQ(std::vector<uint8_t>(kNames.begin(), kNames.end()), names.get());
    EXPECT_EQ(kFields, fields.get());
    expectGoldenModels(read);
    EXPECT_EQ(0, cstd_vector__destruct(&read));

    ASSERT_EQ(0, cmath_categoryModelBayesian_constructListFromBytes(&read, nullptr, file.data(),
                                                                    static_cast<intptr_t>(file.size())));
    expectGoldenModels(read);
    EXPECT_EQ(0, cstd_vector__destruct(&read));

    // The version-1 file, read as a classifier: its fields are neutral.
    const std::vector<uint8_t> v1 = readGoldenFile();
    ASSERT_EQ(0, mthb::format::constructClassifierFromBytes(&read, &names.v, &fields.f, &version, v1.data(),
                                                            static_cast<intptr_t>(v1.size()), &problem));
    EXPECT_EQ(1, version);
    EXPECT_EQ(FieldValues{}, fields.get());
    expectGoldenModels(read);
    EXPECT_EQ(0, cstd_vector__destruct(&read));
}

std::vector<uint8_t> writeVersion2()
{
    Models list;
    build(list);
    Bytes names(kNames), bytes;
    Fields fields(kFields);
    EXPECT_EQ(0, mthb::format::serializeClassifier(&list.v, &names.v, &fields.f, &bytes.v));
    return bytes.get();
}

// While the library writes version 1, it writes exactly the golden bytes.
TEST(Golden, TheWriterOfVersion1WritesTheSameBytes)
{
    Models list;
    build(list);
    Bytes names(kNames), bytes;
    ASSERT_EQ(0, cmath_categoryModelBayesian_serializeList(&list.v, &names.v, &bytes.v));
    const std::vector<uint8_t> written = bytes.get();
    ASSERT_GE(written.size(), 12u);
    if (written[8] != 1 || written[9] != 0 || written[10] != 0 || written[11] != 0)
        GTEST_SKIP() << "the library writes a later version";
    EXPECT_EQ(readGoldenFile(), written);
}

// While the library writes classifiers in version 2, it writes exactly the
// golden bytes.
TEST(Golden, TheWriterOfVersion2WritesTheSameBytes)
{
    const std::vector<uint8_t> written = writeVersion2();
    ASSERT_GE(written.size(), 12u);
    if (written[8] != 2 || written[9] != 0 || written[10] != 0 || written[11] != 0)
        GTEST_SKIP() << "the library writes a later version";
    EXPECT_EQ(readGoldenFile(kGoldenFile2), written);
}

// The example of docs/format.md, its checksum computed by zlib.
TEST(Golden, TheExampleOfTheFormatDocument)
{
    const std::vector<uint8_t> example = {
        0x89, 0x4d, 0x54, 0x48, 0x42, 0x0d, 0x0a, 0x1a, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00,
        0x00, 0x00, 0x1c, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
        0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0xf8, 0x3f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xd0, 0x3f, 0xd0, 0x44, 0x4d, 0xd0,
    };
    testing_support::Density d;
    d.d.identifier = 3;
    d.d.sampleCount = 2;
    ASSERT_EQ(0, cmath_nmmatrix_assignElements(&d.d.mean, 1, 1, std::vector<double>{1.5}.data()));
    ASSERT_EQ(0, cmath_nmmatrix_assignElements(&d.d.covariance, 1, 1, std::vector<double>{0.25}.data()));
    Bytes bytes;
    ASSERT_EQ(0, cmath_PDFMultivariateNormal_serialize(&d.d, &bytes.v));
    EXPECT_EQ(example, bytes.get());
}

TEST(Golden, DISABLED_WriteTheVersion1File)
{
    Models list;
    build(list);
    Bytes names(kNames), bytes;
    ASSERT_EQ(0, cmath_categoryModelBayesian_serializeList(&list.v, &names.v, &bytes.v));
    writeGoldenFile(kGoldenFile, bytes.get());
}

TEST(Golden, DISABLED_WriteTheVersion2File) { writeGoldenFile(kGoldenFile2, writeVersion2()); }

} // namespace
