// Degenerate data end to end: mthb refuses the class's model
// (STATUS_DEGENERATE) and the message names the class, the cause found in its
// training data and what helps; the prior then cures what it can.
#include "cliTesting.hpp"
#include "messages.h"
#include "training.h"

#include <gtest/gtest.h>

namespace {

using Rows = std::vector<std::vector<double>>;

// Class b is regular; each case gives class a its defect.
const Rows regular = {{1, 5, 2}, {2, 3, 7}, {4, 1, 1}, {3, 8, 5}, {5, 2, 9}};

struct Case {
    const char *name;
    Rows a;
    int naive;
    int curedByPrior;
    const char *message;
    Rows b = {};
};

int train(const Rows &a, const Rows &b, int naive, int32_t prior, std::string *err)
{
    Rows rows = a;
    std::vector<int32_t> labels(a.size(), 0);
    rows.insert(rows.end(), b.begin(), b.end());
    labels.insert(labels.end(), b.size(), 1);
    const cliTesting::MemoryData data(3, {"a", "b"}, rows, labels);
    cli_trainingOptions options{};
    options.naive = naive;
    options.prior = prior;
    options.pooling = CLI_POOLED_WITHIN_CLASS;
    cli_trainedClasses trained;
    int code = 0;
    *err = cliTesting::captureStderr([&] {
        code = cli_trainClasses(data.get(), nullptr, &options, nullptr, &trained);
        if (code == CLI_EXIT_OK)
            code = cli_trainedClasses_destruct(&trained);
    });
    return code;
}

TEST(Diagnosis, NamesTheCauseOfASingularCovariance)
{
    const double big = 1e10, ulp = 1.9073486328125e-06; // the spacing of doubles at 1e10
    const Case cases[] = {
        {"too few samples",
         {{1, 2, 3}, {2, 1, 5}},
         0,
         1,
         "class 'a' has 2 samples for 3 features: a joint covariance needs more samples than "
         "features; use --prior, --naive or --sets"},
        {"one sample",
         {{1, 2, 3}},
         1,
         1,
         "class 'a' has 1 sample: a variance needs at least 2; use --prior K"},
        {"constant",
         {{1, 7, 3}, {2, 7, 5}, {4, 7, 4}, {3, 7, 9}},
         0,
         1,
         "class 'a': feature 1 is constant (7) within the class, so its covariance is singular; "
         "use --prior K (pseudo-samples for every class), or leave the feature out with --sets"},
        {"two constants",
         {{1, 7, 3}, {1, 5, 3}, {1, 4, 3}, {1, 9, 3}},
         1,
         1,
         "class 'a': features 0, 2 are constant within the class (feature 0 at 1)"},
        {"copy",
         {{1, 7, 1}, {2, 5, 2}, {4, 4, 4}, {3, 9, 3}},
         0,
         1,
         "class 'a': feature 2 is a copy of feature 0 within the class, so its covariance is "
         "singular; use --prior K (pseudo-samples for every class), or leave one of them out "
         "with --sets"},
        {"multiple",
         {{1, 7, -2}, {2, 5, -4}, {4, 4, -8}, {3, 9, -6}},
         0,
         1,
         "class 'a': feature 2 is exactly -2 times feature 0 within the class"},
        {"shifted multiple",
         {{10, 50, 1}, {20, 68, 5}, {40, 104, 2}, {30, 86, 7}},
         0,
         1,
         "class 'a': feature 1 is exactly 1.8 times feature 0 plus 32 within the class"},
        {"sum of two",
         {{1, 7, 8}, {2, 5, 7}, {4, 4, 8}, {3, 9, 12}},
         0,
         1,
         "class 'a': some features are linearly dependent within the class"},
        // A spread of a few units in the last place is rounding noise to mthb;
        // over both classes, so that the prior's variance is such noise too.
        {"last digits",
         {{big, 7, 1}, {big + ulp, 5, 2}, {big + 2 * ulp, 4, 4}, {big, 9, 3}},
         0,
         0,
         "class 'a': feature 0 varies only in its last digits within the class (from 10000000000 "
         "to 10000000000.000004)",
         {{big, 5, 2}, {big + ulp, 3, 7}, {big, 1, 1}, {big + 2 * ulp, 8, 5}, {big + ulp, 2, 9}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string err;
        const Rows &b = c.b.empty() ? regular : c.b;
        EXPECT_EQ(train(c.a, b, c.naive, 0, &err), CLI_EXIT_FAILED_CALL);
        EXPECT_NE(err.find("cmath_categoryModelBayesian_prepare for class 'a' failed: "
                           "STATUS_DEGENERATE (-2147480735)\n"),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find(std::string("mthb-classify: ") + c.message), std::string::npos) << err;
        EXPECT_EQ(train(c.a, b, c.naive, 3, &err),
                  c.curedByPrior ? CLI_EXIT_OK : CLI_EXIT_FAILED_CALL)
            << err;
        if (!c.curedByPrior) {
            EXPECT_NE(err.find("varies only in its last digits"), std::string::npos) << err;
        }
    }
}

TEST(Diagnosis, ConstantOverAllDataIsLeftOutNotDiagnosed)
{
    // Feature 1 is 7 in every sample of both classes: no prior helps it, so it
    // is left out and training succeeds without a prior too.
    Rows a = {{1, 7, 3}, {2, 7, 5}, {4, 7, 4}, {3, 7, 9}},
         b = {{5, 7, 1}, {7, 7, 2}, {6, 7, 8}, {9, 7, 4}};
    Rows rows = a;
    rows.insert(rows.end(), b.begin(), b.end());
    const cliTesting::MemoryData data(3, {"a", "b"}, rows, {0, 0, 0, 0, 1, 1, 1, 1});
    cli_trainingOptions options{};
    cli_trainedClasses trained;
    int code = 0;
    cliTesting::captureStderr(
        [&] { code = cli_trainClasses(data.get(), nullptr, &options, nullptr, &trained); });
    ASSERT_EQ(code, CLI_EXIT_OK);
    ASSERT_EQ(trained.leftOutCount, 1);
    EXPECT_EQ(trained.leftOut[0], 1);
    ASSERT_EQ(trained.sets.count, 1);
    EXPECT_EQ(trained.sets.sizes[0], 2);
    EXPECT_EQ(cli_trainedClasses_destruct(&trained), CLI_EXIT_OK);
}

} // namespace
