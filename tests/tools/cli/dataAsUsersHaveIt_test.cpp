// The commands on data as users have it and on the files they name: a pandas
// CSV trains and predicts as the same data in the header of counts does;
// --threads changes no byte of the predictions; a missing value is
// marginalised as a model of the other features predicts; -o never replaces
// a special file, a directory or an input; a model file's header claims cost
// nothing; a row that cannot be scored is named; names are escaped.
#include "cliTesting.hpp"
#include "limits.hpp"
#include "messages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>

namespace {

using cliTesting::run;
using cliTesting::ScratchFolder;

const std::string kPandas = std::string(MTHB_CLI_TESTDATA_DIR) + "/pandas/";

// Rows of 8 features drawn from 3 classes with some missing values, as pandas
// writes them; the same rows without a header's column names are not needed.
std::string generated(int rows, bool missing)
{
    std::string text = "f0,f1,f2,f3,f4,f5,f6,f7,kind\n";
    uint64_t state = 12345;
    const auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    const char *kinds[] = {"north", "south", "east, or west"};
    char number[64];
    for (int i = 0; i < rows; ++i) {
        const int c = static_cast<int>(next() * 3);
        for (int j = 0; j < 8; ++j) {
            if (missing && next() < 0.02) {
                text += ",";
                continue;
            }
            std::snprintf(number, sizeof number, "%.9g,", 3.0 * c + (j % 3) + 2.0 * next() - 1.0 + 0.5 * j * next());
            text += number;
        }
        text += c == 2 ? "\"east, or west\"" : kinds[c];
        text += "\n";
    }
    return text;
}

std::vector<double> probabilitiesOf(const std::string &line)
{
    std::vector<double> p;
    const auto f = cliTesting::fields(line);
    for (size_t k = 1; k < f.size(); ++k)
        p.push_back(std::strtod(f[k].c_str(), nullptr));
    return p;
}

} // namespace

TEST(DataAsUsersHaveIt, APandasFileTrainsAndPredictsAsTheCountsFile)
{
    ScratchFolder folder;
    const std::string counts = cliTesting::exampleData("iris.csv"), pandas = kPandas + "iris.csv";
    ASSERT_EQ(run({"train", counts, "-o", folder / "counts.model"}).code, CLI_EXIT_OK);
    ASSERT_EQ(run({"train", pandas, "-o", folder / "pandas.model"}).code, CLI_EXIT_OK);
    EXPECT_EQ(cliTesting::readFile(folder / "counts.model"), cliTesting::readFile(folder / "pandas.model"));
    const auto a = run({"predict", folder / "counts.model", counts});
    const auto b = run({"predict", folder / "pandas.model", pandas});
    const auto c = run({"predict", folder / "pandas.model", kPandas + "iris_unlabelled.csv"});
    ASSERT_EQ(b.code, CLI_EXIT_OK) << b.err;
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.out, c.out);
    EXPECT_NE(b.err.find("accuracy: 147 of 150 samples correct"), std::string::npos) << b.err;
    EXPECT_NE(c.err.find("150 samples, unlabelled"), std::string::npos) << c.err;
    // Each probability in the shortest digits that read back (0.9999999999999976,
    // not %.17g's 0.99999999999999756): one significant digit fewer would
    // read back as another double.
    const auto first = cliTesting::fields(cliTesting::lines(b.out).at(1));
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first[0], "setosa");
    for (size_t k = 1; k < first.size(); ++k) {
        const std::string &field = first[k];
        SCOPED_TRACE(field);
        const double value = std::strtod(field.c_str(), nullptr);
        const std::string mantissa = field.substr(0, field.find_first_of("eE"));
        // Significant digits: every digit from the first nonzero one on.
        int digits = 0;
        for (char ch : mantissa)
            if ((ch >= '1' && ch <= '9') || (ch == '0' && digits > 0))
                ++digits;
        ASSERT_GT(digits, 1);
        char shorter[400];
        std::snprintf(shorter, sizeof shorter, "%.*g", digits - 1, value);
        EXPECT_NE(std::strtod(shorter, nullptr), value) << shorter;
    }
}

TEST(DataAsUsersHaveIt, ThreadsChangeNoByteOfThePredictions)
{
    ScratchFolder folder;
    cliTesting::writeFile(folder / "train.csv", generated(3000, false));
    cliTesting::writeFile(folder / "new.csv", generated(20000, true));
    ASSERT_EQ(run({"train", folder / "train.csv", "-o", folder / "m", "--threads", "3"}).code, CLI_EXIT_OK);
    std::string first;
    for (const char *threads : {"1", "2", "5", "16"}) {
        SCOPED_TRACE(threads);
        const auto r = run({"predict", folder / "m", folder / "new.csv", "--threads", threads});
        ASSERT_EQ(r.code, CLI_EXIT_OK) << r.err;
        EXPECT_EQ(cliTesting::lines(r.out).size(), 20001u);
        if (first.empty())
            first = r.out;
        else
            EXPECT_TRUE(r.out == first) << "the predictions differ from one thread's";
        EXPECT_NE(r.err.find("20000 samples, labelled"), std::string::npos);
    }
    // And a model trained with other threads is the same file.
    ASSERT_EQ(run({"train", folder / "train.csv", "-o", folder / "m1", "--threads", "1"}).code, CLI_EXIT_OK);
    EXPECT_EQ(cliTesting::readFile(folder / "m"), cliTesting::readFile(folder / "m1"));
}

TEST(DataAsUsersHaveIt, AMissingValueIsMarginalised)
{
    // A joint normal density on features {0, 1, 2, 3} restricted to {0, 2, 3}
    // is the density trained on those three: predicting a row whose feature
    // 1 is missing must give the probabilities of the model of the other
    // features (independent of the marginalisation), to rounding.
    ScratchFolder folder;
    const std::string pandas = kPandas + "iris.csv";
    ASSERT_EQ(run({"train", pandas, "-o", folder / "all"}).code, CLI_EXIT_OK);
    ASSERT_EQ(run({"train", pandas, "--sets", "0,2,3", "-o", folder / "three"}).code, CLI_EXIT_OK);
    std::string gaps = "sepal_length,sepal_width,petal_length,petal_width,species\n";
    const auto rows = cliTesting::lines(cliTesting::readFile(pandas));
    for (size_t i = 1; i < rows.size(); ++i) {
        auto f = cliTesting::fields(rows[i]);
        gaps += f[0] + ",," + f[2] + "," + f[3] + "," + f[4] + "\n";
    }
    cliTesting::writeFile(folder / "gaps.csv", gaps);
    // The same classes and, to rounding, the same probabilities.
    const auto expectSamePredictions = [](const cliTesting::Run &x, const cliTesting::Run &y) {
        ASSERT_EQ(x.code, CLI_EXIT_OK) << x.err;
        ASSERT_EQ(y.code, CLI_EXIT_OK) << y.err;
        const auto a = cliTesting::lines(x.out), b = cliTesting::lines(y.out);
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 1; i < a.size(); ++i) {
            const auto p = probabilitiesOf(a[i]), q = probabilitiesOf(b[i]);
            ASSERT_EQ(p.size(), q.size());
            for (size_t k = 0; k < p.size(); ++k)
                EXPECT_NEAR(p[k], q[k], 1e-9 * std::max(1e-300, q[k]) + 1e-12) << "line " << i + 1;
            EXPECT_EQ(cliTesting::fields(a[i])[0], cliTesting::fields(b[i])[0]) << "line " << i + 1;
        }
    };
    expectSamePredictions(run({"predict", folder / "all", folder / "gaps.csv"}),
                          run({"predict", folder / "three", pandas}));
    // A row with every value missing: equal probabilities.
    cliTesting::writeFile(folder / "none.csv", "a,b,c,d\n,,NA,?\n");
    const auto none = run({"predict", folder / "all", folder / "none.csv"});
    ASSERT_EQ(none.code, CLI_EXIT_OK) << none.err;
    for (double p : probabilitiesOf(cliTesting::lines(none.out).at(1)))
        EXPECT_NEAR(p, 1.0 / 3.0, 1e-15);
    // Training takes missing values too: a row with one learns no joint set
    // (it still counts for its class), so the model predicts as one trained
    // on the complete rows alone.
    const auto withGaps = run({"train", kPandas + "iris_missing.csv", "-o", folder / "gaps.model"});
    ASSERT_EQ(withGaps.code, CLI_EXIT_OK) << withGaps.err;
    std::string complete;
    for (const auto &line : cliTesting::lines(cliTesting::readFile(kPandas + "iris_missing.csv")))
        if (line.find(",,") == std::string::npos && line.find("NA") == std::string::npos &&
            line.find('?') == std::string::npos)
            complete += line + "\n";
    cliTesting::writeFile(folder / "complete.csv", complete);
    ASSERT_EQ(run({"train", folder / "complete.csv", "-o", folder / "complete.model"}).code, CLI_EXIT_OK);
    EXPECT_LT(cliTesting::lines(complete).size(), 151u);
    EXPECT_NE(withGaps.out.find("150 samples"), std::string::npos) << withGaps.out;
    expectSamePredictions(run({"predict", folder / "gaps.model", pandas}),
                          run({"predict", folder / "complete.model", pandas}));
}

TEST(DataAsUsersHaveIt, OutputsNeverReplaceWhatTheyMustNot)
{
    ScratchFolder folder;
    const std::string data = kPandas + "iris.csv";
    cliTesting::writeFile(folder / "data.csv", cliTesting::readFile(data));
    ASSERT_EQ(run({"train", folder / "data.csv", "-o", folder / "m"}).code, CLI_EXIT_OK);
    const std::string model = cliTesting::readFile(folder / "m");
    ASSERT_EQ(symlink("data.csv", (folder / "link").c_str()), 0);
    ASSERT_EQ(mkdir((folder / "dir").c_str(), 0755), 0);
    // An output that is an input, also through a link, and a directory.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } refused[] = {
        {{"predict", folder / "m", folder / "data.csv", "-o", folder / "data.csv"}, "data.csv: is an input of this command"},
        {{"predict", folder / "m", folder / "data.csv", "-o", folder / "link"}, "link: is an input of this command"},
        {{"predict", folder / "m", folder / "data.csv", "-o", folder / "m"}, "/m: is an input of this command"},
        {{"train", folder / "data.csv", "-o", folder / "data.csv"}, "data.csv: is an input of this command"},
        {{"train", folder / "data.csv", "-o", folder / "dir"}, "dir: is a directory"},
    };
    for (const auto &r : refused) {
        const auto got = run(r.args);
        EXPECT_EQ(got.code, CLI_EXIT_BAD_INPUT) << got.err;
        EXPECT_NE(got.err.find(r.message), std::string::npos) << got.err;
    }
    EXPECT_EQ(cliTesting::readFile(folder / "data.csv"), cliTesting::readFile(data));
    EXPECT_EQ(cliTesting::readFile(folder / "m"), model);

    // A FIFO gets the predictions and stays a FIFO; a link is written through.
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = cliTesting::readFile(folder / "fifo"); });
    const auto toFifo = run({"predict", folder / "m", folder / "data.csv", "-o", folder / "fifo"});
    reader.join();
    ASSERT_EQ(toFifo.code, CLI_EXIT_OK) << toFifo.err;
    struct stat info;
    ASSERT_EQ(stat((folder / "fifo").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(cliTesting::lines(received).size(), 151u);
    ASSERT_EQ(symlink("m", (folder / "to-model").c_str()), 0);
    ASSERT_EQ(run({"train", "--naive", folder / "data.csv", "-o", folder / "to-model"}).code, CLI_EXIT_OK);
    ASSERT_EQ(lstat((folder / "to-model").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_NE(cliTesting::readFile(folder / "m"), model);
    // A device that is full reports it and stays a device (root only).
    const std::string full = folder / "full";
    if (mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) {
        const auto got = run({"predict", folder / "m", folder / "data.csv", "-o", full});
        EXPECT_EQ(got.code, CLI_EXIT_BAD_INPUT);
        EXPECT_NE(got.err.find("full: cannot write: No space left on device"), std::string::npos) << got.err;
        ASSERT_EQ(stat(full.c_str(), &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode));
    }
}

TEST(DataAsUsersHaveIt, AModelHeaderClaimCostsNothing)
{
    ScratchFolder folder;
    ASSERT_EQ(run({"train", kPandas + "iris.csv", "-o", folder / "m"}).code, CLI_EXIT_OK);
    // The first 16 bytes of a real model, then a length of 16 GiB and the
    // first 8 bytes of a payload: 32 bytes.
    std::string claim = cliTesting::readFile(folder / "m").substr(0, 16);
    const uint64_t length = uint64_t(16) << 30;
    for (int k = 0; k < 8; ++k)
        claim.push_back(static_cast<char>(length >> (8 * k) & 0xFF));
    claim += cliTesting::readFile(folder / "m").substr(24, 8);
    cliTesting::writeFile(folder / "claim", claim);
    const auto r = run({"predict", folder / "claim", kPandas + "iris.csv"});
    EXPECT_EQ(r.code, CLI_EXIT_BAD_INPUT);
    EXPECT_NE(r.err.find("claim: truncated: the record announces more bytes than are present, at byte 32"),
              std::string::npos)
        << r.err;
    // Within 256 MiB of address space, from a file and from a pipe.
    for (bool pipe_ : {false, true}) {
        if (!testing_support::addressSpaceCanBeLimited())
            break;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const struct rlimit limit = {256u << 20, 256u << 20};
            setrlimit(RLIMIT_AS, &limit);
            if (pipe_) {
                FILE *in = std::fopen((folder / "claim").c_str(), "rb");
                if (!in || dup2(fileno(in), STDIN_FILENO) < 0)
                    _exit(9);
            }
            std::vector<std::string> args = {"mthb-classify", "predict", pipe_ ? "-" : folder / "claim",
                                              kPandas + "iris.csv", "-o", "/dev/null"};
            std::vector<char *> argv;
            for (auto &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            std::freopen("/dev/null", "w", stderr);
            _exit(cli_run(static_cast<int>(args.size()), argv.data()));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), CLI_EXIT_BAD_INPUT) << (pipe_ ? "from a pipe" : "from a file");
    }
}

TEST(DataAsUsersHaveIt, ARowThatCannotBeScoredIsNamed)
{
    ScratchFolder folder;
    ASSERT_EQ(run({"train", kPandas + "iris.csv", "-o", folder / "m"}).code, CLI_EXIT_OK);
    std::string text = cliTesting::readFile(kPandas + "iris_unlabelled.csv");
    // Line 42 gets a value whose square is beyond double precision.
    size_t at = 0;
    for (int line = 1; line < 42; ++line)
        at = text.find('\n', at) + 1;
    text.replace(at, text.find(',', at) - at, "1e200");
    cliTesting::writeFile(folder / "huge.csv", text);
    const auto r = run({"predict", folder / "m", folder / "huge.csv", "-o", folder / "p.csv"});
    EXPECT_EQ(r.code, CLI_EXIT_FAILED_CALL);
    EXPECT_NE(r.err.find("huge.csv:42: classifying this row with the models of " + (folder / "m") + " failed: STATUS_"),
              std::string::npos)
        << r.err;
    auto names = folder.entries();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"huge.csv", "m"}));
}

TEST(DataAsUsersHaveIt, NamesAreEscapedInMessages)
{
    // What a terminal would obey is written out.
    const struct {
        const char *text;
        const char *shown;
    } cases[] = {
        {"plain", "plain"},
        {"red\x1b[31mred", "red\\x1B[31mred"},
        {"bell\a, tab\t, line\n", "bell\\x07, tab\\x09, line\\x0A"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"c1 \xc2\x9b" "2J", "c1 \\u009B2J"},
        {"bidi \xe2\x80\xae", "bidi \\u202E"},
        {"broken \xff\xc3", "broken \\xFF\\xC3"},
        {"overlong \xc0\xaf", "overlong \\xC0\\xAF"},
    };
    for (const auto &c : cases) {
        const std::string err = cliTesting::captureStderr([&] { cli_error("class '%s'", c.text); });
        EXPECT_EQ("mthb-classify: class '" + std::string(c.shown) + "'\n", err);
    }
    ScratchFolder folder;
    ASSERT_EQ(run({"train", kPandas + "iris.csv", "-o", folder / "m"}).code, CLI_EXIT_OK);
    cliTesting::writeFile(folder / "odd.csv", "a,b,c,d,y\n1,2,3,4,\"\x1b]0;owned\x07\"\n");
    const auto r = run({"predict", folder / "m", folder / "odd.csv"});
    EXPECT_EQ(r.code, CLI_EXIT_BAD_INPUT);
    EXPECT_NE(r.err.find("class '\\x1B]0;owned\\x07' is not a class of the model"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    // Not a terminal: no progress is written.
    EXPECT_EQ(r.err.find("rows read"), std::string::npos);
}
