// Feature sets: parsing, leaving features out, the memory they need, and
// printing them in short.
#include "cliTesting.hpp"
#include "featureSets.h"
#include "messages.h"

#include <gtest/gtest.h>

namespace {

// Owns a cli_featureSets for one test. The value-initialisation matters: the destructor frees the
// sets even when the build was refused or never ran.
struct Sets {
    cli_featureSets s{};
    ~Sets() { cli_featureSets_free(&s); }
    std::string printed() const
    {
        char buffer[4096] = "";
        FILE *out = fmemopen(buffer, sizeof buffer, "w");
        cli_featureSets_print(out, &s);
        // Closing flushes the stream into the buffer, so it has to come before the buffer is read.
        fclose(out);
        return buffer;
    }
};

// Builds the sets with stderr captured, so that a refusal prints nothing into the test's output;
// err may be null when the message is of no interest. A null text asks for the default: one joint
// set of all features, or one set per feature when naive is set.
int build(const char *text, int naive, int32_t features, Sets *sets, std::string *err = nullptr)
{
    int code = 0;
    const std::string e = cliTesting::captureStderr(
        [&] { code = cli_featureSets_build(text, naive, features, &sets->s); });
    if (err)
        *err = e;
    return code;
}

TEST(FeatureSets, ParsesSetsAndRefusesMalformedOnes)
{
    Sets sets;
    ASSERT_EQ(build(" 0, 1 ;2,3", 0, 4, &sets), CLI_EXIT_OK);
    ASSERT_EQ(sets.s.count, 2);
    EXPECT_EQ(sets.s.sizes[0], 2);
    // The indices of all sets lie in one flat array: after the two of {0,1}, position 3 holds the
    // second member of {2,3}.
    EXPECT_EQ(sets.s.indices[3], 3u);
    EXPECT_EQ(sets.printed(), "{0,1} {2,3}");

    // With 4 features the valid indices are 0 to 3, so 4 is out of range. The others are a
    // duplicate, empty sets, text that is no plain number, signs, a space inside a number, an
    // empty list and a number too long for any integer type.
    for (const char *bad :
         {"0,4", "0,0", "0;;1", "0,1;", "a", "-1", "+1", "0 1", "", "99999999999999999999"}) {
        Sets refused;
        std::string err;
        EXPECT_EQ(build(bad, 0, 4, &refused, &err), CLI_EXIT_BAD_INPUT) << bad;
        EXPECT_NE(err.find("--sets \""), std::string::npos) << err;
        EXPECT_EQ(refused.s.sizes, nullptr);
    }
}

TEST(FeatureSets, LeavingOutDropsEmptySets)
{
    Sets sets;
    ASSERT_EQ(build("0,1;2;3,4", 0, 5, &sets), CLI_EXIT_OK);
    // One flag per feature: 2 and 3 go. {2} becomes empty and is dropped, while {3,4} shrinks to
    // {4}.
    const uint8_t leave[5] = {0, 0, 1, 1, 0};
    EXPECT_EQ(cli_featureSets_leaveOut(&sets.s, leave), 2);
    EXPECT_EQ(sets.printed(), "{0,1} {4}");
    // Still 5, although only three features remain: the kept indices are not renumbered, so
    // feature 4 needs a row of five.
    EXPECT_EQ(cli_featureSets_width(&sets.s), 5);
    EXPECT_EQ(cli_featureSets_largest(&sets.s), 2);
}

TEST(FeatureSets, PrintsLongSetsAndListsInShort)
{
    Sets joint, naive, gappy;
    ASSERT_EQ(build(nullptr, 0, 64, &joint), CLI_EXIT_OK);
    EXPECT_EQ(joint.printed(), "{0..63}");
    ASSERT_EQ(build(nullptr, 1, 64, &naive), CLI_EXIT_OK);
    EXPECT_EQ(naive.printed(), "{0} {1} {2} ... {63} (64 sets)");
    ASSERT_EQ(build(nullptr, 0, 64, &gappy), CLI_EXIT_OK);
    std::vector<uint8_t> leave(64, 0);
    // The gaps rule out the short form {0..63}: 64 - 3 = 61 features remain, shown by the first
    // three, the last and their count.
    leave[0] = leave[32] = leave[39] = 1;
    cli_featureSets_leaveOut(&gappy.s, leave.data());
    EXPECT_EQ(gappy.printed(), "{1,2,3,...,63 (61 features)}");

    char text[96];
    const int32_t few[] = {0, 32, 39};
    cli_formatFeatureList(text, sizeof text, few, 3);
    EXPECT_STREQ(text, "0, 32, 39");
    std::vector<int32_t> many(100000);
    for (int32_t k = 0; k < 100000; ++k)
        many[k] = k;
    cli_formatFeatureList(text, sizeof text, many.data(), 100000);
    EXPECT_STREQ(text, "0, 1, 2, ..., 99999 (100000 features)");
}

// Each case builds the default sets and checks the exit code and the message. The largest joint
// set is 46340 features because 46340 squared still fits in a signed 32-bit integer and 46341
// squared does not.
TEST(FeatureSets, MemoryLimitsOfTheCovariances)
{
    struct Limit {
        int32_t features;
        int naive;
        int32_t classes;
        int code;
        const char *message;
    };
    // 16 s^2 bytes per class and set: 8000 features cost 1.024 GB per class,
    // so 8 classes fit in 8 GiB (8.59 GB) and 9 do not.
    const Limit limits[] = {
        {20000, 0, 1, CLI_EXIT_OK, ""},
        {46340, 0, 1, CLI_EXIT_BAD_INPUT, "the models of 1 class need 34 GB"},
        {46341, 0, 1, CLI_EXIT_BAD_INPUT,
         "one joint set of 46341 features needs a 46341 x 46341 covariance (17 GB) per class"},
        {100000, 0, 2, CLI_EXIT_BAD_INPUT,
         "one joint set of 100000 features needs a 100000 x 100000 covariance (80 GB) per class, "
         "beyond the 46340 features a set may hold; use --naive or --sets"},
        {100000, 1, 1000, CLI_EXIT_OK, ""},
        {8000, 0, 8, CLI_EXIT_OK, ""},
        {8000, 0, 9, CLI_EXIT_BAD_INPUT, "the models of 9 classes need 9.2 GB"},
    };
    // Worked sizes: 20000 joint features take 16 * 20000^2 = 6.4 GB and fit, 46340 take 34 GB and
    // do not. 100000 naive sets of one feature cost only 16 bytes each per class, 1.6 GB for 1000
    // classes.
    for (const auto &l : limits) {
        SCOPED_TRACE(l.features);
        Sets sets;
        ASSERT_EQ(build(nullptr, l.naive, l.features, &sets), CLI_EXIT_OK);
        int code = 0;
        const std::string err = cliTesting::captureStderr(
            [&] { code = cli_featureSets_checkMemory(&sets.s, l.classes); });
        EXPECT_EQ(code, l.code);
        // An empty message is found in any text, so the accepted cases are judged by their code
        // and the length below.
        EXPECT_NE(err.find(l.message), std::string::npos) << err;
        EXPECT_LT(err.size(), 300u);
    }
}

// The sets go into a model and come back in the order given: {3,1} is neither sorted nor moved
// behind {0}.
TEST(FeatureSets, RoundTripThroughAModel)
{
    Sets sets;
    ASSERT_EQ(build("3,1;0", 0, 4, &sets), CLI_EXIT_OK);
    cstd_vector_vector32 vector;
    ASSERT_GE(cli_featureSets_toVector(&sets.s, &vector), 0);
    cmath_categoryModelBayesian model;
    ASSERT_GE(cmath_categoryModelBayesian_construct(&model), 0);
    ASSERT_GE(cmath_categoryModelBayesian_setDependentFeatureSets(&model, &vector), 0);
    Sets back;
    EXPECT_EQ(cli_featureSets_fromModel(&model, &back.s), CLI_EXIT_OK);
    EXPECT_EQ(back.printed(), "{3,1} {0}");
    EXPECT_GE(cmath_categoryModelBayesian_destruct(&model), 0);
    EXPECT_GE(cstd_vector_vector32_destruct(&vector), 0);
}

} // namespace
