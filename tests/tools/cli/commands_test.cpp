// train and predict end to end: the predictions file (header, one row per
// sample, probabilities that sum to 1 and name the predicted class), the
// summary, labelled and unlabelled data alike, and a failed training that
// leaves the model file alone.
#include "cliTesting.hpp"
#include "messages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

using cliTesting::run;
using cliTesting::ScratchFolder;

// Checks a predictions file of rows samples of the given classes; returns the
// predicted class names.
std::vector<std::string> checkPredictions(const std::string &text,
                                          const std::vector<std::string> &classes, size_t rows)
{
    // std::getline yields no extra entry for a final newline, so a file of 150 samples gives 151
    // lines: the header and one per sample.
    const auto lines = cliTesting::lines(text);
    std::string header = "class";
    for (const auto &c : classes)
        header += "," + c;
    EXPECT_EQ(lines.size(), rows + 1);
    // EXPECT_EQ carries on after a failure, so at() is used here: empty output throws and fails
    // the test instead of reading past the end.
    EXPECT_EQ(lines.at(0), header);
    std::vector<std::string> predicted;
    for (size_t i = 1; i < lines.size(); ++i) {
        const auto f = cliTesting::fields(lines[i]);
        EXPECT_EQ(f.size(), classes.size() + 1) << lines[i];
        // The loop below reads f[c + 1] for every class, so a row with the wrong number of fields
        // must end the check before that.
        if (f.size() != classes.size() + 1)
            break;
        // Starting top below zero lets even a probability of 0 become the first best. The strict
        // comparison below keeps the earliest class on a tie.
        double sum = 0.0, top = -1.0;
        size_t best = 0;
        for (size_t c = 0; c < classes.size(); ++c) {
            char *end = nullptr;
            const double p = std::strtod(f[c + 1].c_str(), &end);
            // strtod stops at the first character it can't use, so anything left after the number,
            // as in "0.5x", fails here.
            EXPECT_EQ(*end, '\0') << f[c + 1];
            EXPECT_TRUE(p >= 0.0 && p <= 1.0) << p;
            sum += p;
            if (p > top) {
                top = p;
                best = c;
            }
        }
        EXPECT_NEAR(sum, 1.0, 1e-9) << lines[i];
        // Column c + 1 holds the probability of classes[c], so this ties the name in the first
        // column to the largest probability in header order.
        EXPECT_EQ(f[0], classes[best]) << lines[i];
        predicted.push_back(f[0]);
    }
    return predicted;
}

TEST(Commands, TrainThenPredict)
{
    struct Set {
        const char *file;
        std::vector<std::string> classes;
        size_t rows;
        const char *accuracy;
    };
    // Resubstitution with the default prior (3 pseudo-samples), as the
    // independent evaluation of priorReference_test.cpp gives it; without a
    // prior Iris gives 147 of 150 as well.
    const Set sets[] = {
        {"iris.csv",
         {"setosa", "versicolor", "virginica"},
         150,
         "accuracy: 147 of 150 samples correct (98.0%)"},
        {"wine_data.csv",
         {"class_0", "class_1", "class_2"},
         178,
         "accuracy: 177 of 178 samples correct (99.4%)"},
    };
    for (const auto &s : sets) {
        SCOPED_TRACE(s.file);
        // A new folder for each data set, so the listing at the end of the loop sees the files of
        // this set alone.
        ScratchFolder folder;
        const std::string data = cliTesting::exampleData(s.file);
        const auto trained = run({"train", data, "-o", folder / "m"});
        ASSERT_EQ(trained.code, CLI_EXIT_OK) << trained.err;
        EXPECT_NE(trained.out.find("wrote " + (folder / "m")), std::string::npos);

        // With -o: the predictions go to the file, the summary to standard output.
        const auto toFile = run({"predict", folder / "m", data, "-o", folder / "p.csv"});
        ASSERT_EQ(toFile.code, CLI_EXIT_OK) << toFile.err;
        EXPECT_NE(toFile.out.find(s.accuracy), std::string::npos) << toFile.out;
        EXPECT_NE(toFile.out.find("confusion matrix"), std::string::npos);
        const std::string file = cliTesting::readFile(folder / "p.csv");
        // The returned names aren't needed here; the expectations inside the helper do the
        // checking.
        checkPredictions(file, s.classes, s.rows);

        // Without: the predictions to standard output, the summary to standard error.
        const auto toOutput = run({"predict", folder / "m", data});
        ASSERT_EQ(toOutput.code, CLI_EXIT_OK);
        // Byte equality with the file also proves that no summary text gets into standard output,
        // where it would spoil piped predictions.
        EXPECT_EQ(toOutput.out, file);
        EXPECT_NE(toOutput.err.find(s.accuracy), std::string::npos);

        // readdir promises no order, hence the sort. Comparing the whole list makes a leftover
        // temporary file fail the test.
        auto names = folder.entries();
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"m", "p.csv"}));
    }
}

TEST(Commands, UnlabelledDataGetsTheSamePredictions)
{
    ScratchFolder folder;
    ASSERT_EQ(run({"train", cliTesting::exampleData("iris.csv"), "-o", folder / "m"}).code,
              CLI_EXIT_OK);
    const auto labelled = run({"predict", folder / "m", cliTesting::exampleData("iris.csv")});
    const auto unlabelled =
        run({"predict", folder / "m", cliTesting::testData("iris_unlabelled.csv")});
    ASSERT_EQ(unlabelled.code, CLI_EXIT_OK) << unlabelled.err;
    // Same model, same samples: the predictions may not depend on whether labels are present. Only
    // the summary on standard error differs.
    EXPECT_EQ(unlabelled.out, labelled.out);
    EXPECT_NE(unlabelled.err.find("150 samples, unlabelled"), std::string::npos);
    EXPECT_EQ(unlabelled.err.find("accuracy"), std::string::npos);
}

TEST(Commands, ClassNamesAreMatchedByName)
{
    // Data naming the model's classes in another order predicts as well.
    ScratchFolder folder;
    ASSERT_EQ(run({"train", cliTesting::exampleData("iris.csv"), "-o", folder / "m"}).code,
              CLI_EXIT_OK);
    // Labels index the names in this header, so 0 is virginica, 1 setosa and 2 versicolor.
    // Compared by index with the model's order (setosa, versicolor, virginica), none of the three
    // rows would count as correct.
    cliTesting::writeFile(folder / "swapped.csv", "3,4,virginica,setosa,versicolor\n"
                                                  "6.3,3.3,6.0,2.5,0\n5.1,3.5,1.4,0.2,1\n"
                                                  "7.0,3.2,4.7,1.4,2\n");
    const auto r = run({"predict", folder / "m", folder / "swapped.csv"});
    ASSERT_EQ(r.code, CLI_EXIT_OK) << r.err;
    // The expected header is in the model's class order, not the order of the data file.
    EXPECT_EQ(checkPredictions(r.out, {"setosa", "versicolor", "virginica"}, 3),
              (std::vector<std::string>{"virginica", "setosa", "versicolor"}));
    EXPECT_NE(r.err.find("accuracy: 3 of 3 samples correct"), std::string::npos) << r.err;
}

TEST(Commands, AFailedRunLeavesTheFilesAsTheyWere)
{
    ScratchFolder folder;
    // Recognisable contents stand in for earlier results. The text in "m" is also no valid model,
    // which the predict run below relies on to be refused.
    cliTesting::writeFile(folder / "m", "previous model");
    cliTesting::writeFile(folder / "p.csv", "previous predictions");
    // Prior 0 turns off the pseudo-samples, leaving the degenerate data with nothing to support
    // the fit, so training fails after the arguments were accepted.
    const auto failed =
        run({"train", "--prior", "0", cliTesting::testData("degenerate.csv"), "-o", folder / "m"});
    EXPECT_EQ(failed.code, CLI_EXIT_FAILED_CALL);
    const auto refused =
        run({"predict", folder / "m", cliTesting::exampleData("iris.csv"), "-o", folder / "p.csv"});
    EXPECT_EQ(refused.code, CLI_EXIT_BAD_INPUT);
    EXPECT_EQ(refused.err, "mthb-classify: " + (folder / "m") +
                               ": not an mthb model file (STATUS_BAD_FORMAT)\n");
    EXPECT_EQ(cliTesting::readFile(folder / "m"), "previous model");
    EXPECT_EQ(cliTesting::readFile(folder / "p.csv"), "previous predictions");
    // An exact listing also shows that neither failed run left a partial or temporary file behind.
    auto names = folder.entries();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"m", "p.csv"}));
}

TEST(Commands, TruncatedModelIsOneLineAndExitStatus2)
{
    ScratchFolder folder;
    ASSERT_EQ(run({"train", cliTesting::exampleData("wine_data.csv"), "-o", folder / "m"}).code,
              CLI_EXIT_OK);
    const std::string bytes = cliTesting::readFile(folder / "m");
    // Keeping the first half leaves the start of the file intact, so the error must be about
    // truncation rather than an unknown format.
    cliTesting::writeFile(folder / "m", bytes.substr(0, bytes.size() / 2));
    const auto r = run({"predict", folder / "m", cliTesting::exampleData("wine_data.csv")});
    EXPECT_EQ(r.code, CLI_EXIT_BAD_INPUT);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(cliTesting::lines(r.err).size(), 1u) << r.err;
    // rfind with position 0 can match only at the start, which makes this a prefix test; the
    // detail after "truncated: " is left open.
    EXPECT_EQ(r.err.rfind("mthb-classify: " + (folder / "m") + ": truncated: ", 0), 0u) << r.err;
}

} // namespace
