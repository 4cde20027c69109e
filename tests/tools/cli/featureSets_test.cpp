// Feature sets of the command line: parsing --sets, the sets of the options,
// the sets of an estimator, and printing them in short.
#include "cliTesting.hpp"
#include "featureSets.h"
#include "messages.h"
#include "training.h"

#include <gtest/gtest.h>

namespace {

struct Sets {
    cli_featureSets s{};
    ~Sets() { cli_featureSets_free(&s); }
    std::string printed() const
    {
        char buffer[4096] = "";
        FILE *out = fmemopen(buffer, sizeof buffer, "w");
        cli_featureSets_print(out, &s);
        fclose(out);
        return buffer;
    }
};

int parse(const char *text, int32_t features, Sets *sets, std::string *err = nullptr)
{
    int code = 0;
    const std::string e = cliTesting::captureStderr([&] { code = cli_featureSets_parse(text, features, &sets->s); });
    if (err)
        *err = e;
    return code;
}

int optionSets(int naive, int32_t features, Sets *sets)
{
    cli_trainingOptions options{};
    options.naive = naive;
    return cli_optionSets(&options, features, &sets->s);
}

TEST(FeatureSets, ParsesSetsAndRefusesMalformedOnes)
{
    Sets sets;
    ASSERT_EQ(parse(" 0, 1 ;2,3", 4, &sets), CLI_EXIT_OK);
    ASSERT_EQ(sets.s.count, 2);
    EXPECT_EQ(sets.s.sizes[0], 2);
    EXPECT_EQ(sets.s.indices[3], 3);
    EXPECT_EQ(sets.printed(), "{0,1} {2,3}");

    for (const char *bad :
         {"0,4", "0,0", "0;;1", "0,1;", "a", "-1", "+1", "0 1", "", "99999999999999999999"}) {
        Sets refused;
        std::string err;
        EXPECT_EQ(parse(bad, 4, &refused, &err), CLI_EXIT_BAD_INPUT) << bad;
        EXPECT_NE(err.find("--sets \""), std::string::npos) << err;
        EXPECT_EQ(refused.s.sizes, nullptr);
    }
}

TEST(FeatureSets, PrintsLongSetsAndListsInShort)
{
    Sets joint, naive, gappy;
    ASSERT_EQ(optionSets(0, 64, &joint), CLI_EXIT_OK);
    EXPECT_EQ(joint.printed(), "{0..63}");
    ASSERT_EQ(optionSets(1, 64, &naive), CLI_EXIT_OK);
    EXPECT_EQ(naive.printed(), "{0} {1} {2} ... {63} (64 sets)");
    std::string text;
    for (int k = 1; k < 64; ++k)
        if (k != 32 && k != 39)
            text += (text.empty() ? "" : ",") + std::to_string(k);
    ASSERT_EQ(parse(text.c_str(), 64, &gappy), CLI_EXIT_OK);
    EXPECT_EQ(gappy.printed(), "{1,2,3,...,63 (61 features)}");

    char list[96];
    const int32_t few[] = {0, 32, 39};
    cli_formatFeatureList(list, sizeof list, few, 3);
    EXPECT_STREQ(list, "0, 32, 39");
    std::vector<int32_t> many(100000);
    for (int32_t k = 0; k < 100000; ++k)
        many[k] = k;
    cli_formatFeatureList(list, sizeof list, many.data(), 100000);
    EXPECT_STREQ(list, "0, 1, 2, ..., 99999 (100000 features)");
}

TEST(FeatureSets, TheSetsOfAnEstimator)
{
    // The sets an estimator scores with: the groups given, less the feature
    // constant over the rows (3), and a group left empty gone.
    cmath_estimator *e = nullptr;
    ASSERT_GE(cmath_estimator_new(&e), 0);
    const int32_t indices[] = {2, 0, 3, 1};
    const int32_t sizes[] = {2, 1, 1};
    ASSERT_GE(cmath_estimator_setFeatureSets(e, CMATH_FEATURE_SETS_GROUPS, indices, sizes, 3), 0);
    ASSERT_GE(cmath_estimator_setPriorStrength(e, 3), 0);
    const double X[] = {1, 5, 2, 7, 2, 3, 9, 7, 4, 1, 1, 7, 3, 8, 5, 7, 5, 2, 9, 7, 6, 1, 4, 7};
    const int32_t y[] = {0, 0, 0, 1, 1, 1};
    const cmath_matrixView view = {X, 6, 4, 4, 1};
    ASSERT_GE(cmath_estimator_fit(e, &view, y, nullptr, nullptr), 0);
    cstd_vector_vector32 vector;
    ASSERT_GE(cstd_vector_vector32_construct(&vector, 0), 0);
    ASSERT_GE(cmath_estimator_getFeatureSets(e, &vector), 0);
    Sets back;
    EXPECT_EQ(cli_featureSets_fromVector(&vector, &back.s), CLI_EXIT_OK);
    EXPECT_EQ(back.printed(), "{2,0} {1}");
    EXPECT_GE(cstd_vector_vector32_destruct(&vector), 0);
    EXPECT_GE(cmath_estimator_delete(&e), 0);
}

} // namespace
