// The version-2 list record: a list of models followed by the classifier
// fields. Every field comes back as written, the layout is the version-1 body
// followed by the fields in the documented order (checked against bytes
// forged here), version-1 lists read with neutral fields, every forged field
// is refused with its reason and offset leaving the caller's names and fields
// as they were, the writer refuses what the reader would, and no failure of a
// service leaks or half-replaces anything.
#include "serialize/classifierRecord.hpp"

#include "classifierFields.hpp"
#include "serializeFixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace serialize_test;
using testing_support::Model;
using testing_support::Models;

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Two names, "a" and "bc", each ended by a zero byte. The explicit length of 5 is needed because a
// string built from the literal alone would stop at the first zero.
const std::string kNames("a\0bc\0", 5);

// Two trained models of sets {0, 1} and {2}, labels 10 and 20.
void twoModels(Models &list)
{
    Model m({{0, 1}, {2}}, 10);
    EXPECT_EQ(0, m.adapt({1, 2, 3}));
    EXPECT_EQ(0, m.adapt({2, 1, 5}));
    EXPECT_EQ(0, m.adapt({0, 4, 1}));
    list.add(m.m);
    // m is used again after being added, so the second model is the first one with a fourth row
    // and identifier 20. The two thus differ, and a reader that swapped or repeated them would be
    // noticed.
    m.m.identifier = 20;
    EXPECT_EQ(0, m.adapt({3, 3, 3}));
    list.add(m.m);
}

std::vector<uint8_t> writeClassifier(const Models &list, const std::string &names, const FieldValues &values)
{
    Bytes nameBytes(names), bytes;
    Fields fields(values);
    EXPECT_EQ(0, mthb::format::serializeClassifier(&list.v, &nameBytes.v, &fields.f, &bytes.v));
    return bytes.get();
}

// What constructClassifierFromBytes gave, its outputs read back.
struct Read {
    int32_t status = 0;
    // Neither -7 is a result the tests accept: a success has to write CMATH_FORMAT_OK and offset
    // -1, a refusal its own reason and offset.
    mthb::format::FormatProblem problem{-7, -7};
    int32_t version = -1;
    std::vector<uint8_t> names;
    FieldValues fields;
    FeatureSets firstSets;
    // Stays false when no expected list is passed, so a test that looks at it has to pass one.
    bool sameModels = false;
};

// Reads bytes into outputs that hold other contents before; checks that a
// failure leaves them so and nothing allocated.
Read readClassifier(const std::vector<uint8_t> &bytes, const Models *expected = nullptr, int32_t maxDimension = 0)
{
    // Each field differs from its default in FieldValues. A failed read that reset the fields to
    // neutral ones is therefore noticed, as well as one that wrote some of the new values.
    const FieldValues before{9, CMATH_FEATURE_SETS_NAIVE, CMATH_MISSING_ERROR, 4, CMATH_CLASS_PRIORS_GIVEN,
                             {0.5}, {3}, {1, 2}};
    const std::string previous("previous\0", 9);
    Read r;
    // Counted before the inner scope opens and again after it closes. By then the owners of names
    // and fields have released their blocks, so a difference comes from the read itself.
    const int64_t live = testing_support::liveBlocks();
    {
        Bytes names(previous);
        Fields fields(before);
        // Left unconstructed because the reader constructs it. Only a status of 0 or more makes it
        // a live vector, which is why the destruct stands in the success branch alone.
        cstd_vector models;
        // A maxDimension of 0, the default, sets no bound: the lists from twoModels hold a density
        // over two features and are still read with it.
        r.status = mthb::format::constructClassifierFromBytes(&models, &names.v, &fields.f, &r.version, bytes.data(),
                                                              static_cast<intptr_t>(bytes.size()), maxDimension,
                                                              &r.problem);
        r.names = names.get();
        r.fields = fields.get();
        if (r.status >= 0) {
            int32_t n = 0;
            const cmath_categoryModelBayesian *m = modelsOf(models, &n);
            if (n > 0)
                r.firstSets = Sets::read(m[0].dependentFeatureSets);
            if (expected != nullptr) {
                int32_t e = 0;
                const cmath_categoryModelBayesian *x = modelsOf(expected->v, &e);
                // The counts are compared first, so the loop never indexes past the shorter list,
                // and it ends at the first pair of models that differs.
                r.sameModels = n == e;
                for (int32_t i = 0; r.sameModels && i < n; ++i)
                    r.sameModels = sameModel(x[i], m[i]);
            }
            EXPECT_EQ(0, cstd_vector__destruct(&models));
        } else {
            EXPECT_EQ(std::vector<uint8_t>(previous.begin(), previous.end()), r.names) << "names changed";
            EXPECT_EQ(before, r.fields) << "fields changed";
            EXPECT_EQ(-1, r.version) << "version written on failure";
        }
    }
    EXPECT_EQ(live, testing_support::liveBlocks()) << "a read left blocks allocated";
    return r;
}

TEST(ClassifierRecord, EveryFieldComesBackAndThePlainReaderReadsTheModels)
{
    Models list;
    twoModels(list);
    // The values sit at the edges of what is accepted. Left-out feature 5 is the largest index
    // below width 6, priors of 0.25 and 1e300 show that they need not add up to 1, and the row
    // counts {3, 0} and INT64_MAX show that they are not compared with how often a model was
    // adapted.
    const FieldValues cases[] = {
        {3, CMATH_FEATURE_SETS_JOINT, CMATH_MISSING_MARGINALISE, 3, CMATH_CLASS_PRIORS_UNIFORM, {}, {3, 4}, {}},
        {6, CMATH_FEATURE_SETS_GROUPS, CMATH_MISSING_ERROR, 0, CMATH_CLASS_PRIORS_GIVEN, {0.25, 1e300}, {3, 0}, {3, 5}},
        {3, CMATH_FEATURE_SETS_NAIVE, CMATH_MISSING_MARGINALISE, INT32_MAX, CMATH_CLASS_PRIORS_FREQUENCIES, {},
         {INT64_MAX, 4}, {}},
    };
    for (const FieldValues &values : cases) {
        SCOPED_TRACE(::testing::PrintToString(values));
        const std::vector<uint8_t> bytes = writeClassifier(list, kNames, values);
        ASSERT_GE(bytes.size(), 12u);
        // The version starts at byte 8 of the record. The size check before it keeps this index
        // inside the bytes.
        EXPECT_EQ(2, bytes[8]) << "the version written";
        const Read r = readClassifier(bytes, &list);
        ASSERT_EQ(0, r.status);
        EXPECT_EQ(2, r.version);
        EXPECT_EQ(CMATH_FORMAT_OK, r.problem.reason);
        EXPECT_TRUE(r.sameModels);
        EXPECT_EQ(std::vector<uint8_t>(kNames.begin(), kNames.end()), r.names);
        EXPECT_EQ(values, r.fields);

        // The second read goes through the plain list reader, which has no outputs for the
        // classifier fields. It must still accept a version-2 record and give the same models and
        // names.
        cstd_vector models;
        Bytes names;
        ASSERT_EQ(0, cmath_categoryModelBayesian_constructListFromBytes(&models, &names.v, bytes.data(),
                                                                        static_cast<intptr_t>(bytes.size())));
        int32_t n = 0, m = 0;
        const cmath_categoryModelBayesian *read = modelsOf(models, &n), *written = modelsOf(list.v, &m);
        ASSERT_EQ(m, n);
        for (int32_t i = 0; i < n; ++i)
            EXPECT_TRUE(sameModel(written[i], read[i])) << "model " << i;
        EXPECT_EQ(std::vector<uint8_t>(kNames.begin(), kNames.end()), names.get());
        EXPECT_EQ(0, cstd_vector__destruct(&models));
    }
    // Without names, and without models: both are records of their own.
    const FieldValues plain{3, CMATH_FEATURE_SETS_JOINT, CMATH_MISSING_MARGINALISE, 0, CMATH_CLASS_PRIORS_UNIFORM,
                            {}, {1, 2}, {}};
    Bytes bytes;
    Fields fields(plain);
    // A null names argument writes a record without names, which reads back as an empty byte
    // vector and replaces the previous names.
    ASSERT_EQ(0, mthb::format::serializeClassifier(&list.v, nullptr, &fields.f, &bytes.v));
    Read r = readClassifier(bytes.get(), &list);
    EXPECT_EQ(0, r.status);
    EXPECT_TRUE(r.names.empty());
    Models none;
    // With no models the per-model parts are empty too. Priors of the given kind are then valid
    // with none stored, since the number demanded is the number of models, here 0. Width 0 is
    // valid because no set uses a feature.
    const FieldValues empty{0, CMATH_FEATURE_SETS_JOINT, CMATH_MISSING_MARGINALISE, 0, CMATH_CLASS_PRIORS_GIVEN,
                            {}, {}, {}};
    r = readClassifier(writeClassifier(none, "", empty), &none);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(empty, r.fields);
}

// The version-1 body, as the plain writer writes it, then the fields.
TEST(ClassifierRecord, IsTheVersion1BodyFollowedByTheFieldsInTheirOrder)
{
    Models list;
    twoModels(list);
    Bytes names(kNames), plain;
    ASSERT_EQ(0, cmath_categoryModelBayesian_serializeList(&list.v, &names.v, &plain.v));
    const std::vector<uint8_t> v1 = plain.get();
    ASSERT_EQ(1, v1[8]) << "the plain writer writes version 1";
    // Drops the 24 bytes before the body and the 4 bytes after it. Both belong to the record and
    // not to the list, and record() makes them anew for version 2.
    const std::vector<uint8_t> body(v1.begin() + 24, v1.end() - 4);
    Forge fields;
    fields.i32(5).i32(CMATH_FEATURE_SETS_GROUPS).i32(CMATH_MISSING_ERROR).i32(3).i32(CMATH_CLASS_PRIORS_GIVEN);
    // Row counts and priors carry no count of their own: the number of models, 2 here, gives their
    // length. Only the left-out features are preceded by a count. The fields take 20 + 16 + 16 + 4
    // + 4 = 60 bytes.
    fields.u64(4).u64(7).f64(0.25).f64(0.75).u32(1).i32(4);
    Forge payload;
    payload.bytes(body).bytes(fields.b);
    EXPECT_EQ(record(kModelList, payload.b, 2),
              writeClassifier(list, kNames,
                              {5, CMATH_FEATURE_SETS_GROUPS, CMATH_MISSING_ERROR, 3, CMATH_CLASS_PRIORS_GIVEN,
                               {0.25, 0.75}, {4, 7}, {4}}));
}

TEST(ClassifierRecord, AVersion1ListReadsWithNeutralFields)
{
    Models list;
    twoModels(list);
    Bytes names(kNames), bytes;
    ASSERT_EQ(0, cmath_categoryModelBayesian_serializeList(&list.v, &names.v, &bytes.v));
    const Read r = readClassifier(bytes.get(), &list);
    ASSERT_EQ(0, r.status);
    EXPECT_EQ(1, r.version);
    EXPECT_TRUE(r.sameModels);
    EXPECT_EQ(std::vector<uint8_t>(kNames.begin(), kNames.end()), r.names);
    // readClassifier starts from width 9 and other values that are not neutral, so this equality
    // shows that the reader sets the fields for a version-1 list too and does not just leave them
    // alone.
    EXPECT_EQ(FieldValues{}, r.fields);
}

// A version-2 list of one model (sets {0} and {2}, not adapted, no names), its
// fields starting at byte 64, forged from these values.
struct ForgedFields {
    int32_t width = 3, setKind = CMATH_FEATURE_SETS_GROUPS, missing = CMATH_MISSING_MARGINALISE, strength = 3,
            priorKind = CMATH_CLASS_PRIORS_UNIFORM;
    // One entry because the forged list has one model. Further entries would shift the fields
    // after it and with them the offsets the cases expect.
    std::vector<int64_t> rows = {5};
    std::vector<double> priors;
    int64_t leftOutCount = -1; // -1: the number of leftOut
    std::vector<int32_t> leftOut;
    size_t keep = SIZE_MAX;    // fields cut to this many bytes
    bool extraByte = false;

    std::vector<uint8_t> record(uint32_t version = 2) const
    {
        Forge f;
        // One model and 0 bytes of names. These 12 bytes follow the 24 at the start of the record,
        // so the model begins at byte 36.
        f.u32(1).u64(0);
        // Identifier 7, two sets, then each set as its size and its member, and no densities.
        // Seven numbers of 4 bytes take the model from byte 36 to byte 64, where the fields begin;
        // any change here moves the offsets in the cases.
        f.i32(7).u32(2).u32(1).i32(0).u32(1).i32(2).u32(0);
        Forge fields;
        fields.i32(width).i32(setKind).i32(missing).i32(strength).i32(priorKind);
        for (int64_t r : rows)
            fields.u64(static_cast<uint64_t>(r));
        // Priors are written whatever priorKind says. The kind and the bytes can thus disagree, as
        // in the case where given priors are announced but not stored.
        for (double p : priors)
            fields.f64(p);
        // A leftOutCount of 0 or more is written in place of the real number, which lets a record
        // claim more features than it stores.
        fields.u32(static_cast<uint32_t>(leftOutCount >= 0 ? leftOutCount : static_cast<int64_t>(leftOut.size())));
        for (int32_t i : leftOut)
            fields.i32(i);
        // The cut touches the fields only, never the model before them, so the reader always gets
        // as far as byte 64.
        if (fields.b.size() > keep)
            fields.b.resize(keep);
        f.bytes(fields.b);
        // Appended after the cut and outside the fields, so it is a byte left over once they have
        // been read.
        if (extraByte)
            f.b.push_back(0);
        // The qualified name is needed because this member function hides the free function
        // record. The version changes while the body stays the same, which gives the cases for
        // versions 1 and 3.
        return serialize_test::record(kModelList, f.b, version);
    }
};

// Takes a plain function pointer, so the lambdas in the cases cannot capture anything; they reach
// kNaN and kInf because those live at namespace scope.
ForgedFields with(void (*change)(ForgedFields &))
{
    ForgedFields f;
    change(f);
    return f;
}

TEST(ClassifierRecord, ForgedFieldsAreRefusedWithTheirReasonAndOffset)
{
    const int32_t field = CMATH_FORMAT_BAD_CLASSIFIER_FIELD, count = CMATH_FORMAT_COUNT;
    // The forged sets use features 0 and 2, so width 3 is the smallest that is accepted and width
    // 2 is refused. A record cut to no fields is refused as version 2 but accepted as version 1,
    // where the list ends at byte 64.
    const struct {
        const char *name;
        std::vector<uint8_t> bytes;
        // A value that is present but not allowed gives the field reason, and too few bytes for
        // what is announced gives the count reason. With keep = 24 the five numbers take 20 bytes
        // and only 4 of the 8 bytes of the row count remain, so the refusal is at 84, where that
        // count starts.
        int32_t reason;
        // The byte where the refused item starts, or -1 without a problem. The five numbers lie at
        // 64, 68, 72, 76 and 80, the row count at 84, and the left-out count at 92 with its
        // features from 96 on, so a second feature that does not ascend is reported at 100. Given
        // priors start at 92 instead. A left-out count that is too large is reported at the count
        // itself, before any feature is looked at.
        int64_t offset;
    } cases[] = {
        {"valid", ForgedFields().record(), CMATH_FORMAT_OK, -1},
        {"the width at the largest index", with([](ForgedFields &f) { f.width = 2; }).record(), field, 64},
        {"a negative width", with([](ForgedFields &f) { f.width = -1; }).record(), field, 64},
        {"an unknown kind of sets", with([](ForgedFields &f) { f.setKind = 3; }).record(), field, 68},
        {"an unknown missing-value policy", with([](ForgedFields &f) { f.missing = 2; }).record(), field, 72},
        {"a negative prior strength", with([](ForgedFields &f) { f.strength = -1; }).record(), field, 76},
        {"an unknown kind of class priors", with([](ForgedFields &f) { f.priorKind = -1; }).record(), field, 80},
        {"a negative row count", with([](ForgedFields &f) { f.rows = {-1}; }).record(), field, 84},
        {"given priors",
         with([](ForgedFields &f) { f.priorKind = CMATH_CLASS_PRIORS_GIVEN, f.priors = {0.5}; }).record(), 0, -1},
        {"a zero prior", with([](ForgedFields &f) { f.priorKind = CMATH_CLASS_PRIORS_GIVEN, f.priors = {0}; }).record(),
         field, 92},
        {"a negative prior",
         with([](ForgedFields &f) { f.priorKind = CMATH_CLASS_PRIORS_GIVEN, f.priors = {-1}; }).record(), field, 92},
        {"a NaN prior", with([](ForgedFields &f) { f.priorKind = CMATH_CLASS_PRIORS_GIVEN, f.priors = {kNaN}; }).record(),
         field, 92},
        {"an infinite prior",
         with([](ForgedFields &f) { f.priorKind = CMATH_CLASS_PRIORS_GIVEN, f.priors = {kInf}; }).record(), field, 92},
        {"given priors missing", with([](ForgedFields &f) { f.priorKind = CMATH_CLASS_PRIORS_GIVEN; }).record(), count,
         92},
        {"features left out", with([](ForgedFields &f) { f.width = 5, f.leftOut = {1, 4}; }).record(), 0, -1},
        {"a feature left out twice", with([](ForgedFields &f) { f.leftOut = {1, 1}; }).record(), field, 100},
        {"features left out descending", with([](ForgedFields &f) { f.leftOut = {2, 1}; }).record(), field, 100},
        {"a feature left out at the width", with([](ForgedFields &f) { f.leftOut = {3}; }).record(), field, 96},
        {"a negative feature left out", with([](ForgedFields &f) { f.leftOut = {-1}; }).record(), field, 96},
        {"more features left out than stored", with([](ForgedFields &f) { f.leftOutCount = 2, f.leftOut = {1}; }).record(),
         count, 92},
        {"2^31 - 1 features left out in 4 bytes",
         with([](ForgedFields &f) { f.leftOutCount = 0x7FFFFFFF, f.leftOut = {1}; }).record(), count, 92},
        {"no fields at all", with([](ForgedFields &f) { f.keep = 0; }).record(), count, 64},
        {"fields cut in the rows", with([](ForgedFields &f) { f.keep = 24; }).record(), count, 84},
        {"fields without the left-out count", with([](ForgedFields &f) { f.keep = 28; }).record(), count, 92},
        {"a byte after the fields", with([](ForgedFields &f) { f.extraByte = true; }).record(), CMATH_FORMAT_TRAILING_BYTES,
         96},
        {"the version-1 body alone read as version 1", with([](ForgedFields &f) { f.keep = 0; }).record(1), 0, -1},
        {"version 3", ForgedFields().record(3), CMATH_FORMAT_NEWER_VERSION, 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Read r = readClassifier(c.bytes);
        // Every refusal gives the same status, including the one for a newer version; only the
        // reason and the offset tell them apart.
        EXPECT_EQ(c.reason == CMATH_FORMAT_OK ? 0 : STATUS_BAD_FORMAT, r.status);
        EXPECT_EQ(c.reason, r.problem.reason);
        EXPECT_EQ(c.offset, r.problem.offset);
        if (c.reason == CMATH_FORMAT_OK) {
            // Checked for accepted records only, as firstSets stays empty when no model was read.
            EXPECT_EQ((FeatureSets{{0}, {2}}), r.firstSets);
        }
        // The plain reader checks the fields alike.
        EXPECT_EQ(r.status, readLeakFree(kModelList, c.bytes));
    }
}

TEST(ClassifierRecord, TheDimensionBoundRefusesADensityFromItsHeader)
{
    Models list;
    twoModels(list);
    const std::vector<uint8_t> bytes =
        writeClassifier(list, kNames, {3, 0, 0, 0, CMATH_CLASS_PRIORS_UNIFORM, {}, {3, 4}, {}});
    // The bound is inclusive: the larger set {0, 1} gives a density of dimension 2, which a bound
    // of 2 lets through and a bound of 1 refuses.
    EXPECT_EQ(0, readClassifier(bytes, &list, 2).status);
    const Read r = readClassifier(bytes, &list, 1);
    EXPECT_EQ(STATUS_BAD_FORMAT, r.status);
    // The refusal has its own reason, and the offset points at the dimension itself, byte 81. The
    // names take 5 bytes, and the sets {0, 1} and {2} take 12 and 8 bytes with their sizes.
    EXPECT_EQ(CMATH_FORMAT_DIMENSION_LIMIT, r.problem.reason);
    // The first density's dimension: after the list's 12 bytes, the names, the
    // model's identifier, set count, sets {0, 1} and {2}, density count,
    // density identifier and count.
    EXPECT_EQ(24 + 12 + 5 + 8 + 12 + 8 + 4 + 8, r.problem.offset);
    // A negative bound is an error of the caller and not of the bytes, so it gets the status for a
    // bad argument. readClassifier checks here too that the outputs are untouched.
    EXPECT_EQ(CSTD_STATUS_BAD_ARGUMENT, readClassifier(bytes, &list, -1).status);
}

TEST(ClassifierRecord, TheWriterRefusesWhatTheReaderWould)
{
    Models list;
    twoModels(list);
    const FieldValues valid{3, CMATH_FEATURE_SETS_JOINT, CMATH_MISSING_MARGINALISE, 3, CMATH_CLASS_PRIORS_UNIFORM,
                            {}, {3, 4}, {}};
    const struct {
        const char *name;
        void (*change)(FieldValues &);
        // The writer has two kinds of refusal. Fields that do not fit the models, by their number
        // or by a width below 3, give STATUS_DIMENSION_MISMATCH. Fields that are wrong whatever
        // the models are, such as a negative count or left-out features out of order, give
        // STATUS_BAD_FORMAT.
        int32_t status;
    } cases[] = {
        {"valid", [](FieldValues &) {}, 0},
        {"one row count for two models", [](FieldValues &v) { v.rows = {3}; }, STATUS_DIMENSION_MISMATCH},
        {"priors not given but stored", [](FieldValues &v) { v.classPriors = {0.5, 0.5}; }, STATUS_DIMENSION_MISMATCH},
        {"given priors, one for two models",
         [](FieldValues &v) { v.classPriorKind = CMATH_CLASS_PRIORS_GIVEN, v.classPriors = {1}; },
         STATUS_DIMENSION_MISMATCH},
        {"the width at the largest index", [](FieldValues &v) { v.width = 2; }, STATUS_DIMENSION_MISMATCH},
        {"an unknown kind of sets", [](FieldValues &v) { v.featureSetKind = 3; }, STATUS_BAD_FORMAT},
        {"an unknown policy", [](FieldValues &v) { v.missingPolicy = -1; }, STATUS_BAD_FORMAT},
        {"a negative strength", [](FieldValues &v) { v.priorStrength = -3; }, STATUS_BAD_FORMAT},
        {"an unknown kind of priors", [](FieldValues &v) { v.classPriorKind = 3; }, STATUS_BAD_FORMAT},
        {"a negative row count", [](FieldValues &v) { v.rows = {3, -4}; }, STATUS_BAD_FORMAT},
        {"a NaN prior",
         [](FieldValues &v) { v.classPriorKind = CMATH_CLASS_PRIORS_GIVEN, v.classPriors = {1, kNaN}; },
         STATUS_BAD_FORMAT},
        {"features left out unordered", [](FieldValues &v) { v.width = 9, v.leftOut = {5, 4}; }, STATUS_BAD_FORMAT},
        {"a feature left out at the width", [](FieldValues &v) { v.leftOut = {3}; }, STATUS_BAD_FORMAT},
    };
    for (const auto &c : cases) {
        // Each case changes a fresh copy of the valid values, so a refusal has one cause only and
        // does not depend on the cases before it.
        FieldValues values = valid;
        c.change(values);
        Bytes names(kNames), bytes;
        Fields fields(values);
        EXPECT_EQ(c.status, mthb::format::serializeClassifier(&list.v, &names.v, &fields.f, &bytes.v)) << c.name;
    }
    // Rows of another element size than int64_t.
    Bytes names(kNames), bytes;
    Fields fields(valid);
    // The vector made by Fields must be destructed before another is constructed in its place, or
    // its memory would be lost. The new one has two elements, as many as there are models, so that
    // only their size of 4 bytes can be the cause of the refusal. The destructor of fields
    // releases it.
    ASSERT_EQ(0, cstd_vector__destruct(&fields.f.rows));
    ASSERT_EQ(0, cstd_vector__constructWithVtable(&fields.f.rows, 2, 4, nullptr));
    EXPECT_EQ(STATUS_DIMENSION_MISMATCH, mthb::format::serializeClassifier(&list.v, &names.v, &fields.f, &bytes.v));
}

// Every failing service and every failing release of the writer and of the
// reader: the injected status, nothing leaked, and a failed read leaves the
// caller's names and fields as they were (unless a release failed: the
// outputs may then already hold what was read).
TEST(ClassifierRecord, FailuresOfServicesLeaveNothingBehind)
{
    Models list;
    twoModels(list);
    const FieldValues values{6, CMATH_FEATURE_SETS_GROUPS, CMATH_MISSING_ERROR, 1, CMATH_CLASS_PRIORS_GIVEN,
                             {0.25, 0.75}, {3, 4}, {3, 5}};
    // Written once with no fault armed. It is the reference for the writes that succeed below and
    // the input of the reads.
    const std::vector<uint8_t> expected = writeClassifier(list, kNames, values);
    for (int32_t mode : {CSYS_FAULT_TRANSIENT, CSYS_FAULT_TRANSIENT | CSYS_FAULT_RELEASES}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        testing_support::WalkOptions options;
        options.mode = mode;
        const bool releases = (mode & CSYS_FAULT_RELEASES) != 0;
        const int64_t writes = testing_support::walkFaults(
            [&](const testing_support::FaultPoint &f) {
                // The owners are built before the fault is armed, so their own allocations are not
                // among the points walked, and they are destructed after the disarm.
                Bytes names(kNames), bytes;
                Fields fields(values);
                f.arm();
                const int32_t s = mthb::format::serializeClassifier(&list.v, &names.v, &fields.f, &bytes.v);
                f.disarm();
                if (s >= 0) {
                    EXPECT_EQ(expected, bytes.get());
                }
                return s;
            },
            options);
        // A walk that met no point would pass without having checked any failure; this and the
        // same check on reads rule that out.
        EXPECT_GT(writes, 0);
        const int64_t reads = testing_support::walkFaults(
            [&](const testing_support::FaultPoint &f) {
                // Unlike in readClassifier, the fields start out neutral. The values read differ
                // from them in every field, so a partial write still shows.
                const FieldValues before{};
                Bytes names(std::string("x\0", 2));
                Fields fields(before);
                cstd_vector models;
                int32_t version = -1;
                mthb::format::FormatProblem problem{};
                f.arm();
                const int32_t s = mthb::format::constructClassifierFromBytes(
                    &models, &names.v, &fields.f, &version, expected.data(), static_cast<intptr_t>(expected.size()),
                    &problem);
                f.disarm();
                if (s >= 0) {
                    EXPECT_EQ(2, version);
                    EXPECT_EQ(values, fields.get());
                    EXPECT_EQ(std::vector<uint8_t>(kNames.begin(), kNames.end()), names.get());
                    // On success the models belong to this run and are destructed by hand; left
                    // alone they would count as a leak.
                    EXPECT_EQ(0, cstd_vector__destruct(&models));
                } else if (!releases) {
                    // Reached only when the walk does not fail releases. A failing release can
                    // come after the outputs were replaced, so in that mode only the status and
                    // the leak check of the walk apply.
                    EXPECT_EQ(before, fields.get());
                    EXPECT_EQ((std::vector<uint8_t>{'x', 0}), names.get());
                    EXPECT_EQ(-1, version);
                    EXPECT_EQ(CMATH_FORMAT_OK, problem.reason) << "a failure of memory is no format problem";
                }
                return s;
            },
            options);
        EXPECT_GT(reads, 0);
    }
}

} // namespace
