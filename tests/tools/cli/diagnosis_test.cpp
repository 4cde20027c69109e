// Degenerate data end to end: the estimator refuses a class that cannot
// score (STATUS_DEGENERATE), and train prints its sentence - the class, the
// cause found in its statistics - and what helps, in the options of the
// command line; the prior then cures what it can.
#include "cliTesting.hpp"
#include "messages.h"

#include <gtest/gtest.h>

namespace {

using Rows = std::vector<std::vector<double>>;
using cliTesting::ScratchFolder;

// Class b is regular; each case gives class a its defect.
const Rows regular = {{1, 5, 2}, {2, 3, 7}, {4, 1, 1}, {3, 8, 5}, {5, 2, 9}};

struct Case {
    const char *name;
    Rows a;
    bool naive;
    bool curedByPrior;
    const char *message;
    Rows b = {};
};

// Writes the rows of classes a and b as a CSV file with column names.
std::string write(const ScratchFolder &folder, const std::string &name, const Rows &a, const Rows &b)
{
    std::string text = "x0,x1,x2,y\n";
    char number[64];
    for (const Rows *rows : {&a, &b})
        for (const auto &row : *rows) {
            for (double x : row) {
                std::snprintf(number, sizeof number, "%.17g,", x);
                text += number;
            }
            text += rows == &a ? "a\n" : "b\n";
        }
    const std::string path = folder / (name + ".csv");
    cliTesting::writeFile(path, text);
    return path;
}

cliTesting::Run train(const ScratchFolder &folder, const std::string &data, bool naive, const char *prior)
{
    std::vector<std::string> args = {"train", data, "-o", folder / "m", "--prior", prior};
    if (naive)
        args.push_back("--naive");
    return cliTesting::run(args);
}

TEST(Diagnosis, NamesTheCauseOfASingularCovariance)
{
    const double big = 1e10, ulp = 1.9073486328125e-06; // the spacing of doubles at 1e10
    const Case cases[] = {
        {"too few samples",
         {{1, 2, 3}, {2, 1, 5}},
         false,
         true,
         "class 'a' has 2 rows for 3 features: a joint covariance needs at least 4; use --prior K "
         "(pseudo-samples for every class), --naive or more rows of the class"},
        {"one sample",
         {{1, 2, 3}},
         true,
         true,
         "class 'a' has 1 row for feature 0: a variance needs at least 2; use --prior K (pseudo-samples for every "
         "class)"},
        {"constant",
         {{1, 7, 3}, {2, 7, 5}, {4, 7, 4}, {3, 7, 9}},
         false,
         true,
         "class 'a': feature 1 is constant (7) within the class, so its covariance is singular; "
         "use --prior K (pseudo-samples for every class), or leave the feature out with --sets"},
        {"two constants",
         {{1, 7, 3}, {1, 5, 3}, {1, 4, 3}, {1, 9, 3}},
         true,
         true,
         "class 'a': feature 0 is constant (1) within the class"},
        {"copy",
         {{1, 7, 1}, {2, 5, 2}, {4, 4, 4}, {3, 9, 3}},
         false,
         true,
         "class 'a': feature 2 is a copy of feature 0 within the class, so its covariance is "
         "singular; use --prior K (pseudo-samples for every class), or leave one of them out "
         "with --sets"},
        {"multiple",
         {{1, 7, -2}, {2, 5, -4}, {4, 4, -8}, {3, 9, -6}},
         false,
         true,
         "class 'a': feature 2 is -2 times feature 0 within the class"},
        {"shifted multiple",
         {{10, 50, 1}, {20, 68, 5}, {40, 104, 2}, {30, 86, 7}},
         false,
         true,
         "class 'a': feature 1 is 1.8 times feature 0 plus 32 within the class"},
        {"sum of two",
         {{1, 7, 8}, {2, 5, 7}, {4, 4, 8}, {3, 9, 12}},
         false,
         true,
         "class 'a': the features of feature set 0 are linearly dependent within the class, so its covariance is "
         "singular; use --prior K (pseudo-samples for every class), --naive or smaller --sets"},
        // A spread of a few units in the last place is rounding noise: within
        // one class it is no spread.
        {"last digits",
         {{big, 7, 1}, {big + ulp, 5, 2}, {big + 2 * ulp, 4, 4}, {big, 9, 3}},
         false,
         true,
         "class 'a': feature 0 varies only by rounding noise about 10000000000.000002 within the class, so its "
         "covariance is singular; leave the feature out with --sets, or rescale the feature"},
    };
    ScratchFolder folder;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = write(folder, "data", c.a, c.b.empty() ? regular : c.b);
        auto r = train(folder, data, c.naive, "0");
        EXPECT_EQ(r.code, CLI_EXIT_FAILED_CALL);
        EXPECT_NE(r.err.find("cmath_estimator_finalize failed: STATUS_DEGENERATE (-2147480735)\n"), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(std::string("mthb-classify: ") + c.message), std::string::npos) << r.err;
        r = train(folder, data, c.naive, "3");
        EXPECT_EQ(r.code, c.curedByPrior ? CLI_EXIT_OK : CLI_EXIT_FAILED_CALL) << r.err;
    }
}

TEST(Diagnosis, ConstantOverAllDataIsLeftOutNotDiagnosed)
{
    // Feature 1 is 7 in every sample of both classes, and feature 0 differs
    // only in its last digits over all of them: no prior helps them, so they
    // are left out and training succeeds without a prior too.
    const double big = 1e10, ulp = 1.9073486328125e-06;
    ScratchFolder folder;
    const std::string data = write(folder, "data", {{big, 7, 3}, {big + ulp, 7, 5}, {big, 7, 4}, {big, 7, 9}},
                                   {{big + 2 * ulp, 7, 1}, {big, 7, 2}, {big + ulp, 7, 8}, {big, 7, 4}});
    const auto r = train(folder, data, false, "0");
    ASSERT_EQ(r.code, CLI_EXIT_OK) << r.err;
    EXPECT_NE(r.err.find("note: features 0, 1 are constant over the training data and are left out"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("feature sets {2}"), std::string::npos) << r.out;
}

} // namespace
